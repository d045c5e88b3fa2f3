// Bundles of linked clouds, moving a bundle with one of its clouds, and the undo of cloud moves:
// every finished move is a cloud step of the view's undo stack, and one Undo takes back all
// steps of one gesture or operation together.
#include <cmath>
#include <cstdio>
#include <mutex>
#include <unordered_set>

#include <glm/matrix.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/cloud_bundles.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/gui/cloud_list.h"
#include "cloudstore/loader.h"
#include "render/gui/spectator_view.h"

// Runs the bundle computation over the current links and moves its three results out. The out
// parameters are replaced whole, so anything the caller kept in them is lost. The values of
// bundleOf are indices into lists, and a cloud that is in no bundle has no entry there.
void tolm::computeBundles(AppServices& sv, std::unordered_map<uint64_t, int>& bundleOf, std::vector<std::vector<uint64_t>>& lists,
                         std::vector<int>& numbers) {
    auto& bundleLinks = sv.bundleLinks;
    tolm::CloudBundles b;
    tolm::computeBundles(bundleLinks, b);
    bundleOf = std::move(b.bundleOf);
    lists = std::move(b.lists);
    numbers = std::move(b.numbers);
}

// Carries the rest of a bundle along after cloud i has moved: the caller has already given i its
// new transform and passes the one it had as before. Cloud i itself gets no undo step here. The
// result is the number of locked members left behind; 0 also comes back for a bad index, an
// unloaded cloud or one without a bundle.
int tolm::setCloudTransformWithBundle(CloudListState& st, AppServices& sv, int i, uint64_t ref, const glm::dmat4& before,
                                     std::unordered_map<uint64_t, glm::dmat4>* prev, std::vector<uint64_t>* moved,
                                     const char* label, bool carryLocked) {
    auto& clouds = sv.clouds;
    auto& bundleLinks = sv.bundleLinks;
    const auto& cloudSlotById = sv.cloudSlotById;
    if (i < 0 || i >= static_cast<int>(clouds.size()) || !clouds[size_t(i)].cloud) return 0;
    tolm::CloudBundles b;
    tolm::computeBundles(bundleLinks, b);
    const uint64_t own = clouds[size_t(i)].id;
    auto it = b.bundleOf.find(own);
    if (it == b.bundleOf.end()) return 0;
    // When the cloud was moved relative to a member of its own bundle, nothing follows. Applying
    // the same motion to ref as well would leave the two exactly as they stood to each other.
    auto refIt = b.bundleOf.find(ref);
    if (refIt != b.bundleOf.end() && refIt->second == it->second) return 0;
    // D is the motion in the common frame, so that D * before gives the new transform. With pure
    // shifts, before at x = 10 and now at 15 make D a shift of 5, and a member at x = 2 goes to 7.
    // Since D stands on the left, a rotation turns the whole bundle about one axis instead of each
    // cloud about its own.
    const glm::dmat4 D = clouds[size_t(i)].transform * glm::inverse(before);
    int locked = 0;
    const std::vector<uint64_t> members = b.lists[size_t(it->second)];
    for (uint64_t id : members) {
        if (id == own) continue;
        const int k = cloudSlotById(id);
        // A link can name a cloud that has no slot now; it is passed over and not counted as
        // locked.
        if (k < 0) continue;
        CloudSlot& s = clouds[size_t(k)];
        if (s.pose.transformLocked && !carryLocked) {
            ++locked;
            continue;
        }
        // The old transform is read before the pose changes, because both prev and the undo step
        // need it. The undo push comes after retransformCloud, since it reads the new placement
        // from the slot.
        const glm::dmat4 old = s.transform;
        if (prev) (*prev)[id] = old;
        tolm::setCloudPoseFromMatrix(s, D * old);
        tolm::retransformCloud(st, sv, k, false);
        tolm::pushCloudTransformUndo(sv, k, old, label);
        if (moved) moved->push_back(id);
    }
    return locked;
}

