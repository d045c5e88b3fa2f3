// The Layers panel's cloud side: bundle rows with their menu (connections, Refine bundle, the
// detections), cloud rows with their menu (guided start, lock, point settings), the multi-
// selection, the detection's progress row and the connections list. Whatever a menu starts is
// queued and run after the table, once the layer lock is released.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_set>

#include "cloudstore/station_file.h"
#include "common/text.h"
#include "panels/gui/layers_rows.h"
#include "shell/gui/app.h"
#include "shell/gui/widgets.h"
#include "shell/view_context_picks.h"
#include "shell/vr_shared.h"

namespace {

// Text of a cloud that is not drawn, because it or its layer is hidden.
const ImVec4 kLrGrey(0.50f, 0.53f, 0.60f, 1.0f);
// Text of the active cloud while it is really drawn; see lit in lrCloudRow.
const ImVec4 kLrCyan(0.35f, 0.95f, 1.0f, 1.0f);
const ImVec4 kLrBundle(0.95f, 0.85f, 0.55f, 1.0f);
const ImVec4 kLrShift(1.0f, 0.8f, 0.4f, 1.0f);
// Text of a connection whose overlap is negative, the value that stands for "no overlap known" in
// the connections list.
const ImVec4 kLrUnaligned(0.92f, 0.25f, 0.88f, 1.0f);

// Zero takes the plural too: "0 clouds", "1 cloud", "2 clouds". The result is a string literal, so
// it can be handed straight to snprintf.
const char* lrPlural(size_t n) {
    return n == 1 ? "" : "s";
}

// The active cloud's style lives in app.viewCloudStyle, the others' in their slots. Reading the
// slot of the active cloud could give an outdated answer, so visibility is read through here and
// written through lrSetShown. The slot must be a valid index.
bool lrShown(const App& app, int slot) {
    return slot == app.activeCloud ? app.viewCloudStyle.visible : app.clouds[size_t(slot)].style.visible;
}

// Writes to the same place lrShown reads. Setting the slot's style of the active cloud instead
// would leave its checkbox as it was.
void lrSetShown(App& app, int slot, bool on) {
    if (slot == app.activeCloud)
        app.viewCloudStyle.visible = on;
    else
        app.clouds[size_t(slot)].style.visible = on;
}

// Takes a cloud's id, not its slot. A connection can name a cloud that has no slot now; it then
// shows as "?".
std::string lrName(const App& app, uint64_t id) {
    const int s = app.cloudSlotById(id);
    return s >= 0 ? app.clouds[size_t(s)].name : std::string("?");
}

// Open slots of bundle b, on any layer.
std::vector<int> lrBundleSlots(const App& app, const tolm::LayersFrame& f, int b) {
    std::vector<int> out;
    // A bundle number of -1 means "in no bundle", so it gives an empty list, as does a number past
    // the end.
    if (b < 0 || size_t(b) >= f.bundles.size()) return out;
    // Bundles hold cloud ids while the callers need slot indices. With the ids in a set, one pass
    // over the slots is enough, and the result comes out in slot order, not in the bundle's order.
    const std::unordered_set<uint64_t> ids(f.bundles[size_t(b)].begin(), f.bundles[size_t(b)].end());
    for (size_t s = 0; s < app.clouds.size(); ++s)
        if (app.clouds[s].cloud && ids.count(app.clouds[s].id)) out.push_back(int(s));
    return out;
}

// Has to be called right after the bundle's tree node, because the popup opens on a right-click on
// the last item drawn. K is the number of the bundle's clouds on this layer, while members holds
// those on any layer.
void lrBundleMenu(App& app, tolm::LayersFrame& f, int b, size_t K) {
    if (!ImGui::BeginPopupContextItem("##bundlectx")) return;
    const std::vector<int> members = lrBundleSlots(app, f, b);
    if (ImGui::MenuItem("Delete all connections")) {
        const std::unordered_set<uint64_t> ids(f.bundles[size_t(b)].begin(), f.bundles[size_t(b)].end());
        // The action runs after this function has returned, so ids and members are captured by
        // value; app outlives the frame and goes by reference. The queued actions below follow the
        // same rule.
        f.after.push_back([&app, ids, members] {
            auto& links = app.bundleLinks;
            // A connection is matched by its idA alone, the same end layersDrawConnections uses to
            // place it under a bundle.
            links.erase(std::remove_if(links.begin(), links.end(), [&](const tolm::CloudLink& l) { return ids.count(l.idA) > 0; }),
                        links.end());
            for (int s : members)
                if (s < int(app.clouds.size())) app.clouds[size_t(s)].bundleFollow = false;
            app.shared.setStatus("Bundle dissolved -- its connections forgotten; the clouds stay where they are");
        });
    }
    tolm::itemTooltip("Forget every connection of this bundle (the clouds stay where they are).");
    ImGui::Separator();
    const int M = tolm::linksInsideBundle(app.bundleLinks, f.bundleOf, b);
    char label[96];
    std::snprintf(label, sizeof label, "Refine bundle  (%d connection%s)", M, lrPlural(size_t(M)));
    // Refining changes cloud poses, so it is not offered while another job that works on the
    // clouds is running. The flags come from layersBuildFrame and are the same for each row of
    // this frame.
    const bool refineFree = !(f.refining || f.loading || f.savingLas || f.vr || f.batch || f.globalSearch || f.guidedOn);
    // Needs a connection and two clouds on this layer: a bundle with one cloud here and one on
    // another layer has K = 1 and the entry is greyed. A non-empty members also proves that the
    // bundle's id list has a first entry, which the next line reads.
    if (ImGui::MenuItem(label, nullptr, false, M >= 1 && K >= 2 && refineFree) && !members.empty()) {
        // The bundle is handed on by the id of one of its clouds, not by its number, since bundle
        // numbers are worked out anew in each frame.
        const uint64_t first = f.bundles[size_t(b)].front();
        f.after.push_back([&app, first] { app.openRefineBundle(first); });
    }
    tolm::itemTooltip(
        "Opens the Refine bundle window: its settings, Start, and the results.\n\nEvery cloud of the bundle is refined "
        "against ALL its connected neighbours at once -- on their points (point-to-plane ICP in rounds), or with Refine "
        "V2 on their flat matching surfaces (Geometric features). The cloud with the most connections stays, and so does "
        "a cloud whose Transform is locked. For a bundle that is already registered -- centimetres, not metres. The "
        "connections take the refined poses; Ctrl+Z puts everything back.");
    // Stricter than refineFree: a running detection and a running merge block it as well.
    const bool detectFree = !(f.detecting || f.refining || f.loading || f.savingLas || f.merging || f.vr || f.batch ||
                              f.globalSearch || f.guidedOn);
    // Ids are taken here instead of slots, so the queued start does not depend on the slot order
    // staying the same.
    std::vector<uint64_t> ids;
    for (int s : members) ids.push_back(app.clouds[size_t(s)].id);
    // Kind 0 is moving objects and kind 1 is foliage; movStart gets the number, so the two menu
    // entries share one path and differ in label and tooltip.
    for (int kind = 0; kind < 2; ++kind) {
        if (ImGui::MenuItem(kind == 0 ? "Detect moving objects" : "Detect foliage", nullptr, false, K >= 2 && detectFree))
            f.after.push_back([&app, ids, kind] { app.movStart(ids, kind); });
        // The text is joined at run time because it includes stationFileAbout(). The temporary
        // string lives until the whole call ends, so its c_str() holds for as long as the tooltip
        // needs it.
        if (kind == 0)
            tolm::itemTooltip("%s", (std::string(
                "Finds the people and the vehicles that only one scan of the bundle caught and moves their points into "
                "one new cloud on a MOVING_OBJECTS layer.\n\nThe scans of a survey are taken minutes apart: someone "
                "walking past, or a car driving by, is gone when the next scanner looks at the same spot, and that "
                "scanner sees THROUGH the space they filled. A point one scan holds where at least two other scans saw "
                "empty space, and no fewer than saw a surface there, is moving -- so someone who stood still through two "
                "or three scans is found too; those points are joined into objects, and the objects the size of a person "
                "or a vehicle, standing on something, are taken out. Foliage the wind moved stays in.\n\nNeeds the bundle "
                "registered and at least two scans with their scanner positions (an E57's own, or ") +
                tolm::stationFileAbout() + "). Every moving point goes into ONE new "
                "cloud, moving_objects.las in a MOVING_OBJECTS folder beside the bundle's first scan; each scan keeps its "
                "own as one delete (select it, Shift+Del puts them back) until it is saved. Points of the new cloud that "
                "are not moving go back to their scans: select them in it, Point cloud edit > Select points > Restore to "
                "their scans.").c_str());
        else
            tolm::itemTooltip(
                "Finds the leaves of the trees, the palms and the bushes in every scan of the bundle and moves them into "
                "one new cloud on a FOLIAGE layer. Trunks and big branches stay in the scans.\n\nEach scan is judged on "
                "its own, by the shape of its points: around a leaf the normals point every which way and the points "
                "fill a volume, where a wall, a floor, a car, a person or a trunk is a surface whose normals agree, and a "
                "thin branch or a wire is a line; far leaves that Compute normals left without normals are judged by "
                "their shape alone. Needs the scans' normals -- a gridded E57 brings its own; for other "
                "clouds, View 3D > Compute normals first (a cloud without them is passed over).\n\nEvery foliage point "
                "goes into ONE new cloud, foliage.las in a FOLIAGE folder beside the bundle's first scan; each scan keeps "
                "its own as one delete (select it, Shift+Del puts them back) until it is saved. What is not foliage -- an "
                "ornate lamp, a strip along a wall's edge -- goes back: select it in the new cloud, Point cloud edit > "
                "Select points > Restore to their scans.");
    }
    ImGui::EndPopup();
}

// Returns whether the bundle's tree node is open (its cloud rows follow).
bool lrBundleRow(App& app, tolm::LayersFrame& f, int layer, int b) {
    // K counts this layer's rows, while members covers the bundle on all layers. A bundle of five
    // clouds with two on this layer reads "(2 clouds)", yet its two checkboxes act on all five.
    size_t K = 0;
    for (const tolm::ListedCloud& r : f.listing[size_t(layer)]) K += r.bundle == b;
    const std::vector<int> members = lrBundleSlots(app, f, b);
    ImGui::PushID(b);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TableNextColumn();
    // Ticked when every member is shown, and clear for a bundle with no open cloud. With two
    // clouds shown and one hidden the box is clear; a click turns it on and shows all three, and
    // the next click hides all three.
    bool allShown = !members.empty();
    for (int s : members) allShown = allShown && lrShown(app, s);
    if (ImGui::Checkbox("##bvis", &allShown))
        for (int s : members) lrSetShown(app, s, allShown);
    tolm::itemTooltip("Show or hide every cloud of this bundle.");
    ImGui::TableNextColumn();
    // The same all-or-nothing rule for bundleFollow, which ties the clouds' motion together. It is
    // separate from transformLocked, which holds a single cloud in place.
    bool allLocked = !members.empty();
    for (int s : members) allLocked = allLocked && app.clouds[size_t(s)].bundleFollow;
    if (ImGui::Checkbox("##block", &allLocked))
        for (int s : members) app.clouds[size_t(s)].bundleFollow = allLocked;
    tolm::itemTooltip(
        "Lock the bundle: its clouds move and turn together -- the gizmo, G / R / S or the Transform fields on any one of "
        "them carry the others by the same motion (a cloud whose own Transform is locked stays). A solve, an alignment "
        "and undo still move clouds one at a time.");
    ImGui::TableNextColumn();
    ImGui::TableNextColumn();
    char label[96];
    // Falls back to the index counted from 1 when no number was worked out for this bundle, so
    // index 0 reads "Bundle 1".
    const int number = size_t(b) < f.numbers.size() ? f.numbers[size_t(b)] : b + 1;
    // ImGui takes the id from the part starting at "###". The node thus stays open or closed as
    // the user left it when the visible text goes from "(2 clouds)" to "(3 clouds)".
    std::snprintf(label, sizeof label, "Bundle %d  (%zu cloud%s)###lbundle", number, K, lrPlural(K));
    ImGui::PushStyleColor(ImGuiCol_Text, kLrBundle);
    const bool open = ImGui::TreeNodeEx(label, ImGuiTreeNodeFlags_DefaultOpen | ImGuiTreeNodeFlags_SpanAvailWidth);
    ImGui::PopStyleColor();
    tolm::itemTooltip(
        "Clouds aligned to each other. The connections are listed at the bottom of the panel and drawn between the cloud "
        "centres in the 3D view. Right-click for the bundle's menu.");
    lrBundleMenu(app, f, b, K);
    ImGui::TableNextColumn();
    ImGui::PopID();
    return open;
}

// The cloud under the right-click, slot x with id X, is the target that stays; the clouds to move
// come from the selection. As with the bundle's menu, it has to follow its row's item directly.
void lrCloudMenu(App& app, tolm::LayersFrame& f, int x) {
    if (!ImGui::BeginPopupContextItem("##cloudctx")) return;
    App::CloudSlot& slot = app.clouds[size_t(x)];
    const uint64_t X = slot.id;
    const std::vector<uint64_t> selected(app.selectedCloudIds.begin(), app.selectedCloudIds.end());
    // 0 stands for "no active cloud" when activeCloud is not a valid slot.
    const uint64_t activeId = app.activeCloud >= 0 && app.activeCloud < int(app.clouds.size())
                                  ? app.clouds[size_t(app.activeCloud)].id
                                  : 0;
    const std::vector<uint64_t> moving = tolm::movingClouds(selected, X, activeId);
    const size_t K = moving.size();
    // Fine and Coarse align queue one pair a moving cloud, as the view's context menu does.
    const bool canAlign = K > 0 && !(f.loading || f.vr || f.savingLas || f.aligning);
    // Two passes draw the Fine entry, then the Coarse one. With K = 2 the first reads "Fine align
    // 2 clouds to this point cloud".
    for (int coarse = 0; coarse < 2; ++coarse) {
        char label[128];
        std::snprintf(label, sizeof label, "%s align %zu cloud%s to this point cloud", coarse ? "Coarse" : "Fine", K,
                      lrPlural(K));
        if (ImGui::MenuItem(label, nullptr, false, canAlign))
            f.after.push_back([&app, moving, X, coarse] { app.queueAlignments(moving, X, coarse != 0); });
        tolm::itemTooltip("%s",
                          coarse ? "The app's global search on the two (the one Register and solve and the guided "
                                   "registration use): no placement needed -- the walls of both scans are mapped, every "
                                   "pose that fits is verified by the levelled ICP, the best is applied and the log "
                                   "lists the runner-ups."
                                 : "ICP from where the clouds sit now -- within half a metre and 5 degrees of their "
                                   "place (a wider search walks into the identical next room); farther off, place them "
                                   "closer or use Coarse align. Then a statistics modal with Keep / Revert. Aligned "
                                   "clouds become a locked bundle.");
    }
    if (K == 0) ImGui::TextDisabled("Ctrl+click the clouds to move, then right-click the target.");
    {
        // moving[0] exists for certain when K is 1; with none or several clouds to move the label
        // says "one cloud" and the entry is greyed.
        const std::string other = K == 1 ? lrName(app, moving[0]) : std::string("one cloud");
        const std::string label = "Start guided registering with this pair (" + other + " onto this point cloud)";
        // Blocked by more than canAlign is: a batch run, a global search or a guided registration
        // already under way also rules out starting a guided one.
        const bool free = !(f.loading || f.vr || f.batch || f.globalSearch || f.guidedOn || f.guidedSearch || f.aligning);
        if (ImGui::MenuItem(label.c_str(), nullptr, false, K == 1 && free)) {
            const uint64_t m = moving[0];
            f.after.push_back([&app, X, m] { app.guidedStartOrAsk(X, m); });
        }
        // The reasons are tested in order: a wrong number of clouds first, then a registration
        // already running, and the general description last. The tooltip thus names what the user
        // has to put right first.
        tolm::itemTooltip("%s", K != 1 ? "Select exactly ONE other cloud (the one to move), then right-click this one."
                                : f.guidedOn
                                    ? "A guided registration is running -- end it first (Point cloud edit > Guided "
                                      "registration)."
                                    : "The guided registration (Point cloud edit) starts with this pair: the selected "
                                      "cloud is aligned onto this one and shown for your judgement; the rest follow by "
                                      "the clock.");
    }
    ImGui::Separator();
    // slot.cloud is tested before its points are read, so a slot without a cloud greys the entry.
    if (ImGui::MenuItem("Save Point Cloud...", nullptr, false, slot.cloud && !slot.cloud->points.empty() && !f.savingLas))
        f.after.push_back([&app, x] { app.openSaveCloudDialog(x); });
    tolm::itemTooltip("Writes this cloud as LAS or LAZ: each point's own record of its source, with what you changed.");
    // The label names what a click will do, not the present state. It flips one flag and starts no
    // job, so it is done here instead of being queued.
    if (ImGui::MenuItem(slot.pose.transformLocked ? "Unlock point cloud" : "Lock point cloud"))
        slot.pose.transformLocked = !slot.pose.transformLocked;
    // S counts the other open clouds that are selected, A all other open clouds. This cloud and
    // slots without a cloud are left out: with four clouds open and this one and two more
    // selected, S is 2 and A is 3.
    int S = 0, A = 0;
    for (size_t s = 0; s < app.clouds.size(); ++s) {
        if (int(s) == x || !app.clouds[s].cloud) continue;
        ++A;
        S += app.selectedCloudIds.count(app.clouds[s].id) > 0;
    }
    std::string label = "Copy '" + slot.name + "' point settings to " + std::to_string(S) + " selected cloud" + lrPlural(size_t(S));
    // The second argument chooses the receivers: false for the selected clouds, true, further
    // down, for all the others.
    if (ImGui::MenuItem(label.c_str(), nullptr, false, S >= 1))
        f.after.push_back([&app, x] { app.copyPointSettings(x, false, nullptr); });
    tolm::itemTooltip(
        "Copy THIS cloud's View 3D > Points settings -- size, distance sizing, round points, opacity, mixing, intensity "
        "colouring and its ramp, whether it is coloured by normal, and whether its horizontal points are hidden and at "
        "what Flatter than angle -- onto the other selected clouds. Each keeps its own visibility.\n\nA cloud with no "
        "normals cannot take the normal colouring or the horizontal filter; the status bar says how many were left "
        "out.\n\nPoint names, LOD and soft splats are one setting for the whole view, not per cloud, so they are not "
        "part of this.");
    if (S == 0) ImGui::TextDisabled("   (no other cloud selected -- Ctrl+click their rows)");
    label = "Copy '" + slot.name + "' point settings to all " + std::to_string(A) + " other cloud" + lrPlural(size_t(A));
    if (ImGui::MenuItem(label.c_str(), nullptr, false, A >= 1))
        f.after.push_back([&app, x] { app.copyPointSettings(x, true, nullptr); });
    tolm::itemTooltip(
        "The same copy, onto every other open cloud -- no selection needed. The status bar names what was copied and to "
        "which clouds.");
    // Kept from before the bundle rows: the Refine bundle window for this cloud's bundle.
    if (ImGui::MenuItem("Refine bundle...##lyrefine")) {
        f.after.push_back([&app, X] { app.openRefineBundle(X); });
    }
    ImGui::EndPopup();
}

// Draws one cloud as a table row. The row's slot must hold a cloud, since its point count is read
// directly. Clicks that change the active cloud, the camera or the layer are noted in f, so the
// slots and the listing keep their order while the rows are being drawn.
void lrCloudRow(App& app, tolm::LayersFrame& f, int x) {
    App::CloudSlot& slot = app.clouds[size_t(x)];
    // A layer index outside the list counts as visible, so such a cloud is not greyed because of
    // its layer.
    const bool layerHidden = slot.layer >= 0 && size_t(slot.layer) < f.layerVisible.size() && !f.layerVisible[size_t(slot.layer)];
    // The offset keeps cloud ids clear of the bundle ids pushed by lrBundleRow: slot 3 becomes
    // 1000003, bundle 3 stays 3. Without it the two could share widget ids on one layer.
    ImGui::PushID(1000000 + x);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    if (slot.layer != f.activeLayer) {
        if (ImGui::SmallButton(">")) f.moveCloud = x;
        tolm::itemTooltip("Move this cloud to the ACTIVE layer.");
    }
    ImGui::TableNextColumn();
    bool shown = lrShown(app, x);
    if (ImGui::Checkbox("##cvis", &shown))
        for (int t : tolm::checkboxTargets(app.selectedCloudIds, f.slots, x)) lrSetShown(app, t, shown);
    tolm::itemTooltip(
        "Draw this cloud in the 3D views (while its layer is visible).\nSame setting as View 3D > Points > 'Show point "
        "cloud' and the Open clouds list.\nWhen this cloud is part of a multi-selection, every selected cloud follows.");
    ImGui::TableNextColumn();
    bool locked = slot.pose.transformLocked;
    if (ImGui::Checkbox("##clock", &locked))
        for (int t : tolm::checkboxTargets(app.selectedCloudIds, f.slots, x)) app.clouds[size_t(t)].pose.transformLocked = locked;
    tolm::itemTooltip(
        "Locked: this cloud is not moved by the gizmo, G / R / S, the Transform fields or an alignment.\nWhen this cloud "
        "is part of a multi-selection, every selected cloud follows.");
    ImGui::TableNextColumn();
    ImGui::TableNextColumn();
    const bool isActive = x == app.activeCloud;
    // Being active is not enough: the cloud must also be drawn, by its own setting and its
    // layer's. An active but hidden cloud turns grey.
    const bool lit = isActive && shown && !layerHidden;
    const bool selected = lit || app.selectedCloudIds.count(slot.id) > 0;
    char label[320];
    // snprintf cuts a very long name at 319 characters; the id pushed for the row still tells it
    // from the others.
    std::snprintf(label, sizeof label, "   %s   %s##cname", slot.name.c_str(),
                  tolm::pointCountText(slot.cloud->points.size()).c_str());
    const bool grey = layerHidden || !shown;
    // lit and grey cannot both hold, since lit needs the cloud shown on a visible layer. So one
    // colour at most is pushed, and the single PopStyleColor below matches it.
    if (lit)
        ImGui::PushStyleColor(ImGuiCol_Text, kLrCyan);
    else if (grey)
        ImGui::PushStyleColor(ImGuiCol_Text, kLrGrey);
    if (ImGui::Selectable(label, selected, ImGuiSelectableFlags_AllowDoubleClick)) {
        // The first click of a double-click has already come through as an ordinary click, so the
        // cloud is selected by then and this branch has just the camera to move.
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            f.doubleClick = x;
        } else {
            const ImGuiIO& io = ImGui::GetIO();
            // The selection set is passed in to be updated with the Ctrl and Shift state, and
            // f.order gives the order of the rows. A true result is noted as a plain click, which
            // layersAfterTable turns into a change of the active cloud.
            if (tolm::clickCloudRow(app.selectedCloudIds, f.slots, f.order, x, app.activeCloud, io.KeyCtrl, io.KeyShift))
                f.plainClick = x;
        }
    }
    if (lit || grey) ImGui::PopStyleColor();
    tolm::itemTooltip(
        "%s\n\nClick to select: the selected cloud is what editing, export and VR act on, with its bounding box drawn in "
        "the 3D views (Ctrl toggles, Shift spans a multi-selection; right-click aligns the selected clouds to this "
        "one).\nDouble-click to centre the camera on its cloud centre pivot.",
        slot.path.c_str());
    lrCloudMenu(app, f, x);
    ImGui::TableNextColumn();
    // Both only raise the job pump's request: its dialogs open in the next frame, outside the
    // layer mutex held here.
    const bool shifted = slot.shift[0] != 0.0 || slot.shift[1] != 0.0 || slot.shift[2] != 0.0;
    const bool cloudBusy = f.loading || f.savingLas || f.vr;
    ImGui::BeginDisabled(cloudBusy);
    if (shifted) ImGui::PushStyleColor(ImGuiCol_Text, kLrShift);
    if (ImGui::SmallButton(shifted ? "Shift*##cshift" : "Shift##cshift")) app.requestCloudShift(x);
    if (shifted) ImGui::PopStyleColor();
    ImGui::EndDisabled();
    tolm::itemTooltip(
        "Global shift: metres added to every coordinate of this cloud's file, so a far-away cloud can sit on the others "
        "at full precision.%s",
        shifted ? "\nA shift is active (baked into the LAS when the cloud is saved)." : "");
    ImGui::SameLine();
    ImGui::BeginDisabled(cloudBusy);
    if (ImGui::SmallButton("x##cunload")) app.requestUnloadCloud(x);
    ImGui::EndDisabled();
    tolm::itemTooltip("Unload this cloud (frees its memory and GPU buffer)");
    ImGui::PopID();
}

}  // namespace

