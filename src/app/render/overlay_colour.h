// Overlay colours of the 3D view: 8-bit RGBA packed the way Dear ImGui packs its colours
// (red in the lowest byte), so logic can hand them to a draw list unchanged.
#pragma once

#include <cstdint>

namespace tolm {

constexpr uint32_t overlayRgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
    return (a << 24) | (b << 16) | (g << 8) | r;
}

// A 0xRRGGBB colour with an alpha.
constexpr uint32_t overlayRgb(uint32_t rgb, uint32_t a) {
    return overlayRgba((rgb >> 16) & 0xFFu, (rgb >> 8) & 0xFFu, rgb & 0xFFu, a);
}

constexpr uint32_t overlayAlpha(uint32_t colour) {
    return colour >> 24;
}

// The axis colours of the whole view: X, Y, Z.
constexpr uint32_t axisColour(int axis, uint32_t a = 255) {
    return axis == 0   ? overlayRgba(235, 95, 95, a)
           : axis == 1 ? overlayRgba(95, 215, 115, a)
                       : overlayRgba(95, 155, 255, a);
}

}  // namespace tolm
