// The wall profile along one outline edge that the door and window search reads: for every
// 2.5 cm column, the occupied heights in the wall plane and on the wall's face, and what lies
// before and behind it.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/roomplan/room_plan.h"

namespace tolm::roomplan {

struct Stages;

// The width of the profiles' columns along the edge.
constexpr double kProfileColumn = 0.025;
// The places along a column that the profile tells apart (0.1 mm each).
constexpr int kFacePlaces = 250;

// The height bins of the profiles: nz bins of hb from the floor, lo the lowest looked at,
// top the first above the highest.
struct ProfileHeights {
    double fh = 0, ch = 0, H = 0, hb = 0;
    int nz = 1, lo = 0, top = 1;
};

ProfileHeights profileHeights(const Result& r, const Params& P);
int profileBin(const ProfileHeights& z, double h);

struct EdgeProfile {
    double px = 0, py = 0;
    double dx = 1, dy = 0;
    double nx = 0, ny = 1;  // into the room
    double length = 0;
    int bins = 1;
    // Height bits of the points in the wall plane, and of those of them that are not set back
    // behind the wall's face (glass in a window's reveal is set back).
    std::vector<uint64_t> heightMask, faceMask;
    // The wall plane's points by offset slab (column * slabs + slab): height bits, count and sum
    // of places along the edge; the points low on the wall per slab; the face's offset from them.
    int slabs = 1;
    std::vector<uint64_t> slabMask;
    std::vector<double> slabAlong;
    std::vector<uint16_t> slabCount;
    std::vector<uint32_t> lowSlab;
    // Where the wall plane's points lie in their column, by slab and height bin ((column * slabs +
    // slab) * heightBins + bin): their least and greatest place, in kFacePlaces of a column (the
    // least kFacePlaces + 1 where there is none). Folded into faceLo and faceHi once the face is
    // settled, and then let go.
    std::vector<uint8_t> slabLo, slabHi;
    double face = 0;
    // The same of the points on the wall's face, by column and height bin: beside an opening whose
    // jamb's side is not seen (it faces away from the scanner), the face's edge is where it ends.
    std::vector<uint8_t> faceLo, faceHi;
    // The same of the face's points 1.5 cm or more behind it: the front edge of a jamb's side seen
    // at a grazing angle, where the jamb is.
    std::vector<uint8_t> edgeLo, edgeHi;
    // The points of the wall plane set back behind the face: their height bits; they lie in the
    // slabs below setBack.
    std::vector<uint64_t> recessMask;
    int setBack = 0;
    std::vector<float> offsetSum, lowOffsetSum;
    std::vector<uint16_t> midCount, lowCount, beyondCount, highCount;
    // The plan's origin in the edge's frame: the room's scanner stands about there.
    double originT = 0, originO = 0;
    // Points in front of the wall, per column and height bin (column * heightBins + bin), both
    // in the column they stand before and in the one where they cast their shadow from the
    // origin.
    std::vector<uint16_t> frontCount;
    // The same of the points standing close before the wall only (what blocks a doorway).
    std::vector<uint16_t> nearCount;
    // Points beyond the wall, in the column where the beam from the origin to them crossed the
    // wall's line: with the room's own scan, proof that its scanner saw through that column.
    std::vector<uint16_t> throughCount;
    bool throughShows = false;  // the counts above are the room's scanner's alone
};

// The profile of every outline edge (vertex k to k + 1), from a pass over the points.
std::vector<EdgeProfile> profileEdges(const Stages& s, const ProfileHeights& z);

}  // namespace tolm::roomplan
