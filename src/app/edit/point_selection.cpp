// Selection scans over the shared flags. The flag mutex is held for the whole scan and the
// count is stored before the unlock, so a reader never sees a count from another writer's
// flags; the revision is raised after the unlock.
#include "edit/point_selection.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include "edit/hide_stack.h"
#include "edit/parallel_for.h"
#include "shell/vr_shared.h"

namespace tolm {

// Keys override the panel, and shift beats ctrl when both are held. addByDefault turns a panel
// choice of replace into add but leaves the other modes alone; a panelMode outside 0 to 3 is
// clamped first, so 7 acts as 3.
int shapeSelectMode(bool shift, bool ctrl, int panelMode, bool addByDefault) {
    if (shift) return SelectAdd;
    if (ctrl) return SelectSubtract;
    int m = std::clamp(panelMode, 0, 3);
    if (m == SelectReplace && addByDefault) m = SelectAdd;
    return m;
}

// Saturates instead of wrapping to a negative number: 3000000000 becomes 2147483647.
int32_t clampSelectionCount(uint64_t n) {
    return n > uint64_t(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max() : int32_t(n);
}

// Counts nonzero bytes. It takes no lock itself, so applyIndexSelection can call it while holding
// the flag mutex; each block sums locally and touches the atomic once.
size_t countSelected(const std::vector<uint8_t>& flags) {
    std::atomic<size_t> total{0};
    const uint8_t* f = flags.data();
    parallelFor(flags.size(), workerCountFor(flags.size()), [&](size_t, size_t b, size_t e) {
        size_t c = 0;
        for (size_t i = b; i < e; ++i) c += f[i] != 0;
        total.fetch_add(c);
    });
    return total.load();
}

namespace {

using FlagLock = std::lock_guard<RankedMutex>;

// The caller holds the flag mutex. A size mismatch discards every old flag, as the indices no
// longer belong to the same points. resized is set to true but never to false, so the caller must
// initialise it.
void sizeFlags(std::vector<uint8_t>& flags, size_t n, bool* resized = nullptr) {
    if (flags.size() == n) return;
    flags.assign(n, 0);
    if (resized) *resized = true;
}

// Stores the count under the mutex (the caller holds it).
void storeCount(VrShared& shared, uint64_t n) { shared.selectedPointCount.store(clampSelectionCount(n)); }

float sq(float v) { return v * v; }

// Sets every point's flag to fn(index, flag) in parallel under the flags' lock, stores the
// selected count and announces the change. Returns the count.
template <class Fn>
size_t rewriteFlags(VrShared& shared, size_t n, Fn&& fn) {
    // Returns before the lock, so an empty cloud changes neither flags, count nor revision.
    if (n == 0) return 0;
    std::atomic<size_t> total{0};
    {
        FlagLock g(shared.pointFlags.mutex);
        std::vector<uint8_t>& flags = shared.pointFlags.items;
        sizeFlags(flags, n);
        uint8_t* f = flags.data();
        // Each index belongs to one block, so the bytes are written without further locking. fn
        // runs on several threads at once and must not change shared state.
        parallelFor(n, workerCountFor(n), [&](size_t, size_t b, size_t e) {
            size_t c = 0;
            for (size_t i = b; i < e; ++i) {
                f[i] = fn(i, f[i]);
                c += f[i] == 1;
            }
            total.fetch_add(c);
        });
        storeCount(shared, total.load());
    }
    // Raised even when no flag got a new value.
    shared.pointFlags.revision.fetch_add(1);
    return total.load();
}

}  // namespace

// Hidden points and points outside the section end up unselected whatever their flag was, so
// inverting twice does not bring back a selection on them.
size_t invertSelection(VrShared& shared, const std::vector<OctreePoint>& points, const SectionFilter& filter) {
    const OctreePoint* pts = points.data();
    return rewriteFlags(shared, points.size(), [&](size_t i, uint8_t flag) -> uint8_t {
        const OctreePoint& p = pts[i];
        if (pointHidden(p) || !filter.contains(&p.x)) return 0;
        return flag == 0 ? 1 : 0;
    });
}

size_t selectInPolygon(VrShared& shared, const std::vector<OctreePoint>& points, const ScreenView& view,
                       const std::vector<glm::vec2>& polygon, int mode, const SectionFilter& filter) {
    // This 0 means nothing was done: flags and stored count stay as they were. Past this line the
    // return value is the size of the whole selection, not the number of points inside the
    // polygon.
    if (polygon.size() < 3 || view.width < 1 || view.height < 1 || points.empty()) return 0;
    const OutlineEdges edges = polygonEdges(polygon);
    const ScreenProjector proj{&view.M[0][0], float(view.width), float(view.height)};
    const OctreePoint* pts = points.data();
    return rewriteFlags(shared, points.size(), [&](size_t i, uint8_t flag) -> uint8_t {
        const OctreePoint& p = pts[i];
        float sx, sy;
        // The order matters: sx and sy are filled by the projection and read by the outline test
        // after it.
        const bool inside = !pointHidden(p) && proj.projectInDepth(p.x, p.y, p.z, sx, sy) &&
                            insideOutline(edges, sx, sy) && filter.contains(&p.x);
        // Add and subtract leave points outside the polygon alone, hidden ones included. Intersect
        // and the default, which also takes unlisted modes, clear them.
        switch (mode) {
            case SelectAdd:
                return inside ? 1 : flag;
            case SelectSubtract:
                return inside ? 0 : flag;
            case SelectIntersect:
                return (inside && flag == 1) ? 1 : 0;
            default:
                return inside ? 1 : 0;
        }
    });
}

// Marks or erases the points within radiusPx of the segment from-to on screen. Returns how many
// flags changed, not the selection size, and lists those indices in changed, which is emptied even
// on an early return.
size_t brushSelect(VrShared& shared, const std::vector<OctreePoint>& points, const std::vector<LoadedNode>& nodes,
                   bool wholeCloud, const ScreenView& view, glm::vec2 from, glm::vec2 to, float radiusPx, bool erase,
                   const SectionFilter& filter, std::vector<uint32_t>* changed) {
    if (changed) changed->clear();
    const size_t n = points.size();
    if (view.width < 1 || view.height < 1 || n == 0 || !(radiusPx > 0)) return 0;
    const float bx0 = std::min(from.x, to.x) - radiusPx, bx1 = std::max(from.x, to.x) + radiusPx;
    const float by0 = std::min(from.y, to.y) - radiusPx, by1 = std::max(from.y, to.y) + radiusPx;
    const ScreenProjector proj{&view.M[0][0], float(view.width), float(view.height)};
    struct Range {
        uint32_t first, count;
    };
    // Ranges must not overlap: workers take whole ranges and write flags without a lock per point.
    std::vector<Range> ranges;
    size_t rangePoints = 0;
    if (nodes.empty() || wholeCloud) {
        ranges.push_back({0, uint32_t(std::min<size_t>(n, UINT32_MAX))});
        rangePoints = n;
    } else {
        for (const LoadedNode& nd : nodes) {
            if (nd.count == 0 || nd.first >= n) continue;
            bool behind = false;
            float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
            for (int c = 0; c < 8 && !behind; ++c) {
                float x = nd.minX + ((c & 1) ? nd.edge : 0), y = nd.minY + ((c & 2) ? nd.edge : 0),
                      z = nd.minZ + ((c & 4) ? nd.edge : 0);
                float sx, sy;
                if (!proj.project(x, y, z, sx, sy)) {
                    behind = true;
                    break;
                }
                x0 = std::min(x0, sx), x1 = std::max(x1, sx), y0 = std::min(y0, sy), y1 = std::max(y1, sy);
            }
            // A node with a corner that does not project has no reliable rectangle and is kept;
            // its points are still tested one by one.
            if (!behind && (x1 < bx0 || x0 > bx1 || y1 < by0 || y0 > by1)) continue;
            uint32_t count = uint32_t(std::min<size_t>(nd.count, n - nd.first));
            ranges.push_back({nd.first, count});
            rangePoints += count;
        }
    }
    if (ranges.empty()) return 0;
    const uint8_t target = erase ? 0 : 1;
    const glm::vec2 seg = to - from;
    const float segLen2 = seg.x * seg.x + seg.y * seg.y;
    const float r2 = radiusPx * radiusPx;
    // One list per range rather than per worker, so the joined order does not depend on which
    // thread ran what.
    std::vector<std::vector<uint32_t>> lists(ranges.size());
    size_t total = 0;
    {
        FlagLock g(shared.pointFlags.mutex);
        std::vector<uint8_t>& flags = shared.pointFlags.items;
        bool resized = false;
        sizeFlags(flags, n, &resized);
        // The fresh flags are all zero, and the count below is adjusted by a difference, so it
        // must restart from zero here.
        if (resized) storeCount(shared, 0);
        uint8_t* f = flags.data();
        const OctreePoint* pts = points.data();
        const size_t T = std::max<size_t>(1, std::min(rangePoints / 65536, scanHardwareThreads()));
        std::atomic<size_t> next{0};
        // Starts T workers with one item each; they draw ranges from the shared counter until none
        // are left, so one large node does not hold up a fixed share of others.
        parallelFor(T, T, [&](size_t, size_t, size_t) {
            for (size_t r = next.fetch_add(1); r < ranges.size(); r = next.fetch_add(1)) {
                std::vector<uint32_t>& out = lists[r];
                const size_t end = size_t(ranges[r].first) + ranges[r].count;
                for (size_t i = ranges[r].first; i < end; ++i) {
                    // Leaving out points already at the target keeps the lists to real changes,
                    // which the count adjustment relies on.
                    if (f[i] == target) continue;
                    const OctreePoint& p = pts[i];
                    float sx, sy;
                    if (pointHidden(p) || !proj.projectInDepth(p.x, p.y, p.z, sx, sy)) continue;
                    if (sx < bx0 || sx > bx1 || sy < by0 || sy > by1) continue;
                    float t = 0;
                    // Nearest spot on the segment, clamped to its ends. From (0,0) to (10,0), the
                    // point (13,4) gives t = 1.3, held to 1, so its distance is 5 and a radius of
                    // 5 still takes it. A stroke without length keeps t at 0 and acts as a disc,
                    // avoiding a division by zero.
                    if (segLen2 > 0) t = std::clamp(((sx - from.x) * seg.x + (sy - from.y) * seg.y) / segLen2, 0.0f, 1.0f);
                    if (sq(sx - (from.x + t * seg.x)) + sq(sy - (from.y + t * seg.y)) > r2) continue;
                    if (!filter.contains(&p.x)) continue;
                    f[i] = target;
                    out.push_back(uint32_t(i));
                }
            }
        });
        for (const auto& l : lists) total += l.size();
        if (total > 0) {
            // Adjusted instead of recounted, so a stroke need not scan the whole cloud. The sum is
            // 64-bit, so it cannot overflow before storeCount clamps it.
            int64_t c = shared.selectedPointCount.load();
            c = erase ? std::max<int64_t>(c - int64_t(total), 0) : c + int64_t(total);
            storeCount(shared, uint64_t(c));
        }
    }
    // No flag was switched, so the revision stays and readers need not refresh.
    if (total == 0) return 0;
    if (changed) {
        changed->reserve(total);
        for (const auto& l : lists) changed->insert(changed->end(), l.begin(), l.end());
    }
    shared.pointFlags.revision.fetch_add(1);
    return total;
}

// Returns the size of the whole selection. changed is filled for add, subtract and intersect;
// replace leaves it empty, so that mode cannot be undone from the list.
size_t applyIndexSelection(VrShared& shared, size_t n, const std::vector<uint32_t>& indices, int mode,
                           std::vector<uint32_t>* changed) {
    if (changed) changed->clear();
    size_t total = 0;
    {
        FlagLock g(shared.pointFlags.mutex);
        std::vector<uint8_t>& flags = shared.pointFlags.items;
        sizeFlags(flags, n);
        switch (mode) {
            case SelectReplace:
                std::fill(flags.begin(), flags.end(), uint8_t{0});
                for (uint32_t i : indices)
                    if (i < n) flags[i] = 1;
                break;
            case SelectAdd:
            case SelectSubtract: {
                const uint8_t v = mode == SelectAdd ? 1 : 0;
                // Indices past the cloud are skipped, and a duplicate finds its flag already set,
                // so it enters changed once.
                for (uint32_t i : indices)
                    if (i < n && flags[i] != v) {
                        flags[i] = v;
                        if (changed) changed->push_back(i);
                    }
                break;
            }
            default: {
                // A mask makes the order and repeats of indices irrelevant. With 1, 2, 3 selected
                // and indices 2, 5, only 2 stays and changed receives 1 and 3.
                std::vector<uint8_t> in(n, 0);
                for (uint32_t i : indices)
                    if (i < n) in[i] = 1;
                for (size_t i = 0; i < n; ++i)
                    if (flags[i] == 1 && !in[i]) {
                        flags[i] = 0;
                        if (changed) changed->push_back(uint32_t(i));
                    }
            }
        }
        // A full recount, as replace and a resize leave no difference to apply. The mutex is still
        // held, so the count matches these flags.
        total = countSelected(flags);
        storeCount(shared, total);
    }
    shared.pointFlags.revision.fetch_add(1);
    return total;
}

// Sets the listed flags to value, for instance 0 to take back the changed list of an add. The flag
// array is not resized: indices past its end are skipped. Returns the number of flags that
// changed.
size_t revertIndexSelection(VrShared& shared, const std::vector<uint32_t>& indices, uint8_t value) {
    size_t changedCount = 0;
    {
        FlagLock g(shared.pointFlags.mutex);
        std::vector<uint8_t>& flags = shared.pointFlags.items;
        for (uint32_t i : indices)
            if (i < flags.size() && flags[i] != value) flags[i] = value, ++changedCount;
        // Duplicates were counted once above, so the difference is exact; the floor at zero keeps
        // the unsigned conversion below from wrapping.
        int64_t c = shared.selectedPointCount.load();
        c = value ? c + int64_t(changedCount) : std::max<int64_t>(c - int64_t(changedCount), 0);
        storeCount(shared, uint64_t(c));
    }
    shared.pointFlags.revision.fetch_add(1);
    return changedCount;
}

void clearPointSelection(VrShared& shared) {
    {
        FlagLock g(shared.pointFlags.mutex);
        // Zeroes the flags but keeps the array's size, so the next scan of the same cloud need not
        // reallocate it.
        std::fill(shared.pointFlags.items.begin(), shared.pointFlags.items.end(), uint8_t{0});
        storeCount(shared, 0);
    }
    shared.pointFlags.revision.fetch_add(1);
}

}  // namespace tolm
