/*
 * Sorts a scan's points by direction around its station and decides from the upward directions
 * alone whether a near ceiling covers it. describeScene fills upward and sideways azimuth sectors,
 * asks nearSurface about each and turns the counts into shares; wall cover and far range do not
 * affect the class. Its early returns leave the class at 0, which sceneClassName prints as
 * unknown.
 */
#include "registration/engines/scene_descriptor.h"

#include <algorithm>
#include <cmath>

namespace tolm {

namespace scenedesc {

// A sector sees a near surface when it holds at least 20 values and its lower quartile is
// at most 15 m; nearRange receives that quartile.
bool nearSurface(std::vector<float>& v, float& nearRange) {
    if (v.size() < 20) return false;
    // Reorders v. With 20 values this takes index 5, the sixth smallest, so a few stray near
    // returns do not make a surface.
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(v.size() / 4), v.end());
    nearRange = v[v.size() / 4];
    return nearRange <= 15.0f;
}

}  // namespace scenedesc

SceneDescriptor* describeScene(SceneDescriptor& out, const std::vector<float>& pts,
                               const glm::dvec3* station) {
    out = SceneDescriptor();
    const size_t n = pts.size() / 3;
    if (n < 1000 || !station || std::isnan(station->x) || std::isnan(station->y) || std::isnan(station->z))
        return &out;
    // The stride bounds the work: 1,000,000 points give step 2 and 500,000 reads.
    const size_t step = std::max<size_t>(n / 400000, 1);
    std::vector<std::vector<float>> up(36), side(72);
    std::vector<float> horizontal;
    horizontal.reserve(n / step + 1);
    for (size_t i = 0; i < n; i += step) {
        const double dx = pts[i * 3] - station->x, dy = pts[i * 3 + 1] - station->y,
                     dz = pts[i * 3 + 2] - station->z;
        // A NaN would pass the range test below and break the ordering nth_element needs.
        if (std::isnan(dx) || std::isnan(dy) || std::isnan(dz)) continue;
        const double h = std::sqrt(dx * dx + dy * dy), r = std::sqrt(h * h + dz * dz);
        if (r < 0.5) continue;
        horizontal.push_back(float(h));
        const double e = std::atan2(dz, h) * 180.0 / M_PI;
        // Along negative x this can reach 360, giving index 36 of 36; the clamps below put it in
        // the last sector.
        const double a = std::atan2(dy, dx) * 180.0 / M_PI + 180.0;
        if (e >= 35.0 && e <= 85.0)
            up[size_t(std::clamp(int(a / 360.0 * 36.0), 0, 35))].push_back(float(r));
        else if (e >= -5.0 && e <= 20.0)
            side[size_t(std::clamp(int(a / 360.0 * 72.0), 0, 71))].push_back(float(h));
    }
    if (horizontal.size() < 100) return &out;
    std::vector<float> ceilings;
    for (auto& s : up) {
        float nr = 0.0f;
        if (scenedesc::nearSurface(s, nr)) ceilings.push_back(nr);
    }
    int walls = 0;
    for (auto& s : side) {
        float nr = 0.0f;
        if (scenedesc::nearSurface(s, nr)) ++walls;
    }
    out.ceilingCover = double(ceilings.size()) / 36.0;
    if (!ceilings.empty()) {
        std::nth_element(ceilings.begin(), ceilings.begin() + ptrdiff_t(ceilings.size() / 2), ceilings.end());
        out.ceilingRange = ceilings[ceilings.size() / 2];
    }
    out.wallCover = double(walls) / 72.0;
    const size_t far = horizontal.size() * 98 / 100;
    std::nth_element(horizontal.begin(), horizontal.begin() + ptrdiff_t(far), horizontal.end());
    out.farRange = horizontal[far];
    out.indoorMargin = out.ceilingCover - 0.5;
    // 18 of 36 sectors give margin 0 and class 2; class 1 needs 19.
    out.sceneClass = out.indoorMargin > 0.0 ? 1 : 2;
    return &out;
}

const char* sceneClassName(int32_t sceneClass) {
    if (sceneClass == 1) return "indoor";
    if (sceneClass == 2) return "outdoor";
    return "unknown";
}

}  // namespace tolm
