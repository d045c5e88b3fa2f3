// The "View VR" panel and the session's start and stop, on the App's shared services (the panel
// keeps no state of its own: its values are the shared settings' copies).
#pragma once

#include "shell/gui/app_services.h"

namespace tolm {

// open: the panel's flag in the panel flags.
void drawViewVr(AppServices& sv, bool& open);
void startVrSession(AppServices& sv, bool virtualHeadset);
// The menu's Start VR: a session on a headset, or the status line's word that a cloud must be
// open first.
void startVrChecked(AppServices& sv);
void stopVrSession(AppServices& sv);

}  // namespace tolm
