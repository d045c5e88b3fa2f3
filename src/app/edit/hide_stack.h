// Hide stacks: a hidden point keeps its slot and gets NaN coordinates; its index and old
// position go onto a stack in batches, one batch per operation, so undo writes exactly one
// operation's positions back. Also the screen-outline test shared by crops.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "cloudstore/loaded_octree.h"

namespace tolm {

// The quiet NaN a hidden point's x, y and z hold.
float hiddenCoord();
inline bool pointHidden(const OctreePoint& p) { return p.x != p.x; }
void hidePoint(OctreePoint& p);

// Records of a reduced view's folder that an operation takes beside its held points (the view
// does not hold them): their places in "points.bin" and their positions in the cloud's frame
// (a restore finds them by position, as it finds the points).
struct FolderTake {
    std::vector<uint64_t> places;
    std::vector<float> pos;  // x, y, z per place
    size_t size() const { return std::min(places.size(), pos.size() / 3); }
};

struct HideStack {
    std::vector<uint32_t> idx;
    std::vector<float> pos;  // x, y, z per entry
    std::vector<uint64_t> batches;
    // The folder's records each batch took beside its points, in batch order, and how many a
    // batch (empty while no batch took any; else one count a batch).
    FolderTake folder;
    std::vector<uint64_t> folderBatches;
    void clear() {
        idx.clear();
        pos.clear();
        batches.clear();
        folder = FolderTake();
        folderBatches.clear();
    }
    bool empty() const { return idx.empty() && batches.empty(); }
    // The folder records of batch b (0 when none took any).
    uint64_t folderCount(size_t b) const { return b < folderBatches.size() ? folderBatches[b] : 0; }
    // Pushes the folder count of the batch just pushed.
    void pushFolderCount(uint64_t k);
    // Moves the newest batch's folder records onto to, whose batch for them is pushed already,
    // and pops their count here (the caller pops the batch).
    void moveLastFolderBatch(HideStack& to);
};

// Writes saved positions of entries [s, s + k) back (clamped to the entries present), in
// parallel.
void restoreBatchPositions(std::vector<OctreePoint>& points, const std::vector<uint32_t>& idx,
                           const std::vector<float>& pos, size_t s, size_t k);
// Moves the last k entries (clamped) over to the end of the destination lists.
void moveLastBatch(std::vector<uint32_t>& idx, std::vector<float>& pos, size_t k, std::vector<uint32_t>& toIdx,
                   std::vector<float>& toPos);
// Hides the newest redo batch again (skipping points hidden or gone since), moves it onto the
// undo stack and returns how many points it hid.
size_t rehideBatch(std::vector<OctreePoint>& points, HideStack& redo, HideStack& undo);
// Applies a 3 x 4 row-major affine transform to every complete x, y, z triple.
void transformPositions(const float m[12], std::vector<float>& positions);

// The edge table of an outline (x_i, y_i, y_j, slope per vertex, j the predecessor) and its
// bounding box; the even-odd test of a screen position against it.
struct OutlineEdges {
    std::vector<float> edges;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
};
OutlineEdges polygonEdges(const std::vector<glm::vec2>& outline);
bool insideOutline(const OutlineEdges& e, float sx, float sy);

// Projection of a cloud point to view pixels (top left origin): w > 1e-5, then sx, sy.
struct ScreenProjector {
    const float* m;  // column-major 4 x 4
    float width, height;
    bool project(float x, float y, float z, float& sx, float& sy) const {
        float w = m[3] * x + m[7] * y + m[11] * z + m[15];
        if (!(w > 1e-5f)) return false;
        sx = ((m[0] * x + m[4] * y + m[8] * z + m[12]) / w * 0.5f + 0.5f) * width;
        sy = ((m[1] * x + m[5] * y + m[9] * z + m[13]) / w * 0.5f + 0.5f) * height;
        return true;
    }
    // The selection tools' test: also within the depth range 0 <= z' <= w.
    bool projectInDepth(float x, float y, float z, float& sx, float& sy) const {
        float w = m[3] * x + m[7] * y + m[11] * z + m[15];
        float zc = m[2] * x + m[6] * y + m[10] * z + m[14];
        if (!(w > 1e-5f) || !(zc >= 0.0f) || !(zc <= w)) return false;
        sx = ((m[0] * x + m[4] * y + m[8] * z + m[12]) / w * 0.5f + 0.5f) * width;
        sy = ((m[1] * x + m[5] * y + m[9] * z + m[13]) / w * 0.5f + 0.5f) * height;
        return true;
    }
};

// Whether a crop hides the point: inside the outline equals hideInside (a point at or behind
// the eye counts as outside).
bool cropHides(const ScreenProjector& proj, const OutlineEdges& e, const OctreePoint& p, bool hideInside);

}  // namespace tolm
