// The start and the cancel of grabs of surface points (G, Ctrl+drag) and of extrusions (E): what
// they take hold of, the copies that undo or cancel them, and the lock direction for N. The
// per-frame movement and the commit belong to the view's grab machinery, which reads this record.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "drawing/drawing_undo.h"

namespace tolm {

struct SurfaceGrabStart {
    bool extrude = false;
    bool mouseDrag = false;  // a Ctrl+drag: it ends when the left button is released
    std::vector<Surface3D> before;                           // the whole list at the start (undo)
    std::vector<std::pair<int32_t, int32_t>> points;         // grabbed (surface, vertex)
    std::vector<glm::dvec3> starts;                          // their base positions at the start
    std::vector<int32_t> surfaces;                           // grabbed surfaces, first seen first
    std::vector<std::vector<double>> baseCopies;             // their base lists at the start
    std::vector<std::pair<int32_t, int32_t>> savedSelection;  // the point selection before an extrusion
    glm::dvec3 lockDirection{0.0, 0.0, 1.0};
    glm::dvec3 pivot() const;
};

// Takes hold of the selected surface points (pinned outline points of a locked surface left
// out); false when nothing was grabbed.
bool beginSurfacePointGrab(VrShared& shared, const DrawingSelection& sel, SurfaceGrabStart& grab);

// Extrudes the selected outline runs of every unlocked surface and takes hold of the duplicates,
// which become the point selection. False with the status text when nothing was extruded.
bool startExtrude(VrShared& shared, DrawingSelection& sel, SurfaceGrabStart& grab, std::string& status);

// Cancel: an extrusion puts the list and the point selection back; a plain grab puts each
// grabbed surface's base list back and smooths it again.
void cancelSurfaceGrab(VrShared& shared, DrawingSelection& sel, const SurfaceGrabStart& grab);

}  // namespace tolm
