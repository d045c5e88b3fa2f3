// Doors and windows: the wall profile's columns along every outline edge (room_wall_profile.cpp)
// are classed (wall, door gap, window gap, closed door, empty), runs of like columns become
// openings within their width limits unless furniture stands before them, their ends at the
// jambs beside them, and the output segments are written with the openings cut out of the walls.
#include "analysis/roomplan/room_openings.h"

#include <algorithm>
#include <cmath>

#include "analysis/roomplan/room_opening_ends.h"
#include "analysis/roomplan/room_stages.h"

namespace tolm::roomplan {

namespace {

// The points in front of column c (of the counts, frontCount or nearCount) from the height
// bottom up to top.
uint32_t roFrontAt(const std::vector<uint16_t>& counts, size_t c, const ProfileHeights& z, double bottom,
                   double top) {
    uint32_t n = 0;
    const int k1 = profileBin(z, std::max(0.0, top));
    for (int k = profileBin(z, std::max(0.0, bottom)); k <= k1; ++k) n += counts[c * size_t(z.nz) + size_t(k)];
    return n;
}

// What stands before the wall stands on a surface: in this many height bins of 2 points or more
// (fewer in a short span). The stray returns along the beams a doorway's own station casts into
// the room are as many, but scattered.
constexpr int kRoSurfaceBins = 6;

// Beams through a column to this many points beyond the wall: the scanner saw through it.
constexpr uint16_t kRoThroughMin = 3;

}  // namespace

// The mask without its lone bits between lo and top.
uint64_t roDespeckle(uint64_t mask, const ProfileHeights& z) {
    uint64_t copy = mask;
    for (int k = z.lo + 1; k <= z.top - 2; ++k)
        if (((mask >> k) & 1) && !((mask >> (k - 1)) & 1) && !((mask >> (k + 1)) & 1)) copy &= ~(uint64_t(1) << k);
    return copy;
}

// The median of v (sorted in place); fallback when v is empty.
double roMedian(std::vector<double>& v, double fallback) {
    if (v.empty()) return fallback;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Whether something stands before column c between the heights bottom and top: at least
// frontMin points, on a surface.
bool roStandsBefore(const EdgeProfile& e, size_t c, const ProfileHeights& z, double bottom, double top,
                    uint32_t frontMin, bool closeOnly) {
    const std::vector<uint16_t>& counts = closeOnly ? e.nearCount : e.frontCount;
    if (roFrontAt(counts, c, z, bottom, top) < frontMin) return false;
    const int k0 = profileBin(z, std::max(0.0, bottom)), k1 = profileBin(z, std::max(0.0, top));
    int bins = 0;
    for (int k = k0; k <= k1; ++k) bins += int(counts[c * size_t(z.nz) + size_t(k)] >= 2);
    return bins >= std::min(kRoSurfaceBins, std::max(1, (k1 - k0 + 1) / 3));
}

// Whether what stands before column c hid the wall there: it stands before it and no beam from
// the origin passed the wall's line in the column (a door seen past a wardrobe's corner is
// not hidden by it, though the wardrobe stands before part of it).
bool roHidden(const EdgeProfile& e, size_t c, const ProfileHeights& z, double bottom, double top,
              uint32_t frontMin, bool closeOnly) {
    return (!e.throughShows || e.throughCount[c] < kRoThroughMin) &&
           roStandsBefore(e, c, z, bottom, top, frontMin, closeOnly);
}

// Whether what stands before column c hid a door there reaching up to top: it rises into the
// door's upper half (only so can its shadow have cast a gap up to a door's head), or it stands
// close before the door.
bool roDoorHidden(const EdgeProfile& e, size_t c, const ProfileHeights& z, double top, uint32_t frontMin) {
    return roHidden(e, c, z, 0.5 * top, top, frontMin) || roHidden(e, c, z, 0.0, z.H, frontMin, true);
}

// The height bins an opening spans, k0 up to k1 (its bottom and top lie on bin borders).
void roOpeningBins(const ProfileHeights& z, const Opening& o, int& k0, int& k1) {
    k0 = std::clamp(static_cast<int>(std::lround(o.bottom / z.hb)), z.lo, z.nz - 1);
    k1 = std::clamp(static_cast<int>(std::lround(o.top / z.hb)), k0 + 1, z.nz);
}

// The height bits of the bins an opening spans.
uint64_t roSpanBits(const ProfileHeights& z, const Opening& o) {
    int k0, k1;
    roOpeningBins(z, o, k0, k1);
    return (k1 >= 64 ? ~uint64_t(0) : (uint64_t(1) << k1) - 1) & ~((uint64_t(1) << k0) - 1);
}

// How many of the height bins the opening spans the mask holds.
int roSpanCount(const ProfileHeights& z, const Opening& o, uint64_t mask) {
    int k0, k1;
    roOpeningBins(z, o, k0, k1);
    int n = 0;
    for (int k = k0; k < k1; ++k) n += int((mask >> k) & 1);
    return n;
}

namespace {

// The first longest run of clear bits from lo up to top: from bin g for m bins.
bool roLongestGap(uint64_t copy, const ProfileHeights& z, int& g, int& m) {
    g = -1;
    m = 0;
    for (int k = z.lo; k < z.top;) {
        if ((copy >> k) & 1) {
            ++k;
            continue;
        }
        int q = k;
        while (q < z.top && !((copy >> q) & 1)) ++q;
        if (q - k > m) {
            m = q - k;
            g = k;
        }
        k = q;
    }
    return g >= 0;
}

// A window gap in column c's mask: its sill and height in their limits, and the wall mostly
// there below it, or hidden there by something standing in front of it at that height (the
// sill of a window over a desk is in the desk's shadow).
bool roWindowGap(const EdgeProfile& e, size_t c, uint64_t mask, const ProfileHeights& z, const Params& P,
                 RoColumn& col) {
    const uint64_t copy = roDespeckle(mask, z);
    int g, m;
    if (!roLongestGap(copy, z, g, m)) return false;
    const double b = g * z.hb, t = (g + m) * z.hb;
    if (b < P.sillMin || b > P.sillMax || t - b < P.windowMinHeight || g - z.lo <= 0) return false;
    int set = 0;
    for (int k = z.lo; k < g; ++k) set += int(((copy >> k) & 1) || e.frontCount[c * size_t(z.nz) + size_t(k)] > 0);
    if (10 * set < 4 * (g - z.lo)) return false;
    col.cls = 2;
    col.bottom = float(b);
    col.top = float(t);
    return true;
}

RoColumn roColumn(const EdgeProfile& e, size_t c, const ProfileHeights& z, const Params& P) {
    RoColumn col;
    if (e.heightMask[c] == 0) {
        col.cls = 5;
        return col;
    }
    int g, m;
    const bool gap = roLongestGap(roDespeckle(e.heightMask[c], z), z, g, m);
    if (gap) {
        const double b = g * z.hb, t = (g + m) * z.hb;
        col.bottom = float(b);
        col.top = float(t);
        if (b <= P.bandBottom + 0.12 && t - b >= P.doorMinHeight) {
            col.cls = z.fh + t >= z.ch - 0.2 ? 3 : 1;
            return col;
        }
    }
    // Windows are looked for on the wall's face first: glass returns behind it fill the wall
    // plane's heights however open the window is.
    if (roWindowGap(e, c, e.faceMask[c], z, P, col) || roWindowGap(e, c, e.heightMask[c], z, P, col)) return col;
    if (gap || e.midCount[c] < 3 || e.highCount[c] < 2) return col;
    const double mean = e.offsetSum[c] / e.midCount[c] - e.face;
    // A door leaf stands back from the floor up; glass behind a window stands back only above
    // the sill, so a column whose points below any sill are not set back is not a closed door.
    const bool lowFlush = e.lowCount[c] > 0 && e.lowOffsetSum[c] / e.lowCount[c] - e.face > -P.recessMin;
    if (mean >= -P.recessMax && mean <= -P.recessMin && !lowFlush) col.cls = 4;
    return col;
}

// 1 in 40 of a plain wall column's mid-height points: far above the stray returns of a dense
// scan (a few per thousand) and far below the face of furniture.
constexpr uint32_t kRoFrontShare = 40;

// The front-count threshold from the median mid-height count of the edge's plain wall
// columns (class 0); 0 when the edge has none.
uint32_t roFrontFloor(const std::vector<RoColumn>& col, const std::vector<uint16_t>& mid) {
    std::vector<uint16_t> plain;
    for (size_t c = 0; c < col.size(); ++c)
        if (col[c].cls == 0 && mid[c] > 0) plain.push_back(mid[c]);
    if (plain.empty()) return 0;
    std::nth_element(plain.begin(), plain.begin() + plain.size() / 2, plain.end());
    return plain[plain.size() / 2] / kRoFrontShare;
}

// No beam from the origin passes a wall it saw whole: when as many as 1 in 10 of the edge's
// columns of plain wall, seen over most of its height, count beams through them, the points
// beyond came from other scanners (all of a job's scans) and tell nothing of what the room's
// scanner saw through.
bool roThroughSelective(const EdgeProfile& e, const ProfileHeights& z) {
    size_t plain = 0, crossed = 0;
    for (size_t c = 0; c < size_t(e.bins); ++c) {
        int set = 0;
        for (int k = z.lo; k < z.top; ++k) set += int((e.faceMask[c] >> k) & 1);
        if (10 * set < 8 * (z.top - z.lo)) continue;
        ++plain;
        crossed += size_t(e.throughCount[c] >= kRoThroughMin);
    }
    return plain >= 8 && 10 * crossed < plain;
}

// What one run of like columns holds.
struct RoSpan {
    size_t first = 0, last = 0;
    size_t nGap = 0, nTop = 0, nBeyond = 0, nHigh = 0;
    std::vector<double> bottoms, tops;
};

RoSpan roMeasure(const EdgeProfile& e, const std::vector<RoColumn>& col, size_t first, size_t last) {
    RoSpan run;
    run.first = first;
    run.last = last;
    for (size_t q = first; q <= last; ++q) {
        const uint8_t k = col[q].cls;
        if (k >= 1 && k <= 4) {
            ++run.nGap;
            if (k <= 3) {
                run.bottoms.push_back(col[q].bottom);
                run.tops.push_back(col[q].top);
            }
        }
        if (k == 3) ++run.nTop;
        if (e.beyondCount[q] >= 3) ++run.nBeyond;
        if (e.highCount[q] >= 2) ++run.nHigh;
    }
    return run;
}

// The run as an opening of the kind (0 doors, 1 windows, 2 closed doors); false when it fails
// the kind's limits.
bool roCandidate(RoSpan& run, int kind, const EdgeProfile& e, const Params& P, Opening& o) {
    const size_t n = run.last - run.first + 1;
    const double w = double(n) * kProfileColumn;
    o.t0 = double(run.first) * kProfileColumn;
    o.t1 = std::min(double(run.last + 1) * kProfileColumn, e.length);
    o.floorSeen = 5 * run.nBeyond >= n;
    if (kind == 0) {
        o.kind = 2 * run.nTop > run.nGap ? kDoorNoLintel : kDoor;
        o.bottom = 0;
        o.top = roMedian(run.tops, P.doorMinHeight);
        return w >= P.doorMinWidth && w <= P.doorMaxWidth && 2 * run.nGap >= n;
    }
    if (kind == 1) {
        o.kind = kWindow;
        o.bottom = roMedian(run.bottoms, P.sillMin);
        o.top = roMedian(run.tops, o.bottom + P.windowMinHeight);
        return w >= P.windowMinWidth && w <= P.windowMaxWidth;
    }
    o.kind = kClosedDoor;
    o.bottom = 0;
    o.top = 2.05;
    return w >= 0.6 && w <= 1.3 && 2 * run.nHigh >= n;
}

// A column whose face is seen over this share of the wall's height is wall: no opening runs
// through it.
constexpr int kRoSolidTenths = 8;
// A piece of a run this narrow, cut off from the rest by wall seen whole, is a column where the
// scan caught the wall thinly, not part of the opening (a pane beside a mullion is wider).
constexpr size_t kRoStrayColumns = 2;

// Whether column q is wall seen whole: its face over kRoSolidTenths of the wall's height.
bool roSolid(const EdgeProfile& e, const ProfileHeights& z, size_t q) {
    int set = 0;
    for (int k = z.lo; k < z.top; ++k) set += int((e.faceMask[q] >> k) & 1);
    return 10 * set >= kRoSolidTenths * (z.top - z.lo);
}

// A run may bridge a few wall columns; a stray piece at either end beyond wall seen whole (solid)
// does not widen the opening past its jamb. Piece after piece: a wall seen at a grazing angle past
// a door's far jamb shows every other column thinly, and the run bridges them one by one.
template <class Solid>
void roDropStrays(const Solid& solid, size_t& first, size_t& last) {
    for (bool dropped = true; dropped;) {
        const size_t was0 = first, was1 = last;
        const long lo = long(first), hi = long(last);
        long a = lo;
        while (a <= hi && !solid(size_t(a))) ++a;  // past the first piece
        if (a <= hi && a - lo <= long(kRoStrayColumns)) {
            while (a <= hi && solid(size_t(a))) ++a;
            if (a <= hi) first = size_t(a);
        }
        long b = hi;
        while (b >= long(first) && !solid(size_t(b))) --b;  // before the last piece
        if (b >= long(first) && hi - b <= long(kRoStrayColumns)) {
            while (b >= long(first) && solid(size_t(b))) --b;
            if (b >= long(first)) last = size_t(b);
        }
        dropped = first != was0 || last != was1;
    }
}

// A door's run does not pass over a jamb it shows: a column set back behind the face over most of
// a door's height (the far jamb's reveal, which the room's scanner sees) with wall beyond it, seen
// whole or as reveal, for two columns. The wall past a far jamb seen at a grazing angle is caught
// in thin columns, and the pieces between them the run bridges can be wider than a stray's.
void roStopAtJambs(const EdgeProfile& e, const ProfileHeights& z, const Params& P, size_t& first, size_t& last) {
    const int k0 = z.lo, k1 = std::max(k0 + 1, std::min(z.top, profileBin(z, P.doorMinHeight)));
    auto reveal = [&](long q) {
        int set = 0;
        for (int k = k0; k < k1; ++k) set += int((e.recessMask[size_t(q)] >> k) & 1);
        return 2 * set >= k1 - k0;
    };
    auto wall = [&](long q) { return q >= 0 && q < e.bins && (reveal(q) || roSolid(e, z, size_t(q))); };
    for (long c = long(first) + 1; c < long(last); ++c)
        if (reveal(c) && wall(c + 1) && wall(c + 2)) {
            last = size_t(c - 1);
            break;
        }
    for (long c = long(last) - 1; c > long(first); --c)
        if (reveal(c) && wall(c - 1) && wall(c - 2)) {
            first = size_t(c + 1);
            break;
        }
}

// A door ends at the jambs its points show: unseen columns, the wall between, columns in the
// shadow of what stands before the wall and, beside a lintel's columns, those open to the
// ceiling (a lintel spans its door) do not widen it. The run's ends move in past them.
void roTrimDoor(const EdgeProfile& e, const std::vector<RoColumn>& col, const ProfileHeights& z, uint32_t frontMin,
                size_t& first, size_t& last) {
    size_t lintel = 0, open = 0;
    std::vector<double> tops;
    for (size_t q = first; q <= last; ++q)
        if (col[q].cls == 1 || col[q].cls == 3) {
            (col[q].cls == 1 ? lintel : open) += 1;
            tops.push_back(col[q].top);
        }
    const uint8_t doorClass = lintel > open ? 1 : 3;
    const double top = roMedian(tops, z.H);
    auto unseen = [&](size_t q) { return col[q].cls != doorClass || roDoorHidden(e, q, z, top, frontMin); };
    while (first < last && unseen(first)) ++first;
    while (last > first && unseen(last)) --last;
}

// An opening found on an edge, and whether each of its ends is bounded by what its points show.
struct RoFound {
    Opening o;
    bool seen[2] = {true, true};
};

// Two windows of an edge with at most kRoStrayColumns between them that show no wall face at
// the windows' heights are one: a shelf standing side-on before a window's middle hides it
// below the head, and the glass or head seen above the shelf grows each part towards the other
// up to a column where too little of it shows. The window keeps its outer ends' bounds.
void roJoinWindows(const EdgeProfile& e, const ProfileHeights& z, std::vector<RoFound>& found) {
    for (size_t k = 0; k + 1 < found.size();) {
        Opening& a = found[k].o;
        const Opening& b = found[k + 1].o;
        bool join = a.kind == kWindow && b.kind == kWindow && b.t0 - a.t1 <= kRoStrayColumns * kProfileColumn + 1e-9;
        if (join) {
            const uint64_t span = roSpanBits(z, a);
            const size_t c0 = size_t(std::max(0.0, a.t1 / kProfileColumn)),
                         c1 = size_t(std::max(0.0, std::ceil(b.t0 / kProfileColumn)));
            for (size_t c = c0; c < std::min(c1, size_t(e.bins)); ++c)
                join = join && (roDespeckle(e.faceMask[c], z) & span) == 0;
        }
        if (!join) {
            ++k;
            continue;
        }
        a.t1 = b.t1;
        a.bottom = std::min(a.bottom, b.bottom);
        a.top = std::max(a.top, b.top);
        a.floorSeen = a.floorSeen || b.floorSeen;
        found[k].seen[1] = found[k + 1].seen[1];
        found.erase(found.begin() + std::ptrdiff_t(k + 1));
    }
}

// What the search of one edge shares between its runs.
struct RoEdgeSearch {
    Stages& s;
    const EdgeProfile& e;
    const ProfileHeights& z;
    int ei;
    std::vector<RoColumn> col;
    uint32_t frontMin = 3;
    std::vector<uint8_t> used;
    // The windows' second pass: only pieces narrower than a window, among the columns no window took.
    bool narrowPass = false;
};

// Whether a window's ends are seen; an end that moves out to the jamb seen above a shelf ends at
// the face's edge there.
void roWindowEnds(const RoEdgeSearch& q, RoFound& found, size_t& first, size_t& last) {
    const EdgeProfile& e = q.e;
    Opening& o = found.o;
    const size_t wasFirst = first, wasLast = last;
    found.seen[0] = roWindowEndSeen(e, q.used, q.z, q.frontMin, o, first, -1);
    found.seen[1] = roWindowEndSeen(e, q.used, q.z, q.frontMin, o, last, +1);
    if (first != wasFirst) {
        o.t0 = double(first) * kProfileColumn;
        if (first > 0) roFaceEdge(e, q.z, o, first - 1, first, o.t0);
    }
    if (last != wasLast) {
        o.t1 = std::min(double(last + 1) * kProfileColumn, e.length);
        if (last + 1 < q.used.size()) roFaceEdge(e, q.z, o, last + 1, last, o.t1);
    }
}

// Furniture in front casts a shadow on the wall below its own top (the scanner looks down on it),
// so it can have cast a gap only when it stands up into the gap's upper half: a desk or a chair
// under a window leaves the window above it, a crate out in the room the door behind it. A door
// is blocked too by what stands close before it. Whether so much of the opening is hidden so.
// Glass seen behind what stands before a window's column (set back behind the face, clear of it,
// in kRoJambBins bins of the window's upper half) shows the window there, not a shadow.
bool roVetoed(const RoEdgeSearch& q, const Opening& o, size_t first, size_t last) {
    Opening upper = o;
    upper.bottom = 0.5 * (o.bottom + o.top);
    auto glass = [&](size_t c) {
        return roSpanCount(q.z, upper, q.e.recessMask[c] & ~q.e.faceMask[c]) >= kRoJambBins;
    };
    size_t nFront = 0;
    for (size_t c = first; c <= last; ++c)
        nFront += size_t(o.kind == kWindow ? roHidden(q.e, c, q.z, upper.bottom, o.top, q.frontMin) && !glass(c)
                                           : roDoorHidden(q.e, c, q.z, o.top, q.frontMin));
    return 100 * nFront >= 35 * (last - first + 1);
}

// The run of like columns from first to last as an opening of the kind (0 doors, 1 windows,
// 2 closed doors); false when it fails its limits or furniture before it vetoes it.
bool roRunOpening(RoEdgeSearch& q, int kind, size_t first, size_t last, RoFound& found) {
    const EdgeProfile& e = q.e;
    Opening& o = found.o;
    if (kind < 2) roDropStrays([&](size_t c) { return roSolid(e, q.z, c); }, first, last);
    if (kind == 0) roStopAtJambs(e, q.z, q.s.p, first, last);
    const size_t wholeFirst = first, wholeLast = last;
    if (kind == 0) roTrimDoor(e, q.col, q.z, q.frontMin, first, last);
    RoSpan run = roMeasure(e, q.col, first, last);
    o.edge = q.ei;
    // A shelf standing before a window's middle can split its glass into pieces narrower than a
    // window: once the windows are found, such a piece wider than a stray is judged by its width
    // when it has grown over the glass seen above the shelf to its ends, both of them seen.
    bool narrow = false;
    auto fits = [&](RoSpan& r) {
        const bool wide = roCandidate(r, kind, e, q.s.p, o);
        const size_t n = r.last - r.first + 1;
        narrow = !wide && kind == 1 && n > kRoStrayColumns && double(n) * kProfileColumn < q.s.p.windowMinWidth;
        return q.narrowPass ? narrow : wide;
    };
    if (!fits(run)) {
        // A gap that was the shadow of what stands before the wall.
        RoSpan whole = roMeasure(e, q.col, wholeFirst, wholeLast);
        Opening w;
        if ((first != wholeFirst || last != wholeLast) && roCandidate(whole, kind, e, q.s.p, w)) ++q.s.r.vetoedGaps;
        return false;
    }
    // A window's wall below its sill may be hidden behind a desk: a stray piece beyond wall seen
    // whole at the window's heights is no part of it either.
    if (kind == 1) {
        const size_t was0 = first, was1 = last;
        const int bins = roSpanCount(q.z, o, ~uint64_t(0));
        auto solid = [&](size_t c) { return 10 * roSpanCount(q.z, o, e.faceMask[c]) >= kRoSolidTenths * bins; };
        roDropStrays(solid, first, last);
        if ((first != was0 || last != was1) && !fits(run = roMeasure(e, q.col, first, last))) return false;
    }
    if (roVetoed(q, o, first, last)) {
        q.s.r.vetoedGaps += q.narrowPass ? 0 : 1;
        return false;
    }
    if (kind == 1) {
        roWindowSides(e, q.col, q.used, q.z, q.frontMin, o, first, last);
        o.t0 = double(first) * kProfileColumn;
        o.t1 = std::min(double(last + 1) * kProfileColumn, e.length);
    }
    if (kind < 2) roJambEnds(e, q.used, q.z, q.frontMin, first, last, o);
    if (kind == 0 && !roEndsSeen(e, q.used, q.z, q.frontMin, o, first, last)) {
        ++q.s.r.vetoedGaps;
        return false;
    }
    // A window's ends are judged once the parts a shelf split it into are joined.
    if (kind == 1) roWindowEnds(q, found, first, last);
    if (narrow && (o.t1 - o.t0 < q.s.p.windowMinWidth || !found.seen[0] || !found.seen[1])) return false;
    for (size_t c = first; c <= last; ++c) q.used[c] = 1;
    return true;
}

// The openings of one edge, sorted by t0.
std::vector<Opening> roEdgeOpenings(Stages& s, const EdgeProfile& e, int ei, const ProfileHeights& z) {
    const size_t B = size_t(e.bins);
    RoEdgeSearch q{s, e, z, ei, std::vector<RoColumn>(B), 3, std::vector<uint8_t>(B, 0)};
    for (size_t c = 0; c < B; ++c) q.col[c] = roColumn(e, c, z, s.p);
    // Stray returns in front of the wall grow with the scan's density as the wall's own
    // points do, so "furniture in front" is a count measured against the points of a plain
    // wall column of this edge (a sofa's face is about as dense as the wall behind it).
    // Sparse scans, and edges without a plain column, keep the fixed floor of 3.
    q.frontMin = std::max<uint32_t>(3, roFrontFloor(q.col, e.midCount));
    std::vector<RoFound> found;
    for (int pass = 0; pass < 4; ++pass) {
        const int kind = pass < 2 ? pass : pass - 1;  // doors, windows, narrow windows, closed doors
        q.narrowPass = pass == 2;
        auto matches = [&](size_t c) {
            const uint8_t k = q.col[c].cls;
            if (kind == 0) return k == 1 || k == 3 || k == 5;
            return kind == 1 ? k == 2 : k == 4;
        };
        for (size_t c = 0; c < B; ++c) {
            if (q.used[c] || !matches(c)) continue;
            size_t last = c;
            for (size_t r = c + 1; r < B && !q.used[r] && r <= last + 5; ++r)
                if (matches(r)) last = r;
            const size_t first = c;
            c = last;  // the scan goes on after the run
            RoFound f;
            if (roRunOpening(q, kind, first, last, f)) found.push_back(f);
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const RoFound& a, const RoFound& b) { return a.o.t0 < b.o.t0; });
    roJoinWindows(e, z, found);
    std::vector<Opening> out;
    for (const RoFound& f : found) {
        if (f.seen[0] && f.seen[1])
            out.push_back(f.o);
        else
            ++s.r.vetoedGaps;
    }
    return out;
}

// The walls with the openings cut out, and the door and window symbols.
void roSegments(const std::vector<EdgeProfile>& edges, Result& r) {
    for (size_t ei = 0; ei < edges.size(); ++ei) {
        const EdgeProfile& e = edges[ei];
        auto at = [&](double t, double off, double& x, double& y) {
            x = e.px + t * e.dx - off * e.nx;
            y = e.py + t * e.dy - off * e.ny;
        };
        double cursor = 0;
        for (const Opening& o : r.openings) {
            if (o.edge != static_cast<int>(ei)) continue;
            double ax, ay, bx, by;
            if (o.t0 > cursor + 0.01) {
                double cx, cy;
                at(cursor, 0, cx, cy);
                at(o.t0, 0, ax, ay);
                r.walls.push_back({cx, cy, ax, ay});
            }
            at(o.t0, 0, ax, ay);
            at(o.t1, 0, bx, by);
            double a2x, a2y, b2x, b2y;
            if (o.kind == kWindow) {
                at(o.t0, 0.05, a2x, a2y);
                at(o.t1, 0.05, b2x, b2y);
                r.windows.push_back({ax, ay, bx, by});
                r.windows.push_back({a2x, a2y, b2x, b2y});
                r.windows.push_back({ax, ay, a2x, a2y});
                r.windows.push_back({bx, by, b2x, b2y});
            } else {
                at(o.t0, 0.1, a2x, a2y);
                at(o.t1, 0.1, b2x, b2y);
                r.doors.push_back({ax, ay, bx, by});
                r.doors.push_back({ax, ay, a2x, a2y});
                r.doors.push_back({bx, by, b2x, b2y});
            }
            cursor = o.t1;
        }
        if (e.length > cursor + 0.01) {
            double cx, cy, ex, ey;
            at(cursor, 0, cx, cy);
            at(e.length, 0, ex, ey);
            r.walls.push_back({cx, cy, ex, ey});
        }
    }
}

}  // namespace

void findOpenings(Stages& s) {
    const ProfileHeights z = profileHeights(s.r, s.p);
    const size_t E = s.vx.size();
    std::vector<EdgeProfile> edges = profileEdges(s, z);
    for (EdgeProfile& e : edges) e.throughShows = roThroughSelective(e, z);
    for (size_t ei = 0; ei < E; ++ei) {
        const std::vector<Opening> found = roEdgeOpenings(s, edges[ei], static_cast<int>(ei), z);
        s.r.openings.insert(s.r.openings.end(), found.begin(), found.end());
    }
    roSegments(edges, s.r);
}

}  // namespace tolm::roomplan
