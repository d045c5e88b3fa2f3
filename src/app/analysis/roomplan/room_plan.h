// The automatic room plan: the walls, doors and windows of the room around a work plane's
// origin, found in the points above the plane. A pure function of a point source; everything
// is in the plane's frame (x along u, y along v, z up), nothing is kept between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tolm::roomplan {

// The consumer gets x, y, z and the normal code (normal . plane normal * 127, -128: none).
using PointConsumer = std::function<void(float, float, float, int)>;
// Delivers every point to the consumer; must deliver the same points on every call.
using PointSource = std::function<void(const PointConsumer&)>;

struct Params {
    float cellSize = 0.025f;
    float windowHalf = 25.0f;
    float floorRadius = 4.0f;
    float floorTolerance = 0.08f;
    float bandBottom = 0.15f;
    float closingRadius = 0.3f;
    float wallSearchRadius = 12.0f;
    float maxWallGap = 3.0f;
    float fitTolerance = 0.035f;
    float minWallLength = 0.4f;
    float openingBand = 0.15f;
    float doorMinWidth = 0.55f;
    float doorMaxWidth = 2.6f;
    float doorMinHeight = 1.75f;
    float windowMinWidth = 0.35f;
    float windowMaxWidth = 8.0f;
    float sillMin = 0.45f;
    float sillMax = 1.5f;
    float windowMinHeight = 0.4f;
    float recessMin = 0.025f;
    float recessMax = 0.25f;
    bool keepGrid = false;
};

struct Seg2 {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Opening kinds.
enum : int { kDoor = 0, kWindow = 1, kDoorNoLintel = 2, kClosedDoor = 3 };

struct Opening {
    int edge = 0;
    int kind = 0;
    double t0 = 0, t1 = 0;
    double bottom = 0, top = 0;
    bool floorSeen = false;
};

struct Result {
    double floorHeight = 0, ceilingHeight = 0;
    bool ceilingFound = false;
    std::vector<Seg2> outline;
    std::vector<bool> outlineIsWall;
    std::vector<Opening> openings;
    std::vector<Seg2> walls, doors, windows;
    double outlineArea = 0, floorArea = 0;
    int wallCount = 0, snappedWalls = 0, vetoedGaps = 0, axisSegments = 0;
    double wallAngle = -1;
    bool reachedEdge = false;
    uint64_t pointsSeen = 0, pointsBinned = 0;
    bool normalsUsed = false;
    std::string summary;
    std::vector<uint8_t> grid;
    int gridWidth = 0, gridHeight = 0;
    float gridX0 = 0, gridY0 = 0, gridCell = 0;
};

// The largest grid a call builds (about four times the default window's cells).
constexpr uint64_t kMaxGridCells = 16000000;

// Fills *result (reset first); false with the reason in *message (may be null).
bool compute(const PointSource& forEachPoint, const Params& params, Result* result, std::string* message);

// The summary line of a finished plan.
std::string summaryText(const Result& r);

}  // namespace tolm::roomplan
