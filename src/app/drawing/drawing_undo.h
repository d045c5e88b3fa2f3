// Undo and redo of the drawing: the record of one step, the two stacks with their 100-step
// cap, the recorders every editing tool calls after its edit, and the application of a record
// to the shared lists. The desktop 3D view holds one DrawingUndo and one DrawingSelection;
// everything here runs on the GUI thread. While a VR session runs, line and dimension edits go
// to the VR thread's history instead (VrShared::editInbox).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>

#include "shell/vr_shared.h"

namespace tolm {

enum UndoKind : int32_t {
    kUndoLinesAppended = 0,  // linesAdded, with faces and surfaces when flagged
    kUndoLines = 1,          // lines, with faces and surfaces when flagged
    kUndoDimensions = 2,
    kUndoFaces = 3,
    kUndoFacesSurfaces = 4,
    kUndoSurfaces = 5,
    kUndoCloud = 6,  // a cloud's pose or the frame origin, applied by the cloud code
    kUndoJoin = 7,   // a joined project: lines, faces, surfaces, dimensions, control points
};

struct UndoRecord {
    int32_t kind = kUndoLinesAppended;
    std::vector<LineSeg> linesAdded;
    std::vector<LineSeg> linesBefore, linesAfter;
    std::vector<Dimension> dimsBefore, dimsAfter;
    std::vector<Face> facesBefore, facesAfter;
    std::vector<Surface3D> surfacesBefore, surfacesAfter;
    uint8_t withFaces = 0;
    uint8_t withSurfaces = 0;
    uint64_t cloudId = 0;
    std::string cloudName;
    std::string label;
    glm::dmat4 transformBefore{1.0};
    glm::dmat4 transformAfter{1.0};
    double originOffset[3] = {0, 0, 0};
    int32_t gestureId = 0;
    // kind 7 only
    std::vector<ControlPoint> controlPointsBefore, controlPointsAfter;
};

// A kind-6 record taken off a stack, waiting for the cloud code to apply it.
struct PendingCloudStep {
    bool set = false;
    int32_t direction = 0;  // 1 undo, 0 redo
    UndoRecord record;
};

struct DrawingUndo {
    std::vector<UndoRecord> undoStack;  // newest last
    std::vector<UndoRecord> redoStack;
    int32_t undoGroup = 0;         // the current gesture's group
    int32_t undoGroupCounter = 0;  // numbers the groups
    PendingCloudStep pendingCloudStep;
};

// The view's selections beside the shared line selection; indices into the shared lists.
struct DrawingSelection {
    std::vector<int32_t> selectedFaces;
    std::vector<int32_t> selectedSurfaces;
    std::vector<std::pair<int32_t, int32_t>> selectedSurfacePoints;  // surface, point
    std::vector<std::pair<int32_t, int32_t>> selectedVertices;       // line, end (0 a, 1 b)
    int32_t selectedDimension = -1;
};

constexpr size_t kUndoStepCap = 100;

// Steps on a stack: a run of kind-6 records sharing one non-zero gesture id is one step.
size_t countUndoSteps(const std::vector<UndoRecord>& stack);

// Appends, drops the oldest steps beyond the cap, clears the redo stack.
void pushUndo(DrawingUndo& u, UndoRecord record);
// A new undo group for kind-6 records that belong together.
void beginUndoGroup(DrawingUndo& u);

// Recorders: called after the edit, with the lists as they were before it (taken over).
void pushLinesUndo(DrawingUndo& u, VrShared& shared, std::vector<LineSeg> linesBefore);
void pushLinesFacesUndo(DrawingUndo& u, VrShared& shared, std::vector<LineSeg> linesBefore,
                        std::vector<Face> facesBefore,
                        std::optional<std::vector<Surface3D>> surfacesBefore = std::nullopt);
// After an edit that only appended lines behind the first `kept` (faces and surfaces may have
// changed too): the step holds the appended lines, not the whole list before and after.
void pushAppendedLinesFacesUndo(DrawingUndo& u, VrShared& shared, size_t kept, std::vector<Face> facesBefore,
                                std::optional<std::vector<Surface3D>> surfacesBefore = std::nullopt);
void pushDimensionsUndo(DrawingUndo& u, VrShared& shared, std::vector<Dimension> dimsBefore);
void pushFacesUndo(DrawingUndo& u, VrShared& shared, std::vector<Face> facesBefore);
void pushSurfacesUndo(DrawingUndo& u, VrShared& shared, std::vector<Surface3D> surfacesBefore);
void commitFaceSurface(DrawingUndo& u, VrShared& shared, std::vector<Face> facesBefore,
                       std::vector<Surface3D> surfacesBefore);

// Puts one record's lists back: the before lists for undo, the after lists for redo. A kind-6
// record only becomes the pending cloud step.
void applyUndoRecord(DrawingUndo& u, VrShared& shared, DrawingSelection& sel, const UndoRecord& r, bool undo);
// The status line after a drawing step is undone or redone: "Undo: a 3D surface edit taken back".
std::string undoStepStatus(const UndoRecord& r, bool undo);
// Move one record between the stacks and apply it; nothing on an empty stack. No cap, and the
// other stack is kept.
void undoStep(DrawingUndo& u, VrShared& shared, DrawingSelection& sel);
void redoStep(DrawingUndo& u, VrShared& shared, DrawingSelection& sel);

// Empties the line selection (shared) and the selected line ends and dimension; the selection
// revision is raised only when the shared selection was not empty.
void clearLineSelection(VrShared& shared, DrawingSelection& sel);
// After a project load: both stacks, the pending cloud step and every selection are cleared,
// so that no step of the previous project can be pasted into the new one.
void clearUndoHistory(DrawingUndo& u, VrShared& shared, DrawingSelection& sel);
// "Clear all": every line and face goes (both revisions raised, even from empty), with every
// selection that indexes them, so no kept line end or face number lands on what is drawn next.
// No undo step.
void clearDrawing(VrShared& shared, DrawingSelection& sel);

}  // namespace tolm
