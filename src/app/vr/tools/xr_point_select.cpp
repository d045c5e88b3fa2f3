// Point selection in VR: a sphere, cube or pyramid brush swept by the right cursor, or a live
// box between two corners, adding to or removing from the point flags the desktop shares; and
// the overlay that highlights the selected points, kept current a slice of points a frame.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "cloudstore/loaded_octree.h"
#include "edit/parallel_for.h"
#include "vr/input/xr_logic_state.h"

namespace tolm {

namespace {
// Counts flag indices examined in one call, not selected points. A rebuild over 1,000,000 points
// moves its cursor to 400,000, 800,000 and then 1,000,000, so it needs three calls.
constexpr uint32_t kXrpSlice = 400000;
// The points a held brush tests in one frame; a wider brush goes on where it stopped next frame,
// so a frame stays short however many points the brush covers.
constexpr size_t kXrpBrushFrameBudget = 131072;
constexpr int kXrpPreviewQuery = 131072;
// The box query has no resume position, so one call must return everything; this limit is 128
// times the brush's frame budget.
constexpr int kXrpBoxQuery = 16777216;

size_t xrpPointCount(const XrSessionLogic& st) {
    return st.cloud ? st.cloud->points.size() : 0;
}

// The 8 corners apex + R (±hx, ±hy, ±hz) (bit 0 x, bit 1 y, bit 2 z) and the 12 cube edges.
void xrpCubeEdges(XrSessionLogic& st, const glm::vec3& c, const glm::mat3& R, const glm::vec3& h, bool remove) {
    glm::vec3 k[8];
    for (int i = 0; i < 8; ++i)
        k[i] = c + R * glm::vec3((i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z);
    // The two corners of an edge differ in exactly one index bit: the first four pairs run along
    // x, the next four along y, the last four along z. Reordering the corners above breaks this
    // table.
    static const int e[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                 {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& p : e) st.pushBrushEdge(k[p[0]], k[p[1]], remove);
}
}  // namespace

// Moves p into the brush's own axes and tests it there. The transpose stands in for the inverse,
// which holds only while the brush matrix has unit, perpendicular columns. Shape 0 accepts every
// point because the caller's radius query has already done the sphere test, so this must not be
// used alone for a sphere.
bool XrSessionLogic::insideBrush(int shape, const glm::mat3& transposed, const glm::vec3& apex, float r,
                                 const glm::vec3& p) {
    const glm::vec3 q = transposed * (p - apex);
    if (shape == 1) return std::fabs(q.x) <= r && std::fabs(q.y) <= r && std::fabs(q.z) <= r;
    // The pyramid has its tip at the apex and opens along its own -z to a depth of 2r, where its
    // half-width is r. With r = 0.1, a point 0.1 deep passes up to 0.05 from the axis, and one 0.2
    // deep up to 0.1.
    if (shape == 2) {
        const float h = -q.z;
        return h >= 0.0f && h <= 2.0f * r && std::fabs(q.x) <= h / 2.0f && std::fabs(q.y) <= h / 2.0f;
    }
    return true;
}

void XrSessionLogic::pushBrushEdge(const glm::vec3& a, const glm::vec3& b, bool remove) {
    // Room for both ends is checked first, so a full outline drops whole edges and never holds
    // half a line.
    if (brushOutline.size() + 2 > kXrOutlineCapacity) return;
    const uint8_t r = remove ? 255 : 60, g = remove ? 95 : 120, bl = remove ? 80 : 255;
    brushOutline.push_back({a.x, a.y, a.z, r, g, bl, 255});
    brushOutline.push_back({b.x, b.y, b.z, r, g, bl, 255});
}

// Adds one newly selected point without a rescan. The vertex, its index and its membership mark
// are written together, since pruning pairs the two lists by position and the mark keeps a point
// from being drawn twice. The caller has already ruled out NaN points.
void XrSessionLogic::appendSelectionOverlay(uint32_t index) {
    if (!cloud || selectionInBuffer.size() != cloud->points.size() || index >= selectionInBuffer.size() ||
        selectionInBuffer[index])
        return;
    if (!selectionBufferExists || selectionIndices.size() >= selectionCapacity) return;
    const OctreePoint& p = cloud->points[index];
    selectionVertices.push_back({p.x, p.y, p.z, 0, 230, 255, 255});
    selectionIndices.push_back(index);
    selectionInBuffer[index] = 1;
    selectionOverlayDirty = true;
}

// Advances a rebuild by up to count indices. The caller holds the point flag mutex, because flags
// is the shared list itself.
void XrSessionLogic::stepSelectionOverlay(uint32_t count, const std::vector<uint8_t>& flags) {
    if (!selectionBufferExists || !cloud) {
        selectionVertices.clear();
        selectionRebuilding = false;
        return;
    }
    const size_t n = cloud->points.size();
    // A cursor of zero means a fresh pass: the lists are emptied and the marks sized to the cloud.
    // Pending pruning is dropped too, as the pass reads the current flags anyway.
    if (selectionCursor == 0) {
        selectionIndices.clear();
        selectionVertices.clear();
        selectionInBuffer.assign(n, 0);
        selectionOverlayStale = false;
    }
    const uint32_t m = uint32_t(std::min(n, flags.size()));
    const uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(selectionCursor) + count, m));
    for (uint32_t i = selectionCursor; i < end; ++i) {
        // A brush stroke between two slices may already have appended a point that lies ahead of
        // the cursor, so marked points are skipped.
        if (!flags[i] || selectionInBuffer[i]) continue;
        // Leaves only the loop: the cursor still moves to the end of the slice, so a full buffer
        // cannot keep the rebuild from finishing.
        if (selectionIndices.size() >= selectionCapacity) break;
        const OctreePoint& p = cloud->points[i];
        if (std::isnan(p.x)) continue;
        selectionVertices.push_back({p.x, p.y, p.z, 0, 230, 255, 255});
        selectionIndices.push_back(i);
        selectionInBuffer[i] = 1;
    }
    selectionCursor = end;
    selectionOverlayDirty = true;
    if (selectionCursor >= m) {
        selectionRebuilding = false;
        ownPointFlagsRevision = selectionTargetRev;
    }
}

// Compacts both lists in place, dropping points whose flag was cleared. The write position never
// passes the read position, so no unread entry is overwritten and the order stays. If 9 is
// deselected in 4, 9, 12, the result is 4, 12, and 9 loses its mark so that it can be appended
// again.
void XrSessionLogic::pruneSelectionOverlay(const std::vector<uint8_t>& flags) {
    selectionOverlayStale = false;
    if (!selectionBufferExists || !cloud) return;
    size_t kept = 0;
    for (size_t e = 0; e < selectionIndices.size(); ++e) {
        const uint32_t i = selectionIndices[e];
        const OctreePoint& p = cloud->points[i];
        if (i < flags.size() && flags[i] && !std::isnan(p.x)) {
            selectionIndices[kept] = i;
            selectionVertices[kept] = {p.x, p.y, p.z, 0, 230, 255, 255};
            ++kept;
        } else if (i < selectionInBuffer.size()) {
            selectionInBuffer[i] = 0;
        }
    }
    selectionIndices.resize(kept);
    selectionVertices.resize(kept);
    selectionOverlayDirty = true;
}

void XrSessionLogic::updateSelectionOverlay(VrShared& shared) {
    if (!selectionBufferExists) return;
    std::lock_guard<RankedMutex> g(shared.pointFlags.mutex);
    const uint64_t r = shared.pointFlags.revision.load();
    // A revision that is neither our own last one nor the rebuild's target restarts the pass from
    // index zero. With 5 shown and 7 found, a rebuild for 7 begins; later calls continue it while
    // the revision stays 7, and an 8 starts it over.
    if (r != ownPointFlagsRevision && !(selectionRebuilding && selectionTargetRev == r)) {
        selectionRebuilding = true;
        selectionTargetRev = r;
        selectionCursor = 0;
        stepSelectionOverlay(kXrpSlice, shared.pointFlags.items);
        lastSelectionWork = now;
    } else if (selectionRebuilding) {
        stepSelectionOverlay(kXrpSlice, shared.pointFlags.items);
        lastSelectionWork = now;
    } else if (selectionOverlayStale && now - lastSelectionWork >= 0.05) {
        pruneSelectionOverlay(shared.pointFlags.items);
        lastSelectionWork = now;
    }
}

void XrSessionLogic::brushSizeStep(VrShared& shared) {
    if (!shared.ptSelMode.load() || shared.ptSelTool.load() != 0 || !rightTriggerDown || menuOpen || openRadial != 0)
        return;
    const float y = leftStick.y;
    // The size changes by a factor, so growth feels alike at any radius: full stick with a frame
    // time of 0.01 turns 0.5 into 0.508.
    if (std::fabs(y) > 0.15f)
        shared.ptSelRadius.exchange(std::clamp(shared.ptSelRadius.load() * (1.0f + 1.6f * y * frameDt), 0.02f, 2.0f));
    // Cleared even inside the dead zone, so this must run before whatever else reads the left
    // stick.
    leftStick = glm::vec2(0.0f);
}

void XrSessionLogic::pointSelectStep(VrShared& shared) {
    brushShapeShown = -1;
    brushOutline.clear();
    brushPreview.clear();
    const bool on = shared.ptSelMode.load() && poseValid[1] && !menuOpen && openRadial == 0 && !lineGrabActive;
    if (!on || !cloud) {
        // While the trigger stays down, an interruption such as an opened menu keeps the drag and
        // its first corner; releasing it meanwhile ends the drag.
        if (!rightTriggerDown) boxDragging = false;
        return;
    }
    const bool remove = shared.ptSelErase.load();
    brushRemoveShown = remove;
    const uint8_t v = remove ? 0 : 1;
    // Converts the radius to cloud units: 0.1 at a world scale of 0.5 becomes 0.2. The lower bound
    // on the scale avoids division by zero.
    const float r = std::max(shared.ptSelRadius.load(), 0.01f) / std::max(1e-5f, worldScale);
    const glm::vec3 apex = cursor[1];
    const size_t n = xrpPointCount(*this);
    if (shared.ptSelTool.load() == 0) {
        const int shape = std::clamp(shared.ptSelShape.load(), 0, 2);
        glm::mat3 R(1.0f);
        if (shape != 0 && poseValid[1]) {
            R = glm::mat3(worldInverse) * glm::mat3(handMatrix[1]);
            // The inverse world matrix carries scale, so each column is brought back to unit
            // length, as insideBrush needs. A vanishing column becomes zero rather than NaN.
            for (int c = 0; c < 3; ++c) R[c] = glm::length(R[c]) < 1e-8f ? glm::vec3(0.0f) : glm::normalize(R[c]);
        }
        brushOrientation = R;
        brushCentre = apex;
        brushHalfSize = glm::vec3(r);
        brushShapeShown = shape;
        if (shape == 0) {
            for (int plane = 0; plane < 3; ++plane)
                for (int s = 0; s < 24; ++s) {
                    const float a0 = 6.2831853f * float(s) / 24.0f, a1 = 6.2831853f * float(s + 1) / 24.0f;
                    auto at = [&](float a) {
                        const float c = r * std::cos(a), d = r * std::sin(a);
                        return apex + (plane == 0 ? glm::vec3(0, c, d) : plane == 1 ? glm::vec3(c, 0, d) : glm::vec3(c, d, 0));
                    };
                    pushBrushEdge(at(a0), at(a1), remove);
                }
        } else if (shape == 1) {
            xrpCubeEdges(*this, apex, R, glm::vec3(r), remove);
        } else {
            glm::vec3 k[4];
            for (int i = 0; i < 4; ++i)
                k[i] = apex + R * glm::vec3((i & 1) ? r : -r, (i & 2) ? r : -r, -2.0f * r);
            for (int i = 0; i < 4; ++i) pushBrushEdge(apex, k[i], remove);
            pushBrushEdge(k[0], k[1], remove);
            pushBrushEdge(k[1], k[3], remove);
            pushBrushEdge(k[3], k[2], remove);
            pushBrushEdge(k[2], k[0], remove);
        }
        // The query sphere must enclose the whole shape. Seen from the pyramid's mid-height, its
        // base corners lie at (±r, ±r, -r), which is √3 r away, the same distance as a cube's
        // corners from its centre.
        const glm::vec3 centre = shape == 2 ? apex - R[2] * r : apex;
        const float radius = shape == 0 ? r : r * 1.7321f + 1e-4f;
        const glm::mat3 Rt = glm::transpose(R);
        if (rightTriggerDown) {
            brushResume = pointGrid.indicesInRadiusFrom(centre, radius, queryScratch, kXrpBrushFrameBudget, brushResume);
            std::lock_guard<RankedMutex> g(shared.pointFlags.mutex);
            std::vector<uint8_t>& flags = shared.pointFlags.items;
            // The workers index the flags unchecked, so the sizes must match the cloud.
            // selectionInBuffer gets its size from a rebuild's first step, and until then a stroke
            // changes nothing.
            if (flags.size() != n || selectionInBuffer.size() != n) return;
            // A wide brush tests millions of points a frame: the tests run in parallel (each index
            // comes once, so no two workers write one flag); the overlay takes the changed points
            // after, in query order.
            const size_t m = queryScratch.size();
            brushChanged.assign(m, 0);
            parallelFor(m, workerCountFor(m), [&](size_t, size_t b, size_t e) {
                for (size_t k = b; k < e; ++k) {
                    const uint32_t i = queryScratch[k];
                    const OctreePoint& p = cloud->points[i];
                    if (std::isnan(p.x) || flags[i] == v ||
                        !insideBrush(shape, Rt, apex, r, glm::vec3(p.x, p.y, p.z)))
                        continue;
                    flags[i] = v;
                    brushChanged[k] = 1;
                }
            });
            int32_t delta = 0;
            for (size_t k = 0; k < m; ++k) {
                if (!brushChanged[k]) continue;
                if (v) {
                    appendSelectionOverlay(queryScratch[k]);
                    ++delta;
                } else {
                    selectionOverlayStale = true;
                    --delta;
                }
            }
            // Points that already held the value were skipped, so delta counts real changes only.
            // Recording the new revision as our own spares the overlay a full rescan for a change
            // it already has.
            if (delta != 0) {
                shared.selectedPointCount.fetch_add(delta);
                ownPointFlagsRevision = shared.pointFlags.revision.fetch_add(1) + 1;
            }
        } else {
            // With the trigger up, the next stroke starts its query from the beginning.
            brushResume = 0;
            pointGrid.indicesInRadius(centre, radius, queryScratch, kXrpPreviewQuery);
            for (uint32_t i : queryScratch) {
                if (brushPreview.size() >= kXrPreviewCapacity) break;
                const OctreePoint& p = cloud->points[i];
                if (std::isnan(p.x) || !insideBrush(shape, Rt, apex, r, glm::vec3(p.x, p.y, p.z))) continue;
                brushPreview.push_back({p.x, p.y, p.z, 255, 255, 255, 255});
            }
        }
        return;
    }
    // Box mode: the selection is the snapshot at the press changed by the points inside the box.
    if (rightTriggerDown && !boxDragging) {
        boxDragging = true;
        boxCorner = apex;
        std::lock_guard<RankedMutex> g(shared.pointFlags.mutex);
        boxSnapshot = shared.pointFlags.items;
        boxStartCount = int32_t(std::count_if(boxSnapshot.begin(), boxSnapshot.end(), [](uint8_t f) { return f != 0; }));
        boxInside.clear();
    }
    // Every frame undoes the previous box and applies the current one, so points the box has left
    // return to their state at the press. The release frame still passes through here once.
    if (boxDragging) {
        const glm::vec3 lo = glm::min(boxCorner, apex), hi = glm::max(boxCorner, apex);
        pushMarker(boxCorner, 0.012f / std::max(1e-5f, worldScale), 255, 230, 90, false);
        brushShapeShown = 1;
        brushOrientation = glm::mat3(1.0f);
        brushCentre = 0.5f * (lo + hi);
        // At the press both corners coincide; the floor keeps the outline from collapsing to a
        // point.
        brushHalfSize = glm::max(glm::vec3(1e-4f), 0.5f * (hi - lo));
        xrpCubeEdges(*this, brushCentre, glm::mat3(1.0f), brushHalfSize, remove);
        // The sphere around the box reaches its corners: sides of 3, 4 and 12 give a diagonal of
        // 13 and a radius of 6.5. The comparison below discards what lies outside the box.
        pointGrid.indicesInRadius(brushCentre, glm::length(hi - lo) / 2.0f + 1e-4f, queryScratch, kXrpBoxQuery);
        std::lock_guard<RankedMutex> g(shared.pointFlags.mutex);
        std::vector<uint8_t>& flags = shared.pointFlags.items;
        if (boxSnapshot.size() == n && flags.size() == n && selectionInBuffer.size() == n) {
            // Only flags that still hold the box's value go back: a desktop edit meanwhile stays.
            for (uint32_t i : boxInside) {
                if (flags[i] != v) continue;
                flags[i] = boxSnapshot[i];
                if (flags[i])
                    appendSelectionOverlay(i);
                else
                    selectionOverlayStale = true;
            }
            boxInside.clear();
            int32_t changed = 0;
            for (uint32_t i : queryScratch) {
                const OctreePoint& p = cloud->points[i];
                if (std::isnan(p.x) || p.x < lo.x || p.y < lo.y || p.z < lo.z || p.x > hi.x || p.y > hi.y || p.z > hi.z)
                    continue;
                boxInside.push_back(i);
                flags[i] = v;
                if (v)
                    appendSelectionOverlay(i);
                else
                    selectionOverlayStale = true;
                // Compared with the snapshot, not the live flag, so the total never accumulates
                // over frames. Starting from 100 selected, adding a box of 30 points of which 10
                // were selected gives 120; removing it gives 90.
                if (boxSnapshot[i] != v) changed += v ? 1 : -1;
            }
            shared.selectedPointCount.store(boxStartCount + changed);
            ownPointFlagsRevision = shared.pointFlags.revision.fetch_add(1) + 1;
        }
    }
    if (!rightTriggerDown) boxDragging = false;
}

}  // namespace tolm
