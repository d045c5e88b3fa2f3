// The numbered button commands of the VR session, the wrist chips and HUD radial items that
// share them, and the snap toggle. Each command shows its label as the toast.
#include <algorithm>
#include <mutex>

#include "vr/input/xr_logic_state.h"

namespace tolm {

// The index is the command number, and runCommand accepts 0 to 20, so a new command needs an entry
// here as well as a wider range check there. Entry 9 has a label but no case, so that command
// shows its toast and does nothing else.
const char* const kVrCommandLabels[21] = {
    "None",        "Place point",  "Undo",          "Clear",           "Toggle menu",
    "Cycle tool",  "Cycle color",  "Reset view",    "Cycle snap",      "(unused)",
    "Toggle Cont. Drawing", "Cancel drawing", "Redo", "Toggle ortho",  "Toggle work plane",
    "Select line", "Close polygon", "Cycle layer",  "Select connected", "Clear selection",
    "Recenter",
};
// The index is the value of shared.drawTool. Other code tests these numbers directly (8 for Move,
// 6 and 7 for the open-ended tools), so the order must not change.
const char* const kVrToolNames[9] = {"Line", "Rectangle", "Circle 3pt", "Circle c+r", "Arc",
                                      "Dimension", "Polyline", "Spline", "Move"};
// Packed as 0xRRGGBB: the first entry, 0xFFEA00, is 255, 234, 0, the yellow that xrdLayerStyle
// uses when there is no layer. Command 6 wraps at 7, the length of this table.
const uint32_t kVrPalette[7] = {0xFFEA00u, 0x4285F4u, 0x34A853u, 0xEA4335u, 0xFF6D00u, 0xA142F4u, 0xFFFFFFu};

// The shared count mirrors the size of the list, so both are reset together.
void XrSessionLogic::clearLineSelection(VrShared& shared) {
    lineSelection.clear();
    shared.selectedLineCount.exchange(0);
}

// Switching off remembers the mask and switching on restores it: 5 goes to 0 and then back to 5.
// With nothing remembered, mask 1 is used, so the toggle cannot get stuck at off.
void XrSessionLogic::toggleSnap(VrShared& shared) {
    const int32_t mask = shared.snapMode.load();
    if (mask != 0) {
        lastSnapMask = mask;
        shared.snapMode.exchange(0);
    } else {
        shared.snapMode.exchange(lastSnapMask != 0 ? lastSnapMask : 1);
    }
}

void XrSessionLogic::runChip(VrShared& shared, int chip) {
    switch (chip) {
        case 0: toggleSnap(shared); break;
        case 1: clearLineSelection(shared); break;
        case 2:
            continuousDrawing = !continuousDrawing;
            chainStarted = false;
            break;
        case 3: shared.orthoMode.exchange((shared.orthoMode.load() + 1) % 3); break;
        case 4: shared.planToggleRequests.fetch_add(1); break;
        case 5:
            // While points are pending, undo takes back the latest one and leaves the drawing
            // alone. The undo history is used only once no points are left.
            if (!placedPoints.empty())
                placedPoints.pop_back();
            else
                undo(shared);
            // The selection holds indices into the line list. Undo can change that list, after
            // which an old index could name a different line.
            clearLineSelection(shared);
            break;
        case 6:
            redo(shared);
            clearLineSelection(shared);
            break;
        default: break;
    }
}

void XrSessionLogic::runHudItem(VrShared& shared, int item) {
    switch (item) {
        case 0: clearLineSelection(shared); break;
        case 1:
            continuousDrawing = !continuousDrawing;
            chainStarted = false;
            break;
        // Items 2 and 3 each switch their own mode on or off and replace the other: with mode 2
        // active, item 2 gives 1, and pressing it again gives 0.
        case 2: shared.orthoMode.exchange(shared.orthoMode.load() == 1 ? 0 : 1); break;
        case 3: shared.orthoMode.exchange(shared.orthoMode.load() == 2 ? 0 : 2); break;
        case 4: runChip(shared, 4); break;
        case 5: runChip(shared, 5); break;
        case 6: runChip(shared, 6); break;
        default: break;
    }
}

// Command 0 is silent and does nothing. A number outside 0 to 20 shows "None" and returns before
// the switch. The label toast is requested first, so a case with a more specific message, such as
// command 10, sends it afterwards.
void XrSessionLogic::runCommand(VrShared& shared, int command, int hand) {
    const bool known = command >= 0 && command <= 20;
    if (command != 0) showToast(known ? kVrCommandLabels[command] : "None", 1.5);
    if (!known) return;
    switch (command) {
        case 1:
            // One button serves several targets, tried in order: an armed three-point pick,
            // closing a hovered guide, a hovered chip, then the Move tool or plain placing. Guide
            // and chip react to the right hand only. Moving the last two up would drop points into
            // the drawing while the user aims at a panel.
            if (threePointArmed && hand >= 0 && hand <= 1 && poseValid[hand]) {
                threePointPick(shared, hand);
            } else if (hand == 1 && guideShown && guideHovered) {
                guideShown = false;
                showToast("Guide closed", 1.0);
                hapticPulse(1, 0.4f, 0.03f);
            } else if (hand == 1 && hoveredChip >= 0 && !menuOpen) {
                runChip(shared, hoveredChip);
                hapticPulse(1, 0.4f, 0.03f);
            } else if (shared.drawTool.load() == 8) {
                placeMovePoint(shared, hand);
            } else {
                placePoint(shared, hand);
            }
            break;
        case 2:
            if (!placedPoints.empty())
                placedPoints.pop_back();
            else
                undo(shared);
            break;
        case 3: {
            XrUndoStep step;
            step.kind = 1;
            {
                // One hold: the step's copies match the list exactly as it was cleared.
                std::lock_guard<RankedMutex> g(shared.lines.mutex);
                step.linesBefore = std::move(shared.lines.items);
                // A moved-from vector is valid but its content is unspecified, so clear() is what
                // guarantees an empty list.
                shared.lines.items.clear();
            }
            shared.lines.revision.fetch_add(1);
            pushUndo(std::move(step));
            placedPoints.clear();
            break;
        }
        case 4:
            menuOpen = !menuOpen;
            // The guide does not outlive the menu: closing the menu hides it too.
            if (!menuOpen) guideShown = false;
            break;
        // The clamp comes before the step, so a stray value still lands on a real tool: 8 wraps to
        // 0, and -3 becomes 0 and then 1.
        case 5: shared.drawTool.exchange((std::clamp(shared.drawTool.load(), 0, 8) + 1) % 9); break;
        case 6:
            colourIndex = (colourIndex + 1) % 7;
            shared.drawColor.exchange(kVrPalette[colourIndex]);
            break;
        case 7:
            homePlacement = glm::mat4(1.0f);
            // Column 3 of a glm matrix is the translation, so the drawing's home is at height 1.4
            // and 2 along negative z, with no rotation.
            homePlacement[3] = glm::vec4(0.0f, 1.4f, -2.0f, 1.0f);
            // The current scale, its target, the shared value and the last value read are all set
            // to baseScale, so none of them still carries the old zoom.
            worldScale = scaleTarget = baseScale;
            shared.worldScale.exchange(baseScale);
            worldScaleRead = baseScale;
            break;
        case 8: toggleSnap(shared); break;
        case 10:
            // With the Move tool this command cycles move, copy and extrude instead of toggling
            // continuous drawing.
            if (shared.drawTool.load() == 8) {
                const int m = (std::clamp(shared.moveMode.load(), 0, 2) + 1) % 3;
                shared.moveMode.exchange(m);
                static const char* const kModes[3] = {"Move tool: MOVE", "Move tool: COPY", "Move tool: EXTRUDE"};
                showToast(kModes[m], 1.5);
            } else {
                continuousDrawing = !continuousDrawing;
                chainStarted = false;
                // A continuous line keeps its last end as a pending point. Without this clear,
                // that point would become the start of the next shape.
                if (!continuousDrawing) placedPoints.clear();
                showToast(continuousDrawing ? "Continuous: ON" : "Continuous: OFF", 1.5);
            }
            break;
        case 11: cancelDrawing(shared); break;
        case 12: redo(shared); break;
        case 13: shared.orthoMode.exchange((std::clamp(shared.orthoMode.load(), 0, 2) + 1) % 3); break;
        case 14: toggleWorkPlane(shared); break;
        case 15: selectLine(shared); break;
        case 16: closePolygon(shared, hand); break;
        case 17: {
            std::lock_guard<RankedMutex> g(shared.layers.mutex);
            const int32_t n = int32_t(shared.layers.items.size());
            if (n > 0) {
                const int32_t a = shared.activeLayer.load();
                // A negative active layer starts at the first one, and the last wraps round: with
                // 3 layers, 2 goes to 0. The n > 0 test above also keeps the modulo from dividing
                // by zero.
                const int32_t next = a < 0 ? 0 : (a + 1) % n;
                shared.activeLayer.exchange(next);
                showToast(std::string("Layer: ") + fixedText(shared.layers.items[size_t(next)].name), 1.5);
            }
            break;
        }
        case 18: selectConnected(shared); break;
        case 19: clearLineSelection(shared); break;
        case 20: recenterRequested = true; break;
        default: break;
    }
}

}  // namespace tolm
