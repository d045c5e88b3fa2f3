// The wall profile along one outline edge that the door and window search reads: for every
// 2.5 cm column, the occupied heights in the wall plane and what lies before and behind it.
#pragma once

#include <cstdint>
#include <vector>

namespace tolm::roomplan {

struct EdgeProfile {
    double px = 0, py = 0;
    double dx = 1, dy = 0;
    double nx = 0, ny = 1;  // into the room
    double length = 0;
    int bins = 1;
    std::vector<uint64_t> heightMask;
    std::vector<float> offsetSum, lowOffsetSum;
    std::vector<uint16_t> midCount, lowCount, frontCount, beyondCount, highCount;
};

}  // namespace tolm::roomplan
