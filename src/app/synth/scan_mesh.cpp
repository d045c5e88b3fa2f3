/*
 * Builds triangles from simple shapes and holds the table of materials they refer to by id. The
 * mesh functions append to the caller's list and leave what is already there alone. Walls and most
 * furniture are made of boxes, and boxes, glass and cylinder sides come down to meshQuad, which
 * splits a four-cornered face in two. The closed shapes wind their triangles counter-clockwise
 * seen from outside, so their normals point outwards. The shapes use no random numbers: the same
 * arguments give the same triangles in the same order.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "synth/scan_model.h"
#include "synth/synth_random.h"

namespace tolm {

namespace {

constexpr double kMeshPi = std::numbers::pi;
// Pieces smaller than this are left out, so an opening flush with the floor or a wall end adds no
// box without volume.
constexpr double kMinWallPiece = 1e-6;

// Indexed by ScanMaterialId, so the rows must keep the enum's order. A row too many does not
// compile, but a missing one would be filled with zeros and a null name.
const ScanMaterial kMaterials[kScanMaterialCount] = {
    {"wall_exterior", 205, 192, 170, 0.55f, 6, false},
    {"wall_interior", 236, 233, 226, 0.70f, 6, false},
    {"floor", 168, 136, 104, 0.45f, 6, false},
    {"ceiling", 246, 246, 246, 0.75f, 6, false},
    {"roof", 122, 62, 52, 0.35f, 6, false},
    {"ground", 112, 124, 72, 0.30f, 2, false},
    {"road", 72, 72, 74, 0.15f, 11, false},
    {"trunk", 92, 62, 40, 0.30f, 5, false},
    {"canopy", 52, 122, 46, 0.25f, 5, false},
    {"bush", 62, 142, 60, 0.25f, 4, false},
    {"glass", 150, 190, 210, 0.20f, 6, true},
    {"wood", 150, 105, 60, 0.40f, 1, false},
    {"fabric", 90, 100, 160, 0.35f, 1, false},
    {"metal", 170, 172, 178, 0.65f, 1, false},
    {"plastic", 200, 60, 60, 0.50f, 1, false},
};

// A box that spans [a0, a1] along its wall, centre +- t/2 across it and [z0, z1] up.
void wallPiece(std::vector<ScanTriangle>& tris, bool alongX, double a0, double a1, double centre, double t,
               double z0, double z1, uint8_t m) {
    if (alongX)
        meshBox(tris, {a0, centre - t / 2, z0}, {a1, centre + t / 2, z1}, m);
    else
        meshBox(tris, {centre - t / 2, a0, z0}, {centre + t / 2, a1, z1}, m);
}

}  // namespace

// An id past the table gives entry 0, the exterior wall, so the lookup stays inside the array.
const ScanMaterial& scanMaterial(uint8_t id) {
    return kMaterials[id < kScanMaterialCount ? id : 0];
}

double scanUnit(std::mt19937_64& e) {
    return canonical(e);
}

// The corners must run around the face in order. Both halves share the diagonal a-c and keep that
// direction, so reversing the order flips the normal.
void meshQuad(std::vector<ScanTriangle>& tris, glm::dvec3 a, glm::dvec3 b, glm::dvec3 c, glm::dvec3 d,
              uint8_t m) {
    tris.push_back({a, b, c, m});
    tris.push_back({a, c, d, m});
}

void meshBox(std::vector<ScanTriangle>& tris, glm::dvec3 lo, glm::dvec3 hi, uint8_t m) {
    // The digits stand for x, y and z, 0 for lo and 1 for hi: p101 is hi.x, lo.y, hi.z. If lo
    // exceeded hi on one axis, the faces would turn inwards.
    const glm::dvec3 p000{lo.x, lo.y, lo.z}, p100{hi.x, lo.y, lo.z}, p110{hi.x, hi.y, lo.z},
        p010{lo.x, hi.y, lo.z};
    const glm::dvec3 p001{lo.x, lo.y, hi.z}, p101{hi.x, lo.y, hi.z}, p111{hi.x, hi.y, hi.z},
        p011{lo.x, hi.y, hi.z};
    meshQuad(tris, p000, p010, p110, p100, m);  // bottom
    meshQuad(tris, p001, p101, p111, p011, m);  // top
    meshQuad(tris, p000, p100, p101, p001, m);  // -Y
    meshQuad(tris, p010, p011, p111, p110, m);  // +Y
    meshQuad(tris, p000, p001, p011, p010, m);  // -X
    meshQuad(tris, p100, p110, p111, p101, m);  // +X
}

// Takes the openings by value because it sorts its own copy, then walks the wall with c as the end
// of the part already done. A wall 0 to 5, 2.8 high, with a door 0.9 wide and 2.1 high centred at
// 2 gives three boxes: 0 to 1.55 at full height, 1.55 to 2.45 from 2.1 up to 2.8, and 2.45 to 5 at
// full height.
void meshWall(std::vector<ScanTriangle>& tris, bool alongX, double a0, double a1, double centre,
              double thickness, double height, std::vector<WallOpening> openings, uint8_t m) {
    std::stable_sort(openings.begin(), openings.end(),
                     [](const WallOpening& l, const WallOpening& r) { return l.centre < r.centre; });
    double c = a0;
    for (const WallOpening& o : openings) {
        // Clipped to c and a1, an opening that overlaps the one before keeps only its uncovered
        // part. One that is wholly covered or off the wall is skipped without moving c; the
        // negated test also skips NaN.
        double lo = std::max(o.centre - o.width / 2, c);
        double hi = std::min(o.centre + o.width / 2, a1);
        if (!(lo < hi)) continue;
        if (lo - c >= kMinWallPiece && height >= kMinWallPiece)
            wallPiece(tris, alongX, c, lo, centre, thickness, 0, height, m);
        if (hi - lo >= kMinWallPiece) {
            if (o.bottom >= kMinWallPiece) wallPiece(tris, alongX, lo, hi, centre, thickness, 0, o.bottom, m);
            if (height - o.top >= kMinWallPiece)
                wallPiece(tris, alongX, lo, hi, centre, thickness, o.top, height, m);
        }
        c = hi;
    }
    if (a1 - c >= kMinWallPiece) wallPiece(tris, alongX, c, a1, centre, thickness, 0, height, m);
}

void meshGlass(std::vector<ScanTriangle>& tris, const std::vector<WallOpening>& openings, bool alongX,
               double plane) {
    for (const WallOpening& o : openings) {
        if (!(o.bottom > 0)) continue;  // doors have no glass
        double u0 = o.centre - o.width / 2, u1 = o.centre + o.width / 2;
        if (alongX)
            meshQuad(tris, {u0, plane, o.bottom}, {u1, plane, o.bottom}, {u1, plane, o.top},
                     {u0, plane, o.top}, kMatGlass);
        else
            meshQuad(tris, {plane, u0, o.bottom}, {plane, u1, o.bottom}, {plane, u1, o.top},
                     {plane, u0, o.top}, kMatGlass);
    }
}

void meshCylinder(std::vector<ScanTriangle>& tris, glm::dvec3 base, double radius, double height, int sides,
                  uint8_t m, bool capped) {
    const glm::dvec3 top = base + glm::dvec3(0, 0, height);
    for (int k = 0; k < sides; ++k) {
        double a0 = 2 * kMeshPi * k / sides, a1 = 2 * kMeshPi * (k + 1) / sides;
        glm::dvec3 r0{radius * std::cos(a0), radius * std::sin(a0), 0},
            r1{radius * std::cos(a1), radius * std::sin(a1), 0};
        meshQuad(tris, base + r0, base + r1, top + r1, top + r0, m);
        if (capped) {
            tris.push_back({top, top + r0, top + r1, m});
            // The rim points are swapped against the top cap, so that this one faces down.
            tris.push_back({base, base + r1, base + r0, m});
        }
    }
}

void meshEllipsoid(std::vector<ScanTriangle>& tris, glm::dvec3 centre, double rx, double ry, double rz,
                   int stacks, int slices, uint8_t m) {
    // i goes from the top pole (p = 0) to the bottom one (p = pi), j around the vertical axis.
    auto vertex = [&](int i, int j) {
        double p = i * kMeshPi / stacks, q = j * 2 * kMeshPi / slices;
        return centre +
               glm::dvec3(rx * std::sin(p) * std::cos(q), ry * std::sin(p) * std::sin(q), rz * std::cos(p));
    };
    for (int i = 0; i < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            glm::dvec3 v00 = vertex(i, j), v01 = vertex(i, j + 1), v10 = vertex(i + 1, j),
                       v11 = vertex(i + 1, j + 1);
            // At a pole one side of the patch shrinks to a point, so a second triangle would have
            // no area. With 10 stacks and 16 slices this makes 2 * 16 * 9 = 288 triangles.
            if (i == 0) {
                tris.push_back({v00, v10, v11, m});  // the top pole: one triangle
            } else if (i == stacks - 1) {
                tris.push_back({v00, v10, v01, m});  // the bottom pole
            } else {
                tris.push_back({v00, v10, v11, m});
                tris.push_back({v00, v11, v01, m});
            }
        }
}

// Pieces stand on z = 0 with fixed heights; the plan box sets only their footprint. An unknown
// type adds nothing.
void meshFurniture(std::vector<ScanTriangle>& tris, int type, double x0, double y0, double x1, double y1) {
    auto box = [&](double ax, double ay, double az, double bx, double by, double bz, uint8_t m = kMatWood) {
        meshBox(tris, {ax, ay, az}, {bx, by, bz}, m);
    };
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    switch (type) {
        case 0:  // table
            box(x0, y0, 0.70, x1, y1, 0.74);
            // The legs are 0.06 square and 0.1 in from each edge, hence 0.16 on the far side.
            for (double lx : {x0 + 0.1, x1 - 0.16})
                for (double ly : {y0 + 0.1, y1 - 0.16}) box(lx, ly, 0, lx + 0.06, ly + 0.06, 0.70);
            break;
        case 1:  // chair
            box(x0, y0, 0.42, x1, y1, 0.46);
            box(x0, y1 - 0.05, 0.46, x1, y1, 0.95);
            for (double lx : {x0, x1 - 0.05})
                for (double ly : {y0, y1 - 0.05}) box(lx, ly, 0, lx + 0.05, ly + 0.05, 0.42);
            break;
        case 2:  // bed
            box(x0, y0, 0, x1, y1, 0.35);
            box(x0 + 0.03, y0 + 0.03, 0.35, x1 - 0.03, y1 - 0.03, 0.55, kMatFabric);
            break;
        case 3:  // wardrobe
            box(x0, y0, 0, x1, y1, 2.0);
            break;
        case 4:  // shelf
            box(x0, y0, 0, x0 + 0.03, y1, 1.8);
            box(x1 - 0.03, y0, 0, x1, y1, 1.8);
            // Boards start at 0.05, 0.50, 0.95 and 1.40, each 0.03 thick.
            for (int k = 0; k < 4; ++k) box(x0, y0, 0.05 + 0.45 * k, x1, y1, 0.08 + 0.45 * k);
            break;
        case 5:  // bin
            meshCylinder(tris, {cx, cy, 0}, (x1 - x0) / 2, 0.6, 16, kMatMetal, true);
            break;
        case 6:  // crate
            box(x0, y0, 0, x1, y1, 0.6, kMatPlastic);
            break;
        case 7:  // ball
            // The ball takes only its centre from the plan box; centre height equals radius, so it
            // touches the floor.
            meshEllipsoid(tris, {cx, cy, 0.3}, 0.3, 0.3, 0.3, 10, 16, kMatPlastic);
            break;
        case 8:  // desk
            box(x0, y0, 0.72, x1, y1, 0.76);
            box(x0, y0, 0, x0 + 0.04, y1, 0.72);
            box(x1 - 0.04, y0, 0, x1, y1, 0.72);
            break;
        default:
            break;
    }
}

}  // namespace tolm
