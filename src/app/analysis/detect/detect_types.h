// What the moving-object and foliage detections take and give: the per-cloud inputs, the two
// parameter blocks with the values the detection job passes, the per-cloud results and run
// summaries, and the two entry points. Both engines are plain functions with no user
// interface; they run on the detection job's thread and start their own workers.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "registration/engines/voxel_hash.h"

namespace tolm {

// One cloud of a moving-object run. The caller owns every array and keeps it alive and
// unchanged for the whole call. A point whose x is NaN is a gap and is skipped everywhere.
struct DetectCloudInput {
    const float* points = nullptr;  // x, y, z floats first in each record
    uint64_t count = 0;
    uint64_t stride = 12;  // bytes between records, at least 12
    double station[3] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::quiet_NaN()};
    const int8_t* normals = nullptr;  // nx, ny, nz (value / 127) and a valid byte, or null
    uint64_t normalStride = 4;
    const uint32_t* gridCells = nullptr;  // row * columns + column, 0xFFFFFFFF none; or null
    int32_t gridColumns = 0;
    int32_t gridRows = 0;
};

struct FoliageCloudInput {
    const float* points = nullptr;
    uint64_t count = 0;
    uint64_t stride = 12;
    const int8_t* normals = nullptr;
    uint64_t normalStride = 4;
    double station[3] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::quiet_NaN()};
};

inline bool cloudUsable(const DetectCloudInput& c) { return c.points && c.count > 0 && c.stride >= 12; }
inline bool hasStation(const DetectCloudInput& c) {
    return !std::isnan(c.station[0]) && !std::isnan(c.station[1]) && !std::isnan(c.station[2]);
}
inline bool gridUsable(const DetectCloudInput& c) { return c.gridCells && c.gridColumns > 0 && c.gridRows > 0; }

inline const float* pointAt(const float* base, uint64_t stride, uint64_t i) {
    return reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(base) + i * stride);
}

// Point i's packed normal as a unit vector; false when it is flagged invalid or shorter than
// 0.2 before normalising.
inline bool pointNormal(const int8_t* normals, uint64_t stride, uint64_t i, float out[3]) {
    if (!normals) return false;
    const int8_t* n = normals + i * stride;
    if (n[3] == 0) return false;
    const float x = float(n[0]) / 127.0f, y = float(n[1]) / 127.0f, z = float(n[2]) / 127.0f;
    const float len = std::sqrt(x * x + y * y + z * z);
    if (!(len >= 0.2f)) return false;
    out[0] = x / len;
    out[1] = y / len;
    out[2] = z / len;
    return true;
}

// The key of a point's cell at scale s (cells of 1 / s).
inline uint64_t voxelKeyOfPoint(float x, float y, float z, double s) {
    return voxelKey(int64_t(std::floor(double(x) * s)), int64_t(std::floor(double(y) * s)),
                    int64_t(std::floor(double(z) * s)));
}

