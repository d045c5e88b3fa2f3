#include "shell/link_colours.h"

#include <algorithm>
#include <cmath>

namespace tolm {

uint32_t withAlpha(uint32_t colour, float factor) {
    float a = factor * 255.0f;
    if (!(a > 0.0f)) a = 0.0f;  // NaN too
    a = std::min(a, 255.0f);
    return (colour & 0x00FFFFFFu) | (static_cast<uint32_t>(a) << 24);
}

uint32_t confidenceColour(bool hasValue, double c, float alpha) {
    double av = std::round(static_cast<double>(alpha) * 230.0);
    if (!(av > 0.0)) av = 0.0;
    const uint32_t A = static_cast<uint32_t>(std::min(av, 255.0));
    // A failed fit reports NaN figures: that is no value, not a colour of the ramp.
    if (!hasValue || !std::isfinite(c)) return packRgba(0xAA, 0xAA, 0xAF, A);
    const double t = std::clamp(c, 0.0, 1.0);
    uint32_t r, g;
    if (t < 0.5) {
        r = 235;
        g = static_cast<uint32_t>(2.0 * t * 215.0);
    } else {
        r = static_cast<uint32_t>((1.0 - 2.0 * (t - 0.5)) * 235.0);
        g = 215;
    }
    return packRgba(r, g, 45, A);
}

}  // namespace tolm
