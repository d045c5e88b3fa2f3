// Shared-list operations over the per-surface line links of surface_break_lines.h. Locks are
// taken one block at a time (the line selection around the lines only).
#include "surfaces/surface_line_links.h"

#include <algorithm>
#include <mutex>

#include "drawing/drawing_snapshots.h"
#include "surfaces/surface_break_lines.h"

namespace tolm {

// Works in three separately locked steps: copy the segments out of the selected surfaces, match
// them against the drawing's present lines, then write the line selection. Returns how many lines
// matched, including those already selected before an add; reason is written only when the result
// is 0.
int selectSurfaceGuideLines(VrShared& shared, DrawingSelection& sel, bool boundary, bool add, std::string* reason) {
    std::vector<double> segs;
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        for (int32_t i : sel.selectedSurfaces) {
            if (i < 0 || size_t(i) >= shared.surfaces.items.size()) continue;
            const Surface3D& s = shared.surfaces.items[size_t(i)];
            const auto& list = boundary ? s.boundaryLines : s.breakLines;
            // Six values make one line, so the integer division drops an incomplete tail: 13
            // values give 13 / 6 * 6 = 12, two whole lines.
            segs.insert(segs.end(), list.begin(), list.begin() + std::ptrdiff_t(list.size() / 6 * 6));
        }
    }
    if (segs.empty()) {
        if (reason)
            *reason = boundary ? "this surface has no boundary lines (it was not resampled against selected lines)"
                               : "this surface has no break lines";
        return 0;
    }
    std::vector<int> found;
    {
        std::lock_guard<RankedMutex> g(shared.lines.mutex);
        found = linesOfSegments(shared.lines.items, segs);
    }
    if (found.empty()) {
        if (reason)
            *reason = boundary ? "the boundary lines are no longer in the drawing"
                               : "the break lines are no longer in the drawing";
        return 0;
    }
    {
        std::lock_guard<RankedMutex> g(shared.selection.mutex);
        auto& items = shared.selection.items;
        // Clearing waits until a match is certain, so the early returns above leave the user's
        // line selection as it was.
        if (!add) items.clear();
        for (int i : found)
            if (std::find(items.begin(), items.end(), i) == items.end()) items.push_back(i);
        // Stored while the selection is still locked, so the count agrees with the list it was
        // taken from.
        shared.selectedLineCount.store(int32_t(items.size()));
    }
    sel.selectedVertices.clear();
    shared.selection.revision.fetch_add(1);
    return int(found.size());
}

// Gives the selected lines to each selected surface and returns the sum of what the surfaces
// report as added. If two surfaces each report 3, the result is 6.
int setSurfaceBreakLines(VrShared& shared, DrawingUndo& undo, DrawingSelection& sel, double spacing,
                         std::string* reason) {
    if (sel.selectedSurfaces.empty()) {
        if (reason) *reason = "select a 3D surface first";
        return 0;
    }
    std::vector<std::pair<glm::dvec3, glm::dvec3>> segs;
    {
        // The selection holds indices into the line list, so both stay locked while the indices
        // are resolved to coordinates. The selection is taken first, then the lines.
        std::lock_guard<RankedMutex> gs(shared.selection.mutex);
        std::lock_guard<RankedMutex> gl(shared.lines.mutex);
        for (int32_t i : shared.selection.items) {
            if (i < 0 || size_t(i) >= shared.lines.items.size()) continue;
            const LineSeg& l = shared.lines.items[size_t(i)];
            segs.push_back({{l.a[0], l.a[1], l.a[2]}, {l.b[0], l.b[1], l.b[2]}});
        }
    }
    if (segs.empty()) {
        if (reason) *reason = "select the lines to use as break lines";
        return 0;
    }
    // Taken before the loop because surfaces are re-meshed in place. It becomes the undo state
    // only if at least one surface changed, and is otherwise discarded.
    std::vector<Surface3D> before = snapshotSurfaces(shared);
    int total = 0, remeshed = 0;
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        for (int32_t i : sel.selectedSurfaces) {
            if (i < 0 || size_t(i) >= shared.surfaces.items.size()) continue;
            const int added = addSurfaceBreakLines(shared.surfaces.items[size_t(i)], segs, spacing);
            total += added;
            remeshed += added > 0 ? 1 : 0;
        }
    }
    if (remeshed == 0) {
        if (reason) *reason = "could not re-mesh with those break lines (are they over the surface?)";
        return 0;
    }
    shared.surfaces.revision.fetch_add(1);
    pushSurfacesUndo(undo, shared, std::move(before));
    sel.selectedSurfacePoints.clear();  // re-meshed: the indices name other points now
    return total;
}

// Visits every surface with break lines, selected or not. No undo entry is pushed here.
bool splitSurfaceBreakLines(VrShared& shared, const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& p,
                            double spacing) {
    bool changed = false;
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        // The call stands left of the || so that it still runs once changed is true; swapped, the
        // surfaces after the first changed one would be skipped.
        for (Surface3D& s : shared.surfaces.items)
            if (!s.breakLines.empty()) changed = splitSurfaceBreakLine(s, a, b, p, spacing) || changed;
    }
    if (changed) shared.surfaces.revision.fetch_add(1);
    return changed;
}

// The two lists are parallel, from[i] pairing with to[i], so empty lists or unequal lengths return
// false before any surface is touched.
bool followMovedBreakLines(VrShared& shared, const std::vector<glm::dvec3>& from, const std::vector<glm::dvec3>& to,
                           double spacing) {
    if (from.empty() || from.size() != to.size()) return false;
    bool changed = false;
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        for (Surface3D& s : shared.surfaces.items) changed = followMovedLines(s, from, to, spacing) || changed;
    }
    if (changed) shared.surfaces.revision.fetch_add(1);
    return changed;
}

}  // namespace tolm