// Moves cloud i alone by a registration result; its bundle is not carried along from here. The
// twelve numbers are a 3x3 rotation row by row, then the three parts of the translation.
void tolm::applyRegistrationDelta(CloudListState& st, AppServices& sv, int i, const double delta[12]) {
    auto& clouds = sv.clouds;
    if (i < 0 || i >= static_cast<int>(clouds.size()) || !clouds[size_t(i)].cloud) return;
    glm::dmat4 d(1.0);
    // glm indexes the column first, while delta is stored by rows, so the indices swap: delta[1],
    // row 0 and column 1, lands in d[1][0]. Row 3 keeps the identity's 0 0 0 1.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) d[c][r] = delta[3 * r + c];
    d[3][0] = delta[9];
    d[3][1] = delta[10];
    d[3][2] = delta[11];
    CloudSlot& s = clouds[size_t(i)];
    const glm::dmat4 old = s.transform;
    // The delta goes on the left because it acts on the cloud where it stands now, on top of its
    // present transform.
    tolm::setCloudPoseFromMatrix(s, d * old);
    tolm::retransformCloud(st, sv, i, false);
    tolm::pushCloudTransformUndo(sv, i, old, "registration");
}

// Records a move that has already been made: before comes from the caller, the end placement from
// the slot. Call it after the pose is set and retransformCloud has run, or it sees no move and
// records nothing.
void tolm::pushCloudTransformUndo(AppServices& sv, int i, const glm::dmat4& before, const char* label) {
    auto& clouds = sv.clouds;
    auto& view = sv.view;
    if (i < 0 || i >= static_cast<int>(clouds.size()) || !clouds[size_t(i)].cloud) return;
    const CloudSlot& s = clouds[size_t(i)];
    // A cloud whose bake runs behind is already where it goes.
    const glm::dmat4 after = s.baking ? s.bakingTo : s.transform;
    const glm::dmat4 X = after * glm::inverse(before);
    // A gesture that ends where it began leaves no step, so Undo does not have to be pressed for a
    // move nobody saw.
    if (tolm::matricesNear(X, glm::dmat4(1.0), 1e-12)) return;
    tolm::UndoRecord r;
    r.kind = tolm::kUndoCloud;
    r.cloudId = s.id;
    r.cloudName = s.name;
    r.label = label ? label : "";
    r.transformBefore = before;
    r.transformAfter = after;
    // The step takes the number of the group open at this moment. 0 means that no group is open,
    // and undoRedo then takes the step back by itself.
    r.gestureId = view.drawingUndo.undoGroup;
    tolm::pushUndo(view.drawingUndo, std::move(r));
}

// Puts a cloud's move and that of its followers into one undo group. The group number must go back
// to 0 at the end, or the next unrelated move would join this group and be undone with it. As
// steps are taken from the back of the stack, the followers go back first.
void tolm::pushCloudMoveUndo(CloudListState& st, AppServices& sv, int i, const glm::dmat4& before, const char* label) {
    auto& view = sv.view;
    tolm::beginUndoGroup(view.drawingUndo);
    tolm::pushCloudTransformUndo(sv, i, before, label);
    tolm::pushBundleFollowUndo(st, sv);
    view.drawingUndo.undoGroup = 0;
}

// The record maps a cloud id to the transform it had before it followed. It is emptied at the end
// even for ids that are no longer open, so that the next gesture does not push the same starting
// placements again.
void tolm::pushBundleFollowUndo(CloudListState& st, AppServices& sv) {
    auto& bundleFollowRecord = st.bundleFollowRecord;
    const auto& cloudSlotById = sv.cloudSlotById;
    for (const auto& [id, matrix] : bundleFollowRecord) {
        const int k = cloudSlotById(id);
        if (k >= 0) tolm::pushCloudTransformUndo(sv, k, matrix, "bundle follow");
    }
    bundleFollowRecord.clear();
}

// Records a shift of the frame origin as a cloud step. Both transforms are the same; it is the
// non-zero originOffset that sends applyCloudUndoStep to the frame shift instead of a cloud move.
// The step carries the cloud's name for the status line.
void tolm::pushOriginShiftUndo(AppServices& sv, int i, const double shift[3], const char* label) {
    auto& clouds = sv.clouds;
    auto& view = sv.view;
    if (i < 0 || i >= static_cast<int>(clouds.size()) || !clouds[size_t(i)].cloud) return;
    const CloudSlot& s = clouds[size_t(i)];
    tolm::UndoRecord r;
    r.kind = tolm::kUndoCloud;
    r.cloudId = s.id;
    r.cloudName = s.name;
    r.label = label ? label : "";
    r.transformBefore = s.transform;
    r.transformAfter = s.transform;
    for (int k = 0; k < 3; ++k) r.originOffset[k] = shift[k];
    r.gestureId = view.drawingUndo.undoGroup;
    tolm::pushUndo(view.drawingUndo, std::move(r));
}