namespace tolm {

// Takes the state the rows of this frame are drawn from. The order matters: the listing needs the
// slots and the bundles, and the order of the rows needs the listing. Clicks and queued actions in
// f are not reset here.
void layersBuildFrame(App& app, LayersFrame& f, const std::vector<uint8_t>& collapsed,
                      const std::vector<uint8_t>& visible, int activeLayer) {
    f.activeLayer = activeLayer;
    f.layerVisible = visible;
    f.slots.clear();
    // One entry per slot, empty ones included, so an index into f.slots is also an index into
    // app.clouds.
    for (const App::CloudSlot& s : app.clouds) f.slots.push_back({s.id, s.layer, s.cloud != nullptr});
    app.computeBundles(f.bundleOf, f.bundles, f.numbers);
    f.listing = layerListing(collapsed.size(), collapsed, f.slots, f.bundleOf, f.bundles.size());
    f.order = listingOrder(f.listing);
    // The running jobs are read once, so a job that ends halfway through the drawing cannot leave
    // some rows greyed and others not.
    f.detecting = app.detectionRunning();
    f.refining = app.refineRunning();
    f.loading = app.loader.busy.load();
    f.savingLas = app.saveLasRunning();
    f.merging = app.mergeRunning();
    f.vr = app.shared.running.load();
    f.batch = app.batchRunActive();
    f.globalSearch = app.globalSearchStaged();
    f.guidedOn = app.guided.active;
    f.guidedSearch = app.guidedAligning();
    f.aligning = app.alignmentBusy();
}

// Walks the layer's clouds and starts a tree node wherever the bundle number changes, so a
// bundle's clouds must be neighbours in the listing. For the bundles -1, -1, 0, 0, 1 it draws two
// loose clouds, then node 0 with two rows, then node 1 with one.
void layersDrawRows(App& app, LayersFrame& f, int layer) {
    if (layer < 0 || size_t(layer) >= f.listing.size()) return;
    int previous = -1;
    bool open = false;
    ImGui::PushID("lyrows");
    ImGui::PushID(layer);
    for (const ListedCloud& r : f.listing[size_t(layer)]) {
        if (r.bundle != previous) {
            // The node before has to be closed first, or the next bundle would be nested inside
            // it. A node that is folded must not be popped, which is why open is kept.
            if (open) ImGui::TreePop();
            open = r.bundle >= 0 && lrBundleRow(app, f, layer, r.bundle);
            previous = r.bundle;
        }
        // Loose clouds are drawn in any case, and the clouds of a folded bundle are skipped.
        if (r.bundle < 0 || open) lrCloudRow(app, f, r.slot);
    }
    if (open) ImGui::TreePop();
    ImGui::PopID();
    ImGui::PopID();
}

// Carries out what the rows noted, in a fixed order: the plain click, the double-click, then the
// queued menu actions. Call it after the table is finished, because an action may change the
// clouds that the rows were reading.
void layersAfterTable(App& app, LayersFrame& f) {
    if (f.plainClick >= 0 && f.plainClick < int(app.clouds.size())) {
        // setActiveCloud is left out for a click on the cloud that is active already, but
        // selectedCloud is set either way.
        if (f.plainClick != app.activeCloud) app.setActiveCloud(f.plainClick);
        app.selectedCloud = f.plainClick;
    }
    if (f.doubleClick >= 0 && f.doubleClick < int(app.clouds.size()) && app.clouds[size_t(f.doubleClick)].cloud) {
        const App::CloudSlot& s = app.clouds[size_t(f.doubleClick)];
        // The centre is in the cloud's own coordinates, so it is taken through the cloud's pose to
        // give the orbit target in world coordinates.
        app.viewSetOrbitTarget(app.cloudToWorld(f.doubleClick, glm::dvec3(s.cloud->centre)));
        app.shared.setStatus("Camera centred on " + s.name + "'s cloud centre");
    }
    // An action must not add to f.after itself: growing the vector would invalidate this loop.
    // Clearing it afterwards keeps the actions from running again if f is used for another frame.
    for (auto& action : f.after) action();
    f.after.clear();
}

void layersDrawDetectionRow(App& app) { app.drawDetectionRow(); }

// Lists the connections bundle by bundle. It gets no LayersFrame, so it works out the bundles
// itself from the links as they are now. With no connections nothing is drawn, not even the
// separator.
void layersDrawConnections(App& app) {
    if (app.bundleLinks.empty()) return;
    ImGui::Separator();
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextDisabled(
        "Bundle connections -- each alignment's relative pose, overlap and RMSE, saved with the project and drawn between "
        "the cloud centres in the 3D view (right-click a line there to delete it).");
    ImGui::PopTextWrapPos();
    std::unordered_map<uint64_t, int> bundleOf;
    std::vector<std::vector<uint64_t>> lists;
    std::vector<int> numbers;
    app.computeBundles(bundleOf, lists, numbers);
    // The link to break is noted and erased after the loops. Erasing it inside would shift the
    // links still to be drawn and leave the reference l pointing at another one.
    int breakLink = -1;
    for (size_t b = 0; b < lists.size(); ++b) {
        if (lists[b].empty()) continue;
        char label[96];
        std::snprintf(label, sizeof label, "Bundle %d  (%zu clouds)###bundle%zu", b < numbers.size() ? numbers[b] : int(b) + 1,
                      lists[b].size(), b);
        if (!ImGui::TreeNode(label)) continue;
        for (size_t i = 0; i < app.bundleLinks.size(); ++i) {
            const CloudLink& l = app.bundleLinks[i];
            const auto it = bundleOf.find(l.idA);
            // idA decides which bundle a connection is listed under, so it appears once even
            // though it names two clouds.
            if (it == bundleOf.end() || it->second != int(b)) continue;
            // The index in the whole list serves as the id, so the Break buttons differ and a
            // click gives the very index to erase.
            ImGui::PushID(int(i));
            double confidence = 0.0;
            // A negative overlap skips the confidence call; the link then counts as unrated,
            // confidence stays 0.0, and the line is drawn in kLrUnaligned.
            const bool rated = l.overlap >= 0.0 && app.pairConfidence(l.idA, l.idB, l.overlap, l.rmse, &confidence);
            const std::string text = connectionLineText(lrName(app, l.idA), lrName(app, l.idB), l.overlap, l.rmse, rated,
                                                        confidence);
            if (l.overlap < 0.0)
                ImGui::TextColored(kLrUnaligned, "%s", text.c_str());
            else
                ImGui::TextUnformatted(text.c_str());
            ImGui::SameLine();
            if (ImGui::SmallButton("Break##link")) breakLink = int(i);
            tolm::itemTooltip("Forget this connection (the clouds stay where they are).");
            ImGui::PopID();
        }
        ImGui::TreePop();
    }
    // The bundles are worked out again at the next draw, so the list then shows the grouping
    // without this connection.
    if (breakLink >= 0 && size_t(breakLink) < app.bundleLinks.size())
        app.bundleLinks.erase(app.bundleLinks.begin() + breakLink);
}

}  // namespace tolm
