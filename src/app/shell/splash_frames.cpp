/*
 * Computes each splash frame pixel by pixel from its distance and angle to the centre, then
 * prepares it for a window that wants premultiplied BGRA. The timeline helpers turn seconds into a
 * frame index and a fade alpha, which can serve as the constant alpha of splashPremultiply.
 * Nothing is kept between calls, so a frame depends only on its index and size.
 */
#include "shell/splash_frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tolm {

namespace {
constexpr double kSplashPi = 3.14159265358979323846;

uint8_t splashByte(double v) {
    // Clamping comes before the rounding half is added: 255 becomes 255.5 and truncates to 255
    // instead of overflowing the byte.
    return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5);
}
}  // namespace

void splashDrawFrame(int index, int size, std::vector<uint8_t>& rgba) {
    // Zeroing everything first leaves the pixels skipped outside the disc fully transparent.
    rgba.assign(static_cast<size_t>(size) * size * 4, 0);
    // The centre lies between pixels for an even size: 512 gives 255.5, with a radius of 240.64.
    const double c = (size - 1) * 0.5, radius = size * 0.47;
    const double sweep = 2.0 * kSplashPi * (index % kSplashFrames) / kSplashFrames;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double dx = x - c, dy = y - c, r = std::sqrt(dx * dx + dy * dy);
            if (r > radius + 1.0) continue;
            // Alpha falls from 1 to 0 over the one pixel beyond the radius, which smooths the rim:
            // a quarter pixel outside gives 0.75.
            double edge = std::clamp(radius + 1.0 - r, 0.0, 1.0);
            // Dark disc, a little lighter towards the middle.
            double shade = 1.0 - r / radius;
            double red = 14 + 10 * shade, green = 18 + 14 * shade, blue = 30 + 26 * shade;
            // The beam: bright just behind the sweep angle, fading over a quarter turn.
            double a = std::atan2(dy, dx);
            // atan2 gives -pi to pi, so adding two full turns keeps the argument of fmod positive
            // and the result within 0 to 2 pi. An eighth of a turn behind the sweep then gives a
            // trail of 0.5.
            double behind = std::fmod(sweep - a + 4.0 * kSplashPi, 2.0 * kSplashPi);
            double trail = behind < kSplashPi / 2 ? 1.0 - behind / (kSplashPi / 2) : 0.0;
            // Points on rings and spokes, lit by the beam as it passes.
            double ring = std::fmod(r, size / 16.0) / (size / 16.0);
            // A cell every pi/24 makes 48 spokes around the circle. A dot sits in the middle of
            // each ring and spoke cell, and the innermost 6% of the size is left without dots.
            double spoke = std::fmod(a + kSplashPi, kSplashPi / 24.0) / (kSplashPi / 24.0);
            bool dot = r > size * 0.06 && std::fabs(ring - 0.5) < 0.12 && std::fabs(spoke - 0.5) < 0.18;
            double lit = dot ? 0.25 + 0.75 * trail : 0.35 * trail * trail;
            red += lit * 60;
            green += lit * 200;
            blue += lit * 235;
            // A thin outer ring in the program's accent.
            if (r > radius - 6 && r <= radius) {
                red = 60;
                green = 140;
                blue = 230;
            }
            uint8_t* p = &rgba[(static_cast<size_t>(y) * size + x) * 4];
            p[0] = splashByte(red);
            p[1] = splashByte(green);
            p[2] = splashByte(blue);
            p[3] = splashByte(255.0 * edge);
        }
    }
}

void splashPremultiply(const uint8_t* rgba, size_t pixels, int constantAlpha, uint8_t* bgra) {
    const unsigned k = static_cast<unsigned>(std::clamp(constantAlpha, 0, 255));
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* s = rgba + i * 4;
        uint8_t* d = bgra + i * 4;
        unsigned a = s[3];
        // Evaluated left to right, truncating at each division: colour 200 with alpha 128 gives
        // 100, and a constant alpha of 128 then gives 50. The channels swap places, so rgba and
        // bgra must not be the same buffer.
        d[0] = static_cast<uint8_t>(s[2] * a / 255 * k / 255);
        d[1] = static_cast<uint8_t>(s[1] * a / 255 * k / 255);
        d[2] = static_cast<uint8_t>(s[0] * a / 255 * k / 255);
        d[3] = static_cast<uint8_t>(a * k / 255);
    }
}

bool splashDisabledBy(const char* value) {
    return value && value[0] && value[0] != '0';
}

int splashFrameAt(double seconds) {
    // The negated test also sends NaN to frame 0.
    if (!(seconds > 0.0)) return 0;
    return static_cast<int>(static_cast<int64_t>(std::floor(seconds * 60.0)) % kSplashFrames);
}

int splashFadeAlpha(double elapsed) {
    // After 0.025 s f is 0.25 and the alpha 191; a negative elapsed time counts as 0 and gives
    // 255.
    double f = elapsed / 0.1;
    if (f >= 1.0) return 0;
    return static_cast<int>(std::lround((1.0 - std::max(0.0, f)) * 255.0));
}

}  // namespace tolm
