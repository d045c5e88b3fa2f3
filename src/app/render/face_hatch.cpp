/*
 * Works in a frame turned by the hatch angle, with D along the lines and M across them. Each scan
 * line is a constant distance d along M; its crossings with the outline are sorted along D and
 * joined in pairs.
 */
#include "render/face_hatch.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/trigonometric.hpp>

namespace tolm {

std::vector<HatchSegment> hatchPolygon(const std::vector<glm::vec2>& ring, float angleDegrees, float spacing,
                                       int maxLines) {
    std::vector<HatchSegment> out;
    if (ring.size() < 3) return out;
    for (const glm::vec2& p : ring)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return out;
    const float a = glm::radians(angleDegrees);
    const glm::vec2 D(std::cos(a), std::sin(a)), M(-std::sin(a), std::cos(a));
    const float s = std::max(spacing, 2.0f);
    float lo = glm::dot(M, ring[0]), hi = lo;
    for (const glm::vec2& p : ring) {
        lo = std::min(lo, glm::dot(M, p));
        hi = std::max(hi, glm::dot(M, p));
    }
    std::vector<float> cuts;
    const size_t n = ring.size();
    int lines = 0;
    // Starting on a multiple of s ties the lines to the pixel origin, not to the polygon: lo 7
    // with s 5 gives 10, 15 and so on.
    for (float d = std::ceil(lo / s) * s; d <= hi && lines < maxLines; d += s, ++lines) {
        cuts.clear();
        for (size_t i = 0; i < n; ++i) {
            const glm::vec2& p = ring[i];
            const glm::vec2& q = ring[(i + 1) % n];
            const float ti = glm::dot(M, p) - d, tj = glm::dot(M, q) - d;
            // The half-open test gives an even number of cuts, which the pairing below needs, and
            // skips edges parallel to the line, so ti - tj is never 0.
            if ((ti <= 0.0f && tj > 0.0f) || (tj <= 0.0f && ti > 0.0f))
                cuts.push_back(glm::dot(D, p + (q - p) * (ti / (ti - tj))));
        }
        std::sort(cuts.begin(), cuts.end());
        for (size_t k = 0; k + 1 < cuts.size(); k += 2) out.push_back({M * d + D * cuts[k], M * d + D * cuts[k + 1]});
    }
    return out;
}

}  // namespace tolm
