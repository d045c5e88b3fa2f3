// What the VR scene pass draws beyond the drawing's own lists, decided without a device: the
// frame's line widths, the stroke passes of the chosen style (x-ray, glow, outline, ghost),
// the controller gizmo, the cube and pyramid marker meshes, the right gizmo's tint, and the
// desktop overlay's vertices cut to the buffer the headset draws from.
#pragma once

#include <cstdint>
#include <vector>

#include "drawing/drawing_types.h"
#include "render/overlay_geometry.h"
#include "render/push_blocks.h"

namespace tolm {

struct XrLineWidths {
    float cursor = 1.0f;     // brush outline, gizmos
    float minimum = 1.0f;    // the thinnest stroke asked for
    float stroke = 1.0f;     // line strokes
    float halo = 1.0f;       // their dark outline
    float dimension = 1.0f;  // dimension lines
};
// Every width lies in 1 .. maxW and is 1 on a device without wide lines.
XrLineWidths xrLineWidths(float cursorThickness, float lineThickness, float lineMinPx, float maxW, bool wide);

enum class XrStrokePipeline { Overlay, OnTop, Hidden };
struct XrStrokePass {
    XrStrokePipeline pipeline = XrStrokePipeline::Overlay;
    float width = 1.0f;
    float tint[4] = {0, 0, 0, 0};  // w 0: the strokes' own colours
    bool flatten = false;
    float alphaMul = 0.0f;  // above 0: the shader scales alpha by it
};
// The passes that draw the strokes, in order: x-ray strokes sit on top of everything (its
// outline first); otherwise glow (wide lines only), outline, the stroke, then the ghost of
// the parts behind the cloud.
std::vector<XrStrokePass> xrStrokePasses(bool xray, bool outline, bool glow, bool ghost, const XrLineWidths& w,
                                         float maxW, bool wide);

// The controller gizmo: three short axes and the ray in the hand's colour, as line pairs.
void buildControllerGizmo(std::vector<PointVertex>& out, uint8_t r, uint8_t g, uint8_t b);
// White marker meshes as triangle lists: the cube of half edge 1 (36 vertices) and the
// pyramid with its apex at the origin and its base 2 down -z (18 vertices).
std::vector<PointVertex> xrMarkerCubeMesh();
std::vector<PointVertex> xrMarkerPyramidMesh();
// A unit sphere of white triangles, 6 x stacks x slices vertices; none when stacks < 1.
void buildUvSphere(std::vector<PointVertex>& out, int32_t stacks, int32_t slices);
// The translucent shaded brush: shape 0 sphere (1152 vertices), 1 cube, 2 pyramid (the marker
// meshes' corners); variant 0 blue (adding), 1 red (removing); lit from one fixed direction.
std::vector<PointVertex> xrShadedBrushMesh(int shape, int variant);
// The unit octahedron as 8 triangles of 12-byte corners (24 corners), drawn once per point.
std::vector<float> xrOctahedronCorners();
// The mesh a marker kind is drawn with: 1 cube, 2 pyramid, 0 (sphere) for anything else.
int xrMarkerMeshOf(uint32_t kind);
// The right gizmo's tint, first match: dragging, snapped, placing points; false: its own colours.
bool xrRightGizmoTint(bool dragging, bool snapped, bool placing, float tint[4]);

// The desktop overlay's line vertices that fit the buffer (an even count, at most cap) and
// the batches over them, each cut to that count.
uint32_t xrOverlayLineCut(size_t vertexCount, const std::vector<OverlayRun>& runs, size_t cap,
                          std::vector<LineBatch>& batches);

}  // namespace tolm
