// The small input state a 3D view keeps between frames: the click bookkeeping through which a
// tool that took a click makes the tools after it stand back, and the snap kinds with their
// suspension and the flash of a switched chip.
#pragma once

#include <string>

#include "drawing/snap_kinds.h"
#include "render/view_settings.h"
#include "render/view_toolbar.h"

namespace tolm {

struct ViewClickState {
    bool clickHeld = false;        // a tool took the left press and the button is still down
    int consumedClickFrame = -1;   // GUI frame count of the last frame a tool took a click
    bool rightClickUsed = false;   // a tool used this right click: no context menu on release
    bool doubleClickUsed = false;  // a tool used this double click: no orbit re-centre
};

// A tool takes the left click of this frame; hold keeps it taken until the button is released.
void consumeClick(ViewClickState& s, int frame, bool hold);
bool clickConsumed(const ViewClickState& s, int frame);
// At the start of a window's tool input: a held click ends on its release, and that frame
// counts as consumed too.
void clickReleaseStep(ViewClickState& s, int frame, bool leftReleased);
// Once a frame: the double-click flag ends in the first frame without a double click.
void doubleClickStep(ViewClickState& s, bool doubleClicked);

// The snap kinds' enable flags are view settings; this is the state around them.
struct ViewSnapState {
    bool suspended = false;
    bool saved[kSnapKindCount] = {};
    SnapFlash flash;
};

// The view's enable flag of each snap kind, in table order.
struct SnapFlags {
    bool* flag[kSnapKindCount];
    bool on(int kind) const { return *flag[kind]; }
};
SnapFlags snapFlagsOf(ViewSettings& settings);
void snapEnabled(const ViewSettings& settings, bool out[kSnapKindCount]);

// Records the kind, its chip row among the enabled kinds and the time, for the chip's flash.
void flashSnapChip(ViewSnapState& s, const SnapFlags& f, int kind, double now);
// A click on a kind's chip turns it off and ends a suspension; returns the status text.
std::string snapChipClicked(ViewSnapState& s, const SnapFlags& f, int kind, double now);
// A snap key (F1..F9) switches its kind and ends a suspension; returns the status text.
std::string snapKeyPressed(ViewSnapState& s, const SnapFlags& f, int kind, double now);
// F10: all snaps off (the flags kept), or back as they were; returns the status text.
std::string snapSuspendPressed(ViewSnapState& s, const SnapFlags& f);

}  // namespace tolm
