/*
 * Click claims and snap switching are kept in small structs the caller owns. A taken click is
 * stored as a frame number, so it lapses when the frame count moves on, and clickReleaseStep
 * stamps the release frame of a held click as well. The snap functions write through SnapFlags
 * into the ViewSettings it was made from, which must outlive it.
 */
#include "render/view_input_state.h"

namespace tolm {

void consumeClick(ViewClickState& s, int frame, bool hold) {
    s.consumedClickFrame = frame;
    // Not cleared here, so a second call without hold keeps an earlier hold.
    if (hold) s.clickHeld = true;
}

bool clickConsumed(const ViewClickState& s, int frame) {
    return s.consumedClickFrame == frame;
}

void clickReleaseStep(ViewClickState& s, int frame, bool leftReleased) {
    if (s.clickHeld && leftReleased) {
        s.clickHeld = false;
        s.consumedClickFrame = frame;
    }
}

void doubleClickStep(ViewClickState& s, bool doubleClicked) {
    if (!doubleClicked) s.doubleClickUsed = false;
}

SnapFlags snapFlagsOf(ViewSettings& v) {
    return SnapFlags{{&v.snapEnds, &v.snapMid, &v.snapIntersections, &v.snapGuides, &v.snapOnLine,
                      &v.snapPlane, &v.snapCloud, &v.snapSurfacePoints, &v.snapGrid}};
}

void snapEnabled(const ViewSettings& v, bool out[kSnapKindCount]) {
    // The cast is for reading only, and shares the one kind order of snapFlagsOf.
    SnapFlags f = snapFlagsOf(const_cast<ViewSettings&>(v));
    for (int k = 0; k < kSnapKindCount; ++k) out[k] = f.on(k);
}

void flashSnapChip(ViewSnapState& s, const SnapFlags& f, int kind, double now) {
    bool enabled[kSnapKindCount];
    for (int k = 0; k < kSnapKindCount; ++k) enabled[k] = f.on(k);
    s.flash.kind = kind;
    s.flash.row = snapChipRow(enabled, kind);
    s.flash.time = now;
}

std::string snapChipClicked(ViewSnapState& s, const SnapFlags& f, int kind, double now) {
    if (kind < 0 || kind >= kSnapKindCount) return {};
    *f.flag[kind] = false;
    // The saved flags are not written back: after F10 and then this click, the other kinds stay
    // off.
    s.suspended = false;
    flashSnapChip(s, f, kind, now);
    return snapChipOffStatus(kind);
}

std::string snapKeyPressed(ViewSnapState& s, const SnapFlags& f, int kind, double now) {
    if (kind < 0 || kind >= kSnapKindCount) return {};
    *f.flag[kind] = !*f.flag[kind];
    s.suspended = false;
    flashSnapChip(s, f, kind, now);
    return snapKeyStatus(kind, f.on(kind));
}

std::string snapSuspendPressed(ViewSnapState& s, const SnapFlags& f) {
    if (!s.suspended) {
        for (int k = 0; k < kSnapKindCount; ++k) {
            s.saved[k] = f.on(k);
            *f.flag[k] = false;
        }
        s.suspended = true;
        return "All snaps suspended (F10 restores them)";
    }
    for (int k = 0; k < kSnapKindCount; ++k) *f.flag[k] = s.saved[k];
    s.suspended = false;
    return "Snaps restored (F10)";
}

}  // namespace tolm
