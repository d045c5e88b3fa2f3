// Display filters, colour by normal and estimated normals of a loaded cloud.
#include "cloudstore/point_filters.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "edit/parallel_for.h"
#include "registration/engines/point_support.h"
#include "registration/engines/voxel_hash.h"

namespace tolm {

void restorePointPositions(LoadedOctree& cloud, const std::vector<uint32_t>& indices,
                           const std::vector<float>& saved) {
    // The shorter of the two lists decides, and an incomplete last triple is ignored: 5 indices
    // with 12 floats restore 4 points.
    const size_t n = std::min(indices.size(), saved.size() / 3);
    for (size_t k = 0; k < n; ++k) {
        const uint32_t i = indices[k];
        if (i >= cloud.points.size()) continue;
        cloud.points[i].x = saved[3 * k];
        cloud.points[i].y = saved[3 * k + 1];
        cloud.points[i].z = saved[3 * k + 2];
    }
}

void showFilteredIn(const LoadedOctree& view, LoadedOctree& copy) {
    // The hidden lists hold indices into the view, so they mean nothing in a copy of another
    // length; such a copy is left untouched.
    if (copy.points.size() != view.points.size()) return;
    restorePointPositions(copy, view.horizontalHidden, view.horizontalSaved);
    restorePointPositions(copy, view.confidenceHidden, view.confidenceSaved);
}

void liftPointFilters(std::vector<LoadedOctree*>& lifted, LoadedOctree* c) {
    if (!c || (c->horizontalHidden.empty() && c->confidenceHidden.empty())) return;
    // A second restore would overwrite whatever was done to these positions since the first.
    // Clouds with nothing hidden are not recorded either, so lifted names just the clouds that
    // need rehidePointFilters.
    if (std::find(lifted.begin(), lifted.end(), c) != lifted.end()) return;
    restorePointPositions(*c, c->horizontalHidden, c->horizontalSaved);
    restorePointPositions(*c, c->confidenceHidden, c->confidenceSaved);
    lifted.push_back(c);
}

static void hideListed(LoadedOctree& c, const std::vector<uint32_t>& indices) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (uint32_t i : indices)
        if (i < c.points.size()) c.points[i].x = c.points[i].y = c.points[i].z = nan;
}

// Counterpart of liftPointFilters. The saved positions are not refreshed, so a listed point moved
// between the two calls comes back at its old place on the next lift.
void rehidePointFilters(LoadedOctree& cloud) {
    hideListed(cloud, cloud.horizontalHidden);
    hideListed(cloud, cloud.confidenceHidden);
}

// Unlike liftPointFilters this ends the filtering: with the lists emptied, rehidePointFilters has
// nothing left to hide.
bool liftDisplayFilters(LoadedOctree& c) {
    bool changed = false;
    if (!c.confidenceHidden.empty()) {
        restorePointPositions(c, c.confidenceHidden, c.confidenceSaved);
        changed = true;
    }
    c.confidenceHidden.clear();
    c.confidenceSaved.clear();
    if (!c.horizontalHidden.empty()) {
        restorePointPositions(c, c.horizontalHidden, c.horizontalSaved);
        changed = true;
    }
    c.horizontalHidden.clear();
    c.horizontalSaved.clear();
    return changed;
}

// Works in two parallel passes: the first only reads and collects indices, the second saves the
// positions and overwrites them. An early return leaves an existing hidden list as it was.
uint64_t hideHorizontalPoints(LoadedOctree& c) {
    const size_t n = c.points.size();
    if (!c.horizontalFilter || n == 0 || c.normals.size() != n) return 0;
    const float a = std::clamp(c.horizontalAngle, 0.0f, 90.0f);
    const float cosA = float(std::cos(double(a) * 3.14159265358979323846 / 180.0));
    const size_t T = workerCountFor(n);
    // One list per worker lets the threads append without a lock.
    std::vector<std::vector<uint32_t>> lists(std::max<size_t>(T, 1));
    parallelFor(n, T, [&](size_t w, size_t begin, size_t end) {
        std::vector<uint32_t>& out = lists[w];
        for (size_t i = begin; i < end; ++i) {
            const PackedNormal& nm = c.normals[i];
            // A point that is already NaN must be skipped, or NaN would be recorded as its saved
            // position and the real one could not be restored from this list.
            if (!nm.valid || std::isnan(c.points[i].x)) continue;
            const float s = float(nm.x) * nm.x + float(nm.y) * nm.y + float(nm.z) * nm.z;
            // The components are whole numbers, so a squared length below 1 means all three are
            // zero and there is no direction to test.
            if (s < 1.0f) continue;
            // Compares |z| / length with the cosine without dividing, and treats normals facing up
            // and down alike. At 10 degrees, (0, 20, 125) has length 126.6 and a threshold of
            // about 124.7, so its point is hidden.
            if (std::fabs(float(nm.z)) >= std::sqrt(s) * cosA) out.push_back(uint32_t(i));
        }
    });
    std::vector<uint32_t>& hidden = c.horizontalHidden;
    // The former list is dropped here, so points still hidden by an earlier run must be lifted
    // first or their saved positions are lost.
    hidden.clear();
    for (auto& l : lists) hidden.insert(hidden.end(), l.begin(), l.end());
    c.horizontalSaved.resize(hidden.size() * 3);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The indices are distinct, so each step writes its own point and its own triple, and the
    // workers need no lock.
    parallelFor(hidden.size(), workerCountFor(hidden.size()), [&](size_t, size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k) {
            OctreePoint& p = c.points[hidden[k]];
            c.horizontalSaved[3 * k] = p.x;
            c.horizontalSaved[3 * k + 1] = p.y;
            c.horizontalSaved[3 * k + 2] = p.z;
            p.x = p.y = p.z = nan;
        }
    });
    return hidden.size();
}

