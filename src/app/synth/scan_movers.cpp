/*
 * Places the walking people around one station by trial and error, then turns them into triangles.
 * The model must be built first, since its free spots and terrain height decide where a person can
 * stand.
 */
#include "synth/scan_movers.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace tolm {

std::vector<ScanMover> placeScanMovers(const ScanModel& model, const ScanJobParams& p, const ScanStation& st,
                                       size_t placedIndex) {
    std::vector<ScanMover> out;
    const int32_t count = std::clamp(p.movers, 0, kMaxScanMovers);
    if (count == 0) return out;
    // Seeded from the job's seed and placedIndex alone, so a station gets the same people whatever
    // order the stations are handled in.
    std::mt19937_64 eng(static_cast<uint64_t>(p.seed) * 2654435761u + 99991u +
                        static_cast<uint64_t>(placedIndex) * 7919u);
    const double xMax = p.siteW / 2 - 2, yMax = p.siteD / 2 - 2;
    for (int32_t m = 0; m < count; ++m) {
        ScanMover v;
        v.index = m;
        v.radius = 0.18 + 0.08 * scanUnit(eng);
        v.height = 1.55 + 0.35 * scanUnit(eng);
        for (int tries = 0; tries < 40; ++tries) {
            // Uniform in distance, not in area, so people stand denser near the scanner.
            const double d = 3 + 12 * scanUnit(eng);
            const double a = 2 * std::numbers::pi * scanUnit(eng);
            const double x = st.x + d * std::cos(a), y = st.y + d * std::sin(a);
            if (std::fabs(x) > xMax || std::fabs(y) > yMax || !siteSpotFree(model, p, x, y)) continue;
            const bool apart = std::all_of(out.begin(), out.end(), [&](const ScanMover& o) {
                return std::hypot(o.x - x, o.y - y) >= 1.2;
            });
            if (!apart) continue;
            v.x = x;
            v.y = y;
            v.z = scanTerrainHeight(model, x, y);
            // Only placed movers are added: if mover 1 finds no spot, out holds 0 and 2, so index
            // is not the position in the list.
            out.push_back(v);
            break;
        }
    }
    return out;
}

void meshScanMovers(std::vector<ScanTriangle>& tris, const std::vector<ScanMover>& movers) {
    for (const ScanMover& v : movers) {
        // The body starts a little below the ground, so that a slope leaves no gap under it.
        const double head = 0.13;
        // At height 1.75 the body ends at 1.49 and the head spans 1.49 to 1.75.
        const double body = v.height - 2 * head;
        meshCylinder(tris, {v.x, v.y, v.z - 0.05}, v.radius, body + 0.05, 16, kMatFabric, true);
        meshEllipsoid(tris, {v.x, v.y, v.z + body + head}, v.radius * 0.55, v.radius * 0.55, head, 6, 10,
                      kMatFabric);
    }
}

}  // namespace tolm
