/*
 * Picks a range mode from the extremes of the values seen and turns single values into bytes under
 * a mode; a mode without a case of its own passes the value on unscaled to the shared rounding and
 * clamping.
 */
#include "formats/range_modes.h"

#include <cmath>

namespace ascii {

uint8_t scaleToByte(double v, int mode) {
    double s = v;
    switch (mode) {
        case kRangeUnit:
            s = v * 255.0;
            break;
        case kRange65535:
            s = v / 257.0;
            break;
        case kRange12Bit:
            s = (v + 2048.0) * 255.0 / 4095.0;
            break;
        default:
            break;
    }
    s = std::round(s);
    if (!(s >= 0.0)) return 0;  // negative or not a number
    if (s > 255.0) return 255;
    return static_cast<uint8_t>(s);
}

int colourModeFor(double minimum, double maximum) {
    if (maximum <= 1.0 && minimum >= 0.0) return kRangeUnit;
    if (maximum <= 255.0) return kRange255;
    return kRange65535;
}

int intensityModeFor(double minimum, double maximum) {
    // Has to come before the 255 test: extremes of -5 and 200 would otherwise give kRange255.
    if (minimum < 0.0 && minimum >= -2048.0 && maximum <= 2047.0) return kRange12Bit;
    if (maximum <= 1.0 && minimum >= 0.0) return kRangeUnit;
    if (maximum <= 255.0) return kRange255;
    return kRange65535;
}

}  // namespace ascii
