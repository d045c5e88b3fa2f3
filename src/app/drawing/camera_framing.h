// Aiming the desktop view's orbit camera at the drawing: straight onto the active work plane,
// around the current selection (points, else lines, vertices, faces and surface points) and
// around the visible points of an edited cloud. They write only the camera's fields.
#pragma once

#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "cloudstore/loaded_octree.h"
#include "drawing/drawing_undo.h"
#include "render/frame_plan.h"

namespace tolm {

class VrShared;

// Looks along the active plane's normal from its side, centred on its point; the plane's u
// axis stays upright when a level plane is seen from above or below. False, nothing changed,
// without an active plane or with a normal shorter than 1e-6.
bool viewWorkPlane(ViewCamera& cam, const glm::mat4& model, const VrShared& s);

// Frames the selected points of the current cloud (points: its records, cloud-local), else the
// selected lines, vertices, faces and surface points (a whole surface only when nothing else
// is selected). False, nothing changed, when nothing is selected.
bool frameSelection(ViewCamera& cam, const glm::mat4& model, const VrShared& s, const glm::dvec3& cloudOrigin,
                    const std::vector<OctreePoint>& points, const DrawingSelection& sel);

// The world box of the drawing: its lines, faces and surfaces (positions that are not finite
// left out). False, lo and hi unchanged, when the drawing holds nothing.
bool drawingBounds(const VrShared& s, glm::dvec3& lo, glm::dvec3& hi);

// The stand-in cloud of a view that shows a drawing and no cloud: no points, its origin at the
// box's centre (far survey coordinates keep their precision in the view's floats) and its
// bounds the box about that origin, at least 1 m along each axis. The view frames these bounds
// as it frames a cloud's.
std::shared_ptr<LoadedOctree> drawingPlaceholder(const glm::dvec3& lo, const glm::dvec3& hi);

// Frames the visible points of a cloud that has hidden ones (hasHiddenPoints); false when it
// did not (the caller then frames the stored bounds). The framed flag is the caller's.
bool frameCloud(ViewCamera& cam, const glm::mat4& model, const std::vector<OctreePoint>& points,
                bool hasHiddenPoints);

}  // namespace tolm
