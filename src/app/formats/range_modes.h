// How colour and intensity values of a known range become 8-bit values, and the automatic
// choice of that range from the values seen. The text cloud converter and the PLY converter
// (float intensities) share them.
#pragma once

#include <cstdint>

namespace ascii {

// Range modes of colour and intensity: 0 automatic, 1 "0-255", 2 "0-1", 3 "0-65535",
// 4 "-2048..2047" (intensity only).
enum RangeMode : int { kRangeAuto = 0, kRange255 = 1, kRangeUnit = 2, kRange65535 = 3, kRange12Bit = 4 };

// v scaled by the mode (2: v x 255, 3: v / 257, 4: (v + 2048) x 255 / 4095, else v), rounded
// half away from zero and clamped to 0..255. Not-a-number gives 0.
uint8_t scaleToByte(double v, int mode);

// The automatic choice from the extremes of the values (minimum at most 0, maximum at least 0).
int colourModeFor(double minimum, double maximum);
int intensityModeFor(double minimum, double maximum);

}  // namespace ascii
