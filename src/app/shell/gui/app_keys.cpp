// The keys the frame answers outside the 3D view's own tools: the splash's dismissal, the
// ten-key sequence, save, panel, layout and snap keys, undo and redo, Escape and Delete. None of
// them acts while a text field has the keyboard.
#include <imgui.h>

#include <string>

#include "cloudstore/loaded_octree.h"
#include "drawing/drawing_aids.h"
#include "drawing/line_selection.h"
#include "drawing/run_line_ops.h"
#include "render/view_input_state.h"
#include "shell/frame_key_logic.h"
#include "drawing/gui/view_drawing_tools.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/app_services.h"
#include "shell/gui/frame_keys_state.h"
#include "shell/gui/view_steps.h"
#include "shell/gui/splash.h"
#include "shell/gui/widgets.h"
#include "shell/vr_shared.h"

namespace tolm {

namespace {

// By default a key counts once per press, however long it is held. With repeat set it reports
// again at ImGui's repeat rate.
bool pressed(ImGuiKey k, bool repeat = false) {
    return ImGui::IsKeyPressed(k, repeat);
}

// Reports at most one key per frame, the first in this order: Home and J pressed in the same frame
// give home. Reading does not consume the press, so the same key still reaches the later tests in
// frameKeys.
tolm::SequenceKey sequenceKeyPressed() {
    if (pressed(ImGuiKey_Home)) return tolm::SequenceKey::home;
    if (pressed(ImGuiKey_End)) return tolm::SequenceKey::end;
    if (pressed(ImGuiKey_Insert)) return tolm::SequenceKey::insert;
    if (pressed(ImGuiKey_Delete)) return tolm::SequenceKey::del;
    if (pressed(ImGuiKey_J)) return tolm::SequenceKey::j;
    if (pressed(ImGuiKey_K)) return tolm::SequenceKey::k;
    return tolm::SequenceKey::none;
}

ImGuiKey imguiKeyOf(tolm::PanelKey k) {
    switch (k) {
        case tolm::PanelKey::kp0: return ImGuiKey_Keypad0;
        case tolm::PanelKey::kp1: return ImGuiKey_Keypad1;
        case tolm::PanelKey::kp2: return ImGuiKey_Keypad2;
        case tolm::PanelKey::kp3: return ImGuiKey_Keypad3;
        case tolm::PanelKey::kp4: return ImGuiKey_Keypad4;
        case tolm::PanelKey::kp5: return ImGuiKey_Keypad5;
        case tolm::PanelKey::kp6: return ImGuiKey_Keypad6;
        case tolm::PanelKey::kp7: return ImGuiKey_Keypad7;
        case tolm::PanelKey::kp8: return ImGuiKey_Keypad8;
        case tolm::PanelKey::kp9: return ImGuiKey_Keypad9;
        case tolm::PanelKey::kpAdd: return ImGuiKey_KeypadAdd;
        case tolm::PanelKey::kpMultiply: return ImGuiKey_KeypadMultiply;
        case tolm::PanelKey::kpDecimal: return ImGuiKey_KeypadDecimal;
        case tolm::PanelKey::kpDivide: return ImGuiKey_KeypadDivide;
    }
    return ImGuiKey_None;
}

bool anyNamedKeyPressed() {
    // The END value lies one past the last named key, hence the strict comparison.
    for (int k = ImGuiKey_NamedKey_BEGIN; k < ImGuiKey_NamedKey_END; ++k)
        if (ImGui::IsKeyPressed(static_cast<ImGuiKey>(k), false)) return true;
    return false;
}

// Closes the splash on the first wheel move, click or key after the frame that opened it. If the
// splash has gone away by itself, only the flag is cleared.
void dismissSplash(FrameKeysState& keys) {
    if (!keys.splashActive) return;
    if (!tolm::splashShown()) {
        keys.splashActive = false;
        return;
    }
    // The key that completes the sequence must not close the splash it has just opened. Opened in
    // frame 120, it ignores input while the frame number is 120 and listens from 121 on.
    if (keys.frameNumber() <= keys.splashShownFrame) return;
    const ImGuiIO& io = ImGui::GetIO();
    bool any = io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f;
    for (int b = 0; b < 5 && !any; ++b) any = ImGui::IsMouseClicked(b);
    if (!any) any = anyNamedKeyPressed();
    if (!any) return;
    tolm::splashClose(false);
    keys.splashActive = false;
}

// The step runs on each call, also with no key pressed, and gets the current time along with the
// key. How far the sequence has come is kept in keys.sequence between frames.
void tenKeySequence(FrameKeysState& keys, AppServices& sv) {
    if (!tolm::keySequenceStep(keys.sequence, sequenceKeyPressed(), ImGui::GetTime())) return;
    tolm::splashStart();
    keys.splashActive = true;
    keys.splashShownFrame = keys.frameNumber();
    sv.shared.setStatus("Home, home, end, end, insert, delete, insert, delete, J, K -- press anything to put it away.");
}

// A key added to kPanelKeys needs a case in imguiKeyOf and one in the panelFlag hook, because the
// returned pointer is dereferenced right after the toggle. If two keys go down in one frame, both
// panels toggle.
void panelKeys(FrameKeysState& st, AppServices& sv) {
    for (const tolm::PanelKeyRow& row : tolm::kPanelKeys) {
        if (!pressed(imguiKeyOf(row.key))) continue;
        bool* flag = st.panelFlag(row.key);
        tolm::togglePanel(flag, row.panel);
        sv.shared.setStatus(tolm::panelToggleStatus(row.panel, *flag));
    }
}

// The position in kDigits is the digit itself, so the order of the table must stay 0 to 9. A
// negative index means that the digit has no layout, and the press does nothing.
void layoutKeys(FrameKeysState& st) {
    static const ImGuiKey kDigits[10] = {ImGuiKey_Keypad0, ImGuiKey_Keypad1, ImGuiKey_Keypad2, ImGuiKey_Keypad3,
                                         ImGuiKey_Keypad4, ImGuiKey_Keypad5, ImGuiKey_Keypad6, ImGuiKey_Keypad7,
                                         ImGuiKey_Keypad8, ImGuiKey_Keypad9};
    for (int d = 0; d < 10; ++d) {
        if (!pressed(kDigits[d])) continue;
        int n = tolm::layoutForKeypadDigit(d, st.layoutCount());
        if (n >= 0) st.applyLayout(n);
    }
}

void snapKeys(AppServices& sv) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    static const ImGuiKey kF[9] = {ImGuiKey_F1, ImGuiKey_F2, ImGuiKey_F3, ImGuiKey_F4, ImGuiKey_F5,
                                   ImGuiKey_F6, ImGuiKey_F7, ImGuiKey_F8, ImGuiKey_F9};
    tolm::SnapFlags flags = tolm::snapFlagsOf(view.settings);
    // The kind doubles as the index into kF, so kSnapKindCount must not exceed the nine entries
    // there. F10 lies outside the table because it suspends snapping and does not stand for a
    // kind.
    for (int kind = 0; kind < tolm::kSnapKindCount; ++kind)
        if (pressed(kF[kind])) shared.setStatus(tolm::snapKeyPressed(view.snaps, flags, kind, ImGui::GetTime()));
    if (pressed(ImGuiKey_F10)) shared.setStatus(tolm::snapSuspendPressed(view.snaps, flags));
}

// Escape belongs first to whatever tool is in use: while one is engaged, this returns and leaves
// the selection alone. Only a later press, with no tool busy, clears the selection and puts the
// gizmos away.
void escapeKey(FrameKeysState& st, AppServices& sv) {
    SpectatorView& view = sv.view;
    // The view's plane tools and the instant section take their own Escape.
    const bool planeTool = view.planeSampleArmed || view.settings.autoPlaneArmed || view.instantSectionState != 0;
    if (tolm::viewToolEngaged(sv) || tolm::viewLineToolOn(sv) || tolm::viewPointToolArmed(sv) || planeTool ||
        st.cloudToolHeld())
        return;
    tolm::escapeDrawingSelection(sv.shared, view.drawingSelection);
    st.disarmCloudGizmo();
    view.tools.gizmoShown = false;  // the work-plane gizmo's mode a click on its centre toggles
}

}  // namespace

