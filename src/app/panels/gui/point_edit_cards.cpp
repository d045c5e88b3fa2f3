// The point-editing cards of the "Point cloud edit" panel: "Crop points", "Select points" and
// "Classification". They arm the view's point tools, show the counts and call the view's
// operations; the tools themselves run in the 3D view.
#include <algorithm>
#include <cstdio>

#include "imgui.h"
#include "cloudstore/class_writeback.h"
#include "cloudstore/loaded_octree.h"
#include "edit/point_selection.h"
#include "cloudstore/loader.h"
#include "panels/gui/point_edit_cards.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"
#include "shell/vr_shared.h"
#include "shell/gui/widgets.h"

namespace {

// Draws three cards in Dear ImGui's immediate mode: every frame each card reads the view's state
// afresh, draws its buttons with that frame's counts and acts on a press at once. The first two
// arm the same point tool state with different targets, and also call the view's undo, redo and
// selection steps or post a delete request. The third keeps a class histogram, palette and
// visibility flags, and has the view apply them to the cloud. Work on points sits behind a test
// that a cloud with points is loaded. The selection count and slab thickness are values shared
// with other threads, so they are loaded and stored rather than bound to a widget.
const float kCropCard[3] = {0.95f, 0.6f, 0.25f};
const float kSelectCard[3] = {0.95f, 0.45f, 0.75f};
const float kClassCard[3] = {0.6f, 0.5f, 0.95f};

// A button tinted with a colour; a disabled one takes no input.
bool tintButton(const char* label, ImVec4 tint, float width, bool enabled = true) {
    // Begin/EndDisabled and the three pushes are matched on every call, so the colour pop must
    // stay at 3 if a push is added or dropped. The tint is darkened at rest and shown in full
    // while pressed: a red of 0.9 is drawn as 0.495, then 0.675 under the mouse, then 0.9.
    ImGui::BeginDisabled(!enabled);
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(tint.x * 0.55f, tint.y * 0.55f, tint.z * 0.55f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(tint.x * 0.75f, tint.y * 0.75f, tint.z * 0.75f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, tint);
    bool pressed = ImGui::Button(label, ImVec2(width, 0));
    ImGui::PopStyleColor(3);
    ImGui::EndDisabled();
    return pressed;
}

// Width of one of two equal buttons on a row, with the gap between them taken off first: 308 px
// available and 8 px spacing give 150 each. Call it at the start of a row; after SameLine the
// available width is already only what remains.
float halfWidth() { return (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) * 0.5f; }

const ImVec4 kToolOrange(0.95f, 0.55f, 0.2f, 1), kToolGreyBlue(0.45f, 0.55f, 0.7f, 1), kToolTeal(0.2f, 0.75f, 0.7f, 1),
    kToolPink(0.9f, 0.4f, 0.7f, 1), kToolRed(0.9f, 0.25f, 0.25f, 1), kToolPurple(0.6f, 0.4f, 0.9f, 1);

}  // namespace

namespace tolm {

// True tells the caller to leave the card's editing controls out, the reason having been drawn in
// their place. With no cloud or no active index it returns false, so the cards still draw, with
// their own greyed buttons or messages.
bool editCardLocked(AppServices& sv) {
    auto& cloud = sv.cloud;
    auto& activeCloud = sv.activeCloud;
    const auto& canEditActiveCloud = sv.canEditActiveCloud;
    if (!cloud || activeCloud < 0 || canEditActiveCloud()) return false;
    ImGui::TextDisabled("The selected cloud is hidden -- show it to edit it.");
    return true;
}

void drawCropPointsCard(AppServices& sv) {
    auto& cloud = sv.cloud;
    auto& shared = sv.shared;
    auto& view = sv.view;
    // A beginCard that returns false is left without endCard; past this point every way out has to
    // call endCard.
    if (!tolm::beginCard("Crop points", kCropCard, true, "croppoints")) return;
    // Passed as the enabled state of the buttons below. A disabled button never reports a press,
    // which is what makes dereferencing cloud in their actions valid when no cloud is open.
    const bool loaded = cloud && !cloud->points.empty();
    tolm::PointToolState& t = view.pointTool;
    auto toolButton = [&](const char* label, const char* armedLabel, int shape, int purpose, ImVec4 tint, float w) {
        // Read from the view's tool state every frame rather than remembered here, so a tool armed
        // or dropped by a key shows the right label on the next frame. The purpose goes with the
        // shape because the Select points card uses the same box and polygon.
        const bool armed = t.armed(shape, purpose);
        if (tintButton(armed ? armedLabel : label, armed ? kToolRed : tint, w, loaded)) {
            if (armed) t.tool = tolm::ToolNone;
            else t.toggle(shape, purpose);
        }
    };
    const float w = halfWidth();
    toolButton("Crop box (C)##cropbox", "Cancel box (Esc)##cropbox", tolm::ToolBox, tolm::TargetCrop, kToolOrange, w);
    ImGui::SameLine();
    toolButton("Crop polygon (V)##croppoly", "Cancel polygon (Esc)##croppoly", tolm::ToolPolygon, tolm::TargetCrop,
               kToolOrange, w);
    // The choice buttons work on an index, the setting is a bool: 0 is outside, 1 is inside, in
    // the order of the labels. It is written back only when a choice is made.
    int side = view.settings.cropHideInside ? 1 : 0;
    const char* sides[] = {"Outside (keep inside)", "Inside"};
    if (tolm::propChoiceButtons("Hide points", &side, sides, 2, 2)) view.settings.cropHideInside = side == 1;
    ImGui::SameLine();
    tolm::helpMarker(
        "Draw a box or polygon in the 2D view: the points on the chosen side are hidden in the 2D view and VR and "
        "ignored by picking, snapping and plane sampling. Crops stack. Saving the project writes each cloud's crops "
        "into its octree folder (crops.txt) and they come back when the cloud opens. A crop is not an edit of the "
        "cloud: Save Point Cloud writes cropped points too.");
    char label[96];
    std::snprintf(label, sizeof label, "Undo crop (Shift+C) (%zu)##undocrop", view.edits.crop.batches.size());
    if (tintButton(label, kToolGreyBlue, halfWidth(), loaded && !view.edits.crop.batches.empty()))
        view.undoCrop(shared, *cloud);
    ImGui::SameLine();
    // This number counts the entries of idx, while the undo and redo labels count batches, one for
    // each step.
    std::snprintf(label, sizeof label, "Unhide all (U) (%zu pts)##unhide", view.edits.crop.idx.size());
    if (tintButton(label, kToolTeal, ImGui::GetContentRegionAvail().x, loaded && !view.edits.crop.idx.empty()))
        view.clearCrops(shared, *cloud);
    std::snprintf(label, sizeof label, "Redo crop (%zu)##redocrop", view.edits.cropRedo.batches.size());
    if (tintButton(label, kToolGreyBlue, ImGui::GetContentRegionAvail().x, loaded && !view.edits.cropRedo.batches.empty()))
        view.redoCrop(shared, *cloud);
    ImGui::SameLine();
    tolm::helpMarker(
        "Re-applies an undone crop, oldest first. \"Unhide all\" is redoable too: it banks every crop it lifted and "
        "redo replays them in order. A new crop clears the redo stack.");
    tolm::endCard();
}

void drawSelectPointsCard(AppServices& sv) {
    auto& activeCloud = sv.activeCloud;
    auto& cloud = sv.cloud;
    auto& shared = sv.shared;
    auto& view = sv.view;
    const auto& cloudJobsIdle = sv.cloudJobsIdle;
    const auto& isDetectionCloud = sv.isDetectionCloud;
    const auto& movRestoreToScans = sv.movRestoreToScans;
    if (!tolm::beginCard("Select points", kSelectCard, true, "selectpoints")) return;
    const bool loaded = cloud && !cloud->points.empty();
    const ImGuiIO& io = ImGui::GetIO();
    tolm::PointToolState& t = view.pointTool;
    auto toolButton = [&](const char* label, const char* armedLabel, int shape, ImVec4 tint, float w) {
        // Same scheme as the crop buttons with the target fixed to points, so a box armed for
        // cropping does not turn this card's box button red.
        const bool armed = t.armed(shape, tolm::TargetPoints);
        if (tintButton(armed ? armedLabel : label, armed ? kToolRed : tint, w, loaded)) {
            if (armed) t.tool = tolm::ToolNone;
            else t.toggle(shape, tolm::TargetPoints);
        }
    };
    const float w = halfWidth();
    toolButton("Box select points (X)##pselbox", "Cancel box (Esc)##pselbox", tolm::ToolBox, kToolPink, w);
    ImGui::SameLine();
    toolButton("Polygon select points (L)##pselpoly", "Cancel polygon (Esc)##pselpoly", tolm::ToolPolygon, kToolPink,
               ImGui::GetContentRegionAvail().x);
    ImGui::SameLine();
    tolm::helpMarker(
        "Drag a box, or click polygon corners then right-click or Enter to close. The shape combines with the "
        "selection per the shape mode; Shift always adds, Ctrl always subtracts. Selected points glow cyan in the 2D "
        "view and VR.");
    toolButton("Brush select points (R)##pselbrush", "Cancel brush (Esc)##pselbrush", tolm::ToolBrush, kToolPink,
               ImGui::GetContentRegionAvail().x);
    tolm::propDragFloat("Brush radius", &view.settings.brushRadius, 1.0f, 3.0f, 400.0f, "%.0f px");
    // Worked out once a frame from the keys held now, then handed to both one-press selections
    // below, so Shift or Ctrl counts at the moment of the click. The Shape mode buttons come later
    // in the card, so a new choice there reaches this value on the next frame.
    const int mode = tolm::shapeSelectMode(io.KeyShift, io.KeyCtrl, view.settings.shapeMode,
                                           view.settings.stickySelections);
    size_t lines = 0;
    {
        // The lock covers only the count and is released before pointsFromLines is called. Keep
        // the block this small: the button's action should not run with the selection mutex held
        // here.
        std::lock_guard<tolm::RankedMutex> g(shared.selection.mutex);
        lines = shared.selection.items.size();
    }
    char label[96];
    std::snprintf(label, sizeof label, "Points inside selected lines (%zu)##pselfromlines", lines);
    // At least two selected lines are needed; with 0 or 1 the button is greyed.
    if (tintButton(label, kToolPink, ImGui::GetContentRegionAvail().x, loaded && lines >= 2))
        view.pointsFromLines(shared, *cloud, mode);
    ImGui::SameLine();
    tolm::helpMarker(
        "The selected lines, closed the way Create Face closes them, become the selection polygon; nothing is "
        "drawn. It works in screen space: the points inside the outline as seen from the camera, all the way "
        "through the cloud.");
    if (tintButton("Select object above ground (O)##objsel", kToolOrange, ImGui::GetContentRegionAvail().x, loaded))
        view.objectSelect(shared, *cloud, mode);
    bool changed = tolm::propDragFloat("Ground band", &view.objectSel.groundBand, 0.005f, 0.02f, 0.5f, "%.2f m");
    // The |= makes sure this row is always drawn. With || the second drag would be skipped, and
    // vanish for a frame, whenever the first one changed.
    changed |= tolm::propDragFloat("Min height", &view.objectSel.minHeight, 0.005f, 0.02f, 1.0f, "%.2f m");
    // Only marks the detection as out of date; nothing is detected again inside this card.
    if (changed) view.objectSel.pending = true;
    if (view.objectSel.live) ImGui::TextDisabled("Live: dragging these re-detects the object.");
    const bool autoArmed = view.settings.autoPlaneArmed;
    if (tintButton(autoArmed ? "Cancel auto plane (Esc)##autoplane" : "Select auto plane##autoplane",
                   autoArmed ? kToolRed : kToolTeal, ImGui::GetContentRegionAvail().x, loaded)) {
        // Flips the value read before the button was drawn, so label, tint and action agree. The
        // point tool is dropped on both arming and cancelling, leaving one click action in the
        // view.
        view.settings.autoPlaneArmed = !autoArmed;
        t.tool = tolm::ToolNone;
    }
    ImGui::SameLine();
    tolm::helpMarker(
        "Click a surface point in the 2D view: a sphere of the plane sample radius there is sampled, the work plane "
        "fitted and refined, then every point within the slab in the island connected to the plane centre is "
        "selected. Shift adds, Ctrl subtracts; Esc or right-click exits.");
    // ImGui edits a plain float, so the atomic is copied out and stored back only on a change.
    // Storing it every frame could overwrite a value another thread set in between.
    float thickness = shared.sectionThickness.load();
    if (tolm::propDragFloat("Slab thickness", &thickness, 0.005f, 0.02f, 10.0f, "%.2f m"))
        shared.sectionThickness.store(thickness);
    tolm::propDragFloat("Island cell", &view.settings.autoPlaneCell, 0.005f, 0.02f, 2.0f, "%.2f m");
    // This one is in centimetres while the slab and cell above are in metres: 25 here is the same
    // length as 0.25 there.
    tolm::propDragFloat("Ignore edge", &view.settings.autoPlaneEdge, 0.5f, 0.0f, 100.0f, "%.0f cm");
    ImGui::SameLine();
    tolm::helpMarker(
        "Drop selected points within this distance of the projection edge (the outer boundary of the connected "
        "island), eroding the border. 0 keeps the full island.");
    int shapeMode = view.settings.shapeMode;
    const char* modes[] = {"Replace", "Add", "Subtract", "Intersect"};
    if (tolm::propChoiceButtons("Shape mode", &shapeMode, modes, 4, 4)) view.settings.shapeMode = shapeMode;
    // Loaded once so that the text, the buttons and their enabled states agree within the frame.
    // After Clear or Invert the card shows the old number until the next frame.
    const int count = shared.selectedPointCount.load();
    ImGui::TextDisabled("Selected: %d point%s", count, count == 1 ? "" : "s");
    if (count > 0) {
        ImGui::SameLine();
        if (ImGui::SmallButton("Clear (Shift+X)##ptsel")) shared.clearPointFlags();
        ImGui::SameLine();
        // The button is called before loaded is tested, so it is drawn either way; swapping the
        // two would hide it when no points are loaded. The tooltip test that follows refers to
        // this button and must stay directly after it.
        if (ImGui::SmallButton("Invert (Ctrl+I)##ptsel") && loaded) view.invertSelection(shared, *cloud);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip(
                "Select every visible point that is NOT selected, and drop the ones that are. Hidden points (crops, "
                "deletes, the section slab) stay unselected. Select what to KEEP, invert, then Del.");
    }
    std::snprintf(label, sizeof label, "Delete selected (Del) (%d)##ptdel", count);
    // Unlike undo and redo, the delete is not carried out here: a shared request counter goes up
    // by one. An add rather than a flag keeps two requests made close together as two.
    if (tintButton(label, kToolRed, halfWidth(), loaded && count > 0)) shared.pointDeleteRequests.fetch_add(1);
    ImGui::SameLine();
    std::snprintf(label, sizeof label, "Undo delete (Shift+Del) (%zu)##ptundel", view.edits.del.batches.size());
    if (tintButton(label, kToolGreyBlue, ImGui::GetContentRegionAvail().x, loaded && !view.edits.del.batches.empty()))
        view.undoDelete(shared, *cloud);
    std::snprintf(label, sizeof label, "Redo delete (%zu)##ptredel", view.edits.deleteRedo.batches.size());
    if (tintButton(label, kToolGreyBlue, ImGui::GetContentRegionAvail().x,
                   loaded && !view.edits.deleteRedo.batches.empty()))
        view.redoDelete(shared, *cloud);
    ImGui::SameLine();
    tolm::helpMarker(
        "Delete hides the selected points in both views and remembers them per delete for undo. Deleted points are "
        "not written by the LAS save; crop-hidden points are. Redo re-applies an undone delete, oldest first; a new "
        "delete clears the redo stack.");
    // Drawn only for a detection cloud. Restoring also changes the scans the points came from, so
    // it waits until no cloud job is running.
    if (isDetectionCloud(activeCloud)) {
        std::snprintf(label, sizeof label, "Restore to their scans (%d)##movrestore", count);
        if (tintButton(label, kToolTeal, ImGui::GetContentRegionAvail().x, loaded && count > 0 && cloudJobsIdle()))
            movRestoreToScans();
        ImGui::SameLine();
        tolm::helpMarker(
            "Select points of this detection cloud that should stay in the survey: this puts each back into the scan "
            "it was taken out of, and takes them out of this cloud as one delete.");
    }
    ImGui::TextDisabled("Resample moved to the 'Surfaces' window.");
    ImGui::TextDisabled("VR selection tools live on the 'Draw / Edit' panel.");
    tolm::endCard();
}

// Keeps the histogram and palette ready before anything reads them, then offers colouring,
// visibility, history, saving and one row per class. Class state belongs to the view, not to this
// function; only the number typed for a new class comes from the card's own state.
void drawClassificationCard(PointEditCardsState& pc, AppServices& sv) {
    auto& newClassValue = pc.newClassValue;
    auto& cloud = sv.cloud;
    auto& loader = sv.loader;
    auto& shared = sv.shared;
    auto& view = sv.view;
    const auto& activeCloudId = sv.activeCloudId;
    const auto& cloudJobsIdle = sv.cloudJobsIdle;
    if (!tolm::beginCard("Classification", kClassCard, true, "classification")) return;
    tolm::ClassState& cs = view.classState;
    if (!cloud || cloud->points.empty() || !cloud->hasClasses()) {
        ImGui::TextColored(ImVec4(1.0f, 0.72f, 0.3f, 1), "No classification data for this cloud.");
        ImGui::TextWrapped(
            "Load the source .las (File & VR) -- it re-converts to add per-point classes. Octrees opened directly "
            "can't gain them.");
        // Turned off because this state lives in the view and could still be on from a cloud that
        // has classes.
        cs.coloursOn = false;
        tolm::endCard();
        return;
    }
    // Counted again only when marked invalid or of the wrong size, not every frame. The rows below
    // index 0 to 255 without a check, so the size of 256 is a precondition for them.
    if (!cs.histogramValid || cs.histogram.size() != 256) tolm::countClasses(cs, *cloud);
    // Runs every frame without the second argument; the reset button passes true there to force
    // the default colours back over edited ones.
    tolm::initClassPalette(cs);
    const size_t n = cloud->points.size();
    bool on = cs.coloursOn;
    if (ImGui::Checkbox("Colour by classification", &on)) view.setClassColours(shared, *cloud, on);
    if (cs.coloursOn) {
        float mix = cs.mix * 100.0f;
        if (tolm::propDragFloat("Class colour mix", &mix, 0.5f, 0.0f, 100.0f, "%.0f %%")) {
            // Shown as a percentage, stored as a fraction: 35 becomes 0.35. The clamp also covers
            // a typed value outside the drag's range.
            cs.mix = std::clamp(mix / 100.0f, 0.0f, 1.0f);
            // Up to and including 10,000,000 points the cloud is repainted at each step of the
            // drag. One point more and only the mix is stored, with the repaint left to the mouse
            // release below.
            if (n <= 10000000) {
                tolm::showClassColours(cs, *cloud);
                view.refreshCloud(cloud.get());
            }
        }
        if (n > 10000000) ImGui::TextDisabled("   %zu points: applies on release", n);
        // Has to come after the mix row: ImGui lets go of a dragged item while drawing it in the
        // release frame, so only then is no item active. The test names no widget, so any left
        // release with nothing active repaints a large cloud.
        if (n > 10000000 && !ImGui::IsAnyItemActive() && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
            tolm::showClassColours(cs, *cloud);
            view.refreshCloud(cloud.get());
        }
    }
    if (ImGui::SmallButton("Reset to LAS defaults")) {
        tolm::initClassPalette(cs, true);
        if (cs.coloursOn) {
            tolm::showClassColours(cs, *cloud);
            view.refreshCloud(cloud.get());
        }
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("Show all")) {
        // Clearing the flags changes only the card's state; applyClassVisibility is what carries
        // them to the points, as with a single row's checkbox.
        std::fill(std::begin(cs.hidden), std::end(cs.hidden), uint8_t{0});
        view.applyClassVisibility(shared, *cloud, activeCloudId());
    }
    // One assignment a step, on the same line so the class rows keep their place.
    const tolm::ClassEdits& ce = view.edits.classEdits;
    // Large enough for the longest count: 12 characters before it, 20 digits and 10 after it make
    // 42, plus the terminator. A longer text must be checked against the 48.
    char label[48];
    std::snprintf(label, sizeof label, "Undo class (%zu)##clsundo", ce.undo.batches.size());
    ImGui::SameLine();
    ImGui::BeginDisabled(ce.undo.empty());
    if (ImGui::SmallButton(label)) view.undoClass(shared, *cloud, activeCloudId());
    ImGui::EndDisabled();
    // Formatted after the undo button has acted. Since ce is a reference, a step just undone is
    // already counted here in the same frame.
    std::snprintf(label, sizeof label, "Redo class (%zu)##clsredo", ce.redo.batches.size());
    ImGui::SameLine();
    ImGui::BeginDisabled(ce.redo.empty());
    if (ImGui::SmallButton(label)) view.redoClass(shared, *cloud, activeCloudId());
    ImGui::EndDisabled();
    ImGui::SetNextItemWidth(90);
    // Held to 0..255 in the frame it is edited, because the value indexes listed just below: 300
    // becomes 255 and -5 becomes 0.
    if (ImGui::InputInt("##newcls", &newClassValue)) newClassValue = std::clamp(newClassValue, 0, 255);
    ImGui::SameLine();
    // Only makes the row appear, through the test in the loop below; no point changes class until
    // Assign is pressed. Adding a class that already has points changes nothing visible.
    if (ImGui::SmallButton("Add class")) cs.listed[newClassValue] = 1;
    ImGui::Separator();
    // Writing class.bin while a load or rebuild uses the folder would race it.
    const bool folderBusy = loader.busy.load() || !cloudJobsIdle();
    if (tintButton("Save classification to octree", kToolPurple, ImGui::GetContentRegionAvail().x,
                   !cloud->octreeDir.empty() && !folderBusy)) {
        std::string error;
        uint64_t written = 0;
        bool ok;
        {
            // A shared lock is enough for writing the file, since the cloud is only read: other
            // readers carry on while anyone changing it waits. It must be released before the
            // exclusive lock below, as a shared_mutex cannot be upgraded and the thread would wait
            // on itself.
            std::shared_lock<std::shared_mutex> lk(cloud->positionsLock.mutex);
            ok = tolm::writeClassBin(*cloud, &error, &written);
        }
        if (!ok) {
            shared.setStatus("Save classification failed: " + error);
        } else {
            // The changed marks and the history are cleared only after a successful write, so a
            // failed save leaves the edits still marked as unsaved and can be tried again.
            cs.classificationChanged = false;
            view.edits.classesEdited = false;
            // The folder holds them now: the history starts again from what it holds.
            view.edits.classEdits.clear();
            // Exclusive this time, because folderClasses is replaced and no other thread may be
            // reading it meanwhile.
            std::unique_lock<std::shared_mutex> lk(cloud->positionsLock.mutex);
            cloud->folderClasses = nullptr;
            shared.setStatus("Classification saved to class.bin (" + std::to_string(written) + " points)");
        }
    }
    if (n < cloud->totalPoints) {
        // Classes held for points beyond the loaded ones count as written too. With 4,000,000
        // points loaded, 1,500,000 entries here and a total of 10,000,000, the warning reads
        // 5500000 of 10000000.
        const size_t more = cloud->folderClasses ? cloud->folderClasses->size() : 0;
        ImGui::TextColored(ImVec4(1.0f, 0.72f, 0.3f, 1), "Partial load: %zu of %llu points would be written.", n + more,
                           static_cast<unsigned long long>(cloud->totalPoints));
    }
    ImGui::Separator();
    const bool anySelected = shared.selectedPointCount.load() > 0;
    for (int c = 0; c < 256; ++c) {
        const int count = cs.histogram[size_t(c)];
        // A class gets a row if it has points or was added by hand. The skip comes before PushID,
        // so the ID stack stays balanced.
        if (count == 0 && !cs.listed[c]) continue;
        // All rows use the same widget labels; the class number on the ID stack is what keeps a
        // click on one row from reaching another.
        ImGui::PushID(c);
        bool shown = !cs.hidden[c];
        if (ImGui::Checkbox("##vis", &shown)) {
            cs.hidden[c] = shown ? 0 : 1;
            view.applyClassVisibility(shared, *cloud, activeCloudId());
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Show/hide this class (hidden points can't be selected)");
        ImGui::SameLine();
        float rgb[3] = {cs.palette[c][0] / 255.0f, cs.palette[c][1] / 255.0f, cs.palette[c][2] / 255.0f};
        if (ImGui::ColorEdit3("##cc", rgb, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel)) {
            // The palette holds bytes and the editor works in 0..1. The cast drops the fraction,
            // so 0.5 gives 127.5 and is stored as 127.
            for (int k = 0; k < 3; ++k) cs.palette[c][k] = uint8_t(std::clamp(rgb[k] * 255.0f, 0.0f, 255.0f));
            // Same limit as for the mix: a larger cloud is not repainted at each step of the
            // colour editor.
            if (cs.coloursOn && n <= 10000000) {
                tolm::showClassColours(cs, *cloud);
                view.refreshCloud(cloud.get());
            }
        }
        ImGui::SameLine();
        ImGui::BeginDisabled(!anySelected);
        if (ImGui::SmallButton("Assign")) view.classifySelected(shared, *cloud, activeCloudId(), unsigned(c));
        ImGui::EndDisabled();
        // The flag is needed because ImGui reports a disabled item as not hovered, and this hint
        // is shown exactly when Assign is disabled.
        if (!anySelected && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("Select cloud points first");
        ImGui::SameLine();
        // Uses the count copied at the top of the row, so an Assign pressed in this frame shows in
        // the number from the next frame on.
        if (count > 0) ImGui::Text("%d  %s  (%u)", c, tolm::className(c), unsigned(count));
        else ImGui::TextDisabled("%d  %s  (empty)", c, tolm::className(c));
        ImGui::PopID();
    }
    tolm::endCard();
}

}  // namespace tolm
