// The drawing aids of the view's tools: see drawing_aids.h.
#include "drawing/drawing_aids.h"

#include <glm/geometric.hpp>

#include "shell/vr_shared.h"

namespace tolm {

// Handles 0 and 1 are the stored points themselves, and the offset moves only the label. With a =
// (0,0,0), b = (4,0,0) and off = (0,1,0), k = 2 gives (2,1,0).
glm::dvec3 dimensionHandle(const Dimension& d, int k) {
    glm::dvec3 a(d.a[0], d.a[1], d.a[2]), b(d.b[0], d.b[1], d.b[2]);
    if (k == 0) return a;
    if (k == 1) return b;
    return (a + b) * 0.5 + glm::dvec3(d.off[0], d.off[1], d.off[2]);
}

// Subtracts the projection on a-b from the offset. With a = (0,0,0), b = (4,0,0) and p = (3,2,0)
// the offset is (1,2,0), its share along a-b is 4 / 16 of ab, and (0,2,0) remains.
glm::dvec3 perpFromSegment(const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& p) {
    glm::dvec3 offset = p - (a + b) * 0.5;
    glm::dvec3 ab = b - a;
    double len2 = glm::dot(ab, ab);
    // A squared length, so this means a segment of 1e-9 or shorter; it keeps the division below
    // away from zero.
    if (len2 <= 1e-18) return offset;
    return offset - ab * (glm::dot(offset, ab) / len2);
}

bool deleteDimension(VrShared& shared, DrawingUndo& undo, DrawingSelection& sel, int n) {
    // Copied before the erase, because this list becomes the undo side of the step.
    std::vector<Dimension> before = shared.copyDimensions();
    bool removed = false;
    {
        std::lock_guard<RankedMutex> g(shared.dimensions.mutex);
        auto& items = shared.dimensions.items;
        if (n >= 0 && n < static_cast<int>(items.size())) {
            items.erase(items.begin() + n);
            removed = true;
        }
    }
    if (!removed) return false;
    shared.dimensions.revision.fetch_add(1);
    // Has to follow the erase: the recorder reads the current list as the after state. The
    // dimensions mutex is released by then.
    pushDimensionsUndo(undo, shared, std::move(before));
    // The selection is an index, so it must follow the shift: deleting 2 while 5 is selected
    // leaves 4 selected.
    if (sel.selectedDimension == n)
        sel.selectedDimension = -1;
    else if (sel.selectedDimension > n)
        --sel.selectedDimension;
    return true;
}

void removeLastGuide(VrShared& shared) {
    std::lock_guard<RankedMutex> g(shared.guides.mutex);
    if (!shared.guides.items.empty()) shared.guides.items.pop_back();
}

bool savedPlaneAt(const VrShared& shared, int n, WorkPlane* out) {
    std::lock_guard<RankedMutex> g(shared.savedPlanes.mutex);
    const auto& planes = shared.savedPlanes.items;
    // On failure out is left as it was.
    if (n < 0 || n >= static_cast<int>(planes.size())) return false;
    *out = planes[static_cast<size_t>(n)];
    return true;
}

bool deleteSavedPlane(VrShared& shared, int n, bool* slabDropped) {
    if (slabDropped) *slabDropped = false;
    if (n == shared.activeSavedPlane.load()) {
        {
            std::lock_guard<RankedMutex> g(shared.workPlane.mutex);
            shared.workPlane.n[0] = 0.0f, shared.workPlane.n[1] = 0.0f, shared.workPlane.n[2] = 1.0f;
            shared.workPlane.p[0] = shared.workPlane.p[1] = shared.workPlane.p[2] = 0.0f;
            shared.workPlane.roll = 0.0f;
        }
        shared.workPlaneOn.store(false);
        if (shared.running.load()) shared.desktopPlaneResets.fetch_add(1);
        // With no active plane left, the index shift after the erase below has nothing to move.
        shared.activeSavedPlane.store(-1);
        shared.workPlaneRevision.fetch_add(1);
    }
    bool erased = false, hadSlab = false, slabLeft = false;
    {
        std::lock_guard<RankedMutex> g(shared.savedPlanes.mutex);
        auto& planes = shared.savedPlanes.items;
        if (n >= 0 && n < static_cast<int>(planes.size())) {
            hadSlab = planes[static_cast<size_t>(n)].slabOn != 0;
            planes.erase(planes.begin() + n);
            erased = true;
            int active = shared.activeSavedPlane.load();
            // Planes behind n moved down by one: with 4 active and 1 deleted, the same plane is
            // now number 3.
            if (active > n) shared.activeSavedPlane.store(active - 1);
            // Runs after the erase, so it looks only at the planes that remain.
            for (const WorkPlane& p : planes) slabLeft = slabLeft || p.slabOn != 0;
        }
    }
    if (!erased) return false;
    shared.savedPlanes.revision.fetch_add(1);
    if (slabDropped) *slabDropped = hadSlab && !slabLeft;
    return true;
}

void escapeDrawingSelection(VrShared& shared, DrawingSelection& sel) {
    sel.selectedVertices.clear();
    sel.selectedFaces.clear();
    // Two stages: while surface points are selected their surfaces stay selected, and a second
    // call clears those.
    if (!sel.selectedSurfacePoints.empty())
        sel.selectedSurfacePoints.clear();
    else
        sel.selectedSurfaces.clear();
    clearLineSelection(shared, sel);
}

DeleteTarget deleteTarget(bool shift, bool cloudCurrent, const DrawingSelection& sel, int selectedLines,
                          int selectedPoints) {
    // Shift never falls through to the selection: without a current cloud nothing is deleted,
    // whatever is selected.
    if (shift) return cloudCurrent ? DeleteTarget::pointBatchBack : DeleteTarget::none;
    if (sel.selectedDimension >= 0) return DeleteTarget::dimension;
    if (!sel.selectedSurfacePoints.empty()) return DeleteTarget::surfacePoints;
    if (!sel.selectedSurfaces.empty()) return DeleteTarget::surfaces;
    if (!sel.selectedFaces.empty()) return DeleteTarget::faces;
    if (selectedPoints > 0) return DeleteTarget::points;
    if (!sel.selectedVertices.empty()) return DeleteTarget::vertices;
    if (selectedLines > 0) return DeleteTarget::lines;
    return DeleteTarget::none;
}

}  // namespace tolm