void normalColour(const NormalColourSettings& st, double x, double y, double z, uint8_t rgb[3]) {
    const double len = std::sqrt(x * x + y * y + z * z);
    if (len < 1e-9) {
        rgb[0] = rgb[1] = rgb[2] = 128;
        return;
    }
    const double pi = 3.14159265358979323846;
    // fmod keeps the sign of its input, so a bearing of -90 degrees has to be brought to 270 on
    // the next line.
    double hue = std::fmod(std::atan2(x / len, y / len) * 180.0 / pi + st.hueOffset, 360.0);
    if (hue < 0) hue += 360.0;
    // Runs from 0 for a vertical normal (a floor or ceiling) to 1 for a horizontal one (a wall).
    const double tilt = std::clamp(std::acos(std::clamp(std::fabs(z / len), 0.0, 1.0)) * 180.0 / pi / 90.0, 0.0, 1.0);
    const double s = st.flatWhite ? tilt : 1.0 - tilt;
    const double S = std::clamp(double(st.strength) * s, 0.0, 1.0);
    const double V = std::clamp(double(st.brightness), 0.0, 1.0);
    // HSV to RGB: C is the strongest channel's part, X the second's, and m is added to all three.
    // With default settings, direction (1, 0, 0) has hue 90, C = 1, X = 0.5 and m = 0, which gives
    // 128, 255, 0.
    const double C = V * S;
    const double X = C * (1.0 - std::fabs(std::fmod(hue / 60.0, 2.0) - 1.0));
    const double m = V - C;
    double r = 0, g = 0, b = 0;
    if (hue < 60) r = C, g = X;
    else if (hue < 120) r = X, g = C;
    else if (hue < 180) g = C, b = X;
    else if (hue < 240) g = X, b = C;
    else if (hue < 300) r = X, b = C;
    else r = C, b = X;
    auto byte = [](double v) { return uint8_t(std::clamp<long>(std::lround(v * 255.0), 0, 255)); };
    rgb[0] = byte(m + r);
    rgb[1] = byte(m + g);
    rgb[2] = byte(m + b);
}

bool restoreColourBackup(LoadedOctree& c) {
    const size_t n = c.points.size();
    bool restored = false;
    // A backup of another length cannot be matched to the points; it is still cleared below and
    // the colour mode reset, with false returned.
    if (n > 0 && c.colourBackup.size() == 3 * n) {
        for (size_t i = 0; i < n; ++i) {
            c.points[i].r = c.colourBackup[3 * i];
            c.points[i].g = c.colourBackup[3 * i + 1];
            c.points[i].b = c.colourBackup[3 * i + 2];
        }
        restored = true;
    }
    c.colourBackup.clear();
    c.colourMode = 0;
    return restored;
}

bool paintByNormal(LoadedOctree& c, const NormalColourSettings& s) {
    const size_t n = c.points.size();
    if (n == 0 || c.normals.size() != n) return false;
    // The backup is taken from the colours shown now. Painting again without restoreColourBackup
    // in between would replace the scanned colours with painted ones.
    c.colourBackup.resize(3 * n);
    for (size_t i = 0; i < n; ++i) {
        OctreePoint& p = c.points[i];
        c.colourBackup[3 * i] = p.r;
        c.colourBackup[3 * i + 1] = p.g;
        c.colourBackup[3 * i + 2] = p.b;
        uint8_t rgb[3] = {128, 128, 128};
        const PackedNormal& nm = c.normals[i];
        if (nm.valid) normalColour(s, nm.x / 127.0, nm.y / 127.0, nm.z / 127.0, rgb);
        p.r = rgb[0], p.g = rgb[1], p.b = rgb[2];
    }
    c.colourMode = 0;
    return true;
}

