// What the door and window search (room_openings.cpp) and the placing of an opening's ends at
// its jambs (room_opening_ends.cpp) share: a profile column's class and the readings of the
// columns beside an opening.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/roomplan/room_openings.h"

namespace tolm::roomplan {

// A profile column's class (0 wall, 1 door gap, 2 window gap, 3 door gap open to the ceiling,
// 4 closed door, 5 empty) and the gap's bottom and top.
struct RoColumn {
    uint8_t cls = 0;
    float bottom = 0, top = 0;
};

// A jamb shows as the wall's face or reveal beside the opening in this many height bins where
// the opening's end column is open: above a shelf that hides both below, the glass ends where
// the wall begins.
constexpr int kRoJambBins = 2;

uint64_t roDespeckle(uint64_t mask, const ProfileHeights& z);
double roMedian(std::vector<double>& v, double fallback);
bool roStandsBefore(const EdgeProfile& e, size_t c, const ProfileHeights& z, double bottom, double top,
                    uint32_t frontMin, bool closeOnly = false);
bool roHidden(const EdgeProfile& e, size_t c, const ProfileHeights& z, double bottom, double top,
              uint32_t frontMin, bool closeOnly = false);
bool roDoorHidden(const EdgeProfile& e, size_t c, const ProfileHeights& z, double top, uint32_t frontMin);
void roOpeningBins(const ProfileHeights& z, const Opening& o, int& k0, int& k1);
uint64_t roSpanBits(const ProfileHeights& z, const Opening& o);
int roSpanCount(const ProfileHeights& z, const Opening& o, uint64_t mask);

// The ends (room_opening_ends.cpp).
bool roFaceEdge(const EdgeProfile& e, const ProfileHeights& z, const Opening& o, size_t q, size_t end, double& t);
void roJambEnds(const EdgeProfile& e, const std::vector<uint8_t>& used, const ProfileHeights& z, uint32_t frontMin,
                size_t& first, size_t& last, Opening& o);
void roWindowSides(const EdgeProfile& e, const std::vector<RoColumn>& col, const std::vector<uint8_t>& used,
                   const ProfileHeights& z, uint32_t frontMin, const Opening& o, size_t& first, size_t& last);
bool roEndsSeen(const EdgeProfile& e, const std::vector<uint8_t>& used, const ProfileHeights& z, uint32_t frontMin,
                const Opening& o, size_t first, size_t last);
bool roWindowEndSeen(const EdgeProfile& e, const std::vector<uint8_t>& used, const ProfileHeights& z,
                     uint32_t frontMin, const Opening& o, size_t& end, int step);

}  // namespace tolm::roomplan
