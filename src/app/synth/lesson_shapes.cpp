/*
 * Generates the sampled shapes that scenes are assembled from, and recolours or filters finished
 * lists by class. Box, plate, terrain, car and dam are composed from addSurface and addWall, while
 * the others place their points directly. The shapes advance the caller's engine, so adding,
 * removing or reordering a draw alters everything generated after it. That is why random values
 * are mostly taken in separate statements: C++ does not fix the order in which function arguments
 * are evaluated.
 */
#include "synth/lesson_shapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "synth/synth_random.h"

namespace tolm {

// A const at namespace scope is local to its file by default; the extern declarations in the
// header are what make these three visible elsewhere.
const Col kNoiseGrey{0.55, 0.55, 0.55};
const Col kConcreteCol{0.62, 0.61, 0.58};
const Col kLeafGreen{0.2, 0.42, 0.16};

namespace {
constexpr double kShapePi = std::numbers::pi;
}

// Heights outside lo to lo + w take the end colours, and w must be positive. With lo = -0.5 and w
// = 1, z = 0 gives t = 0.5 and the colour 0.52, 0.44, 0.28.
ColourFn earthRamp(double lo, double w) {
    return [lo, w](double, double, double z) {
        double t = std::clamp((z - lo) / w, 0.0, 1.0);
        return Col{0.32 + 0.4 * t, 0.3 + 0.28 * t, 0.2 + 0.16 * t};
    };
}

// The engine is captured by reference so that each call advances the shared sequence; a copy would
// repeat the same shades. The callback must not outlive the engine.
ColourFn shadedBase(std::mt19937& e, Col base) {
    return [&e, base](double, double, double) { return uniform(e, 0.9, 1.1) * base; };
}

// Needs s > 0, or the loops do not end. Each point is shifted by up to 0.35 s per axis, so grid
// neighbours keep at least 0.3 s between them and edge points may lie slightly outside the
// rectangle. The height is taken at the shifted position, and the colour callback draws last.
void addSurface(PtList& pts, std::mt19937& e, double x0, double y0, double x1, double y1, double s,
                const HeightFn& height, const ColourFn& colour, uint8_t cls, double zSigma) {
    for (double y = y0; y <= y1; y += s)
        for (double x = x0; x <= x1; x += s) {
            double px = x + uniform(e, -0.35 * s, 0.35 * s);
            double py = y + uniform(e, -0.35 * s, 0.35 * s);
            double pz = height(px, py) + gauss(e, zSigma);
            pts.push_back(makePt(px, py, pz, colour(px, py, pz), cls));
        }
}

void addPlate(PtList& pts, std::mt19937& e, double x0, double y0, double x1, double y1, double z, double s,
              Col base, uint8_t cls, double var) {
    addSurface(
        pts, e, x0, y0, x1, y1, s, [z](double, double) { return z; },
        [&e, base, var](double, double, double) { return (1.0 - var / 2.0 + var * canonical(e)) * base; },
        cls, 0.015);
}

void addWall(PtList& pts, std::mt19937& e, double xa, double ya, double xb, double yb, double z0, double z1,
             double s, Col colour, uint8_t cls) {
    const double dx = xb - xa, dy = yb - ya;
    const double L = std::hypot(dx, dy);
    // Comes before the divisions by L and before any draw, so a skipped wall leaves the engine as
    // it was. Written this way round it also rejects a NaN length.
    if (!(L > 0)) return;  // both plan points equal: no wall
    const int nu = std::max(2, static_cast<int>(L / s));
    const int nv = std::max(2, static_cast<int>((z1 - z0) / s));
    for (int j = 0; j <= nv; ++j)
        for (int i = 0; i <= nu; ++i) {
            double u = (i + uniform(e, -0.35, 0.35)) / nu;
            double z = z0 + (j + uniform(e, -0.35, 0.35)) * (z1 - z0) / nv;
            double off = gauss(e, 0.012);  // across the wall
            double shade = uniform(e, 0.92, 1.06);
            // (dy / L, -dx / L) is the unit vector across the wall in plan, so off gives the wall
            // a thickness of noise without shifting points along it.
            pts.push_back(
                makePt(xa + dx * u + (dy / L) * off, ya + dy * u - (dx / L) * off, z, shade * colour, cls));
        }
}

void addBox(PtList& pts, std::mt19937& e, double x0, double y0, double x1, double y1, double z0, double z1,
            double s, Col colour, uint8_t cls) {
    addWall(pts, e, x0, y0, x1, y0, z0, z1, s, colour, cls);
    addWall(pts, e, x1, y0, x1, y1, z0, z1, s, colour, cls);
    addWall(pts, e, x1, y1, x0, y1, z0, z1, s, colour, cls);
    addWall(pts, e, x0, y1, x0, y0, z0, z1, s, colour, cls);
    // The roof is 8% brighter than the walls, to set it apart from above.
    addPlate(pts, e, x0, y0, x1, y1, z1, s, 1.08 * colour, cls, 0.1);  // roof, no floor
}

// A normal cloud around the centre, with sxy and sz as standard deviations, so it has no hard
// edge. A count of zero or less adds nothing and draws nothing.
void addBlob(PtList& pts, std::mt19937& e, double cx, double cy, double cz, double sxy, double sz, int32_t n,
             Col colour, uint8_t cls) {
    for (int32_t k = 0; k < n; ++k) {
        double shade = uniform(e, 0.8, 1.2);
        double z = cz + gauss(e, sz);
        double y = cy + gauss(e, sxy);
        double x = cx + gauss(e, sxy);
        pts.push_back(makePt(x, y, z, shade * colour, cls));
    }
}

void addCylinder(PtList& pts, std::mt19937& e, double cx, double cy, double z0, double z1, double r, double s,
                 Col colour, uint8_t cls) {
    const int nv = std::max(3, static_cast<int>((z1 - z0) / s));
    const int na = std::max(6, static_cast<int>(2 * kShapePi * r / s));
    for (int j = 0; j <= nv; ++j)
        for (int i = 0; i < na; ++i) {
            double angle = 2 * kShapePi * i / na + uniform(e, -0.2, 0.2);
            double shade = uniform(e, 0.85, 1.15);
            double z = z0 + (j + uniform(e, -0.3, 0.3)) * (z1 - z0) / nv;
            pts.push_back(makePt(cx + r * std::cos(angle), cy + r * std::sin(angle), z, shade * colour, cls));
        }
}

void addScatter(PtList& pts, std::mt19937& e, double x0, double y0, double z0, double x1, double y1,
                double z1, int32_t n, Col colour, uint8_t cls) {
    for (int32_t k = 0; k < n; ++k) {
        double shade = uniform(e, 0.7, 1.3);
        double z = uniform(e, z0, z1);
        double y = uniform(e, y0, y1);
        double x = uniform(e, x0, x1);
        pts.push_back(makePt(x, y, z, shade * colour, cls));
    }
}

void addSphere(PtList& pts, std::mt19937& e, double cx, double cy, double cz, double r, double s, Col colour,
               uint8_t cls, bool upperHalf) {
    // Surface area over s squared, but at least 64: r = 1 and s = 0.1 give 1256 tries.
    const int n = std::max(64, static_cast<int>(4 * kShapePi * r * r / (s * s)));
    for (int k = 0; k < n; ++k) {
        // Equal bands of height on a sphere have equal area, so an even u spreads the points
        // evenly instead of crowding the poles.
        double u = 2 * canonical(e) - 1;  // height on the unit sphere
        double c2 = canonical(e);
        double z = cz + u * r;
        // Rejected points are not replaced, so a dome gets about half of n. They have used two
        // draws but none of the noise, so the flag also changes the engine state for later shapes.
        if (upperHalf && z < cz) continue;
        double angle = 2 * kShapePi * c2;
        double q = std::sqrt(1 - u * u);
        double shade = 0.9 + 0.2 * (0.5 * u + 0.5);  // brighter towards the top
        double nz = gauss(e, 0.01), ny = gauss(e, 0.01), nx = gauss(e, 0.01);
        pts.push_back(makePt(cx + r * q * std::cos(angle) + nx, cy + r * q * std::sin(angle) + ny, z + nz,
                             shade * colour, cls));
    }
}

// Runs from -W / 2 to W / 2 in x, with the vertical face at y = 0 and the sloped one meeting the
// ground at crestWidth + H * batter. Rows are 0.06 apart in height, so they lie farther apart
// along the slope. The lowest 35% is darkened; crest and vertical face use the concrete colour
// times 1.05 and 0.9.
void addDam(PtList& pts, std::mt19937& e, double W, double H, double crestWidth, double batter) {
    for (double z = 0; z <= H; z += 0.06) {
        double y = crestWidth + (H - z) * batter;
        double base = z < 0.35 * H ? 0.82 : 1.0;
        for (double x = -W / 2; x <= W / 2; x += 0.06) {
            double v = base * uniform(e, 0.94, 1.06);
            double nz = gauss(e, 0.015), ny = gauss(e, 0.015), nx = gauss(e, 0.01);
            pts.push_back(makePt(x + nx, y + ny, z + nz, Col{0.62 * v, 0.61 * v, 0.58 * v}, 2));
        }
    }
    addPlate(pts, e, -W / 2, 0, W / 2, crestWidth, H, 0.06, Col{0.651, 0.6405, 0.609}, 2, 0.1);
    addWall(pts, e, -W / 2, 0, W / 2, 0, 0, H, 0.06, Col{0.558, 0.549, 0.522}, 2);
}

void addBush(PtList& pts, std::mt19937& e, double cx, double cy, double H, double spread, int32_t count,
             uint8_t cls) {
    if (count <= 0) return;
    // The ground is read once, at the centre and for amplitude 0.5, so the bush suits terrain of
    // that amplitude and its base stays level on a slope.
    const double g = terrainHeight(cx, cy, 0.5);
    for (int32_t k = 0; k < count; ++k) {
        double d = gauss(e, 0.45 * H);
        double shade = 0.7 + 0.6 * canonical(e);
        double dy = gauss(e, spread);
        double dx = gauss(e, spread);
        // Folding d upwards makes the bush densest at the ground, and the min caps it at H: with g
        // = 0.2 and H = 1, d = -0.3 gives z = 0.5 and d = 1.4 gives 1.2.
        pts.push_back(makePt(cx + dx, cy + dy, std::min(g + std::fabs(d), g + H),
                             Col{0.2 * shade, 0.42 * shade, 0.16 * shade}, cls));
    }
}

// L is a scale, not a length: at 1 the body is 4.4 by 1.8 m and 1.4 m high, with a cabin up to 2
// m. Both boxes get class 7, so a class filter can remove the car whole.
void addCar(PtList& pts, std::mt19937& e, double x, double y, double L, Col colour) {
    const double h = 0.02 * std::sin(0.05 * x);
    addBox(pts, e, x - 2.2 * L, y - 0.9 * L, x + 2.2 * L, y + 0.9 * L, h, h + 1.4 * L, 0.06, colour, 7);
    addBox(pts, e, x - 1.1 * L, y - 0.85 * L, x + 0.9 * L, y + 0.85 * L, h + 1.4 * L, h + 2 * L, 0.06,
           0.8 * colour, 7);
}

void addTerrain(PtList& pts, std::mt19937& e, double a, double x0, double y0, double x1, double y1,
                double s) {
    addSurface(
        pts, e, x0, y0, x1, y1, s, [a](double x, double y) { return terrainHeight(x, y, a); },
        earthRamp(-a, 2 * a), 2, 0.015);
}

void classColour(uint8_t cls, uint8_t rgb[3]) {
    static const uint8_t table[19][3] = {{160, 160, 160}, {190, 190, 190}, {150, 100, 55},  {150, 200, 90},
                                         {90, 175, 70},   {35, 120, 45},   {220, 120, 70},  {235, 60, 200},
                                         {150, 150, 150}, {55, 110, 230},  {180, 160, 120}, {90, 90, 100},
                                         {150, 150, 150}, {200, 120, 200}, {120, 120, 220}, {160, 100, 60},
                                         {200, 200, 60},  {120, 200, 160}, {230, 40, 40}};
    // Classes from 19 up share the colour of row 8, which keeps the lookup inside the table.
    const uint8_t* c = cls < 19 ? table[cls] : table[8];
    rgb[0] = c[0];
    rgb[1] = c[1];
    rgb[2] = c[2];
}

// Overwrites whatever colours the shapes gave, so call it after the classes are final. The factor
// 257 maps 255 exactly to 65535; 256 would stop at 65280.
void colourByClass(PtList& pts) {
    for (Pt& p : pts) {
        uint8_t c[3];
        classColour(p.cls, c);
        p.r = static_cast<uint16_t>(c[0] * 257);
        p.g = static_cast<uint16_t>(c[1] * 257);
        p.b = static_cast<uint16_t>(c[2] * 257);
    }
}

// Copies the matching points in their order and leaves the input as it is, with no draws, so the
// kept points are identical to those in the source list.
PtList filterByClass(const PtList& pts, const ClassPredicate& keep) {
    PtList out;
    for (const Pt& p : pts)
        if (keep(p.cls)) out.push_back(p);
    return out;
}

}  // namespace tolm