// Marks each loaded cloud of id's bundle as following, id's own slot included. A cloud without a
// bundle changes no flag, and flags already set elsewhere stay set.
void tolm::flagBundleOf(AppServices& sv, uint64_t id) {
    auto& bundleLinks = sv.bundleLinks;
    auto& clouds = sv.clouds;
    tolm::CloudBundles b;
    tolm::computeBundles(bundleLinks, b);
    auto it = b.bundleOf.find(id);
    if (it == b.bundleOf.end()) return;
    for (uint64_t member : b.lists[size_t(it->second)])
        for (CloudSlot& s : clouds)
            if (s.cloud && s.id == member) s.bundleFollow = true;
}

// A running VR session takes every step the keys send (its own history); otherwise a step
// acts when there is one to take.
bool tolm::undoRedoCanAct(AppServices& sv, bool undo) {
    auto& shared = sv.shared;
    auto& view = sv.view;
    if (shared.running.load()) return true;
    return !(undo ? view.drawingUndo.undoStack : view.drawingUndo.redoStack).empty();
}

// Takes one press of Undo or Redo. The newest record of the chosen stack decides the path: a
// request to the running VR session, a single drawing step, or a cloud step with the rest of its
// group.
void tolm::undoRedo(CloudListState& st, AppServices& sv, bool undo) {
    auto& cloudToolActive = st.cloudToolActive;
    auto& gestureKind = st.gestureKind;
    auto& gizmoHandle = st.gizmoHandle;
    auto& rotatePickCentre = st.rotatePickCentre;
    auto& rotatePickStart = st.rotatePickStart;
    auto& setPivotMode = st.setPivotMode;
    auto& solveUndoneOrRedone = st.solveUndoneOrRedone;
    auto& runLinksUndoneOrRedone = st.runLinksUndoneOrRedone;
    auto& view = sv.view;
    auto& shared = sv.shared;
    auto& loader = sv.loader;
    auto& reloadPath = sv.reloadPath;
    const auto& saveLasRunning = sv.saveLasRunning;
    auto& isRegRunGroup = st.isRegRunGroup;
    std::vector<tolm::UndoRecord>& stack = undo ? view.drawingUndo.undoStack : view.drawingUndo.redoStack;
    // An empty stack gives kind -1 and goes down the drawing path, where no status text is built
    // for it.
    const int kind = stack.empty() ? -1 : stack.back().kind;
    const bool cloudStep = kind == tolm::kUndoCloud;
    if (shared.running.load() && !cloudStep) {
        // The VR session owns the drawing's history while it runs.
        (undo ? shared.undoRequests : shared.redoRequests).fetch_add(1);
        return;
    }
    const bool gestureRuns = cloudToolActive || gestureKind != 0 || gizmoHandle >= 0 || rotatePickCentre ||
                             rotatePickStart || setPivotMode || view.cloudDragging;
    // A cloud step rewrites transforms, which a gesture, load, save or pending reload may be
    // relying on. It is therefore refused with a message and the record stays on its stack;
    // drawing steps are not held up by this.
    if (cloudStep && (gestureRuns || loader.busy.load() || saveLasRunning() || !reloadPath.empty())) {
        shared.setStatus(std::string(undo ? "Undo" : "Redo") + ": finish the cloud gesture (or wait for the load) first");
        return;
    }
    auto step = [&](bool quiet) {
        // An origin move cannot be taken while VR runs: the record stays where it is rather
        // than crossing to the other stack unapplied (a later Redo would move the frame twice).
        if (shared.running.load() && !stack.empty() && stack.back().kind == tolm::kUndoCloud &&
            glm::length(glm::dvec3(stack.back().originOffset[0], stack.back().originOffset[1],
                                   stack.back().originOffset[2])) > 0.0) {
            shared.setStatus(std::string(undo ? "Undo" : "Redo") +
                             ": the frame cannot move while VR runs -- stop VR first");
            return false;
        }
        if (undo)
            tolm::undoStep(view.drawingUndo, shared, view.drawingSelection);
        else
            tolm::redoStep(view.drawingUndo, shared, view.drawingSelection);
        tolm::applyCloudUndoStep(st, sv, quiet);
        return true;
    };
    if (!cloudStep) {
        // Said on the status line: a surface edit taken back changes nothing else on screen.
        const std::string said = stack.empty() ? std::string() : tolm::undoStepStatus(stack.back(), undo);
        // The text was built beforehand, because the record is no longer at the back of this stack
        // once the step is done.
        step(false);
        if (!said.empty()) shared.setStatus(said);
        return;
    }
    const int32_t g = stack.back().gestureId;
    // The count is of clouds, not of records: a solve of two passes moves a cloud twice. A group
    // is said once, not a line a cloud.
    std::unordered_set<uint64_t> moved{stack.back().cloudId};
    size_t records = 0;
    // Counts the unbroken run of cloud records with the top one's group number. Group numbers 3,
    // 7, 7, 7 with the last on top give 3, so the single lines are silenced and one summary is
    // said. For g = 0 the count stays 0.
    for (size_t i = stack.size(); g != 0 && i > 0 && stack[i - 1].kind == tolm::kUndoCloud && stack[i - 1].gestureId == g; --i)
        ++records;
    const bool run = isRegRunGroup(g);
    // One move alone, not a run's, says its own line.
    const bool quiet = g != 0 && (records > 1 || run);
    if (!step(quiet)) return;
    // The id is read before the step takes the record away, and counted only if the step went
    // through. A solve that moved clouds A and B twice leaves four records but reports 2 clouds. A
    // refused step ends the loop and leaves the remainder on the stack.
    while (g != 0 && !stack.empty() && stack.back().kind == tolm::kUndoCloud && stack.back().gestureId == g) {
        const uint64_t id = stack.back().cloudId;
        if (!step(true)) break;
        moved.insert(id);
    }
    // Both callbacks run after the whole group has been handled, and before the early return, so
    // that a single move reaches them too.
    solveUndoneOrRedone(g, undo);
    runLinksUndoneOrRedone(g, undo);
    if (!quiet) return;
    const int n = int(moved.size());
    char text[160];
    if (run)
        std::snprintf(text, sizeof text, "%s: registration of %d cloud%s %s", undo ? "Undo" : "Redo", n,
                      n == 1 ? "" : "s", undo ? "taken back" : "again");
    else
        std::snprintf(text, sizeof text, "%s: %d cloud%s %s as one step", undo ? "Undo" : "Redo", n,
                      n == 1 ? "" : "s", undo ? "taken back" : "again");
    shared.setStatus(text);
}

