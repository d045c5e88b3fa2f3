// The Levelled ICP's options, result and prepared clouds. Points are float x, y, z triples,
// z up; a pose (glm dmat4, column-major) maps source coordinates into the reference's.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "registration/engines/voxel_hash.h"

namespace tolm {

// The steps below which the ICP's last level has settled, m and rad.
inline constexpr double kFineSettleStepM = 1e-6;
inline constexpr double kFineSettleTurnRad = 1e-7;

struct IcpOptions {
    double captureRange = 2.0;     // gate of the first level, m (at least 0.05 used)
    double fineVoxel = 0.1;        // voxel of the finest level and the evaluation (at least 0.01)
    uint64_t maxPoints = 60000;    // cap of every voxel thinning
    int32_t iterations = 40;       // per level (at least 1)
    // A level before the last has settled once a step moves the pose less than both of these
    // (m, rad); the last settles at kFineSettleStepM and kFineSettleTurnRad.
    double settleStepM = kFineSettleStepM;
    double settleTurnRad = kFineSettleTurnRad;
    bool levelled = true;          // solve yaw and position only
    bool refineTilt = false;       // with levelled: fine levels solve six freedoms near the start tilt
    double refineTiltGate = 0.3;   // levels with a gate at most this are the fine ones, m
    double tiltPrior = 0.02;       // pull back to the starting tilt
    double maxTiltDeg = 1.0;       // largest tilt away from the start
    double horizontalNz = 0.9;     // |normal z| above this: a horizontal surface
    double horizontalShare = 0.5;  // weight share horizontal surfaces are brought down to
    double evalGate = 0.06;        // gate of the evaluation, m (at least 0.005)
    double normalAgreement = 0.5;  // smallest cosine between the normals of a correspondence
    glm::dvec3 referenceStation{std::numeric_limits<double>::quiet_NaN()};
    glm::dvec3 sourceStation{std::numeric_limits<double>::quiet_NaN()};
    int32_t threads = 0;         // 0 or less: the hardware's, at most 8
    double yawSearchDeg = 20.0;  // half range of the yaw search; 0 or less: none
    double yawStepDeg = 2.5;     // at least 0.5 used
    double maxTurnDeg = 20.0;    // run-off guard: fail past 1.5 x this
    double minTightShare = 0.0;  // early gate after the first level (0 or less: off)
    std::array<double, 4> minPlaneShare{0.0, 0.0, 0.0, 0.0};  // early gates after levels 0..3
    bool evaluateOnly = false;                                // evaluate the start pose only
    // The levels before this one are not run (a start known close): the yaw fan and the early
    // gate of the first level go with the first level run.
    int32_t firstLevel = 0;
    // 0 or more: the run stops after this level, without the evaluation (the result's pose the
    // pose there, ok when no level stopped it); icpLevelsContinue runs the rest.
    int32_t lastLevel = -1;
    // With both stations known, the last level also fits the source's range scale against the
    // reference's. Only for a pair already close: among a search's far or turned candidates
    // the extra freedom lets a wrong pose fit as well as the right one. A scale no larger than
    // its own standard error (a doorway's narrow view) is dropped and the level fitted rigid.
    bool fitRangeScale = false;
    // Where the scanners stood, for that fit when the stations above are not known: an estimate
    // does, a pivot off by a metre only moving the stretched source as a whole, which the shift
    // takes up.
    glm::dvec3 scalePivotRef{std::numeric_limits<double>::quiet_NaN()};
    glm::dvec3 scalePivotSrc{std::numeric_limits<double>::quiet_NaN()};
    // The last level sets its Huber threshold from the residuals themselves (Huber's 1.345
    // robust spreads, re-measured each step), not at a third of its gate: a surface one scan
    // sees a few centimetres before a wall (a door leaf, a cupboard, a frame) then no longer
    // pulls the pair towards it with full weight. For a pair already close only, as the range
    // scale: among a search's candidates, a wrong pose shrugs off the misfits that tell it wrong.
    bool robustFinish = false;
    // The last level also fits the reference's points onto the source's planes, one fit over
    // both ways' correspondences. Fitted one way, a pair leans towards what the source saw: a
    // doorway's view of a yard turned the pair by a few hundredths of a degree. For a pair
    // already close, as the range scale.
    bool twoSidedFinish = false;
    // With levelled (and no refineTilt): after the levels, a few six-freedom steps at the last
    // level from the levelled pose measure how far the source tilts against the reference and
    // how much the fit gains by it; the pose stays levelled. A levelled scanner's pair tilts a
    // few hundredths of a degree; a scanner not levelled shows its tilt here.
    bool probeTilt = false;
    int32_t tiltProbeIterations = 4;  // steps, the last only measuring (at least 2)
    // How far a sample point with too few neighbours for a normal looks (times the normal
    // radius; estimateNormals' reach). 1: not beyond the radius. A pair registered where it
    // stands takes kRowNormalReach: at the bench's and a quick scan's few tens of thousands of
    // points, a doorway's view of a yard and the yard's of the facade lose a quarter of their
    // points' normals at the radius, and with them the walls that turn the pair (a widened
    // patch gives a normal only where it is a plane). Above 1 the evaluation also reads such a
    // sparse surface, into surfaceShare alone: a point beyond the gate from the nearest point of
    // a surface the reference holds sparsely is on it when it lies within the gate of that
    // point's plane and within half the radius its normal took of the point, at most the gate
    // times the reach (at the gate alone, a pair's overlap reads the sparser scan's spacing: a
    // doorway and its yard at the true pose share 3 % at 40,000 points a scan and 8 % at 150,000).
    double normalReach = 1.0;
    // The overlap shares (matched and structure) are taken both ways, the source's points in
    // the reference and the reference's in the source: their geometric mean.
    bool twoWayShares = true;
};

// The reach of a pair registered from where its clouds stand (IcpOptions::normalReach): four
// times the fine level's 25 cm takes in the walls 15-25 m off a scan of 40,000 points.
inline constexpr double kRowNormalReach = 4.0;
// A pair's reading that ran off or slid beyond half its capture is read again with half the
// capture (reg_roads.cpp); below twice this capture it is not.
inline constexpr double kTightestRereadCaptureM = 0.25;
// That reading is taken only where its tilt agrees within this, degrees, with what else holds
// the pair's tilt (RegParams::levelRef, startsAsSolved): a closer fit in plan on a wall and a
// floor patch may take a tilt its data do not hold (a yard scan against a house read 0.175 deg
// off). A floor and a ceiling give a scan's up to about a tenth of a degree: two scans', twice.
inline constexpr double kRereadTiltAgreeDeg = 0.2;

struct IcpResult {
    glm::dmat4 pose{1.0};
    bool ok = false;  // the evaluation matched at least 30 source points
    double colourAll = -2.0;
    double colourStructure = -2.0;
    int32_t colourPairs = 0;
    double rmse = 0.0;            // point-to-plane, m
    double rmsePoint = 0.0;       // point-to-point, m
    double matchedShare = 0.0;    // the overlap
    // The overlap with a surface the reference holds sparsely read as far as its normals reached
    // (IcpOptions::normalReach; the same as matchedShare without it). Not a gate's figure: it
    // does not read the sparser scan's spacing, so a weak pair reads as much as a good one.
    double surfaceShare = 0.0;
    double structureShare = 0.0;  // the structure overlap
    double condT = 0.0;
    double condR = 0.0;
    std::array<double, 36> information{};  // rotation x, y, z then translation x, y, z
    glm::dvec3 centre{0.0};
    int32_t matched = 0;
    int32_t structureMatched = 0;
    int32_t evalPoints = 0;  // the source's sample the evaluation read (the shares are of it)
    int32_t opposed = 0;  // of those matched, on faces turned to opposite scanners (turned normals only)
    int32_t iterations = 0;
    int32_t levels = 0;
    double turnedDeg = 0.0;
    double centreShift = 0.0;
    double yawStartDeg = 0.0;
    double rangeScale = 1.0;  // the source's ranges against the reference's, as the last level fitted it
    // The tilt probe (negative: not run): the tilt it found, degrees, and the last level's
    // weighted RMSE at the levelled pose and at the tilted one, m.
    double tiltDeg = -1.0;
    double tiltRmseLevelled = 0.0;
    double tiltRmseFree = 0.0;
    bool ranOff = false;
    // The last level's range scale read beyond any scanner's error (kMaxRangeStretch): the
    // surfaces meet only stretched, as at a pose that is not where the scans belong.
    bool stretchBeyond = false;
    double seconds = 0.0;
    std::string log;
    std::string error;
    std::array<double, 8> levelOverlap{};
    std::array<double, 8> levelTight{};
    std::array<double, 8> levelPlane{};
    std::array<double, 8> levelRmse{};
    int32_t levelCount = 0;
};

// One voxel thinning of a cloud with normals facing the station when it is known.
struct IcpSample {
    double voxel = 0.0;
    std::vector<float> xyz;
    std::vector<float> normals;
    // With IcpOptions::normalReach: per point, the doublings of the normal radius its normal
    // needed (estimateNormals'), how sparse its scan is there; empty without.
    std::vector<uint8_t> doublings;
    double normalRadius = 0.0;  // the radius its normals were first looked for in
    uint64_t horizontalCount = 0;
    std::vector<uint8_t> grey;
    double horizontalFraction = 0.0;
};

struct IcpLevelSpec {
    double voxel = 0.0;
    double gate = 0.0;
    double radius = 0.0;
    bool levelled = true;
};

struct IcpLevel {
    double voxel = 0.0;
    double gate = 0.0;
    double radius = 0.0;  // cell of hash, just above the gate
    bool levelled = true;
    int32_t sample = 0;  // index of the level's sample
    VoxelHash hash;
};

// A prepared cloud owns all its data and is only read afterwards, so several registrations
// may read it at once.
struct IcpPrepared {
    std::vector<IcpSample> samples;
    std::vector<IcpLevel> levels;
    bool stationKnown = false;
    glm::dvec3 station{0.0};  // when known
    IcpLevel evalLevel;
    glm::dvec3 centroid{0.0};
    uint64_t pointCount = 0;
    bool prepared = false;
    std::string error;

    // Moving keeps the samples' storage, so the hashes stay bound to them; a copy would not.
    IcpPrepared() = default;
    IcpPrepared(IcpPrepared&&) = default;
    IcpPrepared& operator=(IcpPrepared&&) = default;
    IcpPrepared(const IcpPrepared&) = delete;
    IcpPrepared& operator=(const IcpPrepared&) = delete;
};

// The level schedule: levels coarse to fine and the evaluation level.
void icpSchedule(const IcpOptions& opt, std::vector<IcpLevelSpec>& levels, IcpLevelSpec& eval);

// Thins, hashes and orients one cloud for the levels; success is out.prepared, the reason of
// a failure out.error. grey (one byte a point) and station may be null.
void icpPrepare(const std::vector<float>& pts, const IcpOptions& opt, IcpPrepared& out,
                const std::vector<uint8_t>* grey, const glm::dvec3* station);

}  // namespace tolm
