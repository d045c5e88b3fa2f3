// The "Colour scales" window between frames: shown or not, the colouring that opened it (0 the
// intensity view, 1..3 the Geometric features measures), the custom scale it shows, and a scale
// to delete at the next frame (-1 none). The App owns one.
#pragma once

namespace tolm {

struct ScaleManagerState {
    bool open = false;
    int target = 0;
    int pick = 0;
    int pendingDelete = -1;
};

}  // namespace tolm
