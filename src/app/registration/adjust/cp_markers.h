// The control points' marks in the 3D view as plain geometry: where each surveyed cross stands,
// how large it is drawn, when a residual line warns, and which cross a click lands on. Kept
// apart from the drawing so the click rule can be checked without a window.
#pragma once

#include <functional>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "registration/adjust/control_point.h"

namespace tolm {

// One control point's surveyed cross on screen (image pixels): its list index, centre and
// half arm length.
struct CpCross {
    int index = -1;
    glm::vec2 at{0.0f};
    float half = 7.0f;
};

// Half arm of a cross: the selected one is drawn larger so it can be told apart.
inline float cpCrossHalf(bool selected) { return selected ? 9.0f : 7.0f; }

// A residual longer than this (metres) draws its line in the warning colour.
constexpr double kCpResidualWarn = 0.05;
inline bool cpResidualWarns(double residualLength) { return residualLength > kCpResidualWarn; }

// Maps a point relative to the view's origin to image pixels; false when it is not in front
// of the camera.
using CpProject = std::function<bool(const glm::dvec3& local, glm::vec2* pixel)>;

// The crosses of the points that have surveyed coordinates and project, in list order.
std::vector<CpCross> cpCrosses(const std::vector<ControlPoint>& list, int selected, const glm::dvec3& origin,
                               const CpProject& project);

// The index of the cross a click at mouse selects: the nearest one whose centre lies within its
// half arm and 2 pixels of slack; -1 when the click misses them all.
int cpCrossAtClick(const std::vector<CpCross>& crosses, const glm::vec2& mouse);

}  // namespace tolm
