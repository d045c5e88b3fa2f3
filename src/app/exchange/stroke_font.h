// The built-in line font: upper-case letters, digits and a few punctuation marks (the
// underscore among them), each a handful of straight strokes in a 4 x 6 box (y up, baseline 0,
// cap height 6).
#pragma once

#include <vector>

#include <glm/vec2.hpp>

namespace tolm {

// Empties out, then appends the segments of c as point pairs. Characters without strokes
// (lower case, blank, anything outside '%'..'Z' but '_') leave it empty; callers upper-case first.
void strokeFontGlyph(char c, std::vector<glm::vec2>& out);

}  // namespace tolm
