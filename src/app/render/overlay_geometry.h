// The drawing over the clouds of a 3D view frame, gathered from the shared lists into vertex
// buffers: lines (farthest first, optionally coloured by depth), dashed construction guides,
// cloud boxes, faces, 3D-surface meshes, and the cached contour lines and vertex markers of
// the surfaces. Positions are relative to the current cloud's origin.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "drawing/drawing_types.h"
#include "render/push_blocks.h"
#include "render/section_slabs.h"
#include "surfaces/contours.h"
#include "surfaces/surface_model.h"

namespace tolm {

struct LayerView;

// Fixed capacity of the line vertex buffer and the vertex limit of the surface meshes.
constexpr uint32_t kLineVertexCapacity = 524288;
constexpr uint32_t kMeshVertexLimit = 12000000;
constexpr float kBoxLineWidth = 2.0f;
constexpr uint8_t kSelectedLineRgb[3] = {0, 230, 255};

// Vertices written straight into a mapped buffer (or any array) up to its capacity.
struct VertexSink {
    PointVertex* data = nullptr;
    uint32_t capacity = 0;
    uint32_t count = 0;
    bool fits(uint32_t n) const { return uint64_t(count) + n <= capacity; }
    void add(const glm::vec3& p, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        PointVertex& v = data[count++];
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
        v.r = r;
        v.g = g;
        v.b = b;
        v.intensity = a;
    }
};

// World point (double) relative to the cloud origin, in float.
glm::vec3 localizePoint(const glm::dvec3& origin, const double* p);

// The layer table copied for one frame, looked up by whole name.
struct LayerLookup {
    std::vector<LayerView> layers;
    std::unordered_map<std::string, size_t> byName;
    explicit LayerLookup(std::vector<LayerView> copy);
    const LayerView* find(const char* fixedName, size_t size) const;
    template <size_t N>
    const LayerView* find(const char (&name)[N]) const {
        return find(name, N);
    }
};

struct LineStyle {
    bool showLines = true;
    bool depthColours = false;
    int depthScale = 5;
    const float* packedStops = nullptr;  // 24 floats; needed for scale 5
};

// The drawing's lines as vertex pairs, farthest first, each cut at the slabs.
void addLineVertices(VertexSink& sink, const std::vector<LineSeg>& lines,
                     const std::vector<int32_t>& selection, const LayerLookup& layers, const LineStyle& style,
                     const glm::mat4& viewModel, const glm::dvec3& origin,
                     const std::vector<SectionSlab>& slabs);
// Construction guides as dashes that keep their screen size (at most 400 a guide).
void addGuideVertices(VertexSink& sink, const std::vector<Seg3d>& guides, const uint8_t rgb[3],
                      float orbitDistance, const glm::dvec3& origin);

// A box outline: eight corners relative to the current cloud's origin and a colour.
struct CloudBox {
    glm::vec3 corners[8] = {};
    uint8_t r = 255, g = 190, b = 60;
};
void addBoxVertices(VertexSink& sink, const std::vector<CloudBox>& boxes);

// Flat shading of faces and meshes by their normal.
float overlayShade(const glm::dvec3& n);
// Faces as triangles, shaded, cut at each slab; a polygon that does not fit is left out whole.
void addFaceVertices(VertexSink& sink, const std::vector<Face>& faces, const LayerLookup& layers,
                     float faceOpacity, const std::vector<SectionSlab>& slabs, const glm::dvec3& origin);

// The 3D surfaces' triangles; very large meshes are culled to the view's side planes.
struct MeshBuild {
    std::vector<PointVertex> vertices;
    bool culledToView = false;
    bool overBudget = false;
};
void buildSurfaceMesh(MeshBuild& out, const std::vector<Surface3D>& surfaces, const LayerLookup& layers,
                      float faceOpacity, const std::vector<SectionSlab>& slabs, const glm::dvec3& origin,
                      const glm::mat4& mvp, uint32_t limit = kMeshVertexLimit);

// A run of contour vertices drawn with one line width.
struct LineBatch {
    float width = 1.0f;
    uint32_t first = 0;
    uint32_t count = 0;
};

// What the contour and marker cache was built for.
struct ContourCacheKey {
    uint64_t surfacesRevision = 0, layersRevision = 0, slabsHash = 0;
    uint64_t surfaceCacheRevision = 0, contourStyleStamp = 0, selectedHash = 0;
    bool contourFlag = false;
    bool operator==(const ContourCacheKey&) const = default;
};
uint64_t selectedSurfacesHash(const std::vector<int32_t>& selected);

struct ContourBuild {
    std::vector<PointVertex> vertices;  // contour pairs by ascending width, then the markers
    std::vector<LineBatch> batches;
    uint32_t contourCount = 0;
    uint32_t markerCount = 0;
};

// Contour lines of the surfaces (when contourFlag) and vertex markers of the selected ones.
// contours holds one list per surface; edgeFlags one byte vector per surface (may be shorter).
void buildContoursAndMarkers(ContourBuild& out, const std::vector<Surface3D>& surfaces,
                             const std::vector<std::vector<ContourLine>>& contours,
                             const std::vector<int32_t>& selected, const LayerLookup& layers,
                             bool contourFlag, const std::vector<SectionSlab>& slabs,
                             const glm::dvec3& origin, const std::vector<std::vector<uint8_t>>& edgeFlags);
// Cuts a build to the n vertices a buffer could take: markers first, then batches from the end.
void trimContourBuild(ContourBuild& b, uint32_t n);

// One byte a sample point: 1 where it coincides (to 0.001) with one of the surface's edge points.
std::vector<uint8_t> flagSurfaceEdgePoints(const Surface3D& s);

}  // namespace tolm
