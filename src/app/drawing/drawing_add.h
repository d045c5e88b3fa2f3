// How new geometry enters the drawing, and how faces and 3D surfaces move to a layer. Each
// call edits one shared block under its mutex, raises its revision and records one undo step
// (or, for lines and dimensions while a VR session runs, hands the edit to the VR thread).
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drawing/drawing_undo.h"

namespace tolm {

// A layer name as a layer stores it: at most 31 bytes, cut on a UTF-8 character boundary.
std::string storedLayerName(const std::string& name);

// Index of the active layer (the setting clamped into the list); -1 with no layer at all.
int32_t activeLayerIndex(const VrShared& shared, size_t layerCount);

// Appends lines: to the line list with a kind-0 step, or to the VR thread's inbox while a
// session runs. An empty list does nothing.
void addLines(DrawingUndo& u, VrShared& shared, std::vector<LineSeg> lines);
// Segments become lines on the active layer, in its colour (255, 234, 0 with no layer).
void addSegmentsAsLines(DrawingUndo& u, VrShared& shared, const std::vector<Seg3d>& segments);

void addDimension(DrawingUndo& u, VrShared& shared, const double a[3], const double b[3],
                  const double off[3]);
// A point marker named "P<n>", n one more than the markers in the list at that moment.
void addPointMarker(DrawingUndo& u, VrShared& shared, const double a[3], const double b[3]);
// New points of one dimension, recorded against the list as it was when the change began;
// an index outside the list changes and records nothing.
void updateDimension(DrawingUndo& u, VrShared& shared, int32_t index, const double a[3], const double b[3],
                     const double off[3], std::vector<Dimension> dimsBefore);

// The index of the layer of that name, appended (visible, unlocked, expanded) when missing.
// Names are compared as stored, so a long name finds its layer again.
int32_t ensureLayer(VrShared& shared, const std::string& name, const uint8_t rgba[4]);

struct FaceOpParams {
    int32_t op = 0;                   // 0 delete the selected faces, 1 put them on a layer
    const char* layerName = nullptr;  // op 1
    uint8_t r = 200, g = 200, b = 210;
};
// Runs on the face list with the faces mutex held by the caller. Op 0 also empties selection.
bool applyFaceOp(std::vector<Face>& faces, std::vector<int32_t>& selection, const FaceOpParams& p);

// The selected faces (3D surfaces) take the active layer's name and colour; one undo step and
// a status line, or nothing at all when no selected index is valid.
void moveFacesToLayer(DrawingUndo& u, VrShared& shared, const DrawingSelection& sel);
void moveSurfacesToLayer(DrawingUndo& u, VrShared& shared, const DrawingSelection& sel);

}  // namespace tolm
