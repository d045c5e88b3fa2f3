// The 3D view's context menu: a right click that is not a drag records what lay under it (a
// cloud's pivot, a connection between two clouds, a cloud point) and opens "##specCtx", whose
// items act on that spot. Items whose operation is not in this build are shown disabled.
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cloudstore/loaded_octree.h"
#include "drawing/drawing_aids.h"
#include "shell/gui/app.h"
#include "shell/gui/view_window_frame.h"
#include "shell/view_context_picks.h"
#include "shell/view_picking.h"

namespace {

// The slot of the first open cloud with this id, -1 when it is not open (any more).
int slotWithCloud(const std::vector<App::CloudSlot>& clouds, uint64_t id) {
    if (id == 0) return -1;
    for (size_t i = 0; i < clouds.size(); ++i)
        if (clouds[i].id == id && clouds[i].cloud) return static_cast<int>(i);
    return -1;
}

std::string nameOf(const std::vector<App::CloudSlot>& clouds, uint64_t id) {
    for (const App::CloudSlot& s : clouds)
        if (s.id == id) return s.name;
    return std::string();
}

// A point of a slot's own frame where the slot's pose puts it (the frame all clouds share).
glm::dvec3 placed(const App::CloudSlot& s, const glm::dvec3& p) {
    return glm::dvec3(s.transform * glm::dvec4(p, 1.0));
}

void tooltip(const char* text, bool evenDisabled = true) {
    if (ImGui::IsItemHovered(evenDisabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0)) ImGui::SetTooltip("%s", text);
}

void disabledItem(const char* label) {
    ImGui::MenuItem(label, nullptr, false, false);
}

}  // namespace

void App::viewContextMenu(tolm::ViewWindowFrame& f) {
    if (f.hovered && !f.firstPersonAtStart && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
        const ImVec2 drag = ImGui::GetMouseDragDelta(ImGuiMouseButton_Right, 0.0f);
        const bool used = view.clicks.rightClickUsed;
        view.clicks.rightClickUsed = false;  // every right release in the view ends it
        const bool isClick = std::abs(drag.x) < 4.0f && std::abs(drag.y) < 4.0f;
        // The line tool takes its right click itself (it finishes or drops its shape).
        if (isClick && !used && !viewToolEngaged() && !viewPointToolArmed() && !viewLineToolOn())
            openViewContextMenu(f);
    }
    drawViewContextMenu();
}

void App::openViewContextMenu(const tolm::ViewWindowFrame& f) {
    ContextAnchor a;
    a.click[0] = f.mouse.x;
    a.click[1] = f.mouse.y;
    const tolm::ViewMatrices vm = viewMatrices();
    if (shared.specShowCloudPivots.load()) {
        std::vector<tolm::PivotMark> marks;
        for (const CloudSlot& s : clouds) {
            if (!s.cloud) continue;
            auto add = [&](const glm::dvec3& p) {
                tolm::PivotMark m;
                m.cloudId = s.id;
                m.visible = tolm::localToScreen(vm, placed(s, p), &m.pixel);
                marks.push_back(m);
            };
            // Where the view draws the cloud's marker (an E57's scanner position, else its centre).
            add(glm::dvec3(s.defaultPivot[0], s.defaultPivot[1], s.defaultPivot[2]));
            for (const NamedPivot& p : s.pivots) add(glm::dvec3(p.p[0], p.p[1], p.p[2]));
        }
        a.pivotCloud = tolm::pickPivot(marks, f.mouse);
    }
    if (a.pivotCloud == 0 && shared.specShowLinks.load()) {
        std::vector<tolm::ConnectionMark> marks;
        for (const tolm::CloudLink& l : bundleLinks) {
            int sa = slotWithCloud(clouds, l.idA), sb = slotWithCloud(clouds, l.idB);
            if (sa < 0 || sb < 0) continue;
            tolm::ConnectionMark m;
            m.idA = l.idA;
            m.idB = l.idB;
            const CloudSlot& A = clouds[static_cast<size_t>(sa)];
            const CloudSlot& B = clouds[static_cast<size_t>(sb)];
            auto marker = [](const CloudSlot& c) {
                return glm::dvec3(c.defaultPivot[0], c.defaultPivot[1], c.defaultPivot[2]);
            };
            m.visible = tolm::localToScreen(vm, placed(A, marker(A)), &m.a) &&
                        tolm::localToScreen(vm, placed(B, marker(B)), &m.b);
            marks.push_back(m);
        }
        int hit = tolm::pickConnection(marks, f.mouse);
        if (hit >= 0) {
            a.connection[0] = marks[static_cast<size_t>(hit)].idA;
            a.connection[1] = marks[static_cast<size_t>(hit)].idB;
        }
    }
    // Cloud-point and surface-point picks come with the point and surface tools; until then
    // nothing is hit and their items stay disabled.
    contextAnchor = a;
    ImGui::OpenPopup("##specCtx");
}

void App::drawViewContextMenu() {
    if (!ImGui::BeginPopup("##specCtx")) return;
    const int pivotSlot = slotWithCloud(clouds, contextAnchor.pivotCloud);
    if (pivotSlot >= 0) drawContextCloudItems(pivotSlot);
    if (contextAnchor.connection[0] != 0) drawContextConnectionItems();
    drawContextDrawingItems();
    ImGui::EndPopup();
}

