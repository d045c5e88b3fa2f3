/*
 * Turns a finished edit into one undo step: the caller hands over the lists as they were, and the
 * recorder copies the shared lists as they are now for the after side. Recorders that carry lines
 * or dimensions look at shared.running and, while it is set, queue a VrEditRecord in editInbox;
 * face and surface steps go to the desktop stack either way. Desktop records pass through
 * pushUndo, which keeps the step cap and empties the redo stack. A recorder must therefore run
 * after its edit and before the next one, or the after lists hold the wrong state.
 */
#include "drawing/drawing_undo.h"

#include <algorithm>
#include <mutex>

#include "common/large_pages.h"
#include "drawing/drawing_snapshots.h"

namespace tolm {

namespace {
// Whether record i continues the step of record i - 1: both kind 6 of one non-zero gesture.
bool continuesCloudGesture(const std::vector<UndoRecord>& stack, size_t i) {
    if (i == 0) return false;
    const UndoRecord& prev = stack[i - 1];
    const UndoRecord& cur = stack[i];
    // Gesture 0 means ungrouped, so two neighbouring cloud records with id 0 stay two steps.
    return prev.kind == kUndoCloud && cur.kind == kUndoCloud && prev.gestureId != 0 &&
           prev.gestureId == cur.gestureId;
}

// A record that also carries the surfaces' step, when the caller took them before.
void takeSurfacesStep(UndoRecord& r, VrShared& shared, std::optional<std::vector<Surface3D>>& surfacesBefore) {
    // Without a before list the record keeps withSurfaces at 0, and the surface list is not copied
    // at all.
    if (!surfacesBefore) return;
    r.withSurfaces = 1;
    r.surfacesBefore = std::move(*surfacesBefore);
    r.surfacesAfter = snapshotSurfaces(shared);
}

void queueVrEdit(VrShared& shared, VrEditRecord rec) {
    shared.editInbox.edit([&](std::vector<VrEditRecord>& inbox) { inbox.push_back(std::move(rec)); });
}
}  // namespace

// Counts the records that start a step: three cloud records of gesture 5, one line record and two
// cloud records of gesture 0 make 1 + 1 + 2 = 4 steps.
size_t countUndoSteps(const std::vector<UndoRecord>& stack) {
    size_t steps = 0;
    for (size_t i = 0; i < stack.size(); ++i) {
        if (!continuesCloudGesture(stack, i)) ++steps;
    }
    return steps;
}

void pushUndo(DrawingUndo& u, UndoRecord record) {
    u.undoStack.push_back(std::move(record));
    size_t steps = countUndoSteps(u.undoStack);
    while (steps > kUndoStepCap && !u.undoStack.empty()) {
        // n grows to the length of the oldest step, so a gesture leaves whole. With 101 steps, the
        // oldest being a gesture of 3 records, 3 records go and 100 steps remain.
        size_t n = 1;
        while (n < u.undoStack.size() && continuesCloudGesture(u.undoStack, n)) ++n;
        u.undoStack.erase(u.undoStack.begin(), u.undoStack.begin() + static_cast<std::ptrdiff_t>(n));
        --steps;
    }
    // The redo records were made for a state that this new edit has replaced.
    u.redoStack.clear();
}

void beginUndoGroup(DrawingUndo& u) {
    // Raised before use, so the first group is 1 and 0 stays free for records without a gesture.
    u.undoGroup = ++u.undoGroupCounter;
}

void pushLinesUndo(DrawingUndo& u, VrShared& shared, std::vector<LineSeg> linesBefore) {
    std::vector<LineSeg> after = snapshotLines(shared);
    if (shared.running.load()) {
        VrEditRecord e;
        e.kind = 0;
        e.linesBefore = std::move(linesBefore);
        e.linesAfter = std::move(after);
        queueVrEdit(shared, std::move(e));
        return;
    }
    UndoRecord r;
    r.kind = kUndoLines;
    r.linesBefore = std::move(linesBefore);
    r.linesAfter = std::move(after);
    pushUndo(u, std::move(r));
}

void pushLinesFacesUndo(DrawingUndo& u, VrShared& shared, std::vector<LineSeg> linesBefore,
                        std::vector<Face> facesBefore, std::optional<std::vector<Surface3D>> surfacesBefore) {
    std::vector<LineSeg> linesAfter = snapshotLines(shared);
    std::vector<Face> facesAfter = snapshotFaces(shared);
    if (shared.running.load()) {
        VrEditRecord e;
        e.kind = 0;
        e.linesBefore = std::move(linesBefore);
        e.linesAfter = std::move(linesAfter);
        e.facesBefore = std::move(facesBefore);
        e.facesAfter = std::move(facesAfter);
        // The flag says that faces belong to the edit; empty face lists alone could also mean a
        // drawing without faces.
        e.withFaces = 1;
        queueVrEdit(shared, std::move(e));
        // The VR history has no surfaces: that part stays on the desktop's stack.
        if (surfacesBefore) pushSurfacesUndo(u, shared, std::move(*surfacesBefore));
        return;
    }
    UndoRecord r;
    r.kind = kUndoLines;
    r.linesBefore = std::move(linesBefore);
    r.linesAfter = std::move(linesAfter);
    r.facesBefore = std::move(facesBefore);
    r.facesAfter = std::move(facesAfter);
    r.withFaces = 1;
    takeSurfacesStep(r, shared, surfacesBefore);
    pushUndo(u, std::move(r));
}

void pushAppendedLinesFacesUndo(DrawingUndo& u, VrShared& shared, size_t kept, std::vector<Face> facesBefore,
                                std::optional<std::vector<Surface3D>> surfacesBefore) {
    if (shared.running.load()) {
        // The VR history keeps whole lists.
        std::vector<LineSeg> linesBefore;
        {
            std::lock_guard<RankedMutex> g(shared.lines.mutex);
            const auto& lines = shared.lines.items;
            // The lines before the edit are the first kept ones, so the before list can be rebuilt
            // from the current one; min keeps the range inside a list shorter than kept.
            linesBefore.assign(lines.begin(), lines.begin() + std::ptrdiff_t(std::min(kept, lines.size())));
        }
        pushLinesFacesUndo(u, shared, std::move(linesBefore), std::move(facesBefore), std::move(surfacesBefore));
        return;
    }
    UndoRecord r;
    r.kind = kUndoLinesAppended;
    {
        std::lock_guard<RankedMutex> g(shared.lines.mutex);
        const auto& lines = shared.lines.items;
        const size_t from = std::min(kept, lines.size());
        // With kept = 1000 and 1012 lines now, room is made for 12 lines and only those are
        // stored. A kept beyond the end gives an empty list.
        reserveOnLargePages(r.linesAdded, lines.size() - from);
        r.linesAdded.assign(lines.begin() + std::ptrdiff_t(from), lines.end());
    }
    r.facesBefore = std::move(facesBefore);
    r.facesAfter = snapshotFaces(shared);
    r.withFaces = 1;
    takeSurfacesStep(r, shared, surfacesBefore);
    pushUndo(u, std::move(r));
}

// Takes the same two ways as the line recorder: kind 1 in the inbox during a session, otherwise a
// dimension record on the stack.
void pushDimensionsUndo(DrawingUndo& u, VrShared& shared, std::vector<Dimension> dimsBefore) {
    std::vector<Dimension> after = shared.copyDimensions();
    if (shared.running.load()) {
        VrEditRecord e;
        e.kind = 1;
        e.dimsBefore = std::move(dimsBefore);
        e.dimsAfter = std::move(after);
        queueVrEdit(shared, std::move(e));
        return;
    }
    UndoRecord r;
    r.kind = kUndoDimensions;
    r.dimsBefore = std::move(dimsBefore);
    r.dimsAfter = std::move(after);
    pushUndo(u, std::move(r));
}

// Does not look at shared.running, since a queued edit carries faces only together with lines.
void pushFacesUndo(DrawingUndo& u, VrShared& shared, std::vector<Face> facesBefore) {
    UndoRecord r;
    r.kind = kUndoFaces;
    r.facesBefore = std::move(facesBefore);
    r.facesAfter = snapshotFaces(shared);
    pushUndo(u, std::move(r));
}

void pushSurfacesUndo(DrawingUndo& u, VrShared& shared, std::vector<Surface3D> surfacesBefore) {
    UndoRecord r;
    r.kind = kUndoSurfaces;
    r.surfacesBefore = std::move(surfacesBefore);
    r.surfacesAfter = snapshotSurfaces(shared);
    pushUndo(u, std::move(r));
}

// One record holds both lists, so a single undo covers the face and the surface change together.
// The kind names both, and neither with-flag is set.
void commitFaceSurface(DrawingUndo& u, VrShared& shared, std::vector<Face> facesBefore,
                       std::vector<Surface3D> surfacesBefore) {
    UndoRecord r;
    r.kind = kUndoFacesSurfaces;
    r.facesBefore = std::move(facesBefore);
    r.surfacesBefore = std::move(surfacesBefore);
    r.facesAfter = snapshotFaces(shared);
    r.surfacesAfter = snapshotSurfaces(shared);
    pushUndo(u, std::move(r));
}

}  // namespace tolm
