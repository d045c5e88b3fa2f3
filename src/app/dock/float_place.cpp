#include "dock/float_place.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace tolm::dock {

namespace {
constexpr float kFloatMargin = 8.0f;   // from the work area's edges and between panels
constexpr float kFloatStep = 24.0f;    // the grid the free spot is searched on
constexpr float kFloatCascade = 28.0f; // each cascaded panel starts this much lower and further left
}  // namespace

bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

Rect keepInside(const Rect& work, const Rect& r) {
    Rect out = r;
    out.w = std::min(r.w, std::max(work.w, 1.0f));
    out.h = std::min(r.h, std::max(work.h, 1.0f));
    out.x = std::clamp(r.x, work.x, work.x + work.w - out.w);
    out.y = std::clamp(r.y, work.y, work.y + work.h - out.h);
    return out;
}

Rect floatingPanelSize(const Rect& work) {
    Rect r;
    const float maxW = std::max(work.w - 2 * kFloatMargin, 1.0f), maxH = std::max(work.h - 2 * kFloatMargin, 1.0f);
    r.w = std::min(std::clamp(work.w * 0.26f, 340.0f, 520.0f), maxW);
    r.h = std::min(std::clamp(work.h * 0.55f, 260.0f, 600.0f), maxH);
    return r;
}

Rect floatingSpot(const Rect& work, float w, float h, const std::vector<Rect>& taken) {
    const float right = work.x + work.w - kFloatMargin - w, bottom = work.y + work.h - kFloatMargin - h;
    const float left = work.x + kFloatMargin, top = work.y + kFloatMargin;
    // Free spots, the top right first: the 3D view's side, away from the docked panels on the
    // left. Candidates are the area's edges, the places flush beside every taken rectangle and
    // a grid between them; the margin keeps neighbours apart.
    std::vector<float> xs{right}, ys{top};
    for (const Rect& t : taken) {
        xs.push_back(t.x - kFloatMargin - w);
        xs.push_back(t.x + t.w + kFloatMargin);
        ys.push_back(t.y + t.h + kFloatMargin);
    }
    for (float x = right; x >= left; x -= kFloatStep) xs.push_back(x);
    for (float y = top; y <= bottom; y += kFloatStep) ys.push_back(y);
    std::sort(xs.begin(), xs.end(), std::greater<float>());
    std::sort(ys.begin(), ys.end());
    for (float y : ys) {
        if (y < top || y > bottom) continue;
        for (float x : xs) {
            if (x < left || x > right) continue;
            const Rect spaced{x - kFloatMargin, y - kFloatMargin, w + 2 * kFloatMargin, h + 2 * kFloatMargin};
            bool free = true;
            for (const Rect& t : taken) free = free && !overlaps(spaced, t);
            if (free) return {x, y, w, h};
        }
    }
    // No free spot: cascade, never starting where a taken rectangle starts.
    Rect r{std::max(right, left), top, w, h};
    for (int k = 0; k < 64; ++k) {
        bool clash = false;
        for (const Rect& t : taken)
            clash = clash || (std::fabs(t.x - r.x) < kFloatCascade * 0.5f && std::fabs(t.y - r.y) < kFloatCascade * 0.5f);
        if (!clash) break;
        r.x = std::max(r.x - kFloatCascade, left);
        r.y = std::min(r.y + kFloatCascade, std::max(bottom, top));
    }
    return r;
}

}  // namespace tolm::dock