struct MovingParams {
    double freeMarginAbs = 0.1;
    double freeMarginRel = 0.01;
    double surfaceTolAbs = 0.06;
    double surfaceTolRel = 0.004;
    // Of the 3 x 3 panorama bins about a point's direction, this many must hold a return for a
    // judge to say it saw through: a person against the sky from one side is still judged.
    int32_t minBinsSeen = 6;
    // An empty bin wholly above this elevation (degrees over a judge's horizontal) is sky: the
    // beam went out and nothing came back, so it counts as seen and free. Below it an empty bin
    // may be the edge of the scan's view or a crop and says nothing. 90 switches it off.
    double skyAbove = 0.0;
    bool useScanGrids = false;
    int32_t gridStep = 2;
    int32_t minThroughStations = 2;
    double throughRatio = 1.0;
    double foliageAroundRatio = 1.5;
    double foliageScatter = 0.3;
    double pointsPerBin = 1.0;
    double minRange = 0.8;
    double maxRange = 40.0;
    double voxel = 0.2;
    uint64_t minPoints = 25;
    double seedShare = 0.3;
    double seedShareNormals = 0.08;
    double minHeight = 0.6;
    double maxHeight = 4.2;
    double maxWidth = 7.5;
    double maxLift = 0.7;
    // Thinner than this (the spread across the thinnest axis) is a wall, a board or a pole; a
    // person seen from one side at a grazing range spreads about 2.5 cm.
    double minThickness = 0.02;
    // A candidate off the ground (its bottom more than maxLift over its cells' lowest return)
    // with more static points among its own voxels than it has points is inside a volume the
    // beams pass partly through -- a crown, whose leaves return at random depths and hold up the
    // leaves seen through -- not a body that left free space behind it. On the ground a body may
    // stand among static returns (a hedge), so it is not asked there. Negative switches it off.
    double maxAroundRatio = 1.0;
    double maxPlanarShare = -1.0;
    double planeTolerance = 0.03;
    double maxIncidenceTan = 5.0;
    double flatFaceShare = 0.65;
    double flatFacePlanar = 0.45;
    double flatFaceAngle = 20.0;
    int32_t threads = 0;
    uint64_t panoramaBudget = 250000000;
    double baseRadius = 0.15;
    double baseBand = 0.3;
    double baseCell = 0.05;
    double baseRing = 0.3;
    double groundTolerance = 0.025;
    // Points within this of the fitted ground under an object are that ground: at scan noise a
    // sole cannot be told from the ground it stands on, and the ground must stay.
    double baseMinHeight = 0.05;
    double baseSurfaceTol = 0.02;
    double baseLinkScale = 1.5;
    int32_t baseFlagMask = 6;
};

struct FoliageParams {
    double featureCell[3] = {0.1, 0.2, 0.4};
    double nearRange = 12.0;
    double farRange = 25.0;
    int32_t minNeighbours = 6;
    // A neighbourhood with fewer than minNeighbours points is judged again in cells this many
    // times as wide; 1 leaves its points out.
    double sparseGrowth = 2.0;
    // Normals this parallel or more (1 all parallel, 0 spread evenly) are a surface; a leafy
    // neighbourhood near the scanner, its leaves turned to the beam, reaches about 0.8.
    double maxNormalConsistency = 0.9;
    // Normals within about 7 degrees of one plane (3 x the smallest eigenvalue of their mean
    // outer product below this) belong to an edge, a trunk or a pole, not to leaves.
    double minNormalSpread = 0.05;
    double minScatter = 0.12;
    double maxLinearity = 0.8;
    // Where a neighbourhood holds too few normals to judge (the scanner known), it lies on
    // faces when at most four of them (a far house's wall, soffit and fascia at its eaves)
    // hold this share of its points, each to within minScatter times the neighbourhood's
    // spread; a plane seen from the scanner at less than faceMinGrazing (the sine) holds a
    // column or row of beams, not a face. A cluster with at least faceClusterShare of its
    // judged points on faces is no foliage. faceShare 0 leaves the shape alone to decide.
    double faceShare = 0.9;
    double faceMinGrazing = 0.1;
    double faceClusterShare = 0.5;
    double smoothCell[3] = {0.15, 0.3, 0.6};
    // A band's feature cell (and its smoothing cell with it) grows to span at least this many
    // point spacings at the band's far end, measured on the cloud; 0 keeps the cells above.
    double minCellSpacings = 2.0;
    double smoothShare = 0.5;
    double clusterCell = 0.3;
    double clusterMinPoints = 200.0;
    double clusterMinPointsFloor = 15.0;
    double clusterMinExtent = 0.5;
    double referenceRange = 6.0;
    double clusterMaxLinearity = 0.85;
    // A point whose own normal is this close to vertical (the cosine), in a cluster cell where
    // at least levelShare of the normals are, is the ground or a roof the leaves overhang,
    // whatever its neighbourhood's majority says; a leaf turned up among leaves stays.
    double levelNormalCos = 0.985;
    double levelShare = 0.25;
    // Below a kept crown, narrow columns of points (at most this wide, in cluster cells) are its
    // trunk and join it level by level; a wider slice (the ground, a wall) ends the column.
    double trunkMaxWidth = 1.0;
    int32_t threads = 0;
};

