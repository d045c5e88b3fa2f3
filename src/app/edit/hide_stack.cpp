// Hide-stack primitives and the outline test of crops.
#include "edit/hide_stack.h"

#include <algorithm>
#include <cstring>

#include "edit/parallel_for.h"

namespace tolm {

// Hides points by overwriting their coordinates with NaN and brings them back from saved
// positions. A batch is a run at the end of idx and pos, three floats per index, with its size in
// batches; rehideBatch moves such a run from the redo to the undo stack, and its folder records
// travel along. The crop half turns an outline into an edge table once and then tests each
// projected point against it.
float hiddenCoord() {
    const uint32_t bits = 0x7FC00000u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

void hidePoint(OctreePoint& p) {
    const float n = hiddenCoord();
    p.x = p.y = p.z = n;
}

void restoreBatchPositions(std::vector<OctreePoint>& points, const std::vector<uint32_t>& idx,
                           const std::vector<float>& pos, size_t s, size_t k) {
    // An incomplete triple at the end does not count: 10 floats give 3 entries.
    const size_t entries = std::min(idx.size(), pos.size() / 3);
    if (k == 0 || s >= entries) return;
    k = std::min(k, entries - s);
    OctreePoint* pts = points.data();
    const size_t n = points.size();
    parallelFor(k, workerCountFor(k), [&](size_t, size_t b, size_t e) {
        for (size_t j = s + b; j < s + e; ++j) {
            uint32_t i = idx[j];
            // An index past the end of the present point list is skipped, not written.
            if (i >= n) continue;
            pts[i].x = pos[3 * j];
            pts[i].y = pos[3 * j + 1];
            pts[i].z = pos[3 * j + 2];
        }
    });
}

void moveLastBatch(std::vector<uint32_t>& idx, std::vector<float>& pos, size_t k, std::vector<uint32_t>& toIdx,
                   std::vector<float>& toPos) {
    k = std::min(k, idx.size());
    const size_t s = idx.size() - k;
    toIdx.insert(toIdx.end(), idx.begin() + s, idx.end());
    // pos may hold fewer than three floats per index, so its cut is clamped on its own.
    const size_t ps = std::min(pos.size(), 3 * s);
    toPos.insert(toPos.end(), pos.begin() + ps, pos.end());
    idx.resize(s);
    pos.resize(ps);
}

// The list stays empty until a batch first takes folder records; resize then pads the older
// batches with 0. With three batches pushed and a first count of 5 it becomes 0, 0, 5.
void HideStack::pushFolderCount(uint64_t k) {
    if (k == 0 && folderBatches.empty()) return;
    folderBatches.resize(batches.size() - 1, 0);
    folderBatches.push_back(k);
}

void HideStack::moveLastFolderBatch(HideStack& to) {
    if (batches.empty()) return;
    const uint64_t k = std::min<uint64_t>(folderCount(batches.size() - 1), folder.size());
    const size_t s = folder.size() - size_t(k);
    to.folder.places.insert(to.folder.places.end(), folder.places.begin() + std::ptrdiff_t(s),
                            folder.places.begin() + std::ptrdiff_t(folder.size()));
    to.folder.pos.insert(to.folder.pos.end(), folder.pos.begin() + std::ptrdiff_t(3 * s),
                         folder.pos.begin() + std::ptrdiff_t(3 * folder.size()));
    folder.places.resize(s);
    folder.pos.resize(3 * s);
    if (!folderBatches.empty()) folderBatches.resize(batches.size() - 1);
    to.pushFolderCount(k);
}

size_t rehideBatch(std::vector<OctreePoint>& points, HideStack& redo, HideStack& undo) {
    if (redo.batches.empty()) return 0;
    const size_t entries = std::min(redo.idx.size(), redo.pos.size() / 3);
    const size_t k = std::min<uint64_t>(redo.batches.back(), entries);
    const size_t s = entries - k;
    size_t j = 0;
    for (size_t e = s; e < s + k; ++e) {
        uint32_t i = redo.idx[e];
        if (i >= points.size() || pointHidden(points[i])) continue;
        OctreePoint& p = points[i];
        // Kept entries are packed to the front of the batch, with the point's present position
        // replacing the saved one. The write place never passes the read place e, so no unread
        // index is lost.
        redo.idx[s + j] = i;
        redo.pos[3 * (s + j)] = p.x;
        redo.pos[3 * (s + j) + 1] = p.y;
        redo.pos[3 * (s + j) + 2] = p.z;
        hidePoint(p);
        ++j;
    }
    redo.idx.resize(s + j);
    redo.pos.resize(3 * (s + j));
    moveLastBatch(redo.idx, redo.pos, j, undo.idx, undo.pos);
    // A batch whose points are all gone still takes its folder records again.
    const uint64_t f = redo.folderCount(redo.batches.size() - 1);
    // A batch that hid nothing and has no folder records makes no empty undo step, yet it still
    // leaves the redo stack.
    if (j > 0 || f > 0) {
        undo.batches.push_back(j);
        redo.moveLastFolderBatch(undo);
    }
    if (!redo.folderBatches.empty()) redo.folderBatches.resize(redo.batches.size() - 1);
    redo.batches.pop_back();
    return j;
}

void transformPositions(const float m[12], std::vector<float>& positions) {
    const size_t triples = positions.size() / 3;
    for (size_t t = 0; t < triples; ++t) {
        float* p = &positions[3 * t];
        // Copied first, because the second and third rows need the old x after p[0] has been
        // overwritten.
        const float x = p[0], y = p[1], z = p[2];
        p[0] = m[0] * x + m[1] * y + m[2] * z + m[3];
        p[1] = m[4] * x + m[5] * y + m[6] * z + m[7];
        p[2] = m[8] * x + m[9] * y + m[10] * z + m[11];
    }
}

OutlineEdges polygonEdges(const std::vector<glm::vec2>& outline) {
    OutlineEdges e;
    const size_t n = outline.size();
    if (n == 0) return e;
    e.edges.reserve(4 * n);
    e.minX = e.maxX = outline[0].x;
    e.minY = e.maxY = outline[0].y;
    for (size_t i = 0; i < n; ++i) {
        const glm::vec2& a = outline[i];
        // The first vertex takes the last as its predecessor, which closes the outline.
        const glm::vec2& b = outline[i == 0 ? n - 1 : i - 1];
        // A level edge gets slope 0 as a filler: both its ends lie on the same side of any sy, so
        // insideOutline never uses it.
        float slope = b.y != a.y ? (b.x - a.x) / (b.y - a.y) : 0.0f;
        e.edges.insert(e.edges.end(), {a.x, a.y, b.y, slope});
        e.minX = std::min(e.minX, a.x), e.maxX = std::max(e.maxX, a.x);
        e.minY = std::min(e.minY, a.y), e.maxY = std::max(e.maxY, a.y);
    }
    return e;
}

bool insideOutline(const OutlineEdges& e, float sx, float sy) {
    if (sx < e.minX || sx > e.maxX || sy < e.minY || sy > e.maxY) return false;
    bool inside = false;
    const float* ed = e.edges.data();
    for (size_t k = 0; k + 3 < e.edges.size(); k += 4) {
        float xi = ed[k], yi = ed[k + 1], yj = ed[k + 2], slope = ed[k + 3];
        // Counts the edges crossed to the right of the point; an odd number means inside. For an
        // edge from (4, 0) to (4, 10) and sy = 5 the crossing is at 4, so sx = 1 counts it and sx
        // = 6 does not. Comparing both ends with the same strict test keeps a shared vertex from
        // counting twice where the outline passes through.
        if ((yi > sy) != (yj > sy) && (sy - yi) * slope + xi > sx) inside = !inside;
    }
    return inside;
}

bool cropHides(const ScreenProjector& proj, const OutlineEdges& e, const OctreePoint& p, bool hideInside) {
    float sx, sy;
    // A hidden point's NaN fails the projection as well, so it counts as outside.
    bool inside = proj.project(p.x, p.y, p.z, sx, sy) && insideOutline(e, sx, sy);
    return inside == hideInside;
}

}  // namespace tolm
