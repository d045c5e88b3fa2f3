// The "VR mirror" panel, drawn on its own state with the App's shared services.
#pragma once

#include "panels/gui/vr_mirror_state.h"
#include "shell/gui/app_services.h"

namespace tolm {

// open: the panel's flag in the panel flags.
void drawVrMirror(VrMirrorState& m, AppServices& sv, bool& open);
// The picture uploaded when the VR thread published a new one.
void updateMirrorTexture(MirrorTexture& mirrorTexture, AppServices& sv);
// The controls that stand in for a headset and two controllers in a virtual session.
void drawVirtualDrive(AppServices& sv);

}  // namespace tolm