// Carries out the cloud step that undoStep or redoStep left pending, and returns at once when
// there is none. The pending flag is cleared before the work, so one step is not applied twice.
void tolm::applyCloudUndoStep(CloudListState& st, AppServices& sv, bool quiet) {
    auto& originWarning = st.originWarning;
    auto& view = sv.view;
    auto& shared = sv.shared;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    tolm::PendingCloudStep& p = view.drawingUndo.pendingCloudStep;
    if (!p.set) return;
    p.set = false;
    const tolm::UndoRecord& r = p.record;
    const int k = cloudSlotById(r.cloudId);
    const bool u = p.direction == 1;
    const std::string verb = u ? "Undo" : "Redo";
    const glm::dvec3 f(r.originOffset[0], r.originOffset[1], r.originOffset[2]);
    if (glm::length(f) > 0.0) {
        // Undo shifts the frame by the opposite amount: an offset of (100, 0, 0) is taken back
        // with (-100, 0, 0). This also goes ahead when the cloud is no longer open and k is
        // negative, since the frame belongs to all clouds.
        const double by[3] = {u ? -f.x : f.x, u ? -f.y : f.y, u ? -f.z : f.z};
        if (!tolm::shiftFrameOrigin(st, sv, by, k)) {
            shared.setStatus(verb + ": the frame cannot move while VR runs -- stop VR first");
            return;
        }
        originWarning.clear();
        shared.setStatus(verb + ": the frame origin moved " + (u ? "back" : "again") + " (" + r.cloudName + "'s " +
                         r.label + ")");
        return;
    }
    if (k >= 0) {
        CloudSlot& s = clouds[size_t(k)];
        // The step is replayed as a motion on the present transform, not by writing the stored
        // matrix back. If a cloud went from x = 10 to 15 and a later frame shift put it at 115,
        // Undo moves it by -5 to 110; writing the stored matrix would throw it to 10.
        const glm::dmat4 D = u ? r.transformBefore * glm::inverse(r.transformAfter)
                               : r.transformAfter * glm::inverse(r.transformBefore);
        tolm::setCloudPoseFromMatrix(s, D * s.transform);
        tolm::retransformCloud(st, sv, k, false);
        originWarning.clear();
        if (!quiet) shared.setStatus(verb + ": '" + s.name + "' " + r.label + (u ? " taken back" : " again"));
        return;
    }
    if (!quiet) shared.setStatus(verb + ": '" + r.cloudName + "' is no longer open");
}
