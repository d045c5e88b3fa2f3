// The cloud tools of a Spectator 3D window: G moves, R rotates (aimed with two clicks), S
// scales the active cloud, the pivot gizmo's arrows, rings and cubes drag it, set pivot adds a
// named pivot, and clicks on pivots and other clouds' centres choose what to work on. They are
// the modal step of the window's input, tried before every other tool.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "cloudstore/gizmo_handles.h"
#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/gui/cloud_list_state.h"
#include "cloudstore/loaded_octree.h"
#include "drawing/drawing_undo.h"
#include "render/gui/spectator_view.h"
#include "shell/view_picking.h"
#include "shell/vr_shared.h"
#include "shell/gui/view_window_frame.h"
#include "common/text.h"

namespace {

// Runs the cloud tools as a small state machine whose state lives in CloudListState, shared with
// the overlays that draw it. The default step turns a key or click into a pick, a keyboard gesture
// or a handle drag, and the modal step carries that on frame by frame and claims the input
// meanwhile. A gesture saves the cloud's pose and transform before it begins. Both ways of ending
// it go through endCloudGesture, which restores the pose or records an undo entry. A turn needs
// two picks first, its centre and then the direction it starts from.
constexpr const char* kLockedStatus =
    "The cloud's Transform is locked -- tick 'Unlock to edit' (Point cloud edit > Transform) to move it";

}  // namespace

// A gesture counts as one on the selection when at least two clouds are selected and the active
// one is among them. With cloud 7 active, {3, 7} qualifies, while {3, 5} and {7} do not. An active
// index out of range gives false.
bool tolm::cloudGestureAppliesToSelection(CloudListState& st, AppServices& sv) {
    auto& activeCloud = st.activeCloud;
    auto& clouds = st.clouds;
    auto& selectedCloudIds = sv.selectedCloudIds;
    if (activeCloud < 0 || activeCloud >= static_cast<int>(clouds.size())) return false;
    return selectedCloudIds.size() > 1 && selectedCloudIds.count(clouds[size_t(activeCloud)].id);
}

// Looks at points, drawing parts and dimensions, and returns on the first thing found. The default
// step asks this before it gives G or R to the cloud while the gizmo is not armed. An index of -1
// for the dimension means none.
bool tolm::anythingSelectedInView(CloudListState&, AppServices& sv) {
    auto& shared = sv.shared;
    auto& view = sv.view;
    if (!shared.selection.copy().empty()) return true;
    const tolm::DrawingSelection& s = view.drawingSelection;
    if (!s.selectedVertices.empty() || !s.selectedFaces.empty() || !s.selectedSurfaces.empty() ||
        !s.selectedSurfacePoints.empty() || s.selectedDimension >= 0)
        return true;
    // The selection's own count: a highlight the GPU refused shows nothing of a real selection.
    return shared.selectedPointCount.load() > 0;
}

// Starts a move or a scale. The active index is used unchecked, so the caller must have tested it,
// and the caller also records the mouse position afterwards. A turn is set up in the modal step
// instead, because it first needs its two clicks.
void tolm::startCloudGesture(CloudListState& st, AppServices& sv, int kind) {
    auto& clouds = st.clouds;
    auto& activeCloud = st.activeCloud;
    const auto beginCloudGesture = [&st](CloudSlot& slot) { tolm::beginCloudGesture(st, slot); };
    auto& selectedCloudIds = sv.selectedCloudIds;
    auto& shared = sv.shared;
    CloudSlot& slot = clouds[size_t(activeCloud)];
    st.gestureKind = kind;
    st.axisLock = -1;
    st.cloudToolActive = true;
    // Two snapshots with different uses: cancelling puts the pose back, while the undo entry gets
    // the transform. Both must be taken before the gesture changes the slot.
    st.cloudGesture.savedPose = slot.pose;
    st.gestureSavedTransform = slot.transform;
    beginCloudGesture(slot);
    // Only a move is told to start at the recorded mouse, so the caller has to fill recordedMouse
    // before the next modal step.
    st.cloudGesture.startAtRecordedMouse = kind == tolm::kGestureMove;
    st.cloudGesture.cursorInitialised = false;
    const bool several = tolm::cloudGestureAppliesToSelection(st, sv);
    std::string who = several ? std::to_string(selectedCloudIds.size()) + " selected clouds" : "cloud";
    shared.setStatus(kind == tolm::kGestureMove
                         ? "Move " + who + ": X / Y / Z lock an axis, hold Alt for fine motion, click or Enter sets, Esc cancels"
                         : "Scale " + who + " about the pivot: hold Alt for fine motion, click or Enter sets, Esc cancels");
}

