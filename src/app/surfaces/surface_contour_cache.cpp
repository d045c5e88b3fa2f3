// Contour cache refresh: exact change detection per surface, full or z-band rebuilds.
#include "surfaces/surface_contour_cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "shell/vr_shared.h"

namespace tolm {

namespace {

// Keeps one contour list per surface in step with the shared surface list while rebuilding as
// little as possible. syncSurfaceCache returns at once when the shared revision is unchanged;
// otherwise it compares each shown surface with its cached fingerprint and coordinates and queues
// jobs. The jobs hold copies taken under the list's mutex and run after it is released, so
// contouring does not block other users of the list. Each job ends by storing the coordinates it
// used, the base of the next comparison.
struct ContourCacheJob {
    size_t index = 0;
    Surface3D copy;
    bool full = true;
    double low = 0.0, high = 0.0;
};

inline uint64_t cacheMix(uint64_t h, uint64_t v) {
    // splitmix64-style finaliser over an FNV-like chain: cheap and well spread.
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
}

// Hashes the raw bits, so the smallest change to a setting counts. 0.0 and -0.0 also differ, which
// costs at most one extra rebuild.
inline uint64_t cacheBits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

}  // namespace

uint64_t contourSignature(const Surface3D& s) {
    uint64_t h = 0x5155'4E54'4F55'52ull;
    h = cacheMix(h, s.triangles.size());
    h = cacheMix(h, s.vertices.size());
    h = cacheMix(h, cacheBits(s.majorStep));
    h = cacheMix(h, cacheBits(s.minorStep));
    h = cacheMix(h, cacheBits(s.contourBaseZ));
    h = cacheMix(h, uint64_t(uint32_t(s.contourSmoothPasses)));
    h = cacheMix(h, cacheBits(s.datumShift));
    h = cacheMix(h, cacheBits(double(s.contourSmoothStrength)));
    h = cacheMix(h, cacheBits(double(s.contourMinLength)));
    const std::vector<uint32_t>& t = s.triangles;
    size_t i = 0;
    // Two indices share one step as high and low half. A single triangle 0, 1, 2 mixes the pair
    // (0, 1) here and the leftover 2 below.
    for (; i + 1 < t.size(); i += 2) h = cacheMix(h, (uint64_t(t[i]) << 32) | t[i + 1]);
    if (i < t.size()) h = cacheMix(h, t[i]);
    return h;
}

void syncSurfaceCache(SurfaceContourCache& c, VrShared& shared) {
    // Read before the list is locked: an edit that raises the revision after this load makes the
    // next call look again.
    const uint64_t revision = shared.surfaces.revision.load();
    if (revision == c.surfaceRevision) return;
    c.surfaceRevision = revision;
    std::vector<ContourCacheJob> jobs;
    {
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        const std::vector<Surface3D>& list = shared.surfaces.items;
        const size_t n = list.size();
        if (c.lines.size() != n || c.signatures.size() != n || c.vertices.size() != n) {
            c.lines.resize(n);
            c.signatures.assign(n, 0);
            c.signed_.assign(n, 0);
            c.vertices.assign(n, {});  // every shown surface is rebuilt in full below
            ++c.generation;
        }
        for (size_t i = 0; i < n; ++i) {
            const Surface3D& s = list[i];
            if (!s.showContours) {
                if (!c.lines[i].empty()) {
                    c.lines[i].clear();
                    ++c.generation;
                }
                // Dropping the mark forces a full rebuild when the contours are shown again, even
                // if the signature still matches.
                c.signed_[i] = 0;
                c.vertices[i].clear();
                continue;
            }
            const uint64_t sig = contourSignature(s);
            // The separate mark is needed because 0 is also a possible signature. The size test
            // keeps the indexing of the old coordinates below within bounds.
            if (!c.signed_[i] || sig != c.signatures[i] || c.vertices[i].size() != s.vertices.size()) {
                c.signatures[i] = sig;
                c.signed_[i] = 1;
                jobs.push_back({i, s, true, 0.0, 0.0});
                continue;
            }
            const std::vector<double>& was = c.vertices[i];
            const size_t vcount = s.vertices.size() / 3;
            std::vector<uint8_t> moved(vcount, 0);
            bool any = false;
            for (size_t v = 0; v < vcount; ++v)
                if (was[3 * v] != s.vertices[3 * v] || was[3 * v + 1] != s.vertices[3 * v + 1] ||
                    was[3 * v + 2] != s.vertices[3 * v + 2]) {
                    moved[v] = 1;
                    any = true;
                }
            if (!any) continue;
            double low = 1e300, high = -1e300;
            bool touched = false;
            for (size_t t = 0; t + 2 < s.triangles.size(); t += 3) {
                const uint32_t a = s.triangles[t], b = s.triangles[t + 1], d = s.triangles[t + 2];
                if (a >= vcount || b >= vcount || d >= vcount) continue;
                if (!moved[a] && !moved[b] && !moved[d]) continue;
                touched = true;
                // Old and new heights both count, since lines must vanish where the triangle was
                // and appear where it is now. With corners at 9 and 11 and a third moved from 10
                // to 12, the band is 9 to 12.
                for (uint32_t k : {a, b, d}) {
                    const double zo = was[3 * size_t(k) + 2], zn = s.vertices[3 * size_t(k) + 2];
                    low = std::min({low, zo, zn});
                    high = std::max({high, zo, zn});
                }
            }
            // Vertices that moved but belong to no triangle queue nothing. The small margin keeps
            // a level lying exactly on a limit inside the band.
            if (touched) jobs.push_back({i, s, false, low - 1e-9, high + 1e-9});
        }
    }
    for (ContourCacheJob& j : jobs) {
        std::vector<ContourLine>& out = c.lines[j.index];
        if (j.full) {
            out.clear();
            surfaceContours(j.copy, out, -1e300, 1e300);
        } else {
            // Removal and rebuild use the same limits, so lines outside the band stay as they are
            // and those inside are not doubled.
            out.erase(std::remove_if(out.begin(), out.end(),
                                     [&](const ContourLine& l) { return l.level >= j.low && l.level <= j.high; }),
                      out.end());
            std::vector<ContourLine> band;
            surfaceContours(j.copy, band, j.low, j.high);
            for (ContourLine& l : band) out.push_back(std::move(l));
        }
        // Moved out only after surfaceContours has read the copy.
        c.vertices[j.index] = std::move(j.copy.vertices);
        ++c.generation;
    }
}

size_t contourLineCount(const SurfaceContourCache& c, const std::vector<int32_t>& surfaces) {
    size_t n = 0;
    for (int32_t i : surfaces)
        if (i >= 0 && size_t(i) < c.lines.size()) n += c.lines[size_t(i)].size();
    return n;
}

}  // namespace tolm
