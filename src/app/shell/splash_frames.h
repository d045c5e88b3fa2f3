// The splash animation without its window: the program's own 60 frames, drawn here, and the
// timeline that turns seconds into a frame, an end and a fade.
#pragma once

#include <cstdint>
#include <vector>

namespace tolm {

constexpr int kSplashFrames = 60;
constexpr int kSplashSize = 512;

// Frame i (0..59) of the loop as straight RGBA, size x size pixels: a scanner's sweep over a
// ring of points on a dark disc, transparent outside the disc.
void splashDrawFrame(int index, int size, std::vector<uint8_t>& rgba);

// RGBA to premultiplied BGRA (each colour times alpha / 255, integer division), scaled by a
// constant alpha 0..255 on the way.
void splashPremultiply(const uint8_t* rgba, size_t pixels, int constantAlpha, uint8_t* bgra);

// NIRPO_NO_SPLASH: set, non-empty and not beginning with '0' switches the splash off.
bool splashDisabledBy(const char* value);

// The animation clock, in seconds since it began.
struct SplashTimeline {
    double endTime = -1.0;  // set once a close is asked for
    // A close at t: at once, or at the end of the next full second (floor(t) + 2).
    void close(double t, bool finish) {
        if (endTime < 0.0) endTime = finish ? static_cast<double>(static_cast<int64_t>(t)) + 2.0 : t;
    }
    bool ended(double t) const { return endTime >= 0.0 && t >= endTime; }
};

// floor(60 t) mod 60.
int splashFrameAt(double seconds);
// The fade's alpha after elapsed seconds of its 0.1 s: lround((1 - f) x 255), 0 at the end.
int splashFadeAlpha(double elapsed);

}  // namespace tolm
