// What the App keeps of the live CAD link: the link itself (its worker talks to the CAD
// program), the automatic sync's timing and what it pushed last, and the DXF export's and the
// sync's settings the Guides and dimensions panel edits. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "exchange/live_cad_link.h"

namespace tolm {

struct LiveCadState {
    std::unique_ptr<LiveCadLink> liveCad = std::make_unique<LiveCadLink>();
    LiveAutoSync liveSync;
    bool cadIncludeDimensions = true;
    float cadTextHeight = 0.5f;
    bool cadAutoSync = false;
    uint64_t cadPushedSignature = ~0ull;
    uint64_t cadPendingSignature = ~0ull;
};

}  // namespace tolm
