// The configurable controller buttons of the VR session (a command on tap, another on a hold
// of half a second), the right trigger that places points on release, right B, and the reach
// of the right cursor along the controller.
#include <algorithm>

#include "vr/input/xr_logic_state.h"

namespace tolm {

void XrSessionLogic::dispatchButtons(VrShared& shared) {
    for (int hand = 0; hand < 2; ++hand) {
        for (int b = 0; b < 6; ++b) {
            const int i = b + 6 * hand;
            const bool down = buttonPressed[i];
            // The left trigger and grip open radials, the right trigger has its release rule and
            // right B its own toggle.
            if ((hand == 0 && (b == kXrTrigger || b == kXrGrip)) || (hand == 1 && b == kXrTrigger)) continue;
            if (hand == 1 && b == kXrFaceB) {
                if (down && !buttonDown[i] && !menuOpen) {
                    if (shared.ptSelMode.load()) {
                        const bool remove = !shared.ptSelErase.load();
                        shared.ptSelErase.exchange(remove);
                        showToast(remove ? "Point select: REMOVE" : "Point select: ADD", 1.2);
                    } else {
                        openRadial = openRadial == 5 ? 0 : 5;  // the EXTRAS radial
                    }
                }
                buttonDown[i] = down;
                continue;
            }
            if (hand == 1 && b == kXrStickClick && worldGrabActive) {
                buttonDown[i] = false;
                continue;
            }
            const int tap = shared.buttonTapAction[size_t(i)].load();
            const int hold = shared.buttonHoldAction[size_t(i)].load();
            if (down && !buttonDown[i]) {
                buttonDownSince[i] = now;
                buttonFired[i] = false;
                if (hold == 0) {
                    runCommand(shared, tap, hand);
                    buttonFired[i] = true;
                }
            } else if (down && hold != 0 && !buttonFired[i] && now - buttonDownSince[i] >= 0.5) {
                runCommand(shared, hold, hand);
                buttonFired[i] = true;
            } else if (!down && buttonDown[i] && !buttonFired[i]) {
                runCommand(shared, tap, hand);
            }
            buttonDown[i] = down;
        }
    }
    // The right trigger runs its tap command when it is released.
    if (rightTriggerWasDown && !rightTriggerDown && !menuOpen && !shared.ptSelMode.load() && !guideBusy)
        runCommand(shared, shared.buttonTapAction[6].load(), 1);
}

void XrSessionLogic::updateReach(VrShared& shared) {
    const bool pointSelect = shared.ptSelMode.load();
    if (rightTriggerDown && !menuOpen && openRadial == 0 && hoveredChip < 0 && !lineGrabActive &&
        !surfacePointGrabActive && !worldGrabActive && !guidePlacing) {
        reach = std::clamp(reach + rightStick.y * 2.0f * frameDt, 0.0f, 20.0f);
        rightStick = glm::vec2(0.0f);
    }
    if (!rightTriggerDown && !pointSelect) reach = 0.0f;
}

}  // namespace tolm
