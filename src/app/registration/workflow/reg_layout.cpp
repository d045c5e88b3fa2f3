// Percentiles, not extremes, so a few stray points far from a scan do not widen its place.
#include "registration/workflow/reg_layout.h"

#include <algorithm>
#include <cmath>

namespace tolm {

namespace {

// Finds the turn that gives a scan its smallest box on the ground, long side along x, and lays
// such boxes out in rows with a gap between them. Boxes are measured between the 1st and 99th
// percentile of each axis. This helper needs at least one value, since n - 1 would wrap on none;
// footprintAtYaw turns empty input away first.
void layoutPercentiles(std::vector<float>& v, float* lo, float* hi) {
    const size_t n = v.size();
    const size_t a = static_cast<size_t>(std::floor(double(n - 1) * 0.01));
    const size_t b = static_cast<size_t>(std::floor(double(n - 1) * 0.99));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(a), v.end());
    *lo = v[a];
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(b), v.end());
    *hi = v[b];
}

}  // namespace

bool footprintAtYaw(const std::vector<float>& xs, const std::vector<float>& ys, double yawDeg, double px,
                    double py, double out[4]) {
    const size_t n = std::min(xs.size(), ys.size());
    if (n == 0) return false;
    const double r = yawDeg * 0.017453292519943295, c = std::cos(r), s = std::sin(r);
    std::vector<float> tx(n), ty(n);
    for (size_t i = 0; i < n; ++i) {
        const double x = xs[i] - px, y = ys[i] - py;
        tx[i] = static_cast<float>(x * c - y * s + px);
        ty[i] = static_cast<float>(x * s + y * c + py);
    }
    float xl, xh, yl, yh;
    layoutPercentiles(tx, &xl, &xh);
    layoutPercentiles(ty, &yl, &yh);
    out[0] = xl;
    out[1] = xh;
    out[2] = yl;
    out[3] = yh;
    // A box without width or depth is refused although out is filled; two points always end so, as
    // both percentiles fall on index 0.
    return xh > xl && yh > yl;
}

bool smallestFootprint(const std::vector<float>& xs, const std::vector<float>& ys, double px, double py,
                       double* yawDeg, double box[4]) {
    bool found = false;
    double bestArea = 0.0, bestYaw = 0.0, b[4];
    // 0 to 85 degrees is enough: a further quarter turn only swaps width and depth and leaves the
    // area as it was.
    for (int k = 0; k < 18; ++k) {
        if (!footprintAtYaw(xs, ys, 5.0 * k, px, py, b)) continue;
        const double area = (b[1] - b[0]) * (b[3] - b[2]);
        if (!found || area < bestArea) {
            found = true;
            bestArea = area;
            bestYaw = 5.0 * k;
            std::copy(b, b + 4, box);
        }
    }
    if (!found) return false;
    // Deeper than wide, so a quarter turn more lays the long side along x; the box is measured
    // again because it also shifts about the pivot.
    if (box[3] - box[2] > box[1] - box[0]) {
        bestYaw += 90.0;
        footprintAtYaw(xs, ys, bestYaw, px, py, box);
    }
    *yawDeg = bestYaw;
    return true;
}

int folderRowLength(size_t n) {
    // The smallest near-square grid that holds n: 10 clouds give rows of 4, and none still gives
    // 1.
    const double r = std::ceil(std::sqrt(double(std::max<size_t>(n, 1))));
    return std::max(1, r > 1e6 ? 1000000 : int(r));
}

void placeInRow(RowLayout& L, const double box[4], double* dx, double* dy) {
    const double w = box[1] - box[0], d = box[3] - box[2];
    // The first box sets the origin and stays where it is, with dx and dy both 0.
    if (L.fresh) {
        L.fresh = false;
        L.rowStartX = L.cursorX = box[0];
        L.rowY = box[2];
        L.rowDepth = 0.0;
        L.inRow = 0;
    }
    if (L.inRow >= std::max(L.perRow, 1)) {
        // The new row clears the deepest box of the last one, not just its final box.
        L.rowY += L.rowDepth + L.gap;
        L.cursorX = L.rowStartX;
        L.inRow = 0;
        L.rowDepth = 0.0;
    }
    *dx = L.cursorX - box[0];
    *dy = L.rowY - box[2];
    // With a gap of 1, a first box from x 10 to 14 puts the cursor at 15, so a next box starting
    // at 0 gets dx 15.
    L.cursorX += w + L.gap;
    L.rowDepth = std::max(L.rowDepth, d);
    ++L.inRow;
    ++L.laidOut;
}

}  // namespace tolm
