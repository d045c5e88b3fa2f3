// One cloud in memory: the points an octree load read, their side arrays, the nodes they came
// from, the bounds and the double origin every float position is relative to.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "cloudstore/packed_normal.h"

namespace tolm {

// 16 bytes, the record of "points.bin" and the vertex of the point pipelines.
struct OctreePoint {
    float x = 0, y = 0, z = 0;  // relative to the cloud's origin; x NaN = hidden
    uint8_t r = 0, g = 0, b = 0;
    uint8_t intensity = 0;
};
static_assert(sizeof(OctreePoint) == 16);

// The scan-grid cell of a point; 65535 in either half means "no cell".
struct GridCell {
    uint16_t row = 65535, col = 65535;
};
static_assert(sizeof(GridCell) == 4);

// The scan-grid header as "grid.txt" gives it.
struct GridInfo {
    int32_t rows = 0, cols = 0;
    uint8_t transposed = 0, azimuthIncreasing = 0, elevationIncreasing = 0;
    uint64_t placed = 0;  // points that received a cell
    uint64_t points = 0;  // records of "points.bin" at the attach
    double scanner[3] = {0, 0, 0};
};

// One octree node whose points were read.
struct LoadedNode {
    uint32_t first = 0;  // index in points of the node's first point
    uint32_t count = 0;
    float minX = 0, minY = 0, minZ = 0;  // cube corner, relative to the origin
    float edge = 0;
    uint8_t level = 0;
    uint8_t leaf = 0;
    float spacing = 0;       // estimated distance between neighbouring points
    uint64_t fileFirst = 0;  // index of the node's first point in "points.bin"
};

// Guards the positions of a cloud that several threads hold (points, the display filters'
// saved positions, normals, nodes, bounds). Only the GUI thread changes them, and it takes the
// lock exclusively while it does; another thread that reads them takes it shared. A copied
// record gets a lock of its own.
struct CloudLock {
    mutable std::shared_mutex mutex;
    CloudLock() = default;
    CloudLock(const CloudLock&) {}
    CloudLock& operator=(const CloudLock&) { return *this; }
};

// How the cloud's source file stored its points, as far as a saved file keeps or names it.
// known is false for clouds that did not come from a LAS or LAZ file (or from an octree built
// before these were recorded).
struct CloudSource {
    bool known = false;
    double scale[3] = {0.001, 0.001, 0.001};
    double offset[3] = {0.0, 0.0, 0.0};
    uint8_t pointFormat = 0;
    uint16_t extraBytes = 0;       // bytes of each record past its format's fields
    bool gpsStandardTime = false;  // global encoding bit 0: GPS time is standard, not week time
    bool byteColours = false;      // its colours were bytes in the 16-bit fields
    // The file its records were read from and how it was then (size, modification time); a save
    // copies a point's own record from it while it is unchanged.
    std::string file;
    uint64_t fileBytes = 0;
    int64_t fileTimeNs = 0;
};

// Where the points of a cloud made from other clouds (a merge, a detected object) came from:
// their source files, and a record per point, the file's index in the top 16 bits and the record
// index in the lower 48. A cloud loaded from its octree keeps these in its folder instead.
struct SourceRecords {
    std::vector<CloudSource> files;
    std::vector<uint64_t> records;
    // Per file, the octree folder of a cloud shown as a reduced overview: every record of that
    // folder is written, not only those of the made cloud's points. Empty: only those.
    std::vector<std::string> folders;
    // r, g, b a point as the octree was built, where a source file holds no colour (a colour
    // that differs from it was painted); empty when every file holds colour.
    std::vector<uint8_t> builtColours;
};
inline constexpr int kRecordFileShift = 48;
inline constexpr uint64_t kRecordIndexMask = (1ull << kRecordFileShift) - 1;

// A class an edit gave a folder record that a reduced view does not hold ("points.bin" place).
struct FolderClass {
    uint64_t place = 0;
    uint8_t cls = 0;
};

// A number no other loaded cloud of this run has: jobs that copy a cloud compare it, so a
// reload at the same address is still told apart.
uint64_t nextLoadSerial();

struct LoadedOctree {
    uint64_t loadSerial = nextLoadSerial();
    std::vector<OctreePoint> points;
    std::vector<uint8_t> classes;
    std::vector<uint16_t> intensities;  // as the source stored them (points keep 8-bit ones for display)
    std::vector<double> gpsTimes;
    CloudSource source;
    SourceRecords madeFrom;  // empty for a cloud loaded from its octree
    std::vector<PackedNormal> normals;
    // A reduced view's normals fitted here on every point of its folder (whole order): a job that
    // reads the folder takes them while they still agree with the view's held normals.
    std::shared_ptr<const std::vector<PackedNormal>> folderNormals;
    // A reduced view's records of its folder (places in "points.bin", ascending) that an edit took
    // out and the view does not hold: a job reading the folder leaves them out. Set by the edits
    // (undo, redo and restore keep it), never by a load.
    std::shared_ptr<const std::vector<uint64_t>> folderTaken;
    // Likewise the classes an edit gave records the view does not hold, by place ascending: a job
    // reading the folder lays them over the folder's.
    std::shared_ptr<const std::vector<FolderClass>> folderClasses;
    // A reduced view's held points (places ascending, once for each resample standing that wrote
    // one) whose positions and colours an edit wrote apart from any move of the cloud: a job's fit
    // of the folder onto the held points leaves them out; they are laid over their records as held.
    std::shared_ptr<const std::vector<uint64_t>> heldRewritten;
    std::vector<GridCell> gridCells;
    GridInfo grid;
    std::vector<uint8_t> colourBackup;  // r, g, b per point while a derived colouring shows
    uint8_t colourMode = 0;
    std::vector<uint8_t> densityConfidence;
    std::vector<uint8_t> normalConfidence;
    std::vector<uint8_t> confidence;
    float confidenceThreshold = 0.0f;
    std::vector<uint32_t> confidenceHidden;
    std::vector<float> confidenceSaved;  // x, y, z per hidden index
    std::vector<uint8_t> planeGroup;
    std::vector<uint8_t> complexSurface;
    std::vector<uint32_t> horizontalHidden;
    std::vector<float> horizontalSaved;
    bool horizontalFilter = false;
    float horizontalAngle = 20.0f;
    std::vector<LoadedNode> nodes;
    float cubeSize = 1.0f;
    glm::vec3 boundsMin{0.0f};
    glm::vec3 boundsMax{0.0f};
    glm::vec3 centre{0.0f};
    uint64_t nodeCount = 0;
    uint64_t totalPoints = 0;
    int32_t loadedLevel = 0;
    int32_t gridResolution = 128;
    glm::dvec3 origin{0.0};
    std::string octreeDir;
    CloudLock positionsLock;
    // The view's refreshes asked for these points (every edit that changes them asks one): a
    // bake made on a thread is not swapped in over a change it did not see.
    mutable uint64_t refreshes = 0;

    // A per-point array counts only when it holds exactly one entry per point.
    bool hasClasses() const { return !points.empty() && classes.size() == points.size(); }
    bool hasNormals() const { return !points.empty() && normals.size() == points.size(); }
    bool hasIntensities() const { return !points.empty() && intensities.size() == points.size(); }
    bool hasGpsTimes() const { return !points.empty() && gpsTimes.size() == points.size(); }
    bool hasGridCells() const { return !points.empty() && gridCells.size() == points.size(); }
};

// The placeholder cloud while none is active: no points, 20 m bounds about the origin.
std::shared_ptr<LoadedOctree> makeEmptyOctree();

// Moves the cloud to a new origin without moving it in the world; returns the distance moved
// in metres (0 and nothing changed when the origin is the same).
double rebaseOctree(LoadedOctree& cloud, const glm::dvec3& newOrigin);

}  // namespace tolm
