// The decisions of the Controls panel kept apart from Dear ImGui: the orbit and pan mouse
// buttons swap rather than collide.
#pragma once

namespace tolm {

// Sets one of the two buttons (0 Left, 1 Right, 2 Middle, clamped); when it takes the other's
// button, the other gets its old one.
void chooseMouseButton(int& chosen, int& other, int value);

}  // namespace tolm