// The common end of keyboard gestures and handle drags. Cancelling puts the saved pose back but
// still goes through the retransform, so that the clouds that followed the motion can go back too.
void tolm::endCloudGesture(CloudListState& st, AppServices& sv, bool cancel) {
    auto& activeCloud = st.activeCloud;
    auto& clouds = st.clouds;
    const auto pushBundleFollowUndo = [&st, &sv] { tolm::pushBundleFollowUndo(st, sv); };
    auto& view = sv.view;
    const auto& retransformCloud = sv.retransformCloud;
    const auto& pushCloudTransformUndo = sv.pushCloudTransformUndo;
    if (activeCloud < 0 || activeCloud >= static_cast<int>(clouds.size())) return;
    CloudSlot& slot = clouds[size_t(activeCloud)];
    if (cancel) slot.pose = st.cloudGesture.savedPose;
    // The undo name comes from gestureKind and gizmoHandle, so it must be worked out before the
    // resets below. Handle 4, a ring, gives "rotate" although gestureKind is 0 during a drag.
    const char* name = (st.gestureKind == 2 || (st.gizmoHandle >= 3 && st.gizmoHandle <= 5)) ? "rotate"
                       : (st.gestureKind == 3 || st.gizmoHandle == 6)                    ? "scale"
                                                                                    : "move";
    st.gestureKind = 0;
    st.gizmoHandle = -1;
    st.axisLock = -1;
    st.cloudToolActive = false;
    // The custom centre and the start point belong to one turn. Left set, they would carry over
    // into the next gesture.
    st.cloudGesture.customCentreSet = false;
    st.swallowNextRelease = false;
    st.cloudGesture.startPointSet = false;
    // The follow flags are raised just around the retransform, so that a later call for a single
    // cloud does not find them set. The false argument sets this final call apart from the live
    // ones during a gesture, which pass true.
    st.followBundles = st.followSelection = true;
    retransformCloud(activeCloud, false);
    st.followBundles = st.followSelection = false;
    // The active cloud's entry and those of its followers go into one undo group, so that one undo
    // takes back the whole gesture. Resetting the group to 0 closes it, and later edits stay
    // separate.
    tolm::beginUndoGroup(view.drawingUndo);
    if (!cancel) pushCloudTransformUndo(activeCloud, st.gestureSavedTransform, name);
    pushBundleFollowUndo();
    view.drawingUndo.undoGroup = 0;
    // Marks this frame's click as used, so that the click that sets the gesture does not also act
    // on something in the view.
    view.clicks.consumedClickFrame = ImGui::GetFrameCount();
}

