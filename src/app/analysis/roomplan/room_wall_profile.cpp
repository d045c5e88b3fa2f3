// The wall profile along every outline edge, the third pass over the points: each point near an
// edge goes into its 2.5 cm column by height and offset (the wall plane in 1 cm slabs, what
// stands before the wall and its shadow from the origin, what lies beyond and the beams to it),
// and the wall's face is settled where its points lie. The door and window search reads it.
#include <algorithm>
#include <cmath>

#include "analysis/roomplan/room_openings.h"
#include "analysis/roomplan/room_stages.h"

namespace tolm::roomplan {

namespace {

// Points further into the room than this off the wall's face are not the wall: furniture
// stands a few centimetres off it, and its back or sides there would pass for a jamb.
constexpr double kRoFaceFront = 0.035;
// How far out what stands in front of the wall is looked for: near the wall at any height, and
// up to kRoFarFront when it rises to kRoTallFront (a wardrobe side-on to the wall, 1.2 m deep,
// shadows the wall up to door height from the room's middle; a table that far out does not).
constexpr double kRoNearFront = 1.0, kRoFarFront = 2.0, kRoTallFront = 1.5;
// What stands this close before the wall is counted apart too: something low blocks a doorway
// only standing close before it (a sofa against the door), not a crate a metre out in the room.
constexpr double kRoDoorNear = 0.5;
// Points further into the room than this off the face settled are not the wall's face either: a
// line fitted to all of a job's scans may sit in front of the face, and a shelf's back 5 cm off
// the wall, seen from outside through the window behind it, would pass for the face there.
constexpr double kRoFaceNear = 0.025;
// The face's points this far behind it or more are not the plain wall's (its points scatter a
// centimetre about it): beside an opening they are the front edge of the jamb's side.
constexpr double kRoEdgeBehind = 0.015;
// The wall plane's points are kept in slabs of this thickness by their offset, so that the
// wall's face can be taken where its points lie: a line fitted to all of a job's scans may sit a
// few centimetres off the face, and then the whole wall would pass for set back (a closed door)
// or its face for sparse (windows). The face moves at most kRoFaceShift off the line.
constexpr double kRoSlab = 0.01, kRoFaceShift = 0.05;

void roBump(uint16_t& c) {
    if (c < 65535) ++c;
}

EdgeProfile roEdge(const Stages& s, const ProfileHeights& z, double vx, double vy, double wx, double wy) {
    EdgeProfile e;
    const double band = s.p.openingBand;
    e.px = vx;
    e.py = vy;
    e.length = std::hypot(wx - vx, wy - vy);
    if (e.length > 0) {
        e.dx = (wx - vx) / e.length;
        e.dy = (wy - vy) / e.length;
    }
    e.nx = -e.dy;
    e.ny = e.dx;
    const double mx = 0.5 * (vx + wx), my = 0.5 * (vy + wy);
    int along = 0, against = 0;
    for (int k = 1; k <= 8; ++k) {
        int i, j;
        if (s.g.cellIn(mx + k * 0.06 * e.nx, my + k * 0.06 * e.ny, i, j) && s.room[s.g.index(i, j)]) ++along;
        if (s.g.cellIn(mx - k * 0.06 * e.nx, my - k * 0.06 * e.ny, i, j) && s.room[s.g.index(i, j)]) ++against;
    }
    if (against > along) {
        e.nx = -e.nx;
        e.ny = -e.ny;
    }
    e.bins = std::max(1, static_cast<int>(std::ceil(e.length / kProfileColumn)));
    const size_t b = size_t(e.bins);
    e.heightMask.assign(b, 0);
    e.faceMask.assign(b, 0);
    e.recessMask.assign(b, 0);
    e.slabs = std::max(1, static_cast<int>(std::ceil((band + kRoFaceFront) / kRoSlab)));
    e.slabMask.assign(b * size_t(e.slabs), 0);
    e.slabAlong.assign(b * size_t(e.slabs), 0.0);
    e.slabCount.assign(b * size_t(e.slabs), 0);
    e.lowSlab.assign(size_t(e.slabs), 0);
    e.slabLo.assign(b * size_t(e.slabs) * size_t(z.nz), uint8_t(kFacePlaces + 1));
    e.slabHi.assign(b * size_t(e.slabs) * size_t(z.nz), 0);
    e.faceLo.assign(b * size_t(z.nz), uint8_t(kFacePlaces + 1));
    e.faceHi.assign(b * size_t(z.nz), 0);
    e.edgeLo.assign(b * size_t(z.nz), uint8_t(kFacePlaces + 1));
    e.edgeHi.assign(b * size_t(z.nz), 0);
    e.offsetSum.assign(b, 0.0f);
    e.midCount.assign(b, 0);
    e.lowOffsetSum.assign(b, 0.0f);
    e.lowCount.assign(b, 0);
    e.beyondCount.assign(b, 0);
    e.throughCount.assign(b, 0);
    e.highCount.assign(b, 0);
    e.frontCount.assign(b * size_t(z.nz), 0);
    e.nearCount.assign(b * size_t(z.nz), 0);
    e.originT = -vx * e.dx - vy * e.dy;
    e.originO = -vx * e.nx - vy * e.ny;
    return e;
}

// A point in front of column c of the edge: counted there and, seen from the origin, in the
// column its shadow falls on (an oblique view throws a wardrobe's shadow past its sides). One
// further out than kRoNearFront counts in its shadow only: from the room's middle the wall
// straight behind it is seen past it (a door beside a wardrobe standing side-on to the next
// wall); what it hides is its shadow.
void roFront(EdgeProfile& e, const ProfileHeights& z, size_t c, double t, double o, double h) {
    const size_t bin = size_t(profileBin(z, h));
    const bool close = o <= kRoDoorNear;
    if (o <= kRoNearFront) roBump(e.frontCount[c * size_t(z.nz) + bin]);
    if (close) roBump(e.nearCount[c * size_t(z.nz) + bin]);
    if (e.originO < o + 0.05) return;
    const double ts = e.originT + (t - e.originT) * e.originO / (e.originO - o);
    if (!(ts >= 0 && ts < e.length)) return;
    const size_t cs = size_t(std::min(static_cast<int>(ts / kProfileColumn), e.bins - 1));
    if (cs != c || o > kRoNearFront) roBump(e.frontCount[cs * size_t(z.nz) + bin]);
    if (cs != c && close) roBump(e.nearCount[cs * size_t(z.nz) + bin]);
}

// A point of the wall plane in slab k (column * slabs + slab) and height bin hk, at u along
// its column: the least and greatest place there.
void roPlace(EdgeProfile& e, const ProfileHeights& z, size_t k, int hk, double u) {
    const auto at = uint8_t(std::clamp(static_cast<int>(std::lround(u / kProfileColumn * kFacePlaces)), 0, kFacePlaces));
    const size_t i = k * size_t(z.nz) + size_t(hk);
    e.slabLo[i] = std::min(e.slabLo[i], at);
    e.slabHi[i] = std::max(e.slabHi[i], at);
}

// A point beyond the wall: seen from the origin, the beam that reached it crossed the wall's
// line in the column it is counted in.
void roThrough(EdgeProfile& e, double t, double o) {
    if (e.originO <= 0) return;
    const double ts = e.originT + (t - e.originT) * e.originO / (e.originO - o);
    if (!(ts >= 0 && ts < e.length)) return;
    roBump(e.throughCount[size_t(std::min(static_cast<int>(ts / kProfileColumn), e.bins - 1))]);
}

// The third pass: every point into the columns of the edges it lies near.
void roProfile(const Stages& s, const ProfileHeights& z, std::vector<EdgeProfile>& edges) {
    const Params& P = s.p;
    const double band = P.openingBand;
    s.source([&](float fx, float fy, float fz, int) {
        if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(fz)) return;
        const double x = fx, y = fy;
        if (fz < z.fh - 0.25 || fz > z.ch + 0.1) return;
        const double h = fz - z.fh;
        for (EdgeProfile& e : edges) {
            const double t = (x - e.px) * e.dx + (y - e.py) * e.dy;
            if (t < -0.05 || t > e.length + 0.05) continue;
            const double o = (x - e.px) * e.nx + (y - e.py) * e.ny;
            if (o > kRoFarFront || o < -2.0) continue;
            const size_t c = size_t(std::clamp(static_cast<int>(t / kProfileColumn), 0, e.bins - 1));
            if (o >= -band && o <= kRoFaceFront) {
                if (h >= 0 && h < z.H) {
                    const int hk = profileBin(z, h);
                    const uint64_t bit = uint64_t(1) << hk;
                    e.heightMask[c] |= bit;
                    const int sl = std::clamp(static_cast<int>((o + band) / kRoSlab), 0, e.slabs - 1);
                    const size_t k = c * size_t(e.slabs) + size_t(sl);
                    e.slabMask[k] |= bit;
                    roPlace(e, z, k, hk, t - double(c) * kProfileColumn);
                    if (e.slabCount[k] < 65535) {
                        e.slabAlong[k] += t;
                        ++e.slabCount[k];
                    }
                    if (h >= P.bandBottom && h < P.sillMin) ++e.lowSlab[size_t(sl)];
                }
                if (h > 0.3 && h < 1.8) {
                    e.offsetSum[c] += float(o);
                    roBump(e.midCount[c]);
                }
                if (h > 0.3 && h < P.sillMin) {
                    e.lowOffsetSum[c] += float(o);
                    roBump(e.lowCount[c]);
                }
                if (h > 2.0 && h < z.H - 0.1) roBump(e.highCount[c]);
            } else if (o > kRoFaceFront) {
                if (h > 0.2 && h < z.H - 0.3 && (o <= kRoNearFront || h >= kRoTallFront)) roFront(e, z, c, t, o, h);
            } else if (o < -0.3) {
                if (std::fabs(h) < 0.2) roBump(e.beyondCount[c]);
                roThrough(e, t, o);
            }
        }
    });
}

// The places of slab k's points (column c) into lo and hi, height by height.
void roFoldPlaces(const EdgeProfile& e, const ProfileHeights& z, size_t c, size_t k, std::vector<uint8_t>& lo,
                  std::vector<uint8_t>& hi) {
    const size_t nz = size_t(z.nz);
    for (size_t hk = 0; hk < nz; ++hk) {
        const size_t i = c * nz + hk;
        lo[i] = std::min(lo[i], e.slabLo[k * nz + hk]);
        hi[i] = std::max(hi[i], e.slabHi[k * nz + hk]);
    }
}

// The wall's face: the slab that holds most of the points low on the wall, below any window's
// sill (glass in its reveal never outnumbers them there). Points more than recessMin behind the
// face are set back from it: a door leaf in its recess, a window's glass in its reveal, a jamb.
void roSettleFace(EdgeProfile& e, const ProfileHeights& z, const Params& P) {
    const double band = P.openingBand;
    const size_t S = size_t(e.slabs);
    size_t best = 0;
    for (size_t sl = 1; sl < S; ++sl)
        if (e.lowSlab[sl] > e.lowSlab[best]) best = sl;
    e.face = e.lowSlab[best] > 0
                 ? std::clamp(-band + (double(best) + 0.5) * kRoSlab, -kRoFaceShift, kRoFaceShift)
                 : 0.0;
    for (size_t c = 0; c < size_t(e.bins); ++c)
        for (size_t sl = 0; sl < S; ++sl) {
            const size_t k = c * S + sl;
            const double off = -band + (double(sl) + 0.5) * kRoSlab;
            if (off > e.face + kRoFaceNear) continue;
            if (off >= e.face - P.recessMin) {
                e.faceMask[c] |= e.slabMask[k];
                if (e.slabCount[k] == 0) continue;
                roFoldPlaces(e, z, c, k, e.faceLo, e.faceHi);
                if (off <= e.face - kRoEdgeBehind) roFoldPlaces(e, z, c, k, e.edgeLo, e.edgeHi);
            } else {
                e.recessMask[c] |= e.slabMask[k];
                e.setBack = std::max(e.setBack, int(sl) + 1);
            }
        }
    std::vector<uint8_t>().swap(e.slabLo);
    std::vector<uint8_t>().swap(e.slabHi);
}

}  // namespace

ProfileHeights profileHeights(const Result& r, const Params& P) {
    ProfileHeights z;
    z.fh = r.floorHeight;
    z.ch = r.ceilingHeight;
    z.H = z.ch - z.fh;
    z.nz = std::clamp(static_cast<int>(std::ceil(z.H / 0.05)), 1, 64);
    z.hb = z.H / z.nz;
    z.lo = std::min(static_cast<int>(P.bandBottom / z.hb), z.nz - 1);
    z.top = std::max(z.lo + 1, static_cast<int>((z.H - 0.12) / z.hb));
    return z;
}

int profileBin(const ProfileHeights& z, double h) { return std::min(static_cast<int>(h / z.hb), z.nz - 1); }

std::vector<EdgeProfile> profileEdges(const Stages& s, const ProfileHeights& z) {
    const size_t E = s.vx.size();
    std::vector<EdgeProfile> edges;
    for (size_t k = 0; k < E; ++k)
        edges.push_back(roEdge(s, z, s.vx[k], s.vy[k], s.vx[(k + 1) % E], s.vy[(k + 1) % E]));
    roProfile(s, z, edges);
    for (EdgeProfile& e : edges) roSettleFace(e, z, s.p);
    return edges;
}

}  // namespace tolm::roomplan
