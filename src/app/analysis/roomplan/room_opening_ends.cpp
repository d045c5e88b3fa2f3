// Where a door or window found in a wall's profile ends: at the jamb its points show beside it
// (the reveal, the face's edge, the face seen above what hides the wall), over the columns a
// shelf or a shadow left out of its run, and whether each end is bounded by what the room's
// scanner saw at all.
#include <algorithm>
#include <cmath>

#include "analysis/roomplan/room_opening_ends.h"

namespace tolm::roomplan {

namespace {

// The place along the edge of the face's first point in column c at height bin k, counted
// outward from an opening (step +1: the least place, -1: the greatest), or of those at a jamb's
// front edge; NaN where none is.
double roFaceFirst(const EdgeProfile& e, const ProfileHeights& z, long c, int k, int step, bool edge = false) {
    if (c < 0 || c >= e.bins) return NAN;
    const size_t i = size_t(c) * size_t(z.nz) + size_t(k);
    const std::vector<uint8_t>& lo = edge ? e.edgeLo : e.faceLo;
    const std::vector<uint8_t>& hi = edge ? e.edgeHi : e.faceHi;
    if (lo[i] > hi[i]) return NAN;
    return (double(c) + double(step > 0 ? lo[i] : hi[i]) / kFacePlaces) * kProfileColumn;
}

// The spacing of the face's lines of points outward from column q at height bin k: the gap from
// the last point of a column to the first of the next one showing the face, the largest over
// kRoSpacingBorders borders (a line whose points scatter over a border leaves a gap of next to
// nothing there); NaN where none shows.
constexpr int kRoSpacingBorders = 3;

double roFaceSpacing(const EdgeProfile& e, const ProfileHeights& z, long q, int k, int step) {
    double gap = NAN;
    for (long c = q, n = 0; n < kRoSpacingBorders; ++n) {
        const double last = roFaceFirst(e, z, c, k, -step);
        long d = c + step;
        while (std::abs(d - c) <= 2 && std::isnan(roFaceFirst(e, z, d, k, step))) d += step;
        if (std::isnan(last) || std::abs(d - c) > 2) break;
        const double g = std::fabs(roFaceFirst(e, z, d, k, step) - last);
        gap = std::isnan(gap) ? g : std::max(gap, g);
        c = d;
    }
    return gap;
}

}  // namespace

// Where the wall's face begins in column q beside an opening's end column (step +1: q after it),
// at the opening's heights that the end column shows no face at. A scanner that does not see the
// jamb's side (it faces away) sees the face up to the jamb: the jamb lies between the face's first
// line of points and the line before it, which passed the opening, one line spacing off; where
// the front edge of the jamb's side shows in most of those bins, the jamb is there. The median
// over those height bins; t is left, and false returned, where fewer than kRoJambBins bins show
// the face.
bool roFaceEdge(const EdgeProfile& e, const ProfileHeights& z, const Opening& o, size_t q, size_t end, double& t) {
    int k0, k1;
    roOpeningBins(z, o, k0, k1);
    const int step = q > end ? 1 : -1;
    const uint64_t bits = e.faceMask[q] & ~e.faceMask[end];
    std::vector<double> first, spacing, front;
    for (int k = k0; k < k1; ++k) {
        const double a = roFaceFirst(e, z, long(q), k, step);
        if (!((bits >> k) & 1) || std::isnan(a)) continue;
        first.push_back(a);
        const double g = roFaceSpacing(e, z, long(q), k, step), f = roFaceFirst(e, z, long(q), k, step, true);
        if (!std::isnan(g)) spacing.push_back(g);
        if (!std::isnan(f)) front.push_back(f);
    }
    if (int(first.size()) < kRoJambBins) return false;
    if (2 * front.size() >= first.size()) {
        t = std::clamp(roMedian(front, 0), 0.0, e.length);
        return true;
    }
    const double gap = std::min(roMedian(spacing, 0), 2 * kProfileColumn);
    t = std::clamp(roMedian(first, 0) - 0.5 * step * gap, 0.0, e.length);
    return true;
}

namespace {

// Where the face begins beside an opening's end column: in the column q beside it or, where q
// holds no point at the opening's heights and nothing standing before the wall hid it, in the
// column beyond. Far off, a line of points can miss a column, and the opening's last column
// then shows neither its lintel nor its jamb (an empty column beside it is no more seen than
// it, so the run leaves it out).
void roFaceEdgeBeyond(const EdgeProfile& e, const ProfileHeights& z, uint32_t frontMin,
                      const std::vector<uint8_t>& used, const Opening& o, size_t q, size_t end, double& t) {
    if (roFaceEdge(e, z, o, q, end, t)) return;
    const long m = long(q) + (q > end ? 1 : -1);
    if (m < 0 || m >= e.bins || used[size_t(m)] || (e.heightMask[q] & roSpanBits(z, o)) != 0 ||
        roHidden(e, q, z, o.bottom, o.top, frontMin))
        return;
    roFaceEdge(e, z, o, size_t(m), end, t);
}

// Columns beside an opening, open over most of its heights, that it may grow over to reach its
// jamb: a jamb's points scatter a centimetre into the opening (a doorway's own station sees its
// reveals dense), and the far reveal of a 15-20 cm wall seen at 30 to 45 degrees hides the floor
// beyond the opening's first columns from the scanner, so no beam shows them seen through.
constexpr double kRoRevealShadow = 0.3;

// The slab of a window's glass: of those set back behind the face, the one that holds most of
// the points of its columns first to last; -1 where none holds a point a column.
int roGlassSlab(const EdgeProfile& e, size_t first, size_t last) {
    int best = -1;
    uint32_t most = 0;
    for (int sl = 0; sl < e.setBack; ++sl) {
        uint32_t n = 0;
        for (size_t c = first; c <= last; ++c) n += e.slabCount[c * size_t(e.slabs) + size_t(sl)];
        if (n > most) {
            most = n;
            best = sl;
        }
    }
    return most > last - first ? best : -1;
}

// A jamb's side in column q: the points set back behind the face, but those within a slab of the
// glass's slab where one is given (-1: none). Their height bits and mean place along the edge.
struct RoReveal {
    uint64_t mask = 0;
    double along = 0;
    uint32_t count = 0;
};

RoReveal roReveal(const EdgeProfile& e, size_t q, int glass) {
    RoReveal r;
    for (int sl = 0; sl < e.setBack; ++sl) {
        if (glass >= 0 && std::abs(sl - glass) <= 1) continue;
        const size_t k = q * size_t(e.slabs) + size_t(sl);
        r.mask |= e.slabMask[k];
        r.along += e.slabAlong[k];
        r.count += e.slabCount[k];
    }
    if (r.count > 0) r.along /= r.count;
    return r;
}

// Whether column q beside a door's end column hides where the door ends: something standing
// before the wall hid the door there and it shows no jamb there.
bool roEndHidden(const EdgeProfile& e, const std::vector<uint8_t>& used, const ProfileHeights& z, uint32_t frontMin,
                 const Opening& o, size_t q, size_t end) {
    return !used[q] && roSpanCount(z, o, (e.faceMask[q] | e.recessMask[q]) & ~e.faceMask[end]) < kRoJambBins &&
           roDoorHidden(e, q, z, o.top, frontMin);
}

// A window's glass behind a shelf shows thinly above it, so its run may stop short of the jamb
// with columns that show nothing between; the wall's face seen above the shelf shows where the
// jamb is. Up to this many columns in a row that show neither glass nor face are bridged.
constexpr long kRoJambReach = 4;

// Whether the jamb shows in column q beside a window's end column in the heights above the shadow
// of what stands before the wall (above its highest bin of 2 points or more and the bin over it: a
// scanner below a wardrobe's top sees the wall some way above it). A wardrobe side-on to the wall
// just past the jamb leaves only the window's top bins: where fewer than kRoJambBins are left, the
// face in all of them, in q and the column beyond, where the end column shows the window, is it.
bool roJambAboveShadow(const EdgeProfile& e, const ProfileHeights& z, const Opening& o, size_t end, long q,
                       int step) {
    const long m = q + step;
    if (q < 0 || m < 0 || m >= e.bins) return false;
    int top = -1;
    for (int k = 0; k < z.nz; ++k)
        if (e.frontCount[size_t(q) * size_t(z.nz) + size_t(k)] >= 2) top = k;
    const uint64_t open = top + 2 >= 64 ? 0 : roSpanBits(z, o) & ~((uint64_t(1) << (top + 2)) - 1);
    const int left = roSpanCount(z, o, open);
    const uint64_t jamb = e.faceMask[size_t(q)] & e.faceMask[size_t(m)] & (e.recessMask[end] | ~e.faceMask[end]);
    return left >= 1 && left < kRoJambBins && (jamb & open) == open;
}

}  // namespace

// An opening's jamb stands in the column beside it, set back behind the face over at least
// half of the opening's height; the opening then ends at the jamb's mean place along the edge,
// inside that column, rather than at the column's border. Columns open over most of the
// opening's heights between the run and a jamb within kRoRevealShadow join the opening.
void roJambEnds(const EdgeProfile& e, const std::vector<uint8_t>& used, const ProfileHeights& z, uint32_t frontMin,
                size_t& first, size_t& last, Opening& o) {
    int k0, k1;
    roOpeningBins(z, o, k0, k1);
    auto half = [&](uint64_t mask) {
        int set = 0;
        for (int k = k0; k < k1; ++k) set += int((mask >> k) & 1);
        return 2 * set >= k1 - k0;
    };
    // Where something standing before the wall hid a window's column, the glass seen in it above
    // that is the window going on, not its jamb.
    const int glass = o.kind == kWindow ? roGlassSlab(e, first, last) : -1;
    auto reveal = [&](size_t q) {
        return roReveal(e, q, glass >= 0 && roHidden(e, q, z, o.bottom, o.top, frontMin) ? glass : -1);
    };
    auto jamb = [&](size_t q) {
        const RoReveal r = reveal(q);
        return !used[q] && r.count > 0 && half(r.mask);
    };
    auto scattered = [&](size_t q) { return !used[q] && !half(e.faceMask[q]); };
    auto along = [&](size_t q) {
        return std::clamp(reveal(q).along, double(q) * kProfileColumn, std::min(double(q + 1) * kProfileColumn, e.length));
    };
    const size_t B = used.size(), reach = size_t(std::lround(kRoRevealShadow / kProfileColumn));
    size_t a = first, b = last;
    while (a > 0 && first - a < reach && !jamb(a - 1) && scattered(a - 1)) --a;
    while (b + 1 < B && b - last < reach && !jamb(b + 1) && scattered(b + 1)) ++b;
    if (a > 0 && jamb(a - 1)) first = a;
    if (b + 1 < B && jamb(b + 1)) last = b;
    if (first > 0 && jamb(first - 1))
        o.t0 = along(first - 1);
    else if (first > 0 && !used[first - 1])
        roFaceEdgeBeyond(e, z, frontMin, used, o, first - 1, first, o.t0);
    if (last + 1 < B && jamb(last + 1))
        o.t1 = along(last + 1);
    else if (last + 1 < B && !used[last + 1])
        roFaceEdgeBeyond(e, z, frontMin, used, o, last + 1, last, o.t1);
}

// A column beside a window's run whose face is open over all of the window's heights, with
// nothing standing before it there, is window too: only its wall below the sill, at the edge of
// a furniture's shadow, failed the column's own test. So is one whose glass shows above a shelf
// standing before it with no face there, and a window column with the window's head: the run's
// sill, measured where an open shelf's boards shadow the wall just below it, can lie lower than
// the sill seen beyond the shelf. A jamb at a column's border scatters a point or two over it:
// a column with glass above the shelf and the face in fewer than kRoJambBins bins, the glass clear
// of it in more, is the window's last one where the jamb shows in the column beyond (the face in
// kRoJambBins bins this one lacks). Where a desk's shadow hides the wall below the sill, the
// sill's top shows as the face in the window's bottom bin alone: with glass above, that is no
// jamb. The run grows over such columns.
void roWindowSides(const EdgeProfile& e, const std::vector<RoColumn>& col, const std::vector<uint8_t>& used,
                   const ProfileHeights& z, uint32_t frontMin, const Opening& o, size_t& first, size_t& last) {
    const uint64_t span = roSpanBits(z, o), sill = span & ~(span << 1);
    auto open = [&](size_t q, int step) {
        if (used[q] || col[q].cls == 5) return false;
        if (col[q].cls == 2 && std::fabs(col[q].top - o.top) <= 0.5 * z.hb) return true;
        uint64_t face = roDespeckle(e.faceMask[q], z) & span;
        if (face == sill && roSpanCount(z, o, e.recessMask[q] & ~face) >= kRoJambBins) face = 0;
        if (!roStandsBefore(e, q, z, o.bottom, o.top, frontMin)) return face == 0;
        const int faceBins = roSpanCount(z, o, face);
        if (faceBins == 0) return (e.recessMask[q] & span) != 0;
        const long m = long(q) + step;
        return faceBins < kRoJambBins && roSpanCount(z, o, e.recessMask[q] & ~face) > faceBins && m >= 0 &&
               m < e.bins && roSpanCount(z, o, e.faceMask[size_t(m)] & ~e.faceMask[q]) >= kRoJambBins;
    };
    // Hidden, with neither the face nor glass seen at the window's heights: a line of points can
    // miss the thin glass above a shelf in a column. The walk goes over such columns to one within
    // kRoJambReach that goes on with the window.
    auto blank = [&](long q) {
        return q >= 0 && q < e.bins && !used[size_t(q)] && col[size_t(q)].cls != 5 &&
               ((roDespeckle(e.faceMask[size_t(q)], z) | e.recessMask[size_t(q)]) & span) == 0 &&
               roStandsBefore(e, size_t(q), z, o.bottom, o.top, frontMin);
    };
    auto walk = [&](size_t& end, int step) {
        for (;;) {
            long q = long(end) + step;
            while (blank(q) && std::labs(q - long(end)) <= kRoJambReach) q += step;
            if (q < 0 || q >= e.bins || std::labs(q - long(end)) > kRoJambReach || !open(size_t(q), step))
                return;
            end = size_t(q);
        }
    };
    walk(first, -1);
    walk(last, +1);
}

// Whether the door from first to last is bounded on both sides by what its points show: a wall or
// jamb beside it, an opening found before or the edge's end, not a column that something standing
// before the wall hid. A door running on into such a shadow may go on behind it; the room's
// scanner did not see it whole, and a scan that does would move its end.
bool roEndsSeen(const EdgeProfile& e, const std::vector<uint8_t>& used, const ProfileHeights& z, uint32_t frontMin,
                const Opening& o, size_t first, size_t last) {
    return !(first > 0 && roEndHidden(e, used, z, frontMin, o, first - 1, first)) &&
           !(last + 1 < used.size() && roEndHidden(e, used, z, frontMin, o, last + 1, last));
}

// Whether a window's end at column end (the run goes on outward by step) is bounded by what its
// points show, and where. A column beside it showing the wall's face or glass, or one nothing hid,
// bounds it. Where that column shows neither and something standing before the wall hid it, the
// end moves out over up to kRoJambReach such columns and over the glass seen past them to the
// jamb: the first column showing the wall's face there. A window whose end runs on into a shadow
// with no jamb seen was not seen whole: a scan that sees it whole would move that end, so it is
// left out.
bool roWindowEndSeen(const EdgeProfile& e, const std::vector<uint8_t>& used, const ProfileHeights& z,
                     uint32_t frontMin, const Opening& o, size_t& end, int step) {
    const long B = long(used.size());
    const long next = long(end) + step;
    if (next < 0 || next >= B || used[size_t(next)]) return true;
    auto face = [&](size_t c) { return roSpanCount(z, o, e.faceMask[c] & ~e.faceMask[end]); };
    auto pane = [&](size_t c) { return roSpanCount(z, o, e.recessMask[c]); };
    const size_t n = size_t(next);
    if (roSpanCount(z, o, (e.faceMask[n] | e.recessMask[n]) & ~e.faceMask[end]) >= kRoJambBins ||
        !roHidden(e, n, z, o.bottom, o.top, frontMin) || roJambAboveShadow(e, z, o, end, next, step))
        return true;
    long glass = long(end);  // the last column showing the window
    for (long q = next; q >= 0 && q < B && !used[size_t(q)] && std::labs(q - glass) <= kRoJambReach; q += step) {
        if (face(size_t(q)) >= kRoJambBins || (q != next && roJambAboveShadow(e, z, o, end, q, step))) {
            end = size_t(q - step);
            return true;
        }
        // Glass seen thinly above what hides the column is the window going on where no face shows.
        if (pane(size_t(q)) >= kRoJambBins || (pane(size_t(q)) > 0 && roSpanCount(z, o, e.faceMask[size_t(q)]) == 0))
            glass = q;
    }
    return false;
}

}  // namespace tolm::roomplan
