// The view's tool-state operations that reach the shared drawing: deleting a dimension and
// activating a saved work plane.
#include <algorithm>

#include "drawing/drawing_aids.h"
#include "render/gui/spectator_view.h"
#include "shell/vr_shared.h"

void SpectatorView::deleteDimension(tolm::VrShared& shared, int n) {
    tolm::deleteDimension(shared, drawingUndo, drawingSelection, n);
}

void SpectatorView::activateSavedPlane(tolm::VrShared& shared, int n) {
    tolm::WorkPlane plane;
    if (!tolm::savedPlaneAt(shared, n, &plane)) return;
    shared.activeSavedPlane.store(n);
    {
        std::lock_guard<tolm::RankedMutex> g(shared.workPlane.mutex);
        shared.workPlane.roll = plane.roll;
        // As given: the normal is not turned to agree with the previous plane.
        std::copy(plane.n, plane.n + 3, shared.workPlane.n);
        std::copy(plane.p, plane.p + 3, shared.workPlane.p);
        std::copy(plane.n, plane.n + 3, shared.workPlane.handN);
        std::copy(plane.p, plane.p + 3, shared.workPlane.handP);
    }
    shared.workPlaneOn.store(true);
    shared.workPlaneRevision.fetch_add(1);
    shared.workPlaneHandovers.fetch_add(1);
}