// A leaf's spacing from its own count: the loader gives every leaf of a level the spacing of
// that level's median leaf, and a scan's leaves beside its scanner hold thousands of points
// where the far ones hold a handful.
static float ownSpacing(const LoadedNode& nd) {
    if (!nd.leaf || nd.count == 0 || !(nd.edge > 0.0f)) return nd.spacing;
    // Takes the points as spread over a square of the leaf's edge: 10,000 points in a 1 m leaf lie
    // about 0.01 m apart. Counting at least 4 keeps the result to half the edge or less.
    return nd.edge / std::sqrt(static_cast<float>(std::max<uint32_t>(nd.count, 4)));
}

double typicalPointSpacing(const LoadedOctree& c) {
    // The spacing the median point lies at: nodes weighted by their points (at least one), so
    // that a scan's many near-empty far nodes do not outvote the points beside the scanner.
    std::vector<std::pair<float, uint64_t>> sp;
    uint64_t total = 0;
    for (const LoadedNode& nd : c.nodes) {
        const float s = ownSpacing(nd);
        // Written as a negation so that a NaN spacing is dropped too; it would break the sort
        // below.
        if (!(s > 0)) continue;
        sp.emplace_back(s, std::max<uint64_t>(nd.count, 1));
        total += sp.back().second;
    }
    if (sp.empty()) return 0.05;
    std::sort(sp.begin(), sp.end());
    // Walks up the sorted spacings until half the weight is passed. With 900 points at 0.01 and
    // 100 at 0.5, the first entry already exceeds 500, so the result is 0.01.
    uint64_t seen = 0;
    size_t k = 0;
    while (k + 1 < sp.size() && seen + sp[k].second <= total / 2) seen += sp[k++].second;
    return std::clamp(double(sp[k].first), 0.002, 2.0);
}

std::vector<PackedNormal> packedNormalsOf(const std::vector<float>& xyz, double radius, const glm::dvec3* scanner) {
    const size_t n = xyz.size() / 3;
    // Every entry starts invalid, so a point skipped below keeps its slot and the normals stay
    // aligned with the points by index.
    std::vector<PackedNormal> out(n, PackedNormal{});
    if (n == 0) return out;
    const double r = std::max(radius, 0.01);
    VoxelHash hash;
    hash.build(xyz, r);
    std::vector<float> v;
    estimateNormals(xyz, hash, r, v, true);
    // Stopping at -127 keeps the range symmetric, so a normal and its opposite pack to equal
    // magnitudes.
    auto pack = [](double u) { return int8_t(std::clamp<long>(std::lround(127.0 * u), -127, 127)); };
    for (size_t i = 0; i < n; ++i) {
        if (std::isnan(xyz[3 * i])) continue;
        glm::dvec3 u(v[3 * i], v[3 * i + 1], v[3 * i + 2]);
        const double len = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
        // The negated test also rejects a NaN length.
        if (!(len >= 1e-9)) continue;
        u /= len;
        if (scanner) {
            const glm::dvec3 p(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
            const glm::dvec3 d = *scanner - p;
            // A negative dot product means the normal points away from the scanner: for a floor
            // point 2 m below it, (0, 0, -1) gives -2 and is flipped.
            if (d.x * u.x + d.y * u.y + d.z * u.z < 0) u = -u;
        } else if (u.z < 0) {
            u = -u;
        }
        out[i] = PackedNormal{pack(u.x), pack(u.y), pack(u.z), 1};
    }
    return out;
}

// Positions are read as they stand, so points hidden by a filter at this moment get an invalid
// normal. The old normals are replaced by exactly one per point, the count that
// hideHorizontalPoints and paintByNormal insist on.
bool estimatePackedNormals(LoadedOctree& c, double radius, const glm::dvec3* scanner) {
    const size_t n = c.points.size();
    if (n == 0) return false;
    std::vector<float> xyz(3 * n);
    for (size_t i = 0; i < n; ++i) {
        xyz[3 * i] = c.points[i].x;
        xyz[3 * i + 1] = c.points[i].y;
        xyz[3 * i + 2] = c.points[i].z;
    }
    c.normals = packedNormalsOf(xyz, radius, scanner);
    return true;
}

}  // namespace tolm
