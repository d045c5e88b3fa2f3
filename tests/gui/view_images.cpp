/*
 * Turns parts of the program's window into pictures and reduces them to numbers a test can
 * compare. Rectangles come from the session's JSON replies in screen pixels; grabScreen shifts one
 * by the window's offset and reads that area alone, and both image waits call it again on each
 * poll. The measures work on packed RGB bytes, three to a pixel, row after row. coverage, tones
 * and spread first find the most frequent exact colour and then judge each pixel against it, so a
 * flat subject that fills most of the picture counts as background itself.
 */
#include "gui/view_images.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace gui {

namespace {
// Rectangles come as [x, y, w, h] in screen pixels.
bool viRectOf(const Json& j, ScreenRect& r) {
    if (j.type != Json::Array || j.a.size() != 4) return false;
    r.x = int(std::lround(j[0].num()));
    r.y = int(std::lround(j[1].num()));
    r.w = int(std::lround(j[2].num()));
    r.h = int(std::lround(j[3].num()));
    // r is already overwritten when an empty rectangle fails here, so callers must go by the
    // result and not by r.
    return r.w > 0 && r.h > 0;
}

}  // namespace

bool viewRect(const Json& windows, ScreenRect& r) {
    return viRectOf(windows["view"], r);
}

bool vrMirrorRect(Session& s, ScreenRect& r) {
    Json item = s.find("VR mirror image");
    if (item.type != Json::Object) return false;
    const Json& rect = item["rect"];
    if (rect.type != Json::Array || rect.a.size() != 4) return false;
    // Takes 24 pixels off the top and 24 off the bottom: a reported [10, 100, 400, 300] becomes x
    // 10, y 124, w 400, h 252.
    r.x = int(rect[0].num()), r.y = int(rect[1].num()) + 24;
    r.w = int(rect[2].num()), r.h = int(rect[3].num()) - 48;
    return r.w > 40 && r.h > 40;
}

bool waitForCloudView(Session& s, ScreenRect& view, int open, int maxFrames) {
    return s.waitUntil(
        [&] {
            Json w = s.windows();
            // The rectangle is read last, so view stays untouched until the cloud conditions hold.
            return w["cloud"]["state"].str() == "loaded" && (open < 0 || w["cloud"]["open"].num() == open) &&
                   viewRect(w, view);
        },
        maxFrames);
}

bool grabScreen(Session& s, const ScreenRect& r, Image& out) {
    Json w = s.windows();
    if (!w["ok"].boolean() || !s.client) return false;
    // Only the rectangle is read from the X server: whole-window grabs polled every frame
    // would cost the program it watches its CPU.
    int x = r.x - int(w["offset"][0].num()), y = r.y - int(w["offset"][1].num());
    out.w = r.w;
    out.h = r.h;
    if (!s.client->grab(s.window, x, y, out.w, out.h, out.rgb)) return false;
    return out.w > 0 && out.h > 0;
}

bool waitForImage(Session& s, const ScreenRect& r, const std::function<bool(const Image&)>& pred, Image& out,
                  int maxFrames) {
    // A failed grab counts as "not yet": pred never runs on it and the wait goes on.
    return s.waitUntil([&] { return grabScreen(s, r, out) && pred(out); }, maxFrames);
}

bool waitForStill(Session& s, const ScreenRect& r, Image& out, int maxFrames) {
    Image last;
    int same = 0;
    return s.waitUntil(
        [&] {
            if (!grabScreen(s, r, out)) return false;
            // The first grab meets an empty last, scores 255 and leaves same at 0; two more
            // matching grabs bring it to 2, hence three still frames. Any larger change starts the
            // count again.
            same = meanDifference(out, last) < 0.05 ? same + 1 : 0;
            last = out;
            return same >= 2;
        },
        maxFrames);
}

double meanDifference(const Image& a, const Image& b) {
    // Pictures that cannot be compared score the largest difference, so they never pass for equal.
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 255.0;
    double sum = 0.0;
    for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    return sum / double(a.rgb.size());
}

namespace {
// The image's most common colour: the background.
uint32_t viBackgroundOf(const Image& img) {
    // Callers must rule out an empty image first: with no counts, max_element returns end(), which
    // has no colour to read. On a tie the lowest colour value wins, as the map is sorted.
    std::map<uint32_t, size_t> counts;
    for (size_t i = 0; i + 2 < img.rgb.size(); i += 3)
        ++counts[(uint32_t(img.rgb[i]) << 16) | (uint32_t(img.rgb[i + 1]) << 8) | img.rgb[i + 2]];
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

// i is the byte index of the pixel's red value. The limit is exclusive: with tol 10 and a
// background red of 30, 40 is still background and 41 is covered.
bool viCovered(const Image& img, size_t i, uint32_t bg, int tol) {
    return std::abs(int(img.rgb[i]) - int(bg >> 16)) > tol ||
           std::abs(int(img.rgb[i + 1]) - int((bg >> 8) & 0xFF)) > tol ||
           std::abs(int(img.rgb[i + 2]) - int(bg & 0xFF)) > tol;
}
}  // namespace

double coverage(const Image& img, int tol) {
    if (img.rgb.empty()) return 0.0;
    uint32_t bg = viBackgroundOf(img);
    size_t n = 0;
    for (size_t i = 0; i + 2 < img.rgb.size(); i += 3) n += viCovered(img, i, bg, tol) ? 1 : 0;
    return double(n) / double(img.rgb.size() / 3);
}

Tones tones(const Image& img, int tol) {
    Tones t;
    if (img.rgb.empty()) return t;
    uint32_t bg = viBackgroundOf(img);
    size_t n = 0, bright = 0, coloured = 0;
    for (size_t i = 0; i + 2 < img.rgb.size(); i += 3) {
        if (!viCovered(img, i, bg, tol)) continue;
        const int hi = std::max({img.rgb[i], img.rgb[i + 1], img.rgb[i + 2]});
        const int lo = std::min({img.rgb[i], img.rgb[i + 1], img.rgb[i + 2]});
        ++n;
        bright += hi >= 80 ? 1 : 0;
        coloured += hi - lo >= 25 ? 1 : 0;
    }
    t.foreground = double(n) / double(img.rgb.size() / 3);
    // With no foreground pixel both shares stay 0 instead of dividing by zero.
    if (n > 0) {
        t.bright = double(bright) / double(n);
        t.coloured = double(coloured) / double(n);
    }
    return t;
}

double spread(const Image& img, int tol) {
    if (img.rgb.empty()) return 0.0;
    uint32_t bg = viBackgroundOf(img);
    double sx = 0, sy = 0, sxx = 0, syy = 0;
    size_t n = 0;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            if (!viCovered(img, (size_t(y) * img.w + x) * 3, bg, tol)) continue;
            sx += x;
            sy += y;
            sxx += double(x) * x;
            syy += double(y) * y;
            ++n;
        }
    if (n == 0) return 0.0;
    double mx = sx / double(n), my = sy / double(n);
    // Variance in x plus variance in y, under the root. Two pixels at x 0 and 4 in one row give 16
    // / 2 - 2 * 2 = 4, so a spread of 2. Rounding can push the sum just below zero, where sqrt
    // would give NaN; max prevents that.
    return std::sqrt(std::max(0.0, sxx / double(n) - mx * mx + syy / double(n) - my * my));
}

}  // namespace gui
