// What lies under the cursor in a desktop 3D view: line ends, lines, dimensions and their
// handles, faces. Reads the drawing blocks under their mutexes and changes nothing. Pixels are
// relative to the view image's top-left corner, y down.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "render/section_slabs.h"
#include "shell/view_picking.h"

namespace tolm {

class VrShared;
struct LayerView;
struct Dimension;

// The camera and filters of one view as the picks and snaps see them.
struct DrawView {
    ViewMatrices vm;
    glm::dvec3 origin{0.0};         // the current cloud's origin (world = local + origin)
    glm::vec3 eye{0.0f};            // the orbit camera's eye in eye space
    float fontScale = 1.0f;         // scales the apertures that grow with the GUI text
    std::vector<SectionSlab> slabs;  // slabs cutting drawn geometry; empty: none
    std::vector<int32_t> gestureLines;  // lines moved by a running gesture: no snap targets
    int64_t gestureLinesFrom = -1;      // and all lines from this index on, when not -1
};

// Pixel of a world point with its clip w and depth (clip z / w); false on or behind the eye
// plane (w <= 1e-5), nothing written.
bool projectWorld(const DrawView& v, const glm::dvec3& world, glm::vec2* px, float* w = nullptr,
                  float* depth = nullptr);

// Names of the layers whose visible flag is off. A name missing from the table hides nothing.
std::unordered_set<std::string> hiddenLayerNames(const std::vector<LayerView>& layers);
bool onHiddenLayer(const std::unordered_set<std::string>& hidden, const char* layer, size_t size);

// The nearest line end within uiScaled(14): line index and end (0 a, 1 b).
bool pickVertex(const VrShared& shared, const DrawView& v, float x, float y, int32_t* line, int32_t* end);
// The nearest line within 8 pixels, or -1; t is the perspective-correct parameter a..b.
int32_t pickLine(const VrShared& shared, const DrawView& v, float x, float y, double* t = nullptr);
// The nearest dimension or point marker, or -1.
int32_t pickDimension(const VrShared& shared, const DrawView& v, float x, float y);
// Handle of the selected dimension under the cursor: 0 a, 1 b, 2 the offset middle; -1 none.
int32_t pickDimensionHandle(const VrShared& shared, const DrawView& v, int32_t selectedDimension, float x,
                            float y);
// The face nearest the viewer under the cursor, or -1; depth receives its depth (1e30 without).
int32_t pickFace(const VrShared& shared, const DrawView& v, float x, float y, float* depth = nullptr);

// A cloud point under a double click: its distance from the eye and its squared pixel distance
// from the cursor.
struct PointPickHit {
    float eyeDistance = 0.0f;
    float pixelDist2 = 0.0f;
};
// The pick radii of the double click, tried in turn until one finds a point; the last is the
// image diagonal.
constexpr float kPointPickRadii[3] = {12.0f, 48.0f, 192.0f};
// The front point: among hits no farther than the nearest plus max(0.05 m, 2 %), the one nearest
// the cursor on screen (the first on ties), so the front surface wins over a deeper point that
// lies closer on screen; -1 without hits.
int32_t frontPointPick(const std::vector<PointPickHit>& hits);

// On-screen length in pixels of `length` metres at world point p, measured across the cursor ray
// (sideways to it, level where the ray allows); 0 when it cannot be measured. Draws the sculpt
// radius around the cursor.
double screenLengthAt(const DrawView& v, const glm::dvec3& p, double length, float x, float y);

// Distance from p to the screen segment a-b with the foot clamped; s receives the foot's
// parameter. A segment shorter than 0.001 pixel gives false.
bool screenSegmentDistance(const glm::vec2& a, const glm::vec2& b, const glm::vec2& p, float* dist, float* s);
// The perspective-correct segment parameter of screen parameter s between ends of clip w wa, wb.
double perspectiveParam(double s, double wa, double wb);

}  // namespace tolm
