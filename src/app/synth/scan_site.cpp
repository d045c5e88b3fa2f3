// The site of the scan job's model: the flat pad and the road band, the terrain with its hill,
// the ground mesh, trees and bushes; and the order in which the whole model is built.
#include <algorithm>
#include <cmath>

#include "synth/scan_house.h"
#include "synth/scan_model.h"

namespace tolm {

namespace {

// Raw terrain, before the pad flattens it or the road replaces it. The three waves add up to at
// most 1 + 0.5 + 0.35 = 1.85 times terrainRough, up or down.
double siteBaseHeight(const ScanJobParams& p, double x, double y) {
    double h =
        p.terrainRough * (std::sin(0.13 * x + 0.7) * std::cos(0.09 * y - 0.3) +
                          0.5 * std::sin(0.31 * x - 0.2 * y + 1.1) + 0.35 * std::cos(0.23 * y + 0.5 * x));
    // A radius of zero or less means no hill, which also keeps the division off zero. The position
    // is a fraction of the site, so 0.5 and 0.5 put the top at the origin; one radius away about
    // 61 % of hillHeight remains.
    if (p.hillRadius > 0) {
        double hx = p.siteW * p.hillPosX - p.siteW / 2, hy = p.siteD * p.hillPosY - p.siteD / 2;
        h += p.hillHeight *
             std::exp(-((x - hx) * (x - hx) + (y - hy) * (y - hy)) / (2 * p.hillRadius * p.hillRadius));
    }
    return h;
}

// 0 on the pad, rising smoothly to 1 four metres out.
double padBlend(const ScanModel& m, double x, double y) {
    // An axis counts only what lies beyond the pad's edge, so off a corner the distance is
    // diagonal. 2 m out gives s = 0.5 and a blend of 0.5; 1 m out gives s = 0.25 and about 0.16.
    double dx = std::max({m.padX0 - x, 0.0, x - m.padX1});
    double dy = std::max({m.padY0 - y, 0.0, y - m.padY1});
    double s = std::min(0.25 * std::sqrt(dx * dx + dy * dy), 1.0);
    return s * s * (3 - 2 * s);
}

// Within r of the pad or of the road band.
bool nearPadOrRoad(const ScanModel& m, double x, double y, double r) {
    bool pad = m.padX0 - r < x && x < m.padX1 + r && m.padY0 - r < y && y < m.padY1 + r;
    // Tested in y alone: the band crosses the whole width of the site.
    bool road = m.roadY0 - r < y && y < m.roadY1 + r;
    return pad || road;
}

// r is the radius of the new crown or bush, while treeRadii holds trunk radii. A bush of radius 1
// needs 1 + 0.3 + 2 = 3.3 m to the centre of a 0.3 m trunk; the crowns of tall trees may still
// overlap.
bool nearTree(const ScanModel& m, double x, double y, double r) {
    for (size_t k = 0; k < m.treeBases.size(); ++k)
        if (std::hypot(x - m.treeBases[k].x, y - m.treeBases[k].y) < r + m.treeRadii[k] + 2.0) return true;
    return false;
}

void groundMesh(ScanModel& m, const ScanJobParams& p) {
    // Rounding up keeps a cell's sides at 0.5 m or less: a width of 40.3 m gives 81 cells.
    const int64_t gx = std::max<int64_t>(2, static_cast<int64_t>(std::ceil(2 * p.siteW)));
    const int64_t gy = std::max<int64_t>(2, static_cast<int64_t>(std::ceil(2 * p.siteD)));
    auto vertex = [&](int64_t i, int64_t j) {
        double x = i * p.siteW / gx - p.siteW / 2, y = j * p.siteD / gy - p.siteD / 2;
        return glm::dvec3(x, y, scanTerrainHeight(m, x, y));
    };
    // The hole ends 0.6 m inside the house outline, so the ground runs on under the walls. A cell
    // is left out by its centre, never cut.
    const double hx = p.houseW / 2 - 0.6, hy = p.houseD / 2 - 0.6;
    std::vector<glm::dvec3> row0(gx + 1), row1(gx + 1);
    for (int64_t i = 0; i <= gx; ++i) row0[i] = vertex(i, 0);
    for (int64_t j = 0; j < gy; ++j) {
        for (int64_t i = 0; i <= gx; ++i) row1[i] = vertex(i, j + 1);
        for (int64_t i = 0; i < gx; ++i) {
            const glm::dvec3 &a = row0[i], &b = row0[i + 1], &c = row1[i + 1], &d = row1[i];
            double mx = (a.x + b.x + c.x + d.x) / 4, my = (a.y + b.y + c.y + d.y) / 4;
            if (std::fabs(mx) < hx && std::fabs(my) < hy) continue;  // under the house
            uint8_t mat = my >= m.roadY0 && my <= m.roadY1 ? kMatRoad : kMatGround;
            // Both triangles run counterclockwise seen from above, so their normals point up.
            m.triangles.push_back({a, b, c, mat});
            m.triangles.push_back({a, c, d, mat});
        }
        // The upper row becomes the next strip's lower row, so each vertex height is computed
        // once.
        std::swap(row0, row1);
    }
}

// A tree that finds no place in 60 attempts is dropped, so a crowded site gets fewer than asked
// for. Failed attempts use up draws too: changing their number or order changes everything later
// drawn from the engine.
void trees(ScanModel& m, const ScanJobParams& p, std::mt19937_64& eng) {
    for (int32_t k = 0; k < std::max(0, p.trees); ++k)
        for (int attempt = 0; attempt < 60; ++attempt) {
            double x = 2 - p.siteW / 2 + scanUnit(eng) * (p.siteW - 4);
            double y = 2 - p.siteD / 2 + scanUnit(eng) * (p.siteD - 4);
            double h = p.treeHeightMin + scanUnit(eng) * std::max(0.0, p.treeHeightMax - p.treeHeightMin);
            double r = (0.22 + 0.13 * scanUnit(eng)) * h;  // crown radius
            if (nearPadOrRoad(m, x, y, r) || nearTree(m, x, y, r)) continue;
            double g = scanTerrainHeight(m, x, y);
            double rt = 0.03 * h + 0.12;
            // The base is sunk 0.2 m so that no gap shows on a slope. For h = 6 the trunk ends 2.7
            // m above ground, inside a crown that starts at 4.5 - 2.16 = 2.34 m.
            meshCylinder(m.triangles, {x, y, g - 0.2}, rt, 0.45 * h + 0.2, 12, kMatTrunk, false);
            double u = scanUnit(eng);
            meshEllipsoid(m.triangles, {x, y, g + 0.75 * h}, r, (0.85 + 0.3 * u) * r, 0.36 * h, 8, 12,
                          kMatCanopy);
            m.treeBases.push_back({x, y, g});
            m.treeRadii.push_back(rt);
            break;
        }
}

void bushes(ScanModel& m, const ScanJobParams& p, std::mt19937_64& eng) {
    for (int32_t k = 0; k < std::max(0, p.bushes); ++k)
        for (int attempt = 0; attempt < 60; ++attempt) {
            double x = 1.5 - p.siteW / 2 + scanUnit(eng) * (p.siteW - 3);
            double y = 1.5 - p.siteD / 2 + scanUnit(eng) * (p.siteD - 3);
            double r = 0.5 + 0.7 * scanUnit(eng);
            if (nearPadOrRoad(m, x, y, r) || nearTree(m, x, y, r)) continue;  // bushes may touch each other
            double g = scanTerrainHeight(m, x, y);
            double u = scanUnit(eng);
            // Centred 0.45 r up with a half height of 0.7 r, the hull reaches 0.25 r into the
            // ground.
            meshEllipsoid(m.triangles, {x, y, g + 0.45 * r}, r, (0.8 + 0.4 * u) * r, 0.7 * r, 6, 10,
                          kMatBush);
            m.bushBases.push_back({x, y, g});
            m.bushRadii.push_back(r);
            break;
        }
}

}  // namespace

// Reads the params pointer, the pad and the road band from the model, so those must be set before
// the first call.
double scanTerrainHeight(const ScanModel& m, double x, double y) {
    const ScanJobParams& p = *m.params;
    if (y >= m.roadY0 && y <= m.roadY1) {
        // Level across the road and 3 cm below the terrain of its centre line.
        double yc = (m.roadY0 + m.roadY1) / 2;
        return padBlend(m, x, yc) * siteBaseHeight(p, x, yc) - 0.03;
    }
    return padBlend(m, x, y) * siteBaseHeight(p, x, y);
}

// The order matters: the pad and road limits feed the terrain height and the placement tests, and
// bushes avoid the trees already recorded. The model keeps a pointer to p, so p must outlive each
// later use of the terrain height.
void buildScanModel(ScanModel& m, const ScanJobParams& p, std::mt19937_64& eng) {
    m.params = &p;
    m.padX0 = -p.houseW / 2 - 2.5;
    m.padX1 = p.houseW / 2 + 2.5;
    m.padY0 = -p.houseD / 2 - 2.5;
    m.padY1 = p.houseD / 2 + 2.5;
    const double roadCentre = p.siteD * p.roadPos - p.siteD / 2;
    m.roadY0 = roadCentre - p.roadWidth / 2;
    m.roadY1 = roadCentre + p.roadWidth / 2;
    buildScanHouse(m, p, eng);
    groundMesh(m, p);
    trees(m, p, eng);
    bushes(m, p, eng);
}

}  // namespace tolm
