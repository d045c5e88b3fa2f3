// Section slabs: thick planes that hide everything outside them. They come from one world
// axis, or from the work planes (each saved plane may carry a slab; when none does, the active
// work plane casts one). All slab geometry is in the current cloud's float frame.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace tolm {

class VrShared;

// Middle plane n.p = d with unit normal n; a point is inside when |n.p - d| <= half.
struct SectionSlab {
    float nx = 0.0f, ny = 0.0f, nz = 1.0f;
    float d = 0.0f;
    float half = 0.01f;  // never below 0.01 m
};

constexpr size_t kMaxPlaneSlabs = 8;
constexpr float kMinSlabHalf = 0.01f;

bool insideSlab(const SectionSlab& s, const glm::vec3& p);
// True when the list is empty or one of its slabs holds p.
bool insideAnySlab(const std::vector<SectionSlab>& slabs, const glm::vec3& p);

// The point test of one view, built once per use and handed by value to the point scans: a
// point passes when the view draws it. It points at the view's cached plane slabs (valid until
// the view's next GUI frame) or holds the axis slab inline; a view adds the cuts of its frame
// (the near clip and the follow cube, as the point program applies them) and hides a cloud it
// does not draw, so picking, snapping and selection never take a point the user cannot see.
struct SectionFilter {
    int active = 0;                                   // 0: no slab (every point passes it)
    const std::vector<SectionSlab>* slabs = nullptr;  // null: the inline axis slab
    glm::vec4 plane{0.0f};                            // axis slab nx, ny, nz, d
    float half = 0.0f;
    bool hideAll = false;     // the cloud is not drawn in the view
    bool nearCut = false;     // the near clip: points whose view depth row gives more than nearZ
    glm::vec4 depthRow{0.0f};  // view-space z of a cloud point (the view looks down -z)
    float nearZ = 0.0f;
    glm::vec4 cubeQ{0.0f, 0.0f, 0.0f, 1.0f};  // the follow cube's rotation (x, y, z, w)
    glm::vec4 cubeC{0.0f};                    // its centre and half edge; 0: no cube

    bool insideCube(const float* p) const {
        const glm::vec3 q(p[0] - cubeC.x, p[1] - cubeC.y, p[2] - cubeC.z);
        const glm::vec3 a(-cubeQ.x, -cubeQ.y, -cubeQ.z);
        const glm::vec3 l = q + 2.0f * cross3(a, cubeQ.w * q + cross3(a, q));
        return std::fabs(l.x) < cubeC.w && std::fabs(l.y) < cubeC.w && std::fabs(l.z) < cubeC.w;
    }
    bool contains(const float* p) const {
        if (hideAll || p[0] != p[0]) return false;
        if (nearCut && depthRow.x * p[0] + depthRow.y * p[1] + depthRow.z * p[2] + depthRow.w > nearZ) return false;
        if (cubeC.w > 0.0f && insideCube(p)) return false;
        if (!active) return true;
        if (!slabs) {
            float s = plane.x * p[0] + plane.y * p[1] + plane.z * p[2] - plane.w;
            return (s < 0 ? -s : s) <= half;
        }
        for (const SectionSlab& sl : *slabs) {
            float s = sl.nx * p[0] + sl.ny * p[1] + sl.nz * p[2] - sl.d;
            if ((s < 0 ? -s : s) <= sl.half) return true;
        }
        return false;
    }
    static glm::vec3 cross3(const glm::vec3& a, const glm::vec3& b) {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }
};

// The axis slab: axis "sectionAxis" (held to 0..2), centre "sectionPosM" above the cloud's
// float minimum on that axis, half of "sectionThickness" (at least 0.01).
SectionSlab axisSectionSlab(const VrShared& shared, const float* cloudMin);

// The work-plane slabs (at most 8); empty when the slab is off, not relative to a work plane,
// or no plane casts one.
std::vector<SectionSlab> sectionSlabsFromShared(const VrShared& shared);

// The slabs that cut lines, faces and surfaces, without any view's chip: empty unless
// "sectionEnabled" and "sectionGeom"; the work-plane slabs when relative and any exist, else
// the axis slab.
std::vector<SectionSlab> sectionSlabs(const VrShared& shared, const float* cloudMin);

// Hash of the geometry-clipping state, so views and the VR thread rebuild clipped geometry
// only when it changed.
uint64_t sectionSlabsHash(const VrShared& shared, const float* cloudMin);

// One Sutherland-Hodgman pass: the part of a closed ring where n.p <= c. Fewer than 3
// vertices give an empty ring.
std::vector<glm::vec3> clipPolygonToPlane(const std::vector<glm::vec3>& ring, const glm::vec3& n, float c);
// The part of a ring inside a slab.
std::vector<glm::vec3> clipPolygonToSlab(const std::vector<glm::vec3>& ring, const SectionSlab& s);
// Parameter intervals (t0, t1) of a + t (b - a) inside each slab, in slab order, neither
// sorted nor merged.
void clipSegmentToSlabs(const std::vector<SectionSlab>& slabs, const glm::vec3& a, const glm::vec3& b,
                        std::vector<glm::vec2>& out);

// What one 3D view keeps of the slabs: its cached work-plane slabs, rebuilt once per GUI
// frame. The window's SECT chip is passed in by the caller.
struct SectionCache {
    std::vector<SectionSlab> slabs;
    int64_t frame = -1;
};

// The cached work-plane slabs, rebuilt when the GUI frame number changed.
const std::vector<SectionSlab>& cachedSectionSlabs(SectionCache& cache, const VrShared& shared,
                                                   int64_t frame);
// The slabs cutting drawn geometry in a view: empty unless the slab, "sectionGeom" and the
// chip are on.
std::vector<SectionSlab> viewSectionSlabs(SectionCache& cache, const VrShared& shared, bool chip,
                                          const float* cloudMin, int64_t frame);
// The point test of a view ("sectionGeom" plays no part).
SectionFilter viewSectionFilter(SectionCache& cache, const VrShared& shared, bool chip, const float* cloudMin,
                                int64_t frame);
// The filter's slabs as an owned list, for work off the GUI thread.
std::vector<SectionSlab> viewPointSectionSlabs(SectionCache& cache, const VrShared& shared, bool chip,
                                               const float* cloudMin, int64_t frame);
// Whether any part of a face (world coordinates) lies inside a slab that applies in the view;
// true when none applies.
bool viewClipPolygonToSections(SectionCache& cache, const VrShared& shared, bool chip, const float* cloudMin,
                               const glm::dvec3& cloudOrigin, const std::vector<glm::dvec3>& ring,
                               int64_t frame);

}  // namespace tolm