// The first of the rotation-centre candidates closer than 12 pixels: pivots of the active and
// the other clouds, else the nearest cloud point under the cursor.
bool tolm::pickRotateCentre(CloudListState& st, AppServices& sv, const tolm::ViewWindowFrame& f, glm::dvec3* world, std::string* name) {
    auto& clouds = st.clouds;
    auto& activeCloud = st.activeCloud;
    auto& pickCloudPointInView = st.pickCloudPointInView;
    const auto viewMatrices = [&sv] { return tolm::viewMatrices(sv.view); };
    auto& shared = sv.shared;
    const auto& cloudToWorld = sv.cloudToWorld;
    const auto& cloudLayerVisible = sv.cloudLayerVisible;
    const tolm::ViewMatrices vm = viewMatrices();
    const bool markers = shared.specShowCloudPivots.load();
    // The limit shrinks with every hit, so the nearest marker wins: candidates at 9 and then 5
    // pixels leave the one at 5. The comparison is strict, so on a tie the earlier candidate
    // stays, and one at exactly 12 pixels is not taken.
    float best = 12.0f;
    bool found = false;
    // Projects the candidate and compares it with f.mouse, both in image pixels. The outputs are
    // written only when it beats the best so far.
    auto consider = [&](int slot, const glm::dvec3& local, const std::string& label) {
        const glm::dvec3 w = cloudToWorld(slot, local);
        glm::vec2 px;
        if (!tolm::localToScreen(vm, w, &px)) return;
        const float d = glm::length(px - f.mouse);
        if (d < best) {
            best = d;
            *world = w;
            *name = label;
            found = true;
        }
    };
    const CloudSlot& a = clouds[size_t(activeCloud)];
    // An armed gizmo keeps the active cloud's own centre available with the markers off. The named
    // pivots and the other clouds' points need the markers.
    if (markers || st.gizmoArmed)
        consider(activeCloud, glm::dvec3(a.defaultPivot[0], a.defaultPivot[1], a.defaultPivot[2]),
                 a.pivotFromStation ? "the scanner" : "the cloud centre");
    if (markers) {
        for (const NamedPivot& p : a.pivots)
            consider(activeCloud, glm::dvec3(p.p[0], p.p[1], p.p[2]), "pivot '" + p.name + "'");
        for (size_t i = 0; i < clouds.size(); ++i) {
            const CloudSlot& s = clouds[i];
            // The same visibility test as for the drawn centre markers, so a hidden cloud offers
            // no centre.
            if (static_cast<int>(i) == activeCloud || !s.cloud || !s.style.visible || !cloudLayerVisible(s)) continue;
            consider(static_cast<int>(i), glm::dvec3(s.defaultPivot[0], s.defaultPivot[1], s.defaultPivot[2]),
                     "the pivot of " + s.name);
            for (const NamedPivot& p : s.pivots)
                consider(static_cast<int>(i), glm::dvec3(p.p[0], p.p[1], p.p[2]),
                         "pivot '" + p.name + "' of " + s.name);
        }
    }
    // A marker in reach always beats a cloud point, even when a point lies closer to the cursor.
    // That makes a pivot in front of a dense cloud easy to hit.
    if (found) return true;
    // The second pass starts over without the 12 pixel limit. How far a point may lie from the
    // cursor is left to pickCloudPointInView, and among several clouds the hit nearest on screen
    // wins, not the one nearest in depth.
    best = 1e9f;
    for (size_t i = 0; i < clouds.size(); ++i) {
        const CloudSlot& s = clouds[i];
        // The active cloud is shown or hidden by the view's own switch, the others by their style.
        const bool shown = static_cast<int>(i) == activeCloud ? shared.spec2dShowCloud.load() : s.style.visible;
        if (!s.cloud || !shown || !cloudLayerVisible(s)) continue;
        glm::dvec3 hit;
        if (!pickCloudPointInView(static_cast<int>(i), f, &hit)) continue;
        glm::vec2 px;
        if (!tolm::localToScreen(vm, hit, &px)) continue;
        const float d = glm::length(px - f.mouse);
        if (d < best) {
            best = d;
            *world = hit;
            *name = "the clicked point";
            found = true;
        }
    }
    // On false, world and name are as the caller passed them.
    return found;
}