// One press acts on one kind of thing: deleteTarget weighs what is selected and whether Shift is
// down, and the switch carries out its choice.
void deleteKey(FrameKeysState& st, AppServices& sv, bool shift) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    // A face picked by a click selects its lines; the faces those lines close are worked out in
    // the request step after the keys, so a Delete in the next frame would take the lines alone.
    tolm::serveFaceSelection(sv);
    int selectedLines = 0;
    {
        // The lock covers only the count and is released before the switch, so none of the
        // operations below runs while this function holds it.
        std::lock_guard<tolm::RankedMutex> g(shared.selection.mutex);
        selectedLines = static_cast<int>(shared.selection.items.size());
    }
    switch (tolm::deleteTarget(shift, tolm::hasCurrentCloud(sv), view.drawingSelection, selectedLines,
                               shared.selectedPointCount.load())) {
        case tolm::DeleteTarget::pointBatchBack:
            // Without a cloud that has points there is nothing to restore into, and the key passes
            // silently.
            if (cloud && !cloud->points.empty()) view.undoDelete(shared, *cloud);
            break;
        case tolm::DeleteTarget::dimension:
            view.deleteDimension(shared, view.drawingSelection.selectedDimension);
            shared.setStatus("Dimension deleted.");
            break;
        case tolm::DeleteTarget::points:
            // The request step of this frame deletes the selected points.
            shared.pointDeleteRequests.fetch_add(1);
            break;
        case tolm::DeleteTarget::vertices:
            // The lines at the selected ends go.
            tolm::selectLinesAtSelectedVertices(shared, view.drawingSelection);
            [[fallthrough]];
        case tolm::DeleteTarget::lines:
            // Without a cloud the origin falls back to zero, so lines can be deleted in a project
            // that has only a drawing.
            tolm::runLineOp(view.drawingUndo, shared, view.drawingSelection, cloud ? cloud->origin : glm::dvec3(0.0),
                            view.settings.resSpacing, tolm::kLineOpDelete);
            break;
        case tolm::DeleteTarget::surfacePoints: {
            // A result of 3 reads "3 surface point(s) deleted"; zero or less gives the refusal
            // text.
            const int n = view.deleteSurfacePoints(shared);
            shared.setStatus(n > 0 ? std::to_string(n) + " surface point(s) deleted -- surface re-meshed"
                                   : std::string("Could not delete those points -- too few would remain, or one is "
                                                 "on a self-touching outline"));
            break;
        }
        case tolm::DeleteTarget::surfaces:
            st.requestSurfaceDelete();  // answered by the delete question
            break;
        case tolm::DeleteTarget::faces:
            st.requestFaceDelete();
            break;
        default:
            break;
    }
}

