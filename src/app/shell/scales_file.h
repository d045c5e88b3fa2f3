// The colour scales file "nirpo_scales.txt": the user's named gradients.
#pragma once

#include <string>
#include <vector>

#include "render/colour_scale.h"

namespace tolm {

// Scales of at least two stops and a non-empty name; at most six stops each, values clamped to
// 0..1. An empty result means the file gave nothing usable (keep the list in use).
std::vector<ColourScale> parseScalesFile(const std::string& text);
std::string formatScalesFile(const std::vector<ColourScale>& scales);

}  // namespace tolm