// Returns true while a tool is on, even in frames without input, which keeps the other tools from
// acting at the same time. The order of the blocks matters: the picks come first, then a keyboard
// gesture, then a handle drag.
bool tolm::cloudToolModalStep(CloudListState& st, AppServices& sv, tolm::ViewWindowFrame& f) {
    auto& activeCloud = st.activeCloud;
    auto& clouds = st.clouds;
    auto& pickCloudPointInView = st.pickCloudPointInView;
    auto& addPivot = st.addPivot;
    const auto viewMatrices = [&sv] { return tolm::viewMatrices(sv.view); };
    const auto beginCloudGesture = [&st](CloudSlot& slot) { tolm::beginCloudGesture(st, slot); };
    const auto applyCloudGesture = [&st](CloudSlot& slot, int mode, int axis, const float mouse[2], const float delta[2]) { return tolm::applyCloudGesture(st, slot, mode, axis, mouse, delta); };
    auto& view = sv.view;
    auto& shared = sv.shared;
    auto& selectedCloudIds = sv.selectedCloudIds;
    const auto& retransformCloud = sv.retransformCloud;
    const auto& setCloudPoseFromMatrix = sv.setCloudPoseFromMatrix;
    const int frame = ImGui::GetFrameCount();
    // Also false for a slot without a loaded cloud. The picks then switch themselves off, while a
    // gesture or drag just holds the input.
    const bool hasActive =
        activeCloud >= 0 && activeCloud < static_cast<int>(clouds.size()) && clouds[size_t(activeCloud)].cloud;
    const bool click = f.leftClicked && !f.overWidget;
    // Handles Esc and right click for the three picks: it clears the pick's flag and reports true.
    // A right click is also marked as used, so that it does nothing else on the way out.
    auto cancelled = [&](bool* state, const char* status) {
        if (!f.escape && !f.rightClicked) return false;
        if (f.rightClicked) view.clicks.rightClickUsed = true;
        *state = false;
        shared.setStatus(status);
        return true;
    };
    // The control-point pick comes first with the control points themselves.
    if (st.setPivotMode) {
        // If the cloud has gone, the mode ends without a message. The cancel branch needs no body
        // because the call in its condition has already done the work.
        if (!hasActive) {
            st.setPivotMode = false;
        } else if (cancelled(&st.setPivotMode, "Set pivot: cancelled")) {
        } else if (click) {
            glm::dvec3 hit;
            if (!pickCloudPointInView(activeCloud, f, &hit)) {
                // A miss leaves the mode on for another try, yet the click is still consumed
                // below.
                shared.setStatus("Set pivot: no cloud point under the cursor");
            } else {
                addPivot(activeCloud, hit);
                st.gizmoArmed = true;
                st.setPivotMode = false;
                // The status text takes the new pivot from the end of the list, so the slot must
                // be read after addPivot has run.
                const CloudSlot& s = clouds[size_t(activeCloud)];
                shared.setStatus("Pivot '" + s.pivots.back().name +
                                 "' set and armed -- G moves, R rotates, S scales the cloud" +
                                 (s.pose.transformLocked ? " (unlock the Transform first)" : ""));
            }
            tolm::consumeClick(view.clicks, frame, true);
        }
        return true;
    }
    if (st.rotatePickCentre) {
        if (!hasActive) {
            st.rotatePickCentre = false;
        } else if (cancelled(&st.rotatePickCentre, "Rotate: cancelled")) {
        } else if (click) {
            glm::dvec3 centre;
            std::string name;
            if (!tolm::pickRotateCentre(st, sv, f, &centre, &name)) {
                shared.setStatus("Rotate: no pivot or cloud point under the cursor -- click one, or Esc");
            } else {
                // Hands over from the first click to the second. The two pick flags are never left
                // on together, because the first block would otherwise take the click meant for
                // the start.
                st.rotatePickCentre = false;
                st.rotatePickStart = true;
                st.cloudToolActive = true;
                st.cloudGesture.customCentreSet = true;
                st.cloudGesture.customCentre = centre;
                st.cloudGesture.startPointSet = false;
                shared.setStatus("Rotate about " + name +
                                 ": now click where the turn starts -- any point, on a cloud or not (Esc cancels)");
            }
            tolm::consumeClick(view.clicks, frame, true);
        }
        return true;
    }
    if (st.rotatePickStart) {
        if (!hasActive) {
            st.rotatePickStart = false;
            // The chosen centre is dropped along with the pick, here and on cancel, so that no
            // later gesture inherits it.
            st.cloudGesture.customCentreSet = false;
        } else if (cancelled(&st.rotatePickStart, "Rotate: cancelled")) {
            st.cloudGesture.customCentreSet = false;
        } else if (click) {
            const tolm::ViewMatrices vm = viewMatrices();
            const glm::dvec3 centre = st.cloudGesture.customCentre;
            glm::vec2 c;
            // Near the centre the direction would hang on a pixel or two, so a click less than 8
            // pixels away is refused and the pick goes on. A click at 5 pixels asks again, one at
            // 20 is taken.
            if (tolm::localToScreen(vm, centre, &c) && glm::length(c - f.mouse) < 8.0f) {
                shared.setStatus(
                    "Rotate: click a little away from the centre -- that direction is where the turn starts (Esc cancels)");
                tolm::consumeClick(view.clicks, frame, true);
                return true;
            }
            // The start point need not lie on a cloud: the mouse ray is cut with a plane through
            // the centre, set by the view's central direction. The cut is worked out in the space
            // that vm.model maps to, and its inverse brings the hit back to world coordinates.
            const glm::vec3 centreView = glm::vec3(vm.model * glm::vec4(glm::vec3(centre), 1.0f));
            glm::vec3 hit;
            // Without a hit on the plane, the start point stays at the centre.
            glm::dvec3 start = centre;
            if (tolm::rayPlaneHit(vm, f.mouse.x, f.mouse.y, centreView, tolm::viewCentreDir(vm), &hit))
                start = glm::dvec3(glm::inverse(vm.model) * glm::vec4(hit, 1.0f));
            st.rotatePickStart = false;
            CloudSlot& slot = clouds[size_t(activeCloud)];
            st.gestureKind = tolm::kGestureRotate;
            st.axisLock = -1;
            st.cloudToolActive = true;
            // The same snapshots as in startCloudGesture, again taken before beginCloudGesture.
            st.cloudGesture.savedPose = slot.pose;
            st.gestureSavedTransform = slot.transform;
            st.cloudGesture.startPointSet = true;
            st.cloudGesture.startPoint = start;
            beginCloudGesture(slot);
            st.cloudGesture.recordedMouse = f.mouse;
            st.cloudGesture.startAtRecordedMouse = false;
            st.cloudGesture.cursorInitialised = false;
            // The gesture starts on the press of this click, and its release arrives afterwards.
            // Without the flag that release would count as the click that sets the turn and end it
            // at once.
            st.swallowNextRelease = true;
            shared.setStatus((tolm::cloudGestureAppliesToSelection(st, sv)
                                  ? "Rotate " + std::to_string(selectedCloudIds.size()) + " selected clouds"
                                  : std::string("Rotate cloud")) +
                             " (Z) by the mouse's angle from that direction: X / Y / Z pick the axis, hold Alt for "
                             "fine motion, click or Enter sets, Esc cancels");
            tolm::consumeClick(view.clicks, frame, true);
        }
        return true;
    }
    if (st.gestureKind != 0) {
        if (!hasActive) return true;
        // Tested ahead of release and Enter, so Esc wins when they fall in the same frame.
        if (f.escape || f.rightClicked) {
            if (f.rightClicked) view.clicks.rightClickUsed = true;
            tolm::endCloudGesture(st, sv, true);
            shared.setStatus("Cloud transform: cancelled");
            return true;
        }
        // A click sets the gesture when the button is let go, not when it is pressed. The first
        // release after the second rotation click is spent on clearing the flag.
        if (f.leftReleased) {
            if (st.swallowNextRelease) {
                st.swallowNextRelease = false;
                return true;
            }
            tolm::endCloudGesture(st, sv, false);
            shared.setStatus("Cloud transform: set");
            return true;
        }
        if (f.enter) {
            tolm::endCloudGesture(st, sv, false);
            shared.setStatus("Cloud transform: set");
            return true;
        }
        CloudSlot& slot = clouds[size_t(activeCloud)];
        // The axis keys are ignored while a text field has the keyboard, so typing an X does not
        // lock an axis.
        if (!ImGui::GetIO().WantTextInput) {
            const ImGuiKey keys[3] = {ImGuiKey_X, ImGuiKey_Y, ImGuiKey_Z};
            for (int k = 0; k < 3; ++k) {
                if (!ImGui::IsKeyPressed(keys[k], false)) continue;
                // The same key twice frees the axis again: Y takes the lock from -1 to 1, and a
                // second Y takes it back to -1. Pressing X while Y is locked changes straight to
                // 0.
                st.axisLock = st.axisLock == k ? -1 : k;
                // Changing the axis starts over from the saved pose. Otherwise the shift or turn
                // made along the old axis would remain in the result.
                slot.pose = st.cloudGesture.savedPose;
                beginCloudGesture(slot);
            }
        }
        // With no lock the axis is 2, so a turn goes about Z. A move without a lock changes to the
        // in-view mode instead. Only the local mode changes, and gestureKind keeps its value for
        // the undo name and the overlay.
        int mode = st.gestureKind, axis = st.axisLock >= 0 ? st.axisLock : 2;
        if (st.gestureKind == tolm::kGestureMove && st.axisLock < 0) mode = tolm::kGestureMoveInView;
        const float delta[2] = {ImGui::GetIO().MouseDelta.x, ImGui::GetIO().MouseDelta.y};
        const float mouse[2] = {f.mouse.x, f.mouse.y};
        // The cloud is retransformed only when the gesture reports a change, so a frame without
        // one costs no update.
        if (applyCloudGesture(slot, mode, axis, mouse, delta)) {
            st.followBundles = st.followSelection = true;
            retransformCloud(activeCloud, true);
            st.followBundles = st.followSelection = false;
        }
        return true;
    }
    if (st.gizmoHandle >= 0) {
        if (!hasActive) return true;
        CloudSlot& slot = clouds[size_t(activeCloud)];
        const bool named = slot.activePivot >= 0 && slot.activePivot < static_cast<int>(slot.pivots.size());
        // Points straight at the coordinates in use, of the named pivot or the default one, so the
        // writes below change the slot itself. An activePivot of -1 selects the default pivot.
        double* pivot = named ? slot.pivots[size_t(slot.activePivot)].p : slot.defaultPivot;
        if (f.escape) {
            // Ending the gesture restores just the pose, so a pivot that was being moved has to be
            // put back here first.
            if (st.pivotMoveFlag) {
                for (int k = 0; k < 3; ++k) pivot[k] = st.gestureSavedPivot[k];
                st.pivotMoveFlag = false;
            }
            tolm::endCloudGesture(st, sv, true);
            // Esc ends the drag while the button is still down. This marks the press as held, so
            // that the rest of it is not taken for a new action.
            view.clicks.clickHeld = true;
            shared.setStatus("Cloud transform: cancelled");
            return true;
        }
        // The drag lasts as long as the button is down. It reads the button's state, not a release
        // event, so it needs no flag for a swallowed release.
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            if (st.pivotMoveFlag) {
                st.pivotMoveFlag = false;
                shared.setStatus("Pivot moved (the cloud stayed)");
            }
            tolm::endCloudGesture(st, sv, false);
            return true;
        }
        const int mode = st.gizmoHandle <= 2 ? tolm::kGestureMove
                         : st.gizmoHandle <= 5 ? tolm::kGestureRotate
                                            : tolm::kGestureScale;
        // Turns the handle number into an axis: arrow 1 gives Y and ring 5 gives 5 - 3 = 2, Z. For
        // the scale handle 0 is passed.
        const int axis = st.gizmoHandle <= 2 ? st.gizmoHandle : st.gizmoHandle <= 5 ? st.gizmoHandle - 3 : 0;
        const float delta[2] = {ImGui::GetIO().MouseDelta.x, ImGui::GetIO().MouseDelta.y};
        const float mouse[2] = {f.mouse.x, f.mouse.y};
        if (applyCloudGesture(slot, mode, axis, mouse, delta)) {
            if (st.pivotMoveFlag) {
                const glm::dvec3 moved(slot.pose.tx - st.cloudGesture.savedPose.tx, slot.pose.ty - st.cloudGesture.savedPose.ty,
                                       slot.pose.tz - st.cloudGesture.savedPose.tz);
                // The gesture moves the pose, and this turns that world shift into a pivot shift
                // in the cloud's own coordinates. The 3x3 part is enough, since a shift has no
                // position. If the transform scales by 2, a world shift of 1 moves the pivot by
                // 0.5. The shift is added to the saved pivot, not to the current one.
                const glm::dvec3 p = st.gestureSavedPivot + glm::inverse(glm::dmat3(slot.transform)) * moved;
                for (int k = 0; k < 3; ++k) pivot[k] = p[k];
                // Puts the pose back in line with the slot's transform, since in this mode the
                // pivot moves and the cloud stays. No retransform is called for in this branch.
                setCloudPoseFromMatrix(slot, slot.transform);
            } else {
                st.followBundles = st.followSelection = true;
                retransformCloud(activeCloud, true);
                st.followBundles = st.followSelection = false;
            }
        }
        return true;
    }
    // No tool is on, so the input is free for others.
    return false;
}

