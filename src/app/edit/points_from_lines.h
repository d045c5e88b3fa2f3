// Points from lines: the selected drawing lines, closed into one loop the way face creation
// closes them, become a screen polygon for the polygon selection. The loop builder belongs to
// the drawing; these are the steps around it.
#pragma once

#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace tolm {

// The refusal for too few selected lines ("" when there are enough).
std::string pointsFromLinesCountCheck(size_t lines);

// Projects a loop (world coordinates) through M (view-projection times model, cloud frame
// relative to origin) into view pixels. False with the status text when the loop has fewer
// than 3 vertices or any vertex is at or behind the eye; out is then empty.
bool projectLoopToScreen(const std::vector<glm::dvec3>& loop, const glm::dvec3& origin, const glm::mat4& M,
                         int width, int height, std::vector<glm::vec2>& out, std::string* status);

// "Points from lines: %d selected (%s)." with "added", "subtracted" or "replaced".
std::string pointsFromLinesDone(int selected, int mode);

}  // namespace tolm
