// The orbit and pan buttons of the desktop view: picking the same button for both swaps them.
#include "panels/controls_settings.h"

#include <algorithm>

namespace tolm {

void chooseMouseButton(int& chosen, int& other, int value) {
    const int old = std::clamp(chosen, 0, 2);
    chosen = std::clamp(value, 0, 2);
    if (std::clamp(other, 0, 2) == chosen) other = old;
}

}  // namespace tolm