// The order matters. The splash is dealt with before the text field test, so typing puts it away
// too, and before the sequence, which may open it again. The keypad digits serve twice: Ctrl alone
// toggles panels, Ctrl with Alt picks layouts, and the opposite tests on Alt keep the two from
// acting on one press.
void frameKeys(FrameKeysState& st, AppServices& sv) {
    dismissSplash(st);
    const ImGuiIO& io = ImGui::GetIO();
    if (io.WantTextInput) return;
    tenKeySequence(st, sv);
    const bool ctrl = io.KeyCtrl, alt = io.KeyAlt, shift = io.KeyShift;
    if (ctrl && !alt && pressed(ImGuiKey_S)) {
        st.requestSave(shift);
    }
    // Repeat is on, so holding the arrow keeps moving the slab, one step up or down each time.
    if (ctrl && !alt && pressed(ImGuiKey_UpArrow, true)) st.slabStep(1);
    if (ctrl && !alt && pressed(ImGuiKey_DownArrow, true)) st.slabStep(-1);
    if (ctrl && !alt) panelKeys(st, sv);
    if (ctrl && alt) layoutKeys(st);
    if (!ctrl && !alt) snapKeys(sv);
    if (ctrl && !alt && pressed(ImGuiKey_Z, true)) sv.undoRedo(true);
    if (ctrl && !alt && pressed(ImGuiKey_Y, true)) sv.undoRedo(false);
    if (pressed(ImGuiKey_Escape)) escapeKey(st, sv);
    // Repeats while held, so a long press can delete one selection after another. Ctrl and Alt are
    // not tested; Shift is left to deleteTarget.
    if (pressed(ImGuiKey_Delete, true)) deleteKey(st, sv, shift);
}

}  // namespace tolm