// Starts what cloudToolModalStep then carries on. Keys are tried first, then the click goes to the
// active cloud's other pivots, the gizmo's centre, its handles and at last the other clouds'
// centres. The first that takes the click ends the search, so the order decides between
// overlapping targets.
void tolm::cloudToolDefaultState(CloudListState& st, AppServices& sv, tolm::ViewWindowFrame& f) {
    auto& activeCloud = st.activeCloud;
    auto& clouds = st.clouds;
    auto& slotPivotGizmo = st.slotPivotGizmo;
    const auto viewMatrices = [&sv] { return tolm::viewMatrices(sv.view); };
    const auto beginCloudGesture = [&st](CloudSlot& slot) { tolm::beginCloudGesture(st, slot); };
    auto& shared = sv.shared;
    auto& selectedCloudIds = sv.selectedCloudIds;
    auto& view = sv.view;
    const auto& canEditActiveCloud = sv.canEditActiveCloud;
    const auto& cloudToWorld = sv.cloudToWorld;
    const auto& selectPivot = sv.selectPivot;
    const auto& cloudLayerVisible = sv.cloudLayerVisible;
    const auto& setActiveCloud = sv.setActiveCloud;
    // Everything below indexes the active slot, so without a loaded active cloud neither keys nor
    // clicks do anything here.
    if (activeCloud < 0 || activeCloud >= static_cast<int>(clouds.size()) || !clouds[size_t(activeCloud)].cloud)
        return;
    const int frame = ImGui::GetFrameCount();
    const ImGuiIO& io = ImGui::GetIO();
    CloudSlot& slot = clouds[size_t(activeCloud)];
    const bool locked = slot.pose.transformLocked;
    const bool g = ImGui::IsKeyPressed(ImGuiKey_G, false), r = ImGui::IsKeyPressed(ImGuiKey_R, false),
               s = ImGui::IsKeyPressed(ImGuiKey_S, false);
    // Ctrl and Alt combinations are left alone, so a shortcut such as Ctrl+S does not start a
    // scale. Shift does not block the keys.
    if ((g || r || s) && !io.WantTextInput && !io.KeyCtrl && !io.KeyAlt) {
        // An armed gizmo claims the keys outright. Unarmed, G and R go to the cloud only if it may
        // be edited and nothing is selected in the view, and R also needs an unlocked Transform. S
        // works only with the gizmo armed.
        const bool forCloud =
            st.gizmoArmed || ((g || (r && !locked)) && canEditActiveCloud() && !tolm::anythingSelectedInView(st, sv));
        const bool wanted = forCloud && (g || r || (s && st.gizmoArmed));
        // Checked before any tool starts, so a locked cloud answers with the message. There is no
        // return here, and a click in the same frame is still handled below.
        if (wanted && locked) {
            shared.setStatus(kLockedStatus);
        } else if (wanted && g) {
            tolm::startCloudGesture(st, sv, tolm::kGestureMove);
            // The move starts from the recorded mouse, so it must be this frame's position and not
            // one left by an earlier gesture.
            st.cloudGesture.recordedMouse = f.mouse;
            return;
        } else if (wanted && r) {
            // R only opens the first pick. gestureKind stays 0 until the second click has given
            // the starting direction.
            st.rotatePickCentre = true;
            st.cloudToolActive = true;
            st.hoverPickHit = false;
            // A position far outside the view makes the overlay's 2 pixel test succeed, so the
            // hover pick runs afresh and shows no old hit.
            st.hoverPickMouse = glm::vec2(-1e9f);
            shared.setStatus((tolm::cloudGestureAppliesToSelection(st, sv)
                                  ? "Rotate " + std::to_string(selectedCloudIds.size()) + " selected clouds"
                                  : std::string("Rotate cloud")) +
                             ": click the centre -- a pivot point, or any cloud point -- then where the turn starts "
                             "(Esc cancels)");
            return;
        } else if (wanted && s) {
            tolm::startCloudGesture(st, sv, tolm::kGestureScale);
            st.cloudGesture.recordedMouse = f.mouse;
            return;
        }
    }
    if (!f.leftClicked || f.overWidget) return;
    const tolm::ViewMatrices vm = viewMatrices();
    const bool markers = shared.specShowCloudPivots.load();
    // Another named pivot of the active cloud becomes the active one.
    if (markers) {
        int best = -1;
        float bestD = 9.0f;
        for (size_t k = 0; k < slot.pivots.size(); ++k) {
            // The active pivot is passed over, so a click on it reaches the gizmo's centre below
            // and arms or releases the gizmo.
            if (static_cast<int>(k) == slot.activePivot) continue;
            const NamedPivot& p = slot.pivots[k];
            glm::vec2 px;
            if (!tolm::localToScreen(vm, cloudToWorld(activeCloud, glm::dvec3(p.p[0], p.p[1], p.p[2])), &px)) continue;
            const float d = glm::length(px - f.mouse);
            // The nearest pivot under 9 pixels wins. At equal distance the earlier one in the list
            // stays.
            if (d < bestD) {
                bestD = d;
                best = static_cast<int>(k);
            }
        }
        if (best >= 0) {
            selectPivot(activeCloud, best);
            st.gizmoArmed = true;
            shared.setStatus("Pivot '" + slot.pivots[size_t(best)].name + "' active (gizmo armed)");
            tolm::consumeClick(view.clicks, frame, true);
            return;
        }
    }
    // The gizmo: its centre arms and releases it, its handles start a drag.
    const tolm::PivotGizmoLayout L = slotPivotGizmo(activeCloud);
    if (L.valid) {
        const float dc = glm::length(L.centre - f.mouse);
        // The centre takes precedence over the handles that run through it: within 10 pixels no
        // handle is tested. The toggle needs a visible centre, so with markers off and the gizmo
        // unarmed the click is not used here.
        if (dc <= 10.0f) {
            if (markers || st.gizmoArmed) {
                st.gizmoArmed = !st.gizmoArmed;
                shared.setStatus(st.gizmoArmed ? "Pivot gizmo armed: drag an arrow / ring / cube, or G / R / S (Esc disarms)"
                                            : "Pivot gizmo released");
                tolm::consumeClick(view.clicks, frame, true);
                return;
            }
        } else if (st.gizmoArmed) {
            const int hit = tolm::pivotGizmoHandleAt(L, f.mouse, shared.spec2dPivotScale.load());
            if (hit >= 0) {
                // A handle of a locked cloud still uses up the click, so it does not fall through
                // to another cloud's centre behind it.
                if (locked) {
                    shared.setStatus(kLockedStatus);
                } else {
                    // Setting the handle is what makes the modal step take over as a drag.
                    // gestureKind stays 0, which tells a drag from a keyboard gesture.
                    st.gizmoHandle = hit;
                    st.cloudToolActive = true;
                    // Ctrl moves the pivot only with an arrow, handles 0 to 2. On a ring or cube
                    // it has no effect.
                    st.pivotMoveFlag = io.KeyCtrl && hit <= 2;
                    if (st.pivotMoveFlag) shared.setStatus("Ctrl: moving the PIVOT along the axis -- the cloud stays");
                    // The pivot, pose and transform are all saved before the gesture begins. Esc
                    // restores the first two, and the undo entry uses the third.
                    st.gestureSavedPivot = slot.pivotPoint();
                    st.cloudGesture.savedPose = slot.pose;
                    st.gestureSavedTransform = slot.transform;
                    beginCloudGesture(slot);
                    st.cloudGesture.startAtRecordedMouse = false;
                    st.cloudGesture.cursorInitialised = false;
                }
                tolm::consumeClick(view.clicks, frame, true);
                return;
            }
        }
    }
    // Other clouds' centres: choose a cloud, or with Shift add it to or take it out of the set.
    if (!markers) return;
    int best = -1;
    float bestD = 10.0f;
    for (size_t i = 0; i < clouds.size(); ++i) {
        const CloudSlot& o = clouds[i];
        // Matches the test used for drawing the markers, so a centre that is hidden with its cloud
        // cannot be chosen.
        if (static_cast<int>(i) == activeCloud || !o.cloud || !o.style.visible || !cloudLayerVisible(o)) continue;
        glm::vec2 px;
        const glm::dvec3 local(o.defaultPivot[0], o.defaultPivot[1], o.defaultPivot[2]);
        if (!tolm::localToScreen(vm, cloudToWorld(static_cast<int>(i), local), &px)) continue;
        const float d = glm::length(px - f.mouse);
        if (d < bestD) {
            bestD = d;
            best = static_cast<int>(i);
        }
    }
    if (best < 0) return;
    tolm::consumeClick(view.clicks, frame, true);
    const uint64_t id = clouds[size_t(best)].id;
    if (io.KeyShift) {
        // erase returns 0 when the id was absent, so this one line toggles it. The active cloud is
        // then always put in: with 7 active and nothing selected, Shift+click on 3 gives {3, 7},
        // and a second one leaves {7}.
        if (!selectedCloudIds.erase(id)) selectedCloudIds.insert(id);
        selectedCloudIds.insert(slot.id);
        shared.setStatus(tolm::countedText(selectedCloudIds.size(), "cloud", "clouds") +
                         " selected (Shift+click on a pivot adds or removes one)");
        return;
    }
    const std::string name = clouds[size_t(best)].name;
    // The gizmo was armed for the previous cloud. Releasing it keeps G, R and S from acting on the
    // new one merely because the old one was armed.
    st.gizmoArmed = false;
    setActiveCloud(best);
    st.lastClickedCloud = best;
    // A plain click replaces the whole set. With a single id left, the next gesture applies to
    // this cloud alone.
    selectedCloudIds = {id};
    shared.setStatus("Selected " + name + " (its cloud centre pivot)");
}
