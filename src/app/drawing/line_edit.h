// Typed edits of the one selected line (its ends, its length, its layer) as the Draw / Edit
// panel applies them: the faces that shared a moved end follow it, and one undo step holds
// both. Typed numbers are outside input: a non-finite one changes nothing.
#pragma once

#include <vector>

#include <glm/vec3.hpp>

#include "drawing/drawing_types.h"

namespace tolm {

// The line with end B moved along a -> b to the typed length; false (out untouched) for a
// length of 1e-6 or less, a line of 1e-9 or less, or a value that is not finite.
bool lineWithLength(const LineSeg& line, double length, LineSeg& out);

// True when every coordinate of both ends is finite.
bool lineFinite(const LineSeg& line);

}  // namespace tolm
