// The Controls panel (wrist HUD, desktop mouse buttons, sticky selections, VR locomotion and
// smoothing) and the Controller buttons window, where each of the twelve VR buttons gets a tap
// and a hold action, with the stick dead zone and the binding file.
#include <algorithm>
#include <cstdio>
#include <string>

#include "imgui.h"
#include "panels/controls_settings.h"
#include "panels/gui/controls_panel.h"
#include "project/controller_config.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/widgets.h"
#include "shell/vr_shared.h"

namespace {

// Draws two windows that edit live settings, most of which are atomics in the shared VR block. The
// usual path is to load a value into a local, let ImGui edit the local, and store it only when the
// widget reports a change. drawControls raises the flag in the window state that makes
// drawControllerButtons show its window. That second function first finishes any pending file
// dialog, then draws one binding table per hand over a single run of twelve slots. The combos also
// report their current value as text for the automation.
const char* const kCtlMouse[3] = {"Left", "Right", "Middle"};
// The order is part of the binding: entry b names the button in slot firstSlot + b, so moving a
// label would attach it to another button's actions.
const char* const kCtlRightButtons[6] = {"Trigger", "Grip", "Thumbstick", "Menu", "A button", "B button"};
const char* const kCtlLeftButtons[6] = {"Trigger", "Grip", "Thumbstick", "Menu", "X button", "Y button"};

// A combo over the three mouse buttons; true when one was chosen. Combos carry no label of
// their own for the automation: each is reported as "<id>=<value number>".
bool ctlMouseCombo(const char* id, int value, int* chosen) {
    // Only the displayed copy is clamped, to stay inside the three names: a value of 7 shows
    // "Middle". The caller's variable is written only on a pick, and picking the current entry
    // counts as one.
    const int shown = std::clamp(value, 0, 2);
    bool picked = false;
    ImGui::SetNextItemWidth(-1.0f);
    if (ImGui::BeginCombo(id, kCtlMouse[shown])) {
        for (int i = 0; i < 3; ++i)
            if (ImGui::Selectable(kCtlMouse[i], i == shown)) {
                *chosen = i;
                picked = true;
            }
        ImGui::EndCombo();
    }
    // The text is built from the value read before the combo was drawn, so a new pick is reported
    // from the next frame on.
    tolm::reportText((std::string(id) + " value").c_str(), (std::string(id) + "=" + std::to_string(shown)).c_str());
    return picked;
}

// One action combo of a button slot; stores a change at once.
void ctlActionCombo(const char* id, std::atomic<int32_t>& slot) {
    // Keeps the lookup within entries 0 to 20 of the name table. A stored 25 is shown as entry 20,
    // and the slot itself stays as it is until the user picks something.
    const int value = std::clamp(slot.load(), 0, 20);
    ImGui::SetNextItemWidth(-1.0f);
    if (ImGui::BeginCombo(id, tolm::kControllerActionNames[value])) {
        for (int i = 0; i <= 20; ++i)
            if (ImGui::Selectable(tolm::kControllerActionNames[i], i == value)) slot.store(i);
        ImGui::EndCombo();
    }
    tolm::reportText((std::string(id) + " value").c_str(), (std::string(id) + "=" + std::to_string(value)).c_str());
}

// Fills six rows for slots firstSlot to firstSlot + 5, each slot indexing both the tap and the
// hold array. With twelve slots in use, firstSlot is 0 or 6, and names must belong to the same
// hand.
void ctlBindingTable(tolm::VrShared& shared, const char* title, int firstSlot, const char* const names[6]) {
    ImGui::SeparatorText(title);
    // ImGui wants EndTable only after a BeginTable that returned true, hence the early return.
    if (!ImGui::BeginTable(title, 3,
                           ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchSame))
        return;
    ImGui::TableSetupColumn("Button", ImGuiTableColumnFlags_WidthFixed, 110.0f);
    ImGui::TableSetupColumn("On tap", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn("On hold", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    for (int b = 0; b < 6; ++b) {
        const int slot = firstSlot + b;
        // Each row reuses the ids "##c" and "##h"; the slot number keeps their combos apart.
        ImGui::PushID(slot);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextUnformatted(names[b]);
        ImGui::TableSetColumnIndex(1);
        ctlActionCombo("##c", shared.buttonTapAction[size_t(slot)]);
        ImGui::TableSetColumnIndex(2);
        ctlActionCombo("##h", shared.buttonHoldAction[size_t(slot)]);
        ImGui::PopID();
    }
    ImGui::EndTable();
}

}  // namespace

void tolm::drawControls(ControllerButtonsWindow& w, AppServices& sv, bool& open) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    bool& controllerButtonsOpen = w.open;
    if (!tolm::beginPanel("Controls", &open)) return;
    // ImGui needs a plain bool to edit. Storing only on a change avoids writing an old value over
    // one another thread has set in the meantime.
    bool hud = shared.hudVisible.load();
    if (ImGui::Checkbox("Show wrist HUD", &hud)) shared.hudVisible.store(hud);
    ImGui::SameLine();
    tolm::helpMarker("The floating chip panel on the left wrist. Turn it off if you prefer the Y-button radial menu "
                     "(which carries the same options), for a cleaner view.");
    if (ImGui::Button("Configure button actions...", ImVec2(-1.0f, 0.0f)))
        tolm::openOrFocusWindow(&controllerButtonsOpen, "Controller buttons");
    tolm::itemTooltip("X = snap radial, Y = HUD-options radial. Right grip: tap = menu, hold = recenter.");

    ImGui::SeparatorText("Desktop mouse");
    // The desktop view keeps the buttons and publishes them to the shared block itself.
    int orbit = view.settings.orbitButton, pan = view.settings.panButton;
    // One variable serves both combos because it is read only after a combo has returned true.
    int chosen = 0;
    ImGui::TextUnformatted("Orbit button");
    // The button being edited goes first and the other second, since one choice can affect both.
    // The second combo therefore passes them the other way round.
    if (ctlMouseCombo("##p_OrbitBtn", orbit, &chosen)) tolm::chooseMouseButton(orbit, pan, chosen);
    ImGui::TextUnformatted("Pan button");
    if (ctlMouseCombo("##p_PanBtn", pan, &chosen)) tolm::chooseMouseButton(pan, orbit, chosen);
    // Written back after both combos have run, as either choice may alter either button. The
    // decltype casts turn the int back into the setting's own type.
    view.settings.orbitButton = decltype(view.settings.orbitButton)(orbit);
    view.settings.panButton = decltype(view.settings.panButton)(pan);
    ImGui::SameLine();
    tolm::helpMarker("Which mouse button drags to orbit the 2D view and which drags to pan. Picking the same button for "
                     "both swaps them. With Right on either, the context menu opens on a clean right-click (no "
                     "drag).");
    bool sticky = view.settings.stickySelections;
    // The setting lives in two places, the desktop view's settings and the shared block, and a
    // click has to update both to keep them in step.
    if (ImGui::Checkbox("Sticky selections", &sticky)) {
        view.settings.stickySelections = sticky;
        shared.spec2dStickySel.store(sticky);
    }
    ImGui::SameLine();
    tolm::helpMarker(
        "Every pick ADDS to the selection instead of replacing it, without holding the add modifier.\n\nNormally a "
        "click or a box/polygon select clears what was selected and starts again, and you hold SHIFT to build a "
        "selection up. With this on that is the default, so you can gather lines, faces, surface points or cloud "
        "points from all over a drawing without holding anything -- which is the difference between picking 40 kerb "
        "lines in one pass and losing the lot to one mis-timed click.\n\nThe modifiers still work on top of it: CTRL "
        "still REMOVES, and the explicit clear commands (Esc, Shift+X for points, the Clear buttons) are unaffected. "
        "The rule is simply that nothing you SELECT will clear what was already selected.\n\nOff by default: "
        "replace-on-click is what every CAD package does, and switching it silently would look like the app had "
        "stopped clearing the selection. It applies to lines, faces, 3D surfaces, surface points and cloud points "
        "alike; the point-shape 'Shape mode' setting (Point cloud edit) is more specific and still wins where it is "
        "set to Add or Subtract.");

    ImGui::SeparatorText("Locomotion");
    float accel = shared.moveAccel.load();
    // A value typed into a drag field can leave its range, so the stored one is clamped: typing 12
    // stores 5.
    if (ImGui::DragFloat("Move acceleration", &accel, 0.02f, 0.0f, 5.0f, "%.1f"))
        shared.moveAccel.store(std::clamp(accel, 0.0f, 5.0f));
    ImGui::SameLine();
    tolm::helpMarker("How quickly the fly speed ramps up while you hold the thumbstick. 0 = constant speed; higher "
                     "reaches top speed sooner.\n\nThe speed it ramps TOWARDS is 'Move speed (VR)', on the View VR "
                     "tab.");

    ImGui::SeparatorText("Smooth motion");
    bool smooth = shared.smoothMotion.load();
    if (ImGui::Checkbox("Smooth controller motion", &smooth)) shared.smoothMotion.store(smooth);
    ImGui::SameLine();
    tolm::helpMarker("Averages the last N controller poses (position + orientation) to steady a shaky hand. Higher N = "
                     "smoother but more lag.");
    // Tests the local copy, so the row appears in the same frame the box is ticked. The sample
    // count is kept while the row is hidden.
    if (smooth) {
        ImGui::TextUnformatted("Samples");
        ImGui::SameLine();
        int samples = shared.smoothSamples.load();
        // The clamp holds for typed numbers too: entering 0 stores 1, so this field never sets an
        // average over no samples.
        if (ImGui::SliderInt("##p_Samples", &samples, 1, 32, "%d")) shared.smoothSamples.store(std::clamp(samples, 1, 32));
    }
}

void tolm::drawControllerButtons(ControllerButtonsWindow& w, AppServices& sv) {
    VrShared& shared = sv.shared;
    bool& controllerButtonsOpen = w.open;
    std::string& controllerStatus = w.status;
    FileDialogWindow& controllerSaveDialog = w.saveDialog;
    FileDialogWindow& controllerOpenDialog = w.openDialog;
    // Both dialogs are handled before the open check below, so one that is still up can finish
    // after the window has been closed. A dialog that ends with an empty result changes nothing,
    // and the old status text stays.
    if (tolm::drawFileDialog(controllerSaveDialog) && !controllerSaveDialog.result.empty()) {
        std::string error;
        controllerStatus = tolm::writeControllerConfig(controllerSaveDialog.result[0], shared, &error)
                               ? "Config saved."
                               : "Save failed: " + error;
        if (!error.empty()) shared.setStatus(controllerStatus);  // the panel may be out of sight
    }
    if (tolm::drawFileDialog(controllerOpenDialog) && !controllerOpenDialog.result.empty()) {
        std::string error;
        // The tables further down load their slots afresh, so whatever this call writes into
        // shared is already visible in the same frame.
        controllerStatus = tolm::readControllerConfig(controllerOpenDialog.result[0], shared, &error)
                               ? "Config loaded."
                               : "Load failed: " + error;
    }
    if (!controllerButtonsOpen) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The pivot of 0.5 puts the window's centre, not its corner, on this point. In a 1920 by 1080
    // work area starting at 0,0 the centre is 960,540, and a 600 by 640 window starts at 660,220.
    // It is centred at each appearance, while the size below applies only on first use, so a
    // resize by the user is kept.
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
                            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(600.0f, 640.0f), ImGuiCond_FirstUseEver);
    if (tolm::beginPanel("Controller buttons", &controllerButtonsOpen)) {
        ImGui::TextWrapped("Pick what each button does. \"On tap\" fires on a quick press; \"On hold\" fires after "
                           "holding it about half a second.");
        if (ImGui::Button("Reset to defaults")) {
            // The zeros go in first and resetControllerButtons runs last; in the other order the
            // loop would wipe any action that call sets.
            for (int i = 0; i < 12; ++i) {
                shared.buttonTapAction[size_t(i)].store(0);
                shared.buttonHoldAction[size_t(i)].store(0);
            }
            shared.resetControllerButtons();
        }
        ImGui::SameLine();
        // This only starts the dialog. Its result is collected at the top of this function in a
        // later frame.
        if (ImGui::Button("Save config..."))
            tolm::beginSaveDialog(controllerSaveDialog, tolm::SaveDialog::controllerConfig, "controller_config.json");
        ImGui::SameLine();
        if (ImGui::Button("Load config..."))
            tolm::beginFileDialog(controllerOpenDialog, tolm::openDialogSpec(tolm::OpenDialog::controllerConfig));
        if (!controllerStatus.empty()) {
            // The text may contain an error message, so it is passed as an argument to "%s" and a
            // percent sign in it is not read as a format.
            ImGui::TextDisabled("%s", controllerStatus.c_str());
            tolm::reportText("##controllerstatus", controllerStatus.c_str());
        }
        ImGui::TextUnformatted("Joystick dead zone");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(180.0f);
        float zone = shared.deadzone.load();
        if (ImGui::SliderFloat("##p_Deadzone", &zone, 0.0f, 0.5f, "%.2f")) shared.deadzone.store(std::clamp(zone, 0.0f, 0.5f));
        ImGui::SameLine();
        tolm::helpMarker("Ignore small thumbstick movements below this magnitude. Raise it if stick drift makes the view "
                         "creep on its own. 0 = off.");
        // The right hand is drawn first but owns the upper slots: its "B button" is slot 6 + 5 =
        // 11, while the left hand's "Y button" is slot 5.
        ctlBindingTable(shared, "Right controller", 6, kCtlRightButtons);
        ctlBindingTable(shared, "Left controller", 0, kCtlLeftButtons);
    }
    tolm::endPanel();
}
