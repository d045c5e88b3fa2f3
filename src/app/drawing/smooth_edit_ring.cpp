// Shape of the smooth edit's sculpt-radius ring (see the header).
#include "drawing/smooth_edit_ring.h"

#include <cmath>

namespace tolm {

bool smoothEditRing(double radiusPx, SmoothEditRing* out) {
    if (!out || !std::isfinite(radiusPx) || radiusPx <= 1.0 || radiusPx >= 8000.0) return false;
    const float r = float(radiusPx);
    out->circles[0] = RingCircle{r, {255, 190, 60, 230}, 64, 1.6f, false};
    out->circles[1] = RingCircle{r * 0.5f, {255, 190, 60, 90}, 48, 1.0f, false};
    out->circles[2] = RingCircle{2.5f, {255, 210, 90, 220}, 0, 0.0f, true};
    return true;
}

}  // namespace tolm
