// The frame keys' side of the App: the hooks the keys (app_keys.cpp) call into the panel flags,
// the layouts, the project's requests, the section slab and the cloud tools, installed once (the
// frame calls the keys' step itself).
#include "cloudstore/gui/cloud_list_state.h"
#include "panels/gui/panel_layout_state.h"
#include "project/gui/project_state.h"
#include "shell/gui/app.h"
#include "shell/gui/frame_keys_state.h"

// Gives the key code its way into the App by filling the callbacks of frameKeysState, which must
// be done before the first frame reads the keys. Most callbacks only raise a request flag or read
// a value, so the real work happens elsewhere; the slab and layout ones act at once. Each captures
// this, so the App has to outlive the state.
void App::installFrameKeyHooks() {
    tolm::FrameKeysState& st = *frameKeysState;
    // The pointer leads straight into panels, so a write through it opens or closes the panel.
    st.panelFlag = [this](tolm::PanelKey k) -> bool* {
        switch (k) {
            case tolm::PanelKey::kp0: return &panels.open;
            case tolm::PanelKey::kp1: return &panels.viewVr;
            case tolm::PanelKey::kp2: return &panels.view3d;
            case tolm::PanelKey::kp3: return &panels.drawEdit;
            case tolm::PanelKey::kp4: return &panels.surfaces;
            case tolm::PanelKey::kp5: return &panels.workPlane;
            case tolm::PanelKey::kp6: return &panels.pointCloudEdit;
            case tolm::PanelKey::kp7: return &panels.controls;
            case tolm::PanelKey::kp8: return &panels.section;
            case tolm::PanelKey::kpAdd: return &panels.layers;
            case tolm::PanelKey::kpMultiply: return &panels.registration;
            case tolm::PanelKey::kp9: return &panels.vrMirror;
            case tolm::PanelKey::kpDecimal: return &panels.spectator3d;
            case tolm::PanelKey::kpDivide: return &panels.statusOverlay;
        }
        // Reached only for a value without a case above; a new key needs its own case.
        return nullptr;
    };
    st.requestSave = [this](bool as) {
        if (as)
            projectState->saveAsRequested = true;
        else
            projectState->saveRequested = true;
    };
    st.requestSurfaceDelete = [this] { projectState->surfaceDeleteRequest = true; };
    st.requestFaceDelete = [this] { projectState->faceDeleteRequest = true; };
    st.slabStep = [this](int direction) { drawSlabStatus(direction); };
    st.layoutCount = [this] { return static_cast<int>(layouts.size()); };
    st.applyLayout = [this](int n) { applyLayout(n); };
    st.frameNumber = [this] { return loop.frameNumber; };
    // Handle 0 is a real handle and counts as held; a negative one means none.
    st.cloudToolHeld = [this] { return cloudList->gestureKind != 0 || cloudList->gizmoHandle >= 0; };
    st.disarmCloudGizmo = [this] { cloudList->gizmoArmed = false; };
}
