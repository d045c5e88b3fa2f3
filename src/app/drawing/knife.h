// The knife: cuts one face along a path clicked on its plane. An open path from boundary to
// boundary slices it in two; a closed path inside cuts a hole, kept as two faces joined along
// two bridge edges (a face has one ring). Every piece edge gets a line; one undo step. The
// state is a plain record the view holds; the geometry is done in (u, v) of the face plane
// while every vertex keeps its world position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "drawing/drawing_undo.h"
#include "drawing/view_picks.h"

namespace tolm {

struct KnifeState {
    bool armed = false;
    int32_t face = -1;
    std::vector<glm::dvec3> path;
    glm::dvec3 cursor{0.0};
    bool cursorValid = false;
    int32_t snapKind = -1;  // 0 end point, 4 on a line, -1 none
    std::string log;        // the last cut's log
    Face armedFace;         // the face as it was when the knife was armed on it
};

void resetKnife(KnifeState& k);

struct KnifeVertex {
    double u = 0, v = 0;
    double x = 0, y = 0, z = 0;
};

// Arms on the one selected face; the status text is written to status (empty when none).
bool startKnife(const VrShared& shared, const DrawingSelection& sel, KnifeState& k, std::string* status);
// The cursor ray's point on the knife face's plane, snapped to a line end or a line.
bool knifeTrack(const VrShared& shared, const DrawView& v, KnifeState& k, float x, float y, glm::dvec3* out);
// Cuts along the path (closed: a hole); always ends disarmed. Returns the status text (empty
// when the cut ends silently).
std::string knifeCut(DrawingUndo& u, VrShared& shared, DrawingSelection& sel, KnifeState& k, bool closed);

// The geometry the cut is made of.
double signedArea2d(const std::vector<KnifeVertex>& poly);
// Position (edge index + fraction) of the ring point nearest (u, v); onBoundary when within tol.
double boundaryPosition(const std::vector<KnifeVertex>& ring, double u, double v, double tol, bool* onBoundary);
KnifeVertex pointAtPosition(const std::vector<KnifeVertex>& ring, double pos);
std::vector<KnifeVertex> verticesBetween(const std::vector<KnifeVertex>& ring, double from, double to);
std::vector<KnifeVertex> ringSpan(const std::vector<KnifeVertex>& ring, size_t i, size_t j);
bool bridgeIsClear(const std::vector<KnifeVertex>& outer, const std::vector<KnifeVertex>& hole,
                   const KnifeVertex& p, const KnifeVertex& q, const KnifeVertex* a = nullptr,
                   const KnifeVertex* b = nullptr);
std::vector<KnifeVertex> dropDuplicateVertices(const std::vector<KnifeVertex>& poly);
Face pieceFace(const Face& cut, const std::vector<KnifeVertex>& poly);

}  // namespace tolm