struct MovingObjectStats {
    uint32_t members = 0;
    uint32_t seedMembers = 0;
    float boxMin[3] = {1e30f, 1e30f, 1e30f};
    float boxMax[3] = {-1e30f, -1e30f, -1e30f};
    float lift = -1.0f;
    float thickness = 0.0f;
    float width = 0.0f;
    float thinAxisZ = 0.0f;
    uint32_t around = 0;
    uint32_t weakMembers = 0;
    float planarShare = 0.0f;
    float normalScatter = std::numeric_limits<float>::quiet_NaN();
    float flatFaceShare = std::numeric_limits<float>::quiet_NaN();
    uint32_t staticBase = 0;
    float groundLevel = std::numeric_limits<float>::quiet_NaN();
    float bottom = std::numeric_limits<float>::quiet_NaN();
};

struct RejectedCandidate {
    MovingObjectStats stats;
    const char* reason = "";
};

struct MovingCloudResult {
    std::vector<uint32_t> pointIndices;  // ascending
    // The object of each entry of pointIndices. 32-bit: a cloud may hold 65535 candidates.
    std::vector<int32_t> objectOfPoint;
    std::vector<MovingObjectStats> objects;
    uint64_t tested = 0, confirmed = 0, seenThrough = 0, seenThroughWeak = 0;
    int32_t stations = 0;
    std::vector<RejectedCandidate> rejected;
};

struct MovingSummary {
    std::string message;  // empty on success
    double seconds = 0.0;
    int32_t stationClouds = 0;
    int32_t objects = 0;
    int32_t gridPanoramas = 0;
    int64_t pointsExamined = 0;
    int64_t pointsFound = 0;
    // Wall seconds of the stages, for benchmarks: panoramas, visibility, objects (clusters,
    // tests and base completion).
    double stageSeconds[3] = {0, 0, 0};
};

struct FoliageCloudResult {
    std::vector<uint32_t> pointIndices;  // ascending
    uint64_t clusters = 0;
    uint64_t featurePoints = 0;
    bool passedOver = false;
};

struct FoliageSummary {
    std::string message;  // empty or "cancelled"
    double seconds = 0.0;
    int64_t pointsExamined = 0;
    int64_t pointsFound = 0;
    int64_t clusters = 0;
    int32_t cloudsDone = 0;
    int32_t cloudsPassedOver = 0;
};

// True when every cloud was processed; otherwise the summary says why ("fewer than two
// clouds", "fewer than two clouds with a scanner position", "cancelled").
bool detectMovingObjects(const std::vector<DetectCloudInput>& clouds, const MovingParams& params,
                         const std::atomic<bool>* cancel, std::atomic<float>* progress,
                         std::vector<MovingCloudResult>* results, MovingSummary* summary);

// True unless cancelled.
bool detectFoliage(const std::vector<FoliageCloudInput>& clouds, const FoliageParams& params,
                   const std::atomic<bool>* cancel, std::atomic<float>* progress,
                   std::vector<FoliageCloudResult>* results, FoliageSummary* summary);

// Best share of the samples (x, y, z floats) within tolerance of one plane through three of
// them, over 200 seeded trials; 0 with fewer than 20 samples.
float planarShare(const std::vector<float>& samples, double tolerance, uint32_t seed);


// Workers of a point loop: min(max(1, n / grain), max(1, threads)).
inline size_t detectWorkers(uint64_t n, uint64_t grain, int32_t threads) {
    const uint64_t byGrain = std::max<uint64_t>(1, n / grain);
    return size_t(std::min<uint64_t>(byGrain, uint64_t(std::max<int32_t>(1, threads))));
}

}  // namespace tolm
