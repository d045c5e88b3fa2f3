// The 3D view's context menu: a right click that is not a drag records what lay under it (a
// cloud's pivot, a connection between two clouds, a cloud point) and opens "##specCtx", whose
// items act on that spot. Items that do not fit the spot are shown disabled.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/loader.h"
#include "cloudstore/loaded_octree.h"
#include "drawing/drawing_aids.h"
#include "drawing/gui/view_line_tool.h"
#include "drawing/guides.h"
#include "drawing/line_selection.h"
#include "drawing/view_picks.h"
#include "edit/plane_fit.h"
#include "drawing/gui/view_drawing_tools.h"
#include "registration/workflow/guided_state.h"
#include "render/gui/spectator_view.h"
#include "render/gui/view_window_state.h"
#include "shell/gui/app_services.h"
#include "shell/gui/cloud_slot.h"
#include "shell/gui/view_steps.h"
#include "shell/vr_shared.h"
#include "shell/gui/view_draw.h"
#include "shell/gui/view_window_frame.h"
#include "shell/view_context_picks.h"
#include "shell/view_picking.h"

namespace tolm {

namespace {

// The slot of the first open cloud with this id, -1 when it is not open (any more).
int slotWithCloud(const std::vector<CloudSlot>& clouds, uint64_t id) {
    // Id 0 means no cloud: this menu reads a pivotCloud or connection[0] of 0 as a miss, so 0 ends
    // the search here and can never match a slot.
    if (id == 0) return -1;
    for (size_t i = 0; i < clouds.size(); ++i)
        if (clouds[i].id == id && clouds[i].cloud) return static_cast<int>(i);
    // Callers must test for -1 before casting to size_t, or the index runs far past the end of the
    // list.
    return -1;
}

// Unlike slotWithCloud this does not ask for a loaded cloud, so a slot whose cloud pointer is null
// still gives its name. An unknown id gives an empty string.
std::string nameOf(const std::vector<CloudSlot>& clouds, uint64_t id) {
    for (const CloudSlot& s : clouds)
        if (s.id == id) return s.name;
    return std::string();
}

// A point of a slot's own frame where the slot's pose puts it (the frame all clouds share).
glm::dvec3 placed(const CloudSlot& s, const glm::dvec3& p) {
    // The fourth component of 1 makes the pose's translation apply. The sum stays in doubles
    // because survey coordinates can be large: near 1,000,000 a float moves in steps of 0.0625.
    return glm::dvec3(s.transform * glm::dvec4(p, 1.0));
}

// Belongs to the item submitted just before it, so call it directly after that MenuItem. By
// default it also shows on a disabled item, where the text can tell why. The text goes through
// "%s", so a percent sign in a cloud's name is not read as a format.
void tooltip(const char* text, bool evenDisabled = true) {
    if (ImGui::IsItemHovered(evenDisabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0)) ImGui::SetTooltip("%s", text);
}

}  // namespace

// Runs the picks once, at the click, and keeps the result in st.contextAnchor. drawViewContextMenu
// reads that anchor on each frame the popup is open, so the items act on what lay under the click
// even after the mouse has moved onto the menu.
void openViewContextMenu(ViewWindowState& st, AppServices& sv, const ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    const std::vector<CloudSlot>& clouds = sv.clouds;
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    ViewContextAnchor a;
    a.click[0] = f.mouse.x;
    a.click[1] = f.mouse.y;
    const tolm::ViewMatrices vm = tolm::viewMatrices(view);
    // The matrices project to render pixels: the picks take the mouse in the same pixels.
    const glm::vec2 px = lineToolImagePixel(view, f);
    // Pivots can be hit only while their markers are switched on; otherwise a click would act on a
    // mark the user cannot see.
    if (shared.specShowCloudPivots.load()) {
        std::vector<tolm::PivotMark> marks;
        for (const CloudSlot& s : clouds) {
            if (!s.cloud) continue;
            auto add = [&](const glm::dvec3& p) {
                tolm::PivotMark m;
                m.cloudId = s.id;
                // The mark is added even when the projection fails; visible carries that result on
                // to pickPivot.
                m.visible = tolm::localToScreen(vm, placed(s, p), &m.pixel);
                marks.push_back(m);
            };
            // Where the view draws the cloud's marker (an E57's scanner position, else its centre).
            add(glm::dvec3(s.defaultPivot[0], s.defaultPivot[1], s.defaultPivot[2]));
            // Each named pivot adds a mark with the same cloud id, so a hit tells which cloud was
            // meant but not which of its pivots. A cloud with three named pivots adds four marks,
            // the default one included.
            for (const NamedPivot& p : s.pivots) add(glm::dvec3(p.p[0], p.p[1], p.p[2]));
        }
        a.pivotCloud = tolm::pickPivot(marks, px);
    }
    // A pivot wins over a connection. The links end at the clouds' default pivots, so a click on a
    // marker could also hit the line that ends there.
    if (a.pivotCloud == 0 && shared.specShowLinks.load()) {
        std::vector<tolm::ConnectionMark> marks;
        // Only the links the view draws: a hidden cloud's link is not there to be clicked.
        for (size_t li : tolm::shownBundleLinks(sv)) {
            const tolm::CloudLink& l = sv.bundleLinks[li];
            int sa = slotWithCloud(clouds, l.idA), sb = slotWithCloud(clouds, l.idB);
            // A link may name a cloud that is not loaded; it then has no pose to place its end
            // with, and -1 must not reach the casts below.
            if (sa < 0 || sb < 0) continue;
            tolm::ConnectionMark m;
            m.idA = l.idA;
            m.idB = l.idB;
            const CloudSlot& A = clouds[static_cast<size_t>(sa)];
            const CloudSlot& B = clouds[static_cast<size_t>(sb)];
            auto marker = [](const CloudSlot& c) {
                return glm::dvec3(c.defaultPivot[0], c.defaultPivot[1], c.defaultPivot[2]);
            };
            // The && stops at the first failure, so m.b may not have been computed. Both ends can
            // be relied on only when visible is true.
            m.visible = tolm::localToScreen(vm, placed(A, marker(A)), &m.a) &&
                        tolm::localToScreen(vm, placed(B, marker(B)), &m.b);
            marks.push_back(m);
        }
        int hit = tolm::pickConnection(marks, px);
        // The hit is an index into marks, not into bundleLinks, as hidden and unloaded links were
        // left out: with links 0 and 2 marked, hit 1 is link 2. The two ids are stored instead of
        // an index, so the anchor does not depend on the order of the list while the menu is open.
        if (hit >= 0) {
            a.connection[0] = marks[static_cast<size_t>(hit)].idA;
            a.connection[1] = marks[static_cast<size_t>(hit)].idB;
        }
    }
    // The cloud point under the click (the work-plane items) and the first selected 3D
    // surface's sample point under it (Propagate height).
    if (cloud && !cloud->points.empty() && canEditActiveCloud(sv)) {
        glm::vec3 p;
        // The 14 pixel radius follows the GUI text scale; with the clamp of 0.6 to 2.5 it lies
        // between 8.4 and 35 pixels. p is read only after a hit, and cloudPointHit is what later
        // enables the match and move items.
        if (view.pickPoint(shared, *cloud, px.x, px.y, tolm::uiScaled(14.0f), p)) {
            a.cloudPointHit = true;
            a.cloudPoint[0] = p.x, a.cloudPoint[1] = p.y, a.cloudPoint[2] = p.z;
        }
    }
    if (cloud)
        for (int32_t surface : view.drawingSelection.selectedSurfaces) {
            // A negative k is a miss. The first selected surface with a hit is taken, in selection
            // order and not by distance, and its id and point index are set together because the
            // menu needs both.
            const int k = view.pickSurfacePoint(shared, *cloud, surface, px.x, px.y);
            if (k < 0) continue;
            a.surface = surface;
            a.surfacePoint = k;
            break;
        }
    // The anchor is replaced whole, so nothing from the previous click survives, and it is in
    // place before the popup opens.
    st.contextAnchor = a;
    // ImGui resolves this name against the current ID stack, so OpenPopup here and BeginPopup in
    // drawViewContextMenu need the same string at the same stack level. viewContextMenu calls both
    // from one place.
    ImGui::OpenPopup("##specCtx");
}

namespace {

// Items for a click on a cloud's pivot. The clicked cloud is the target that stays, and the
// selected ones are moved or linked to it. slot must be a valid index into sv.clouds, looked up in
// this same frame.
void drawContextCloudItems(AppServices& sv, int slot) {
    std::vector<CloudSlot>& clouds = sv.clouds;
    VrShared& shared = sv.shared;
    CloudSlot& target = clouds[static_cast<size_t>(slot)];
    const uint64_t T = target.id;
    const std::string N = target.name;
    // One of two items is shown: while an isolation is active this menu offers only the way back,
    // not a second isolation.
    if (!sv.isolationActive()) {
        if (ImGui::MenuItem(tolm::displayOnlyLabel(N).c_str())) sv.showOnlyCloud(slot);
        tooltip("Hide every other point cloud and show this one. The menu then offers 'Restore previous clouds view', "
                "which brings back exactly what was shown before.");
    } else {
        if (ImGui::MenuItem("Restore previous clouds view")) sv.restoreCloudsView();
        tooltip("Show and hide the clouds as they were before 'Display only this cloud'.");
    }
    ImGui::Separator();

    // Read once before the item: the click writes the opposite value, and the status text is given
    // !locked, the new state, while the label shows the state before the click.
    const bool locked = target.pose.transformLocked;
    if (ImGui::MenuItem(tolm::lockItemLabel(locked, N).c_str())) {
        target.pose.transformLocked = !locked;
        shared.setStatus(tolm::lockStatusText(!locked, N));
    }
    tooltip("A locked cloud is not moved by the gizmo, G / R / S, the Transform fields or an alignment.", false);

    std::vector<uint64_t> selected(sv.selectedCloudIds.begin(), sv.selectedCloudIds.end());
    const int activeCloud = sv.activeCloud;
    // activeCloud can be negative or past the end of the list; both become id 0, which stands for
    // no cloud.
    const uint64_t activeId =
        activeCloud >= 0 && activeCloud < static_cast<int>(clouds.size()) ? clouds[static_cast<size_t>(activeCloud)].id : 0;
    // The size of this list decides which items below are enabled. With K = 0 align and link are
    // disabled and a hint line appears; with K = 1 the guided registration can be offered too;
    // with K = 2 align and link still work but the guided item is disabled.
    const std::vector<uint64_t> moving = tolm::movingClouds(selected, T, activeId);
    const size_t K = moving.size();

    // Fine and Coarse align queue one pair a moving cloud; the job pump runs them in turn.
    const bool canAlign = K > 0 && !sv.alignmentBusy() && !sv.loader.busy.load() && !sv.saveLasRunning() && !sv.vrRunning;
    // The same flag goes to the label and to the queue, false for fine and true for coarse. Change
    // both together, or the item would start the other kind of alignment than it names.
    if (ImGui::MenuItem(tolm::alignItemLabel(false, K, N).c_str(), nullptr, false, canAlign))
        sv.queueAlignments(moving, T, false);
    tooltip("ICP from where the clouds sit now -- within half a metre and 5 degrees of their place (a wider search "
            "walks into the identical next room); farther off, place them closer or use Coarse align. Then a "
            "statistics modal with Keep / Revert. Aligned clouds become a locked bundle.");
    if (ImGui::MenuItem(tolm::alignItemLabel(true, K, N).c_str(), nullptr, false, canAlign))
        sv.queueAlignments(moving, T, true);
    tooltip("The app's global search on the two (the one Register and solve and the guided registration use): no "
            "placement needed -- the walls of both scans are mapped, every pose that fits is verified by the "
            "levelled ICP, the best is applied and the log lists the runner-ups.");

    if (ImGui::MenuItem("Link these clouds", nullptr, false, K > 0)) {
        // Lets linkClouds look poses up by id without knowing about slots. It returns false and
        // leaves out untouched when the cloud is not loaded. It captures local references, so it
        // must not be kept beyond this call.
        auto transformOf = [&](uint64_t id, glm::dmat4* out) {
            int s = slotWithCloud(clouds, id);
            if (s < 0) return false;
            *out = clouds[static_cast<size_t>(s)].transform;
            return true;
        };
        tolm::LinkOutcome o = tolm::linkClouds(sv.bundleLinks, moving, T, transformOf);
        // The linked clouds become one bundle that moves together.
        if (o.linked > 0) sv.flagBundleOf(T);
        // The outcome is reported even when nothing was linked, so the click always gets an
        // answer.
        shared.setStatus(tolm::linkStatusText(o, K, N));
    }
    tooltip(tolm::linkTooltip(K, N).c_str());
    if (K == 0) ImGui::TextDisabled("Select the cloud to move, then right-click the target's pivot.");

    // Read once, so the item and its tooltip agree for the whole frame even if the click below
    // starts a registration.
    const bool guidedOn = sv.guided.active;
    // moving[0] exists only when the list is not empty, so the name is looked up only for K == 1.
    // The click handler can use moving[0] unchecked because the item is enabled under that same
    // condition.
    if (ImGui::MenuItem(tolm::guidedItemLabel(K, K == 1 ? nameOf(clouds, moving[0]) : std::string(), N).c_str(), nullptr,
                        false, K == 1 && !guidedOn))
        sv.guidedStartOrAsk(T, moving[0]);
    // The selection is checked first: with two clouds selected while a registration runs, the
    // tooltip asks for exactly one cloud and does not mention the running one.
    tooltip(K != 1     ? "Select exactly ONE cloud (the one to move), then right-click the other's pivot."
            : guidedOn ? "A guided registration is running -- end it first (Point cloud edit > Guided registration)."
                       : "The guided registration (Point cloud edit) starts with this pair: the selected cloud is aligned "
                         "onto this one and shown for your judgement; the rest follow by the clock.");
    ImGui::Separator();
}

void drawContextConnectionItems(ViewWindowState& st, AppServices& sv) {
    const std::vector<CloudSlot>& clouds = sv.clouds;
    ViewContextAnchor& contextAnchor = st.contextAnchor;
    // Copies, because the click below clears the ids in the anchor.
    const uint64_t a = contextAnchor.connection[0], b = contextAnchor.connection[1];
    if (ImGui::MenuItem(tolm::deleteConnectionLabel(nameOf(clouds, a), nameOf(clouds, b)).c_str())) {
        tolm::removeConnection(sv.bundleLinks, a, b);
        sv.shared.setStatus("Connection deleted -- the clouds stay where they are");
        // The caller shows this section while connection[0] is not 0, so clearing the ids keeps a
        // deleted connection from being offered again.
        contextAnchor.connection[0] = contextAnchor.connection[1] = 0;
    }
    tooltip("Forget this bundle connection: the clouds stay where they are, and a cloud with no connection left leaves "
            "the bundle.",
            false);
    ImGui::Separator();
}

// These items follow a click on any spot. They work from two positions: the anchor holds the cloud
// and surface point picked at the click, while the line and guide items use
// view.gestures.menuPixel.
void drawContextDrawingItems(ViewWindowState& st, AppServices& sv) {
    SpectatorView& view = sv.view;
    VrShared& shared = sv.shared;
    const std::shared_ptr<LoadedOctree>& cloud = sv.cloud;
    const ViewContextAnchor& a = st.contextAnchor;
    // Without a surface point this item is left out altogether, not shown disabled like the ones
    // below.
    if (a.surface >= 0 && a.surfacePoint >= 0) {
        const size_t S = view.drawingSelection.selectedSurfacePoints.size();
        // 64 bytes are enough: 31 characters before the number, at most 20 digits for a 64-bit
        // count, the bracket and the terminator make 53.
        char label[64];
        std::snprintf(label, sizeof label, "Propagate height to selection (%zu)", S);
        if (ImGui::MenuItem(label, nullptr, false, S > 0)) {
            const int moved = view.propagateSurfaceHeight(shared, a.surface, a.surfacePoint);
            shared.setStatus(moved > 0 ? std::to_string(moved) + " surface point(s) set to this height"
                                       : std::string("Propagate height: nothing moved"));
        }
        tooltip(S == 0 ? "Select surface points first (click them, or box/lasso with B / P while the surface is selected)."
                       : "Give every SELECTED surface point the same height as this one -- height measured along the "
                         "surface's plane normal, so a tilted surface flattens into this point's plane. In-plane "
                         "positions don't change. Undo with Ctrl+Z.");
        ImGui::Separator();
    }
    // The match-plane items arm the plane-sample tool at the clicked point; its click fits.
    const glm::vec3 picked(a.cloudPoint[0], a.cloudPoint[1], a.cloudPoint[2]);
    auto armPlaneSampleAt = [&](const glm::vec3& at, int mode) {
        view.armPlaneSample(at, mode);
        shared.setStatus("Match plane: move the mouse to size the sample, click to fit the work plane (Esc cancels).");
    };
    if (ImGui::MenuItem("Match work plane here", nullptr, false, a.cloudPointHit))
        armPlaneSampleAt(picked, tolm::SampleFitFree);
    if (ImGui::MenuItem("Match horizontal work plane here", nullptr, false, a.cloudPointHit))
        armPlaneSampleAt(picked, tolm::SampleFitLevel);
    tooltip("Level plane (tilt 0) at the sampled surface.", false);
    if (ImGui::MenuItem("Match vertical work plane here", nullptr, false, a.cloudPointHit))
        armPlaneSampleAt(picked, tolm::SampleFitPlumb);
    tooltip("Plumb plane (tilt 90) at the sampled surface, keeping the sampled facing (or facing you if it is level).",
            false);
    // Moving needs a clicked point, a work plane that is on, and one that is not locked.
    const bool canMovePlane = a.cloudPointHit && shared.workPlaneOn.load() && !tolm::activePlaneLocked(sv);
    if (ImGui::MenuItem("Move active work plane to here", nullptr, false, canMovePlane)) {
        glm::vec3 n;
        {
            // The lock covers only the copy of the normal. The inner scope releases it before
            // setWorkPlane, so that call is not made with this mutex held.
            std::lock_guard<tolm::RankedMutex> g(shared.workPlane.mutex);
            n = glm::vec3(shared.workPlane.n[0], shared.workPlane.n[1], shared.workPlane.n[2]);
        }
        // Passing the current normal back is what keeps the orientation; only the origin changes,
        // to the clicked point.
        view.setWorkPlane(shared, glm::vec3(a.cloudPoint[0], a.cloudPoint[1], a.cloudPoint[2]), n, false);
        shared.setStatus("Work plane moved here");
    }
    tooltip("Slide the active work plane so its origin sits at the clicked point, keeping its orientation.", false);
    // Does not depend on the click: a work plane that is on and a cloud with points are enough.
    const bool roomPlanReady = shared.workPlaneOn.load() && cloud && !cloud->points.empty();
    if (ImGui::MenuItem("Auto room plan from the work plane", nullptr, false, roomPlanReady)) sv.autoRoomPlan();
    tooltip("With the active work plane laid on a room's floor: finds the room around\nthe plane's origin, fits its "
            "walls from the points above the plane and\ndraws them at the plane's level, with the doors and windows "
            "found in\nthem, on ROOM_WALLS / ROOM_DOORS / ROOM_WINDOWS. One undo step (Ctrl+Z).");
    const tolm::DrawView dv = lineToolDrawView(sv);
    const float lx = view.gestures.menuPixel[0], ly = view.gestures.menuPixel[1];
    // The line is picked again on each frame the menu is open, so the line items follow the lines
    // as they are now and not as they were at the right click.
    const bool lineHit = tolm::pickLine(shared, dv, lx, ly) >= 0;
    // Shift is read in the frame an item is chosen, so it counts when clicking the item, not when
    // opening the menu. The chain and loop items also take the sticky selection setting into
    // account; the surface items further down pass Shift alone.
    const bool adds = tolm::selectionAdds(ImGui::GetIO().KeyShift, view.settings.stickySelections);
    if (ImGui::MenuItem("Select connected (chain, Shift adds)", nullptr, false, lineHit))
        tolm::selectConnectedAtCursor(shared, view.drawingSelection, dv, lx, ly, adds);
    if (ImGui::MenuItem("Select loop (Shift adds)", nullptr, false, lineHit)) {
        const int n = tolm::selectLoopAtCursor(shared, view.drawingSelection, dv, lx, ly, adds);
        shared.setStatus(n > 0 ? "Selected a closed loop of " + std::to_string(n) + " line(s)"
                               : std::string("No closed loop through that line (it dead-ends or runs into a junction)"));
    }
    tooltip("Follow this line around a CLOSED outline and select the whole loop -- stopping if the chain dead-ends or "
            "forks, unlike Select connected, which takes the entire connected set.",
            false);
    if (ImGui::MenuItem("Split line here", nullptr, false, lineHit)) tolm::contextSplitLine(sv, true);
    const bool surfaceSelected = !view.drawingSelection.selectedSurfaces.empty();
    const bool shift = ImGui::GetIO().KeyShift;
    if (ImGui::MenuItem("Select surface boundary (Shift adds)", nullptr, false, surfaceSelected)) {
        std::string why;
        // The second argument picks the kind of line: true for the boundary, false for the break
        // lines below. why is shown only when nothing was selected.
        const int n = view.selectSurfaceGuideLines(shared, true, shift, &why);
        shared.setStatus(n > 0 ? "Selected " + std::to_string(n) + " boundary line(s) of the surface"
                               : "Surface boundary: " + why);
    }
    tooltip("Select the CAD lines this surface was resampled against -- its outline. Editing them drags the surface "
            "boundary with them.",
            false);
    if (ImGui::MenuItem("Select surface break lines (Shift adds)", nullptr, false, surfaceSelected)) {
        std::string why;
        const int n = view.selectSurfaceGuideLines(shared, false, shift, &why);
        shared.setStatus(n > 0 ? "Selected " + std::to_string(n) + " break line(s) of the surface"
                               : "Surface break lines: " + why);
    }
    tooltip("Select the CAD lines folded into this surface as break lines (kerbs, ridges, ditch bottoms).", false);
    if (ImGui::MenuItem("Cast guide here", nullptr, false, cloud != nullptr)) {
        // Dereferencing cloud is fine here because the item is disabled while it is null.
        const tolm::GuideCloud gc{cloud->origin, cloud->boundsMin, cloud->boundsMax};
        tolm::castGuideAtCursor(shared, gc, tolm::viewMatrices(view), lx, ly);  // render pixels, as the matrices
    }
    bool guides = false;
    {
        // Only the emptiness is read under the lock, which is released before the item is drawn
        // and before removeLastGuide runs.
        std::lock_guard<tolm::RankedMutex> g(shared.guides.mutex);
        guides = !shared.guides.items.empty();
    }
    if (ImGui::MenuItem("Remove last guide", nullptr, false, guides)) tolm::removeLastGuide(shared);
}

}  // namespace

// Draws the popup while it is open. EndPopup may be called only when BeginPopup returned true,
// hence the early return.
void drawViewContextMenu(ViewWindowState& st, AppServices& sv) {
    const ViewContextAnchor& contextAnchor = st.contextAnchor;
    if (!ImGui::BeginPopup("##specCtx")) return;
    // Looked up by id on each frame: if the cloud is closed while the menu is open this gives -1
    // and its items disappear, where a stored index could point at another slot.
    const int pivotSlot = slotWithCloud(sv.clouds, contextAnchor.pivotCloud);
    if (pivotSlot >= 0) {
        drawContextCloudItems(sv, pivotSlot);
    } else if (sv.isolationActive()) {
        if (ImGui::MenuItem("Restore previous clouds view")) sv.restoreCloudsView();
        tooltip("Show and hide the clouds as they were before 'Display only this cloud'.");
        ImGui::Separator();
    }
    if (contextAnchor.connection[0] != 0) drawContextConnectionItems(st, sv);
    drawContextDrawingItems(st, sv);
    ImGui::EndPopup();
}

// Call once a frame. Opening comes before drawing, so the popup appears in the frame of the
// release, and drawing goes on whether or not the mouse is over the view.
void viewContextMenu(ViewWindowState& st, AppServices& sv, ViewWindowFrame& f) {
    SpectatorView& view = sv.view;
    if (f.hovered && !f.firstPersonAtStart && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
        // A threshold of 0 returns the true movement; ImGui's default threshold would report small
        // drags as zero.
        const ImVec2 drag = ImGui::GetMouseDragDelta(ImGuiMouseButton_Right, 0.0f);
        // Must be read before the reset on the next line, otherwise a right click that was already
        // used would open the menu as well.
        const bool used = view.clicks.rightClickUsed;
        view.clicks.rightClickUsed = false;  // every right release in the view ends it
        // Each axis is tested by itself: 3 pixels across and 3 down is still a click, 1 across and
        // 5 down is a drag.
        const bool isClick = std::abs(drag.x) < 4.0f && std::abs(drag.y) < 4.0f;
        // The line tool takes its right click itself (it finishes or drops its shape).
        if (isClick && !used && !tolm::viewToolEngaged(sv) && !tolm::viewPointToolArmed(sv) && !tolm::viewLineToolOn(sv))
            openViewContextMenu(st, sv, f);
    }
    drawViewContextMenu(st, sv);
}

}  // namespace tolm
