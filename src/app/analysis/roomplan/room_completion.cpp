// Completes the room's wall set: a seeded random-sample fit adds straight walls through the
// room's wall points that no segment explains, duplicates are merged, and walls near the set's
// base angle are turned exactly onto it.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "analysis/roomplan/room_stages.h"

namespace tolm::roomplan {

namespace {

// Works on the list s.walls in place, in three steps whose order matters. The fit appends to the
// walls already there and leaves those as they are. The merge then sorts the whole list longest
// first and drops a wall that lies along a longer one. The last step changes directions only, so
// the wall count is final after the merge. With fewer than three walls left, the run fails before
// any wall is turned.
constexpr double kRcDeg = 180.0 / 3.14159265358979323846;

// An index in [0, m) from the generator, mapped by hand so every standard library draws alike.
uint32_t rcDraw(std::mt19937& gen, size_t m) {
    // The high half of a 32-bit draw times m is below m for any m above zero: with m = 10, a draw
    // of 2^31 gives 5.
    return static_cast<uint32_t>((uint64_t(gen()) * uint64_t(m)) >> 32);
}

void rcExtraWalls(Stages& s) {
    const std::vector<float>& P = s.roomWallPoints;
    const size_t count = P.size() / 2;
    std::vector<uint8_t> used(count, 0);
    std::mt19937 gen(20260921u);
    // At a cell of 0.025 the band reaches at least 0.03 to either side, however small fitTolerance
    // is.
    const double tol = std::max(1.2 * double(s.g.cell), double(s.p.fitTolerance));
    auto px = [&](uint32_t k) { return double(P[2 * size_t(k)]); };
    auto py = [&](uint32_t k) { return double(P[2 * size_t(k) + 1]); };
    int failed = 0;
    while (s.walls.size() < 48 && failed < 3) {
        std::vector<uint32_t> freeList;
        for (uint32_t k = 0; k < count; ++k)
            if (!used[k]) freeList.push_back(k);
        if (freeList.size() < 20) return;
        std::vector<uint32_t> sample = freeList;
        if (sample.size() > 4000) {
            // The sample only bounds the scoring, to 500 lines times 4000 points a round; a line's
            // two points and the refit below come from the full free list.
            for (size_t i = sample.size() - 1; i > 0; --i) std::swap(sample[i], sample[rcDraw(gen, i + 1)]);
            sample.resize(4000);
        }
        WallLine best;
        int bestScore = 0;
        for (int h = 0; h < 500; ++h) {
            const uint32_t a = freeList[rcDraw(gen, freeList.size())];
            const uint32_t b = freeList[rcDraw(gen, freeList.size())];
            const float fx = P[2 * size_t(b)] - P[2 * size_t(a)], fy = P[2 * size_t(b) + 1] - P[2 * size_t(a) + 1];
            const double len = std::hypot(double(fx), double(fy));
            // Also rejects the same point drawn twice, which would divide by zero below.
            if (len < 0.25) continue;
            WallLine l;
            l.px = px(a);
            l.py = py(a);
            l.dx = double(fx) / len;
            l.dy = double(fy) / len;
            int score = 0;
            for (uint32_t k : sample)
                if (std::fabs(l.distance(px(k), py(k))) <= tol) ++score;
            if (score > bestScore) {
                bestScore = score;
                best = l;
            }
        }
        if (bestScore < 8) return;
        std::vector<uint32_t> inliers;
        // Each pass gathers the line's points from the whole free list, then refits the line to
        // them. fitLinePca returns a line without extent or count, so these are set further down.
        for (int pass = 0; pass < 2; ++pass) {
            inliers.clear();
            for (uint32_t k : freeList)
                if (std::fabs(best.distance(px(k), py(k))) <= tol) inliers.push_back(k);
            if (inliers.size() < 8) break;
            best = fitLinePca(P, inliers);
        }
        if (inliers.size() < 8) {
            // No points are used up here; the next round differs only by its new draws.
            ++failed;
            continue;
        }
        std::vector<double> t;
        for (uint32_t k : inliers) t.push_back(best.param(px(k), py(k)));
        std::sort(t.begin(), t.end());
        const size_t m = t.size();
        // Cuts stray points off both ends: of 200 sorted places, those at index 2 and 198 become
        // the ends.
        best.t0 = t[size_t(std::floor(0.01 * double(m)))];
        best.t1 = t[std::min(size_t(std::floor(0.99 * double(m))), m - 1)];
        best.count = static_cast<int>(m);
        // Too short, too sparse, or not reaching the ceiling along its length (furniture).
        if (best.t1 - best.t0 < s.p.minWallLength || double(m) < 0.25 * (best.t1 - best.t0) / s.g.cell ||
            !lintelCovers(s, best, best.t0, best.t1)) {
            // Using up a rejected line's points keeps the next round from finding it again. The
            // density test above asks a line of length 4 at a cell of 0.025 for 40 points.
            for (uint32_t k : inliers) used[k] = 1;
            ++failed;
            continue;
        }
        // Wider than the fit's band, so that a wall's fringe does not come back as a second wall
        // beside it; points further along the line stay free.
        for (uint32_t k : freeList) {
            const double tk = best.param(px(k), py(k));
            if (tk >= best.t0 - 0.1 && tk <= best.t1 + 0.1 && std::fabs(best.distance(px(k), py(k))) <= 3.0 * tol)
                used[k] = 1;
        }
        s.walls.push_back(best);
        failed = 0;
    }
}

void rcMerge(Stages& s) {
    std::vector<WallLine>& W = s.walls;
    // Longest first; equal lengths keep their order, so the merge is the same on every build.
    std::stable_sort(W.begin(), W.end(), [](const WallLine& a, const WallLine& b) { return a.length() > b.length(); });
    std::vector<WallLine> kept;
    for (const WallLine& w : W) {
        bool drop = false;
        for (const WallLine& e : kept) {
            // The cross product of unit directions is the sine of their angle, here about 3
            // degrees; the absolute value lets walls running opposite ways match.
            if (std::fabs(w.dx * e.dy - w.dy * e.dx) > 0.052) continue;
            if (std::fabs(e.distance(w.px, w.py)) > 0.12) continue;
            // Either end may come first, as w can run against e. With e from 0 to 4, a w projected
            // to 4.2..5 begins within 0.3 of e's end and is dropped; e keeps its own ends.
            const double ta = e.param(w.atX(w.t0), w.atY(w.t0)), tb = e.param(w.atX(w.t1), w.atY(w.t1));
            if (std::max(ta, tb) >= e.t0 - 0.3 && std::min(ta, tb) <= e.t1 + 0.3) {
                drop = true;
                break;
            }
        }
        if (!drop) kept.push_back(w);
    }
    W = std::move(kept);
}

void rcSnap(Stages& s) {
    std::vector<WallLine>& W = s.walls;
    std::vector<double> f(W.size());
    // Adding 360 keeps fmod's argument positive, so directions of 0, 90 and -90 degrees all fold
    // to 0.
    for (size_t k = 0; k < W.size(); ++k) f[k] = std::fmod(std::atan2(W[k].dy, W[k].dx) * kRcDeg + 360.0, 90.0);
    int base = 0;
    double bestWeight = -1;
    for (int a = 0; a < 90; ++a) {
        double weight = 0;
        for (size_t k = 0; k < W.size(); ++k) {
            // Distance on a circle of 90 degrees: a wall at 89.5 is 0.5 away from a = 0.
            const double d = std::fabs(f[k] - a);
            if (std::min(d, 90.0 - d) < 2.0) weight += W[k].length();
        }
        if (weight > bestWeight) {
            bestWeight = weight;
            base = a;
        }
    }
    double sum = 0, lenSum = 0;
    for (size_t k = 0; k < W.size(); ++k) {
        double d = f[k] - base;
        if (d > 45) d -= 90;
        if (d < -45) d += 90;
        if (std::fabs(d) < 3.0) {
            sum += d * W[k].length();
            lenSum += W[k].length();
        }
    }
    const double b = lenSum > 0 ? base + sum / lenSum : double(base);
    for (WallLine& w : W) {
        const double dev = foldAngle(b, w);
        if (std::fabs(dev) > 4.0) continue;
        // Taking off only the deviation keeps the wall's quadrant: 121 against a base of 30
        // becomes 120. The wall turns about (px, py) with t0 and t1 unchanged, so its length
        // stays.
        const double a = std::atan2(w.dy, w.dx) - dev / kRcDeg;
        w.dx = std::cos(a);
        w.dy = std::sin(a);
        ++s.r.snappedWalls;
    }
}

}  // namespace

bool completeWalls(Stages& s) {
    rcExtraWalls(s);
    rcMerge(s);
    s.r.wallCount = static_cast<int>(s.walls.size());
    if (s.walls.size() < 3) return s.fail("fewer than three straight walls found around the room");
    rcSnap(s);
    return true;
}

}  // namespace tolm::roomplan
