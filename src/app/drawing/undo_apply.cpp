/*
 * Moves the drawing one edit back or forward by writing the before or after half of an UndoRecord
 * into the shared blocks. undoStep and redoStep take the last record off one stack, hand it to
 * applyUndoRecord and append it to the other, so the record can travel back and forth. Cloud
 * records are the exception: they are only parked in DrawingUndo as a pending step. Replacing a
 * list can leave selected indices pointing past its end, so the selections are pruned or emptied
 * along with it.
 */
#include <algorithm>
#include <mutex>

#include "drawing/drawing_undo.h"

namespace tolm {

namespace {
template <class T>
void dropIndicesOutside(std::vector<T>& indices, size_t count) {
    // Kept indices stay in their order: with count 3, {0, 3, -1, 2} becomes {0, 2}. An index still
    // in range stays, even if another element now sits there.
    indices.erase(std::remove_if(indices.begin(), indices.end(),
                                 [&](T i) { return i < 0 || static_cast<size_t>(i) >= count; }),
                  indices.end());
}

size_t countUnderLock(const ListBlock<Surface3D, LockRank::Surfaces>& b) {
    std::lock_guard<RankedMutex> g(b.mutex);
    return b.items.size();
}

// The list is replaced first, so the count used for pruning is that of the new list. Surface
// points are dropped altogether, not filtered.
void replaceSurfacesAndPrune(VrShared& shared, DrawingSelection& sel, const std::vector<Surface3D>& list) {
    shared.surfaces.replace(list);
    dropIndicesOutside(sel.selectedSurfaces, countUnderLock(shared.surfaces));
    sel.selectedSurfacePoints.clear();
}

// Kinds 0, 1, 2 and 7 end here: the line selection loses indices past the list.
void pruneLineSelection(VrShared& shared, DrawingSelection& sel) {
    // The count is copied out so that the lines mutex is released before the selection mutex is
    // taken. Elsewhere the lock order is selection before lines, and nesting them here would
    // reverse it.
    size_t lines;
    {
        std::lock_guard<RankedMutex> g(shared.lines.mutex);
        lines = shared.lines.items.size();
    }
    {
        std::lock_guard<RankedMutex> g(shared.selection.mutex);
        dropIndicesOutside(shared.selection.items, lines);
    }
    sel.selectedVertices.clear();
    sel.selectedFaces.clear();
    shared.selection.revision.fetch_add(1);
}

void applyLinesAppended(VrShared& shared, const UndoRecord& r, bool undo) {
    shared.lines.edit([&](std::vector<LineSeg>& lines) {
        if (undo) {
            // Undo cuts as many lines off the tail as the record added, without comparing them, so
            // the appended lines must still be last. The minimum keeps the unsigned subtraction
            // from wrapping: 2 lines against 3 recorded gives n = 2 and an empty list.
            size_t n = std::min(lines.size(), r.linesAdded.size());
            lines.resize(lines.size() - n);
        } else {
            lines.insert(lines.end(), r.linesAdded.begin(), r.linesAdded.end());
        }
    });
}
}  // namespace

void applyUndoRecord(DrawingUndo& u, VrShared& shared, DrawingSelection& sel, const UndoRecord& r,
                     bool undo) {
    switch (r.kind) {
        case kUndoCloud:
            // Copied, because the caller moves r onto the other stack afterwards. A later cloud
            // step overwrites one still pending.
            u.pendingCloudStep.record = r;
            u.pendingCloudStep.direction = undo ? 1 : 0;
            u.pendingCloudStep.set = true;
            return;
        case kUndoSurfaces:
            replaceSurfacesAndPrune(shared, sel, undo ? r.surfacesBefore : r.surfacesAfter);
            return;
        case kUndoFacesSurfaces:
            shared.faces.replace(undo ? r.facesBefore : r.facesAfter);
            shared.surfaces.replace(undo ? r.surfacesBefore : r.surfacesAfter);
            sel.selectedFaces.clear();
            sel.selectedSurfaces.clear();
            sel.selectedSurfacePoints.clear();
            // This case returns before pruneLineSelection, so it has to raise the revision itself.
            shared.selection.revision.fetch_add(1);
            return;
        case kUndoFaces:
            shared.faces.replace(undo ? r.facesBefore : r.facesAfter);
            return;
        case kUndoLinesAppended:
            applyLinesAppended(shared, r, undo);
            if (r.withFaces) shared.faces.replace(undo ? r.facesBefore : r.facesAfter);
            if (r.withSurfaces)
                replaceSurfacesAndPrune(shared, sel, undo ? r.surfacesBefore : r.surfacesAfter);
            break;
        case kUndoLines:
            shared.lines.replace(undo ? r.linesBefore : r.linesAfter);
            if (r.withFaces) shared.faces.replace(undo ? r.facesBefore : r.facesAfter);
            if (r.withSurfaces)
                replaceSurfacesAndPrune(shared, sel, undo ? r.surfacesBefore : r.surfacesAfter);
            break;
        case kUndoDimensions:
            shared.dimensions.replace(undo ? r.dimsBefore : r.dimsAfter);
            break;
        case kUndoJoin:
            shared.lines.replace(undo ? r.linesBefore : r.linesAfter);
            shared.faces.replace(undo ? r.facesBefore : r.facesAfter);
            replaceSurfacesAndPrune(shared, sel, undo ? r.surfacesBefore : r.surfacesAfter);
            shared.dimensions.replace(undo ? r.dimsBefore : r.dimsAfter);
            shared.controlPoints.replace(undo ? r.controlPointsBefore : r.controlPointsAfter);
            sel.selectedDimension = -1;
            break;
        // An unknown kind changes nothing here, yet undoStep and redoStep still move the record to
        // the other stack.
        default:
            return;
    }
    pruneLineSelection(shared, sel);
}

// A kUndoLines record with both flags set reads "Undo: a line, face and 3D surface edit taken
// back". The flags count only for the two line kinds.
std::string undoStepStatus(const UndoRecord& r, bool undo) {
    const bool lines = r.kind == kUndoLines || r.kind == kUndoLinesAppended;
    const bool faces = r.kind == kUndoFaces || r.kind == kUndoFacesSurfaces || (lines && r.withFaces);
    const bool surfaces = r.kind == kUndoSurfaces || r.kind == kUndoFacesSurfaces || (lines && r.withSurfaces);
    std::string what;
    if (r.kind == kUndoJoin) what = "the joined project";
    else if (r.kind == kUndoDimensions) what = "a dimension edit";
    else {
        std::vector<const char*> parts;
        if (lines) parts.push_back("line");
        if (faces) parts.push_back("face");
        if (surfaces) parts.push_back("3D surface");
        what = "a";
        for (size_t i = 0; i < parts.size(); ++i)
            what += std::string(i == 0 ? " " : i + 1 == parts.size() ? " and " : ", ") + parts[i];
        what += " edit";
    }
    return std::string(undo ? "Undo: " : "Redo: ") + what + (undo ? " taken back" : " again");
}

void undoStep(DrawingUndo& u, VrShared& shared, DrawingSelection& sel) {
    if (u.undoStack.empty()) return;
    UndoRecord r = std::move(u.undoStack.back());
    u.undoStack.pop_back();
    // Applied before the move below, which would leave r emptied.
    applyUndoRecord(u, shared, sel, r, true);
    u.redoStack.push_back(std::move(r));
}

void redoStep(DrawingUndo& u, VrShared& shared, DrawingSelection& sel) {
    if (u.redoStack.empty()) return;
    UndoRecord r = std::move(u.redoStack.back());
    u.redoStack.pop_back();
    applyUndoRecord(u, shared, sel, r, false);
    u.undoStack.push_back(std::move(r));
}

void clearLineSelection(VrShared& shared, DrawingSelection& sel) {
    sel.selectedVertices.clear();
    sel.selectedDimension = -1;
    bool had;
    {
        std::lock_guard<RankedMutex> g(shared.selection.mutex);
        had = !shared.selection.items.empty();
        shared.selection.items.clear();
    }
    // Raised only if something was selected, so clearing an empty selection doesn't look like a
    // change.
    if (had) shared.selection.revision.fetch_add(1);
}

// Surfaces, dimensions and the undo stacks are left as they are.
void clearDrawing(VrShared& shared, DrawingSelection& sel) {
    shared.lines.edit([](std::vector<LineSeg>& l) { l.clear(); });
    shared.faces.edit([](std::vector<Face>& f) { f.clear(); });
    sel.selectedFaces.clear();
    clearLineSelection(shared, sel);
    shared.selectedLineCount.store(0);
}

void clearUndoHistory(DrawingUndo& u, VrShared& shared, DrawingSelection& sel) {
    u.undoStack.clear();
    u.redoStack.clear();
    // The pending step holds its own copy of a record, so emptying the stacks alone would not
    // cancel it.
    u.pendingCloudStep = PendingCloudStep{};
    sel.selectedFaces.clear();
    sel.selectedSurfaces.clear();
    sel.selectedSurfacePoints.clear();
    clearLineSelection(shared, sel);
}

}  // namespace tolm
