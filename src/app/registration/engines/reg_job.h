// One pairwise registration on a thread of its own: the source cloud onto the reference.
// The GUI thread starts it, polls progress and log once a frame, takes the result and joins.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glm/vec3.hpp>

namespace tolm {

struct RegParams {
    bool coarse = true;           // CLOUD_MATCH runs its coarse stage
    bool fine = true;             // CLOUD_MATCH runs its fine ICP stage
    bool levelled = true;         // keep each cloud's tilt: solve yaw and position only
    bool freeSpaceCheck = true;   // CLOUD_MATCH rejects poses that fill seen-empty space
    int32_t pointsUsed = 400000;  // target of the thinning
    double matchVoxel = 0.0;      // CLOUD_MATCH's coarse voxel; 0 lets it choose
    int32_t icpIterations = 40;
    bool levelledIcp = false;  // take the Levelled ICP road
    double capture = 2.0;      // first-level capture distance; 0 or less means 2.0
    double yawSearchDeg = 20.0;
    double maxTurnDeg = 20.0;
    bool hasStationRef = false;
    bool hasStationSrc = false;
    glm::dvec3 stationRef{0.0};
    glm::dvec3 stationSrc{0.0};
    bool globalSearch = false;  // take the global-search road
    bool panoramaCheck = true;  // measure the free space after a Levelled ICP pose
    bool refineTilt = false;
    double maxTiltDeg = 1.0;     // with refineTilt: see IcpOptions
    bool probeTilt = false;      // Levelled ICP: see IcpOptions
    bool fitRangeScale = false;  // Levelled ICP: see IcpOptions; for a pair already close only
    bool robustFinish = false;   // the same
    bool twoSidedFinish = false;  // the same
    // Levelled ICP: see IcpOptions; taken only by a pair that shares too little at the gate,
    // read a second time with it (levelledIcpRoad).
    double normalReach = 1.0;
    // Where the scanners stood, estimated, when no station is known: the Levelled ICP turns
    // the normals to them and pivots that fit on them (NaN: none, normals left unturned).
    glm::dvec3 scalePivotRef{std::numeric_limits<double>::quiet_NaN()};
    glm::dvec3 scalePivotSrc{std::numeric_limits<double>::quiet_NaN()};
    // What holds the pair's tilt besides its own fit, for a reading taken again within half the
    // capture (levelledIcpRoad): each scan's own up as its floor and ceiling give it, in the
    // frame the pair is read in (NaN: not measured, as outdoors), and whether the pair starts
    // where a solve placed both scans in one part (its path through the pose graph).
    glm::dvec3 levelRef{std::numeric_limits<double>::quiet_NaN()};
    glm::dvec3 levelSrc{std::numeric_limits<double>::quiet_NaN()};
    bool startsAsSolved = false;
};

// Whether two sets of options ask the very same reading: every field equal, a NaN matching a NaN
// (a pivot or level not known is NaN in both).
bool sameRegParams(const RegParams& a, const RegParams& b);

// A pose with more than this share of its matches on faces turned to opposite scanners lays
// a wall's one side onto the other.
constexpr double kMostlyBackToBack = 0.5;

struct RegResult {
    std::array<double, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major
    std::array<double, 3> translation{0, 0, 0};
    bool ok = false;
    bool confident = true;
    double rmse = 0.0;
    double fitness = 0.0;
    double margin = 1.0;
    double violation = 0.0;
    double rotationDeg = 0.0;
    double translationM = 0.0;
    double seconds = 0.0;
    std::string error;
    bool hasStructure = false;
    double structure = -1.0;
    double condT = -1.0;
    double condR = -1.0;
    std::array<double, 36> information{};
    int32_t matched = 0;
    int32_t structureMatched = 0;
    int32_t evalPoints = 0;  // the source's sample the figures are of (0: not known)
    double yawStartDeg = 0.0;
    double colour = -2.0;
    double freeSpaceRef = -1.0;
    double freeSpaceSrc = -1.0;
    int32_t freeTestedRef = 0;  // the points each free-space share is of (0: not known)
    int32_t freeTestedSrc = 0;
    bool freeSettled = false;  // the global search refused the pair's pose elsewhere by the free space
    // Taken by the placed layout across a small share in common (two such pairs agreeing, nothing
    // contradicting them): its share is not asked again.
    bool layoutSettled = false;
    // The share of the matched points on faces turned to opposite scanners (-1: the normals
    // were not turned).
    double backToBack = -1.0;
    // Confident with the overlap read on the surfaces a scan holds sparsely (IcpResult::
    // surfaceShare) in place of fitness: evidence only where a second pair agrees.
    bool confidentOnSurface = false;
    bool ranOff = false;
    bool stretchBeyond = false;  // the fine fit's range scale read beyond any scanner's error
    // The Levelled ICP's tilt probe (tiltDeg negative: not run): the source's tilt against the
    // reference, degrees, and the fit's RMSE levelled and tilted, m.
    double tiltDeg = -1.0;
    double tiltRmseLevelled = 0.0;
    double tiltRmseFree = 0.0;
    std::string text;
};

// The point set a registration works on: the finite points' x, y, z, thinned.
struct Cloud {
    std::vector<float> xyz;
    std::vector<float> aux;  // left empty
    std::wstring name;       // left empty
};

// Point records that start with float x, y, z (a loaded cloud's points, or a plain array).
struct PointRecords {
    const void* first = nullptr;
    uint64_t count = 0;
    uint32_t stride = 12;
};

// The records of any cloud type that holds its points in a vector named `points`.
template <class Octree>
PointRecords pointRecordsOf(const Octree& cloud) {
    return PointRecords{cloud.points.empty() ? nullptr : cloud.points.data(), uint64_t(cloud.points.size()),
                        uint32_t(sizeof(cloud.points[0]))};
}

// Every stride-th point (stride = n / pointsUsed when n exceeds it, else 1) whose x, y and z
// are numbers.
void cloudFromOctree(const PointRecords& cloud, int32_t pointsUsed, std::vector<float>& xyz);

constexpr size_t kRegLogLines = 2000;

class RegJob {
public:
    RegJob() = default;
    RegJob(const RegJob&) = delete;
    RegJob& operator=(const RegJob&) = delete;
    ~RegJob();

    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<bool> resultReady{false};
    std::atomic<bool> cancel{false};
    std::atomic<float> progress{0.0f};
    std::mutex mutex;  // guards log and result
    std::vector<std::string> log;
    RegResult result;

    // Copies both clouds' points and starts the job thread (GUI thread). False only while
    // a job runs; clouds with fewer than 100 points are refused through the result.
    bool start(const PointRecords& reference, const PointRecords& source, const RegParams& params);
    template <class Octree>
    bool start(const Octree& reference, const Octree& source, const RegParams& params) {
        return start(pointRecordsOf(reference), pointRecordsOf(source), params);
    }
    // The same, with the clouds' thinned points gathered on the job thread first (a read of
    // the clouds' folders takes long enough for the window to wait on it).
    using PointGather = std::function<void(std::vector<float>& reference, std::vector<float>& source)>;
    bool start(PointGather gather, const RegParams& params);

    std::vector<std::string> takeLog();
    RegResult takeResult();
    void joinIfDone();

    // One line of the CLOUD_MATCH engine: its keywords move the progress, the line joins
    // the log while it holds fewer than 2000 lines.
    void engineLine(const char* text);
};

}  // namespace tolm
