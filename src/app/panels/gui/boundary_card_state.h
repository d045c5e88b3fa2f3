// The Boundary card of the Point cloud edit panel: its sample length and offset and the last
// trace's outcome. The App owns one.
#pragma once

#include <string>

namespace tolm {

struct BoundaryCardState {
    float sampleLength = 1.0f;
    float offset = 0.0f;
    std::string message;
};

}  // namespace tolm
