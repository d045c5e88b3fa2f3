// What the App keeps of the saved planes' requests the panels and the VR thread raise as
// counters: the count each was last served at. GUI thread only.
#pragma once

#include "shell/vr_shared.h"

namespace tolm {

struct PlaneRequestsState {
    RequestWatch activatePlaneWatch, deletePlaneWatch;
};

}  // namespace tolm