void App::drawContextCloudItems(int slot) {
    CloudSlot& target = clouds[static_cast<size_t>(slot)];
    const uint64_t T = target.id;
    const std::string N = target.name;
    // Display isolation comes with the display filters.
    disabledItem(tolm::displayOnlyLabel(N).c_str());
    tooltip("Hide every other point cloud and show this one. The menu then offers 'Restore previous clouds view', "
            "which brings back exactly what was shown before.");
    ImGui::Separator();

    const bool locked = target.pose.transformLocked;
    if (ImGui::MenuItem(tolm::lockItemLabel(locked, N).c_str())) {
        target.pose.transformLocked = !locked;
        shared.setStatus(tolm::lockStatusText(!locked, N));
    }
    tooltip("A locked cloud is not moved by the gizmo, G / R / S, the Transform fields or an alignment.", false);

    std::vector<uint64_t> selected(selectedCloudIds.begin(), selectedCloudIds.end());
    const uint64_t activeId =
        activeCloud >= 0 && activeCloud < static_cast<int>(clouds.size()) ? clouds[static_cast<size_t>(activeCloud)].id : 0;
    const std::vector<uint64_t> moving = tolm::movingClouds(selected, T, activeId);
    const size_t K = moving.size();

    // Fine and Coarse align queue one pair a moving cloud; the job pump runs them in turn.
    const bool canAlign = K > 0 && !alignmentBusy() && !loader.busy.load() && !saveLasRunning() && !vrRunning;
    if (ImGui::MenuItem(tolm::alignItemLabel(false, K, N).c_str(), nullptr, false, canAlign))
        queueAlignments(moving, T, false);
    tooltip("ICP from where the clouds sit now -- within half a metre and 5 degrees of their place (a wider search "
            "walks into the identical next room); farther off, place them closer or use Coarse align. Then a "
            "statistics modal with Keep / Revert. Aligned clouds become a locked bundle.");
    if (ImGui::MenuItem(tolm::alignItemLabel(true, K, N).c_str(), nullptr, false, canAlign))
        queueAlignments(moving, T, true);
    tooltip("The app's global search on the two (the one Register and solve and the guided registration use): no "
            "placement needed -- the walls of both scans are mapped, every pose that fits is verified by the "
            "levelled ICP, the best is applied and the log lists the runner-ups.");

    if (ImGui::MenuItem("Link these clouds", nullptr, false, K > 0)) {
        auto transformOf = [&](uint64_t id, glm::dmat4* out) {
            int s = slotWithCloud(clouds, id);
            if (s < 0) return false;
            *out = clouds[static_cast<size_t>(s)].transform;
            return true;
        };
        tolm::LinkOutcome o = tolm::linkClouds(bundleLinks, moving, T, transformOf);
        // The linked clouds become one bundle that moves together.
        if (o.linked > 0) flagBundleOf(T);
        shared.setStatus(tolm::linkStatusText(o, K, N));
    }
    tooltip(tolm::linkTooltip(K, N).c_str());
    if (K == 0) ImGui::TextDisabled("Select the cloud to move, then right-click the target's pivot.");

    const bool guidedOn = guided.active;
    if (ImGui::MenuItem(tolm::guidedItemLabel(K, K == 1 ? nameOf(clouds, moving[0]) : std::string(), N).c_str(), nullptr,
                        false, K == 1 && !guidedOn))
        guidedStart(T, moving[0]);
    tooltip(K != 1     ? "Select exactly ONE cloud (the one to move), then right-click the other's pivot."
            : guidedOn ? "A guided registration is running -- end it first (Point cloud edit > Guided registration)."
                       : "The guided registration (Point cloud edit) starts with this pair: the selected cloud is aligned "
                         "onto this one and shown for your judgement; the rest follow by the clock.");
    ImGui::Separator();
}

void App::drawContextConnectionItems() {
    const uint64_t a = contextAnchor.connection[0], b = contextAnchor.connection[1];
    if (ImGui::MenuItem(tolm::deleteConnectionLabel(nameOf(clouds, a), nameOf(clouds, b)).c_str())) {
        tolm::removeConnection(bundleLinks, a, b);
        shared.setStatus("Connection deleted -- the clouds stay where they are");
        contextAnchor.connection[0] = contextAnchor.connection[1] = 0;
    }
    tooltip("Forget this bundle connection: the clouds stay where they are, and a cloud with no connection left leaves "
            "the bundle.",
            false);
    ImGui::Separator();
}

void App::drawContextDrawingItems() {
    // Work-plane items need a picked cloud point and the plane tools; the line and surface
    // items need the drawing's picks: all are disabled until those tools exist.
    disabledItem("Match work plane here");
    disabledItem("Match horizontal work plane here");
    disabledItem("Match vertical work plane here");
    disabledItem("Move active work plane to here");
    const bool roomPlanReady = shared.workPlaneOn.load() && cloud && !cloud->points.empty();
    if (ImGui::MenuItem("Auto room plan from the work plane", nullptr, false, roomPlanReady)) autoRoomPlan();
    tooltip("With the active work plane laid on a room's floor: finds the room around\nthe plane's origin, fits its "
            "walls from the points above the plane and\ndraws them at the plane's level, with the doors and windows "
            "found in\nthem, on ROOM_WALLS / ROOM_DOORS / ROOM_WINDOWS. One undo step (Ctrl+Z).");
    disabledItem("Select connected (chain, Shift adds)");
    disabledItem("Select loop (Shift adds)");
    if (ImGui::MenuItem("Split line here", nullptr, false, contextSplitLine(false))) contextSplitLine(true);
    disabledItem("Select surface boundary (Shift adds)");
    disabledItem("Select surface break lines (Shift adds)");
    disabledItem("Cast guide here");
    bool guides = false;
    {
        std::lock_guard<tolm::RankedMutex> g(shared.guides.mutex);
        guides = !shared.guides.items.empty();
    }
    if (ImGui::MenuItem("Remove last guide", nullptr, false, guides)) tolm::removeLastGuide(shared);
}
