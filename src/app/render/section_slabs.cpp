/*
 * Builds section slabs from the shared view settings and tests or clips points, segments and
 * polygons against them. Work-plane slabs take precedence when the section is relative to a plane,
 * and an empty plane list falls back to the axis slab. The per-view functions read the plane slabs
 * through a cache keyed by frame number, while the others read the shared state on every call.
 * Several slabs act as a union: being inside one is enough.
 */
#include "render/section_slabs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include <glm/geometric.hpp>

#include "shell/vr_shared.h"

namespace tolm {

namespace {

// The hash's own start value (not the standard FNV offset basis) and the FNV prime.
constexpr uint64_t kSlabHashStart = 0x14650fb0739d0383ull;
constexpr uint64_t kSlabHashPrime = 0x100000001b3ull;

// Mixes the bit pattern, not the numeric value, so 0.0 and -0.0 hash differently. The order of the
// calls matters too.
uint64_t slabHashMix(uint64_t h, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (h ^ bits) * kSlabHashPrime;
}

SectionSlab slabFromPlane(const glm::vec3& unitN, const glm::vec3& p, float offset, float thickness) {
    SectionSlab s;
    s.nx = unitN.x;
    s.ny = unitN.y;
    s.nz = unitN.z;
    s.d = glm::dot(unitN, p) + offset;
    s.half = std::max(thickness * 0.5f, kMinSlabHalf);
    return s;
}

glm::vec3 slabNormal(const SectionSlab& s) {
    return {s.nx, s.ny, s.nz};
}

}  // namespace

bool insideSlab(const SectionSlab& s, const glm::vec3& p) {
    return std::fabs(glm::dot(slabNormal(s), p) - s.d) <= s.half;
}

bool insideAnySlab(const std::vector<SectionSlab>& slabs, const glm::vec3& p) {
    // An empty list means that no section applies, not that everything is cut away.
    if (slabs.empty()) return true;
    for (const SectionSlab& s : slabs)
        if (insideSlab(s, p)) return true;
    return false;
}

SectionSlab axisSectionSlab(const VrShared& shared, const float* cloudMin) {
    // The clamp also keeps the cloudMin index below within its three values.
    int axis = std::clamp<int>(shared.sectionAxis.load(), 0, 2);
    SectionSlab s;
    s.nx = axis == 0 ? 1.0f : 0.0f;
    s.ny = axis == 1 ? 1.0f : 0.0f;
    s.nz = axis == 2 ? 1.0f : 0.0f;
    // The position is measured from the cloud's minimum: 1.5 with a minimum of -4 gives d = -2.5.
    s.d = shared.sectionPosM.load() + cloudMin[axis];
    s.half = std::max(shared.sectionThickness.load() * 0.5f, kMinSlabHalf);
    return s;
}

// Saved planes come first, and the active work plane counts only when none of them produced a
// slab. The axis slab is never added here, so callers can read an empty result as the signal to
// fall back to it.
std::vector<SectionSlab> sectionSlabsFromShared(const VrShared& shared) {
    std::vector<SectionSlab> out;
    if (!shared.sectionEnabled.load() || !shared.sectionRelPlane.load()) return out;
    {
        // This lock is released before the work plane's mutex is taken, so the two are never held
        // together here.
        std::lock_guard<RankedMutex> g(shared.savedPlanes.mutex);
        for (const WorkPlane& wp : shared.savedPlanes.items) {
            if (!wp.slabOn) continue;
            glm::vec3 n(wp.n[0], wp.n[1], wp.n[2]);
            float len = glm::length(n);
            // The negated test skips NaN normals as well as those too short to normalise.
            if (!(len >= 1e-6f)) continue;
            out.push_back(slabFromPlane(n / len, {wp.p[0], wp.p[1], wp.p[2]}, wp.slabOffset, wp.slabThick));
            // Checked after the push, so planes skipped above do not use up the limit.
            if (out.size() >= kMaxPlaneSlabs) break;
        }
    }
    if (!out.empty() || !shared.workPlaneOn.load()) return out;
    glm::vec3 n, p;
    {
        // Normal and point are copied under one lock so that they belong together; the arithmetic
        // runs after it is released.
        std::lock_guard<RankedMutex> g(shared.workPlane.mutex);
        n = {shared.workPlane.n[0], shared.workPlane.n[1], shared.workPlane.n[2]};
        p = {shared.workPlane.p[0], shared.workPlane.p[1], shared.workPlane.p[2]};
    }
    float len = glm::length(n);
    if (!(len > 1e-6f)) return out;
    out.push_back(
        slabFromPlane(n / len, p, shared.sectionPlaneOffset.load(), shared.sectionThickness.load()));
    return out;
}

std::vector<SectionSlab> sectionSlabs(const VrShared& shared, const float* cloudMin) {
    if (!shared.sectionEnabled.load() || !shared.sectionGeom.load()) return {};
    if (shared.sectionRelPlane.load()) {
        std::vector<SectionSlab> planes = sectionSlabsFromShared(shared);
        if (!planes.empty()) return planes;
    }
    return {axisSectionSlab(shared, cloudMin)};
}

uint64_t sectionSlabsHash(const VrShared& shared, const float* cloudMin) {
    uint64_t h = kSlabHashStart;
    for (bool flag : {shared.sectionEnabled.load(), shared.sectionGeom.load(), shared.vrShowLines.load(),
                      shared.vrShowFaces.load(), shared.vrShowSurfaces.load()})
        h = slabHashMix(h, flag ? 1.0 : 0.0);
    // While the section or its geometry clipping is off this list is empty, so moving a plane
    // leaves the hash unchanged.
    for (const SectionSlab& s : sectionSlabs(shared, cloudMin))
        for (float v : {s.nx, s.ny, s.nz, s.d, s.half}) h = slabHashMix(h, double(v));
    return h;
}

std::vector<glm::vec3> clipPolygonToPlane(const std::vector<glm::vec3>& ring, const glm::vec3& n, float c) {
    std::vector<glm::vec3> out;
    if (ring.size() < 3) return out;
    out.reserve(ring.size() + 4);
    for (size_t i = 0; i < ring.size(); ++i) {
        const glm::vec3& a = ring[i];
        const glm::vec3& b = ring[(i + 1) % ring.size()];
        // Signed distances scaled by the length of n; zero or less is the kept side.
        float da = glm::dot(n, a) - c, db = glm::dot(n, b) - c;
        if (da <= 0) out.push_back(a);
        // Both comparisons are strict, so a vertex exactly on the plane is emitted once, by the
        // line above, and not again as a crossing. With da = -1 and db = 3 the crossing lies at -1
        // / -4 = 0.25 of the way from a to b.
        if ((da < 0 && db > 0) || (da > 0 && db < 0)) out.push_back(a + (b - a) * (da / (da - db)));
    }
    return out;
}

std::vector<glm::vec3> clipPolygonToSlab(const std::vector<glm::vec3>& ring, const SectionSlab& s) {
    glm::vec3 n = slabNormal(s);
    // The second pass flips the normal to keep n.p >= d - half. For d = 2 and half = 0.5 the
    // limits are n.p <= 2.5 and -n.p <= -1.5.
    return clipPolygonToPlane(clipPolygonToPlane(ring, n, s.d + s.half), -n, -(s.d - s.half));
}

void clipSegmentToSlabs(const std::vector<SectionSlab>& slabs, const glm::vec3& a, const glm::vec3& b,
                        std::vector<glm::vec2>& out) {
    out.clear();
    for (const SectionSlab& s : slabs) {
        glm::vec3 n = slabNormal(s);
        // s0 is the distance of a from the middle plane and ds its change along the segment. With
        // s0 = -2, ds = 4 and half = 1 the faces are met at t = 0.75 and 0.25, giving the interval
        // (0.25, 0.75).
        float s0 = glm::dot(n, a) - s.d;
        float ds = glm::dot(n, b) - s.d - s0;
        // A segment parallel to the slab would divide by almost zero below; it lies either wholly
        // inside or wholly outside.
        if (std::fabs(ds) < 1e-12f) {
            if (std::fabs(s0) <= s.half) out.push_back({0.0f, 1.0f});
            continue;
        }
        float t0 = (s.half - s0) / ds, t1 = (-s.half - s0) / ds;
        float lo = std::max(std::min(t0, t1), 0.0f);
        float hi = std::min(std::max(t0, t1), 1.0f);
        // Missed slabs add no entry, so a position in out does not identify a slab. Merely
        // touching a face adds nothing either.
        if (hi > lo) out.push_back({lo, hi});
    }
}

// The returned reference points into the cache and its contents change at the next rebuild. Plane
// edits made after the first call of a frame show up only when the frame number changes.
const std::vector<SectionSlab>& cachedSectionSlabs(SectionCache& cache, const VrShared& shared,
                                                   int64_t frame) {
    if (cache.frame != frame) {
        cache.frame = frame;
        cache.slabs = sectionSlabsFromShared(shared);
    }
    return cache.slabs;
}

std::vector<SectionSlab> viewSectionSlabs(SectionCache& cache, const VrShared& shared, bool chip,
                                          const float* cloudMin, int64_t frame) {
    if (!shared.sectionEnabled.load() || !shared.sectionGeom.load() || !chip) return {};
    if (shared.sectionRelPlane.load()) {
        const std::vector<SectionSlab>& planes = cachedSectionSlabs(cache, shared, frame);
        if (!planes.empty()) return planes;
    }
    return {axisSectionSlab(shared, cloudMin)};
}

SectionFilter viewSectionFilter(SectionCache& cache, const VrShared& shared, bool chip, const float* cloudMin,
                                int64_t frame) {
    SectionFilter f;
    if (!shared.sectionEnabled.load() || !chip) return f;
    f.active = 1;
    if (shared.sectionRelPlane.load()) {
        const std::vector<SectionSlab>& planes = cachedSectionSlabs(cache, shared, frame);
        if (!planes.empty()) {
            // Borrows the cache's vector, so the cache must outlive the filter.
            f.slabs = &planes;
            return f;
        }
    }
    SectionSlab s = axisSectionSlab(shared, cloudMin);
    f.plane = {s.nx, s.ny, s.nz, s.d};
    f.half = s.half;
    return f;
}

std::vector<SectionSlab> viewPointSectionSlabs(SectionCache& cache, const VrShared& shared, bool chip,
                                               const float* cloudMin, int64_t frame) {
    SectionFilter f = viewSectionFilter(cache, shared, chip, cloudMin, frame);
    if (!f.active) return {};
    // Copying the list detaches the result from the cache, so a later rebuild cannot change it.
    if (f.slabs) return *f.slabs;
    SectionSlab s{f.plane.x, f.plane.y, f.plane.z, f.plane.w, f.half};
    return {s};
}

bool viewClipPolygonToSections(SectionCache& cache, const VrShared& shared, bool chip, const float* cloudMin,
                               const glm::dvec3& cloudOrigin, const std::vector<glm::dvec3>& ring,
                               int64_t frame) {
    std::vector<SectionSlab> slabs = viewSectionSlabs(cache, shared, chip, cloudMin, frame);
    // Comes before the size check, so without slabs even a ring of fewer than 3 points passes.
    if (slabs.empty()) return true;
    if (ring.size() < 3) return false;
    std::vector<glm::vec3> local;
    local.reserve(ring.size());
    // The origin is subtracted in double before narrowing. A float near 5000000 has steps of 0.5,
    // so converting 5000000.1 first would lose the 0.1.
    for (const glm::dvec3& p : ring) local.push_back(glm::vec3(p - cloudOrigin));
    for (const SectionSlab& s : slabs)
        if (clipPolygonToSlab(local, s).size() >= 3) return true;
    return false;
}

}  // namespace tolm
