// A quick screen test run ahead of the exact projection of picks and snaps over every line of a
// big drawing. It works in doubles with the two view matrices folded into one and widens every
// bound by the rounding the float projection can make, so it only drops points and segments the
// exact test would drop too: the finders keep their exact arithmetic, ties and results.
#pragma once

#include <algorithm>
#include <cmath>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "drawing/view_picks.h"

namespace tolm {

class ScreenCull {
public:
    // A cursor at pixel (x, y) and a reach in pixels around it.
    ScreenCull(const DrawView& v, float x, float y, float reachPx) : origin_(v.origin) {
        const glm::dmat4 proj(v.vm.viewProj), model(v.vm.model);
        const glm::dmat4 pvm = proj * model;
        for (int c = 0; c < 4; ++c) {
            rx_[c] = pvm[c][0];
            ry_[c] = pvm[c][1];
            rw_[c] = pvm[c][3];
        }
        // The float pipeline rounds the local point, then model * p, then viewProj * that:
        // bound each clip row's error by a generous multiple of float epsilon times the sizes
        // of the terms it sums.
        double modelRow = 0.0;
        for (int r = 0; r < 4; ++r) {
            double s = 0.0;
            for (int c = 0; c < 4; ++c) s += std::fabs(model[c][r]);
            modelRow = std::max(modelRow, s);
        }
        auto projRow = [&](int r) {
            double s = 0.0;
            for (int c = 0; c < 4; ++c) s += std::fabs(proj[c][r]);
            return s;
        };
        const double kRel = 2e-5;  // ~170 float epsilons
        ex_ = kRel * projRow(0) * modelRow;
        ey_ = kRel * projRow(1) * modelRow;
        ew_ = kRel * projRow(3) * modelRow;
        const double w = std::max(v.vm.width, 1), h = std::max(v.vm.height, 1);
        cx_ = (double(x) / w - 0.5) * 2.0;
        cy_ = (double(y) / h - 0.5) * 2.0;
        // Half a pixel more for the rounding of the pixel itself.
        reachX_ = (double(reachPx) + 0.5) * 2.0 / w;
        reachY_ = (double(reachPx) + 0.5) * 2.0 / h;
    }

    // False only when the point cannot project within the reach of the cursor.
    bool pointMayHit(const glm::dvec3& world) const {
        Clip c;
        clip(world, c);
        if (c.w + c.tw <= 1e-5) return false;  // behind the eye plane for the exact test too
        if (c.w - c.tw <= 1e-5) return true;
        return std::fabs(c.x - cx_ * c.w) <= reachX_ * (c.w + c.tw) + c.tx + std::fabs(cx_) * c.tw &&
               std::fabs(c.y - cy_ * c.w) <= reachY_ * (c.w + c.tw) + c.ty + std::fabs(cy_) * c.tw;
    }

    // False only when both ends lie in front of the eye and the cursor is outside the screen box
    // of the segment widened by the reach: no point of the segment comes within the reach then.
    bool segmentMayHit(const glm::dvec3& a, const glm::dvec3& b) const {
        double lo[2], hi[2];
        if (!ndcBounds(a, lo, hi)) return true;
        double lo2[2], hi2[2];
        if (!ndcBounds(b, lo2, hi2)) return true;
        return cx_ >= std::min(lo[0], lo2[0]) - reachX_ && cx_ <= std::max(hi[0], hi2[0]) + reachX_ &&
               cy_ >= std::min(lo[1], lo2[1]) - reachY_ && cy_ <= std::max(hi[1], hi2[1]) + reachY_;
    }

private:
    struct Clip {
        double x, y, w, tx, ty, tw;
    };
    void clip(const glm::dvec3& world, Clip& c) const {
        const glm::dvec3 l = world - origin_;
        c.x = rx_[0] * l.x + rx_[1] * l.y + rx_[2] * l.z + rx_[3];
        c.y = ry_[0] * l.x + ry_[1] * l.y + ry_[2] * l.z + ry_[3];
        c.w = rw_[0] * l.x + rw_[1] * l.y + rw_[2] * l.z + rw_[3];
        const double m = std::max({std::fabs(l.x), std::fabs(l.y), std::fabs(l.z), 1.0});
        c.tx = ex_ * m, c.ty = ey_ * m, c.tw = ew_ * m;
    }
    // The range the exact normalised x and y of the point can take; false when the point is
    // not safely in front of the eye.
    bool ndcBounds(const glm::dvec3& world, double lo[2], double hi[2]) const {
        Clip c;
        clip(world, c);
        const double wl = c.w - c.tw;
        if (!(wl > 1e-5)) return false;
        const double nx = c.x / c.w, ny = c.y / c.w;
        const double sx = (c.tx + std::fabs(nx) * c.tw) / wl, sy = (c.ty + std::fabs(ny) * c.tw) / wl;
        lo[0] = nx - sx, hi[0] = nx + sx;
        lo[1] = ny - sy, hi[1] = ny + sy;
        return true;
    }

    glm::dvec3 origin_;
    double rx_[4], ry_[4], rw_[4];
    double ex_, ey_, ew_;
    double cx_, cy_, reachX_, reachY_;
};

}  // namespace tolm
