// The marker of a snapped point: a glyph per snap kind with its word beside it, drawn over the
// 3D view image at the tools' current point.
#pragma once

#include <cstdint>

#include <glm/vec2.hpp>

struct ImDrawList;

namespace tolm {

// at: screen pixels; code: a snap result code, clamped to 0..8.
void drawSnapMarker(ImDrawList* dl, glm::vec2 at, int32_t code);

}  // namespace tolm
