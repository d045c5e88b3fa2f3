// The saved work planes as the Work plane and Section panels change them: new and duplicated
// planes, their names and the section slab that the planes cast, stepped through a building one
// move step at a time.
#pragma once

#include <string>

#include <glm/vec3.hpp>

namespace tolm {

class VrShared;

// The name field holds at most this many bytes (cut between characters).
constexpr size_t kPlaneNameBytes = 47;

// Appends "Plane %d" (the list's size + 1) with normal n, point p (cloud-local) and roll, its
// slab off at offset 0 with the shared slab thickness, and returns its index.
int appendSavedPlane(VrShared& s, const glm::vec3& n, const glm::vec3& p, float roll);

// Renames saved plane i (cut to the field); false for a bad index, a locked plane or an empty
// name.
bool renameSavedPlane(VrShared& s, int i, const std::string& name);

// Switches on the active saved plane's slab (at the work-plane slab offset and the shared
// thickness) when it is off; with onlyWhenNoneCasts, only when no saved plane casts a slab.
void armActivePlaneSlab(VrShared& s, bool onlyWhenNoneCasts);

// Moves the visible slab one step (direction +1 up, -1 down) and returns the status text:
// the active plane's slab when it is on, else the first plane casting one, else the
// work-plane offset (all within -50 .. 50 m); with the axis slab the position within
// 0 .. axisRange. Nothing moves while the slab is off.
std::string stepSectionSlab(VrShared& s, int direction, float axisRange);

// The axis slab's range: the cloud's extent along the axis (at least 0.01), or 100 m without
// a cloud.
float sectionAxisRange(bool haveCloud, const glm::vec3& boundsMin, const glm::vec3& boundsMax, int axis);

}  // namespace tolm
