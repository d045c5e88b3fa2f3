// Faces have no selection flag of their own: the view derives the selected faces from the
// selected lines (a face whose every edge is a selected line is selected), a face click selects
// or deselects the lines along its edges, and the delete modal removes the selected faces with
// or without their lines. GUI thread.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "drawing/drawing_undo.h"

namespace tolm {

// Whether the line runs along edge k of the face (either direction, ends within 1 mm).
bool lineOnFaceEdge(const LineSeg& l, const Face& f, size_t k);

// Which face edges a listed line runs along (ends within 1 mm, either direction). Edge k of a
// face runs from vertex k to vertex k + 1, the last back to the first; the edges of face i are
// matched[first[i]] .. matched[first[i + 1] - 1]. Indices outside the line list are skipped.
struct FaceEdgeMatches {
    std::vector<size_t> first;
    std::vector<char> matched;
};
FaceEdgeMatches faceEdgesOnLines(const std::vector<Face>& faces, const std::vector<LineSeg>& lines,
                                 const std::vector<int32_t>& only);

// Rebuilds sel.selectedFaces from the line selection; the frame loop calls it every frame.
void selectFacesOfSelectedLines(const VrShared& shared, DrawingSelection& sel);

// Indices (ascending) of the lines lying on one of the face's edges.
std::vector<int32_t> linesOfFace(const VrShared& shared, const Face& face);

// mode 0 replaces the line selection with the face's lines, 1 adds them, 2 removes them.
// False when the face does not exist.
bool toggleFaceSelection(VrShared& shared, DrawingSelection& sel, int32_t face, int mode);

// The selection click once no line end, line or dimension was hit: a face or a 3D surface under
// the cursor (-1 none) with its depth; the face wins only when strictly nearer, and a face whose
// click changes nothing leaves it to the surface. False when neither was hit.
bool faceOrSurfaceClick(VrShared& shared, DrawingSelection& sel, int32_t face, float faceDepth, int32_t surface,
                        float surfaceDepth, int mode);
// Mode 0 replaces the surface-point selection with the point, 1 adds it, 2 removes it.
void selectSurfacePointPair(DrawingSelection& sel, int32_t surface, int32_t point, int mode);

// Deletes the selected faces. keepLines: one face undo step, the lines stay. Otherwise their
// lines go too, in one undo step with the faces, except lines that are also edges of a face
// that stays (deleting those would take the neighbouring face with them).
void deleteSelectedFaces(DrawingUndo& u, VrShared& shared, DrawingSelection& sel, const glm::dvec3& origin,
                         double surfaceSpacing, bool keepLines);

}  // namespace tolm
