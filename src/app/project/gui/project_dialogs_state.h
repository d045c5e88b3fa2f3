// What the App keeps of the project's per-cloud dialogs and the DXF import: "Unload cloud?" and
// the one-cloud "Global shift" dialog (each holds its cloud by id), and a drawing read for
// import until the user appends it, replaces the drawing with it or cancels. GUI thread only.
#pragma once

#include <string>
#include <vector>

#include "drawing/drawing_types.h"
#include "project/cloud_dialogs.h"

namespace tolm {

struct ProjectDialogsState {
    CloudDialogs cloudDialogs;
    std::vector<LineSeg> pendingDxfLines;
    std::string pendingDxfPath;
    bool pendingDxfPlacementOn = false;
    std::string pendingDxfLeftOut;  // what the reader left out, for the import's message
};

}  // namespace tolm
