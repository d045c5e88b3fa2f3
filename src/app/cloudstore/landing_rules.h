// The rules a finished load follows when it lands among the open clouds: which open cloud's
// origin is the common frame origin, the warning for a cloud far from it, the Global shift a
// far cloud or batch is offered, the layer a new cloud takes, and whether the view frames it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

namespace tolm {

// The slot whose cloud's origin a landing cloud is rebased onto: the first slot, or the second
// when the landing replaces the first slot's points; -1 when no other cloud is open.
int frameReferenceSlot(int openSlots, int replacedSlot);

// "'name' sits 60.0 km from the first cloud's origin -- positions are 32-bit, so it resolves
// to about 7 mm here." for a cloud more than 50 km away; empty otherwise. At most 223 bytes.
std::string originWarningFor(const std::string& name, double metres);

// A new layer made for a landing cloud: light blue for "MERGED_POINT_CLOUD", else pink.
void landingLayerColour(const std::string& layerName, uint8_t rgba[4]);

// The layer of a new cloud that names none: the active layer clamped into the list; 0 when
// there are no layers.
int defaultCloudLayer(int activeLayer, int layerCount);

// Whether the view frames a landing cloud: not when the same path is being reloaded in place,
// and only for the only open cloud or the last of a run of loads.
bool landingReframes(bool reloadOfThisPath, bool onlyCloud, bool moreComing);

// The shift that puts a cloud's centre (in its own file coordinates) within a step of the
// reference centre (frame world): 10 m steps from 1 km on, else 1 m, rounded half away from
// zero.
glm::dvec3 suggestedGlobalShift(const glm::dvec3& cloudCentreInFile, const glm::dvec3& referenceCentre);

// A new cloud is asked about the Global shift only when it did not come from a project line,
// is not the only cloud, was neither laid out nor placed, and the shift is above 10 km.
bool landingAsksGlobalShift(bool fromProjectLine, bool onlyCloud, bool laidOut, bool placed,
                            const glm::dvec3& shift);

// The shift offered to a batch of files whose centre lies more than 10 km from the reference
// cloud's centre: the difference rounded to whole 10 m per axis. False when near enough.
bool batchGlobalShift(const glm::dvec3& referenceCentre, const double batchMin[3], const double batchMax[3],
                      glm::dvec3* proposed);

// A batch opened with no cloud open: its first file lands first and the others are placed
// against it. Each later file that a landing of its own would ask about gets the shift that puts
// its centre near the first's (zero for the others and the first); returns how many are far and,
// in farthest, the longest of their shifts. The batch is then asked once, not cloud by cloud.
int batchShiftsFromFirst(const std::vector<glm::dvec3>& centres, std::vector<glm::dvec3>* shifts,
                         double* farthest);

}  // namespace tolm
