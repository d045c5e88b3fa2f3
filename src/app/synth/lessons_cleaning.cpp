// Cleaning lessons 01 to 12: crop, section, select and delete. Crop, select and delete lessons
// give clean = the scene A and dirty = A then the dirt B; section lessons give dirty = A and
// clean = the points of A inside the lesson's section.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "synth/lessons.h"
#include "synth/synth_random.h"

namespace tolm {

namespace {

constexpr double kCleanPi = std::numbers::pi;

// Empties a and only reads b. Since the scene goes in first, the leading clean.size() points of
// dirty are the points of clean in the same order.
void sceneWithDirt(PtList& a, PtList& b, PtList& dirty, PtList& clean) {
    clean = a;
    dirty = std::move(a);
    dirty.insert(dirty.end(), b.begin(), b.end());
}

// Appends to clean without clearing it, so the caller must pass it empty. The test runs before a
// is moved away, and the kept points stay in scene order.
template <class Test>
void sceneWithSection(PtList& a, PtList& dirty, PtList& clean, Test inside) {
    for (const Pt& p : a)
        if (inside(p)) clean.push_back(p);
    dirty = std::move(a);
}

}  // namespace

// The four noise boxes form a closed ring: two run the full depth on the left and right, two fill
// the gaps at the ends without overlapping them. The square within 7.5 of the centre stays free of
// noise, and the plate ends at 6, so a crop has 1.5 of play on each side.
void gen01(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a, b;
    addPlate(a, e, -6, -6, 6, 6, 0, 0.035, Col{0.45, 0.48, 0.55}, 2, 0.1);
    // Centre height and radius are both 3, so the sphere just touches the plate at z = 0.
    addSphere(a, e, 0, 0, 3, 3, 0.042, Col{0.85, 0.45, 0.15}, 2, false);
    addScatter(b, e, -15, -15, 0, -7.5, 15, 10, 14000, kNoiseGrey, 7);
    addScatter(b, e, 7.5, -15, 0, 15, 15, 10, 14000, kNoiseGrey, 7);
    addScatter(b, e, -7.5, -15, 0, 7.5, -7.5, 10, 9000, kNoiseGrey, 7);
    addScatter(b, e, -7.5, 7.5, 0, 7.5, 15, 10, 9000, kNoiseGrey, 7);
    sceneWithDirt(a, b, dirty, clean);
}

void gen02(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a, b;
    addTerrain(a, e, 2.2, -30, -30, 30, 30, 0.115);
    // A path meandering along x.
    for (double xc = -30; xc <= 30; xc += 0.09) {
        // The centre line swings up to 8 to either side. The jitter of 1.6 added below widens it
        // to a strip about 3.2 across.
        double yc = 8 * std::sin(0.06 * xc);
        for (int k = 0; k < 4; ++k) {
            double x = xc + uniform(e, -1.6, 1.6);
            double y = yc + uniform(e, -1.6, 1.6);
            double v = uniform(e, 0.9, 1.1);
            // Lifted 0.05 above the terrain so the path shows over the ground points, and given
            // class 2 because it belongs to the scene.
            a.push_back(makePt(x, y, terrainHeight(x, y, 2.2) + 0.05, Col{0.52 * v, 0.5 * v, 0.46 * v}, 2));
        }
    }
    // The surroundings, thinning outwards.
    for (int k = 0; k < 60000; ++k) {
        double x = uniform(e, -45, 45);
        double y = uniform(e, -45, 45);
        // Both coordinates must be inside for a point to be skipped, so (40, 0) stays. The limit
        // of 31 leaves a margin of 1 around the terrain's edge at 30.
        if (std::fabs(x) < 31 && std::fabs(y) < 31) continue;
        double m = std::max(std::fabs(x), std::fabs(y));
        // The chance of dropping a point grows with its distance from the centre: about 0.38 at m
        // = 31 and 0.55 at m = 45. The 60000 above therefore counts tries, not points.
        if (0.55 * m / 45 > canonical(e)) continue;
        double v = uniform(e, 0.7, 1.2);
        double z = terrainHeight(x, y, 2.2) + gauss(e, 0.35) + 0.1;
        b.push_back(makePt(x, y, z, Col{0.45 * v, 0.42 * v, 0.38 * v}, 7));
    }
    sceneWithDirt(a, b, dirty, clean);
}

void gen03(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a, b;
    addPlate(a, e, -20, -20, 20, 20, 0, 0.11, Col{0.4, 0.37, 0.3}, 2, 0.1);
    addBox(a, e, -10, -4, 10, 4, 0, 6, 0.06, kConcreteCol, 6);
    // Shares the edge y = 4 with the box above and has the same height, so the two form one
    // L-shaped building.
    addBox(a, e, 2, 4, 10, 16, 0, 6, 0.06, kConcreteCol, 6);
    // This and the other pieces of dirt stand clear of the L-shaped footprint, so they can be cut
    // away without touching the walls. The scatter, for example, starts at x = 12, while the
    // building ends at 10.
    addBox(b, e, -16, 8, -10, 10.5, 0, 2.6, 0.07, Col{0.15, 0.35, 0.55}, 7);
    addBlob(b, e, -14, -12, 0.8, 2.2, 0.7, 16000, Col{0.38, 0.33, 0.26}, 7);
    addBlob(b, e, 15, -10, 0.7, 1.8, 0.6, 12000, Col{0.38, 0.33, 0.26}, 7);
    addScatter(b, e, 12, 6, 0, 17, 12, 4.5, 9000, Col{0.6, 0.55, 0.45}, 7);
    sceneWithDirt(a, b, dirty, clean);
}

void gen04(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a;
    const Col slabColour[3] = {{0.75, 0.3, 0.25}, {0.3, 0.65, 0.35}, {0.3, 0.45, 0.75}};
    for (int i = 0; i < 3; ++i) {
        // The slabs fill 0 to 1, 4 to 5 and 8 to 9. The section from 3.5 to 5.5 at the end takes
        // the whole middle slab with 0.5 to spare above and below, plus short pieces of the
        // columns.
        double zb = 4.0 * i;
        Col c = slabColour[i];
        addPlate(a, e, -10, -10, 10, 10, zb + 1, 0.055, c, 2, 0.1);
        addWall(a, e, -10, -10, 10, -10, zb, zb + 1, 0.055, c, 2);
        addWall(a, e, 10, -10, 10, 10, zb, zb + 1, 0.055, c, 2);
        addWall(a, e, 10, 10, -10, 10, zb, zb + 1, 0.055, c, 2);
        addWall(a, e, -10, 10, -10, -10, zb, zb + 1, 0.055, c, 2);
    }
    for (double cx : {-9.0, 9.0})
        for (double cy : {-9.0, 9.0}) addCylinder(a, e, cx, cy, 0, 9, 0.4, 0.06, Col{0.55, 0.55, 0.6}, 2);
    sceneWithSection(a, dirty, clean, [](const Pt& p) { return p.z >= 3.5 && p.z <= 5.5; });
}

void gen05(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a;
    addPlate(a, e, -8, -5, 8, 5, 0, 0.06, Col{0.5, 0.48, 0.45}, 6, 0.1);
    addPlate(a, e, -8, -5, 8, 5, 3.2, 0.06, Col{0.55, 0.53, 0.5}, 6, 0.1);
    addPlate(a, e, -8, -5, 8, 5, 6.4, 0.06, Col{0.5, 0.35, 0.3}, 6, 0.1);
    // Walls for two storeys, 0 to 3.2 and 3.2 to 6.4, matching the plates above. The section below
    // z = 3.0 stops 0.2 short of the middle plate, which opens the ground floor to view from
    // above.
    for (double zb : {0.0, 3.2}) {
        addWall(a, e, -8, -5, 8, -5, zb, zb + 3.2, 0.06, kConcreteCol, 6);
        addWall(a, e, 8, -5, 8, 5, zb, zb + 3.2, 0.06, kConcreteCol, 6);
        addWall(a, e, 8, 5, -8, 5, zb, zb + 3.2, 0.06, kConcreteCol, 6);
        addWall(a, e, -8, 5, -8, -5, zb, zb + 3.2, 0.06, kConcreteCol, 6);
    }
    addBox(a, e, -6, -3, -3, -1, 0, 0.8, 0.06, Col{0.5, 0.3, 0.15}, 6);
    addBox(a, e, 2, 1, 5, 3.4, 0, 1.1, 0.06, Col{0.25, 0.4, 0.5}, 6);
    // This box and the next stand on the middle plate at 3.2, so the section leaves them out and
    // keeps the two boxes on the ground floor.
    addBox(a, e, -5, 1, -2, 3.5, 3.2, 4.1, 0.06, Col{0.45, 0.42, 0.2}, 6);
    addBox(a, e, 3, -3.6, 6, -1.4, 3.2, 4.3, 0.06, Col{0.3, 0.45, 0.3}, 6);
    sceneWithSection(a, dirty, clean, [](const Pt& p) { return p.z < 3.0; });
}

void gen06(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a;
    // The plane in the section test is built from these numbers: 15.25 is 4 + 0.75 * 15, and 1.25
    // is the length of the normal (1, 0.75). A point at y = 10, z = 8 gives 0.75 / 1.25 = 0.6 and
    // is left out. Changing the dam means changing the test and the start of the ground surface.
    addDam(a, e, 30, 15, 4, 0.75);
    // The ground begins where the battered face reaches z = 0. The section keeps a strip of it, up
    // to about 0.56 beyond the foot.
    addSurface(
        a, e, -15, 15.25, 15, 27.25, 0.09, [](double, double) { return 0.0; },
        shadedBase(e, Col{0.45, 0.43, 0.38}), 2, 0.015);
    // Within 0.45 m of the plane of the battered face.
    sceneWithSection(a, dirty, clean,
                     [](const Pt& p) { return std::fabs(0.75 * p.z + p.y - 15.25) / 1.25 <= 0.45; });
}

void gen07(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a, b;
    addPlate(a, e, -8, -8, 8, 8, 0, 0.045, Col{0.42, 0.45, 0.5}, 2, 0.1);
    struct Dome {
        double x, y;
        Col c;
    };
    const Dome domes[5] = {{-5, -4, {0.85, 0.4, 0.2}},
                           {-2.5, 3, {0.25, 0.6, 0.8}},
                           {0, -1, {0.35, 0.7, 0.3}},
                           {2.5, 4, {0.85, 0.75, 0.25}},
                           {5, -3, {0.6, 0.4, 0.75}}};
    for (const Dome& d : domes) addSphere(a, e, d.x, d.y, 1.2, 1.2, 0.05, d.c, 2, true);
    // A colour that no dome comes near, so the strays stand out even where they hang close to the
    // domes.
    const Col stray{0.95, 0.15, 0.85};
    addBlob(b, e, 3.5, 0.5, 2.6, 0.8, 0.8, 26000, stray, 7);
    addScatter(b, e, 2, -1, 1.2, 5, 2, 4.2, 6000, stray, 7);
    sceneWithDirt(a, b, dirty, clean);
}

void gen08(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a, b;
    addTerrain(a, e, 1.8, -30, -30, 30, 30, 0.115);
    for (int k = 0; k < 25; ++k) {
        double x = uniform(e, -26, 26);
        double y = uniform(e, -26, 26);
        double r = uniform(e, 0.8, 2.0);
        double h = uniform(e, 0.5, 2.0);
        // The blob is centred half its height above the ground. The number of points grows with r,
        // so wide shrubs don't look thinner: r = 1.5 gives 3300.
        addBlob(b, e, x, y, terrainHeight(x, y, 1.8) + 0.5 * h, 0.5 * r, 0.45 * h,
                static_cast<int32_t>(2200 * r), kLeafGreen, 5);
    }
    sceneWithDirt(a, b, dirty, clean);
}

void gen09(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a, b;
    // The road and both shoulders use the same height function and meet at y = -3.5 and 3.5, so
    // there is no step between the strips.
    auto road = [](double x, double) { return 0.02 * std::sin(0.05 * x); };
    addSurface(a, e, -60, -3.5, 60, 3.5, 0.1, road, shadedBase(e, Col{0.28, 0.28, 0.3}), 2, 0.015);
    addSurface(a, e, -60, -6, 60, -3.5, 0.13, road, shadedBase(e, Col{0.45, 0.4, 0.32}), 2, 0.015);
    addSurface(a, e, -60, 3.5, 60, 6, 0.13, road, shadedBase(e, Col{0.45, 0.4, 0.32}), 2, 0.015);
    // The limit is exclusive: the last dash starts at 54 and ends at 57. Each dash is flat at the
    // height of its start, and the 0.012 lift is more than the road can rise over 3 m, about
    // 0.003.
    for (double xd = -60; xd < 60; xd += 6)  // centre-line dashes
        addPlate(a, e, xd, -0.12, xd + 3, 0.12, 0.02 * std::sin(0.05 * xd) + 0.012, 0.05, Col{0.9, 0.9, 0.88},
                 2, 0.04);
    addCylinder(a, e, 20, 5.2, 0, 3, 0.08, 0.05, Col{0.5, 0.5, 0.55}, 2);
    // The sign begins where the post ends, at z = 3, and is centred on it at x = 20.
    addWall(a, e, 19.2, 5.2, 20.8, 5.2, 3, 4, 0.04, Col{0.15, 0.5, 0.2}, 6);
    // The cars stand on the shoulders, between 3.5 and 6 from the centre line, so the carriageway
    // stays free.
    addCar(b, e, -30, -4.8, 1, Col{0.7, 0.15, 0.12});
    addCar(b, e, -10, 4.9, 1, Col{0.2, 0.3, 0.6});
    addCar(b, e, 5, -4.9, 1, Col{0.75, 0.72, 0.7});
    addCar(b, e, 35, -4.7, 1.35, Col{0.85, 0.8, 0.3});
    sceneWithDirt(a, b, dirty, clean);
}

void gen10(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a, b;
    const Col base[2] = {{0.2, 0.6, 0.9}, {0.9, 0.55, 0.15}};
    for (int k = 0; k < 2; ++k) {
        // Half a turn between the ribbons keeps them on opposite sides of the axis at every
        // height.
        const double phase = k * kCleanPi;
        for (double t = 0; t <= 8 * kCleanPi; t += 0.0016) {
            double z = 2 * t / kCleanPi;  // 16 m over four turns
            double angle = t + phase;
            double w = canonical(e) - 0.5;  // across the 1 m wide ribbon
            double nz = gauss(e, 0.02), ny = gauss(e, 0.02), nx = gauss(e, 0.02);
            // The offset w runs along the circle's tangent at constant height. At angle 0 the
            // point stays near x = 5 and moves from y = -0.5 to 0.5. Brightness rises from 0.8 at
            // the foot to 1.1 at the top.
            a.push_back(makePt(5 * std::cos(angle) - w * std::sin(angle) + nx,
                               5 * std::sin(angle) + w * std::cos(angle) + ny, z + nz,
                               (0.8 + 0.3 * z / 16) * base[k], 2));
        }
    }
    // The noise fills the space around and between the ribbons, so no single box can separate it
    // from them.
    addScatter(b, e, -6.5, -6.5, 0, 6.5, 6.5, 16, 42000, kNoiseGrey, 7);
    sceneWithDirt(a, b, dirty, clean);
}

void gen11(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a, b;
    addTerrain(a, e, 1.5, -30, -30, 30, 30, 0.115);
    for (double x = -28; x <= 28; x += 4) {  // fence posts
        double g = terrainHeight(x, -20, 1.5);
        addCylinder(a, e, x, -20, g, g + 1.8, 0.06, 0.045, Col{0.45, 0.38, 0.3}, 2);
    }
    for (int k = 0; k < 10; ++k) {  // flocks
        double x = uniform(e, -24, 24);
        double y = uniform(e, -24, 24);
        int32_t n = static_cast<int32_t>(uniform(e, 1200, 4200));
        double sz = uniform(e, 0.3, 0.9);
        double sxy = uniform(e, 0.4, 1.4);
        double cz = uniform(e, 6, 14);
        addBlob(b, e, x, y, cz, sxy, sz, n, Col{0.35, 0.35, 0.4}, 7);
    }
    // About 25000 points in a vertical sheet: x runs evenly from -20 to 20, y stays close to 5,
    // and the height is random.
    for (double t = 0; t <= 1; t += 0.00004) {  // a thin sheet of strays
        double z = uniform(e, 2, 9);
        double y = 5 + gauss(e, 0.05);
        double x = 40 * t - 20 + gauss(e, 0.05);
        b.push_back(makePt(x, y, z, Col{0.44, 0.44, 0.44}, 7));
    }
    sceneWithDirt(a, b, dirty, clean);
}

void gen12(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a, b;
    addDam(a, e, 36, 15, 4, 0.75);
    // Starts at the foot of the battered face, 4 + 0.75 * 15 = 15.25, as in gen06.
    addSurface(
        a, e, -22, 15.25, 22, 31.25, 0.1, [](double, double) { return 0.0; },
        shadedBase(e, Col{0.45, 0.43, 0.38}), 2, 0.015);
    // The same mound of points is placed at both ends of the dam, mirrored in x. It goes into a,
    // so it must survive the clean-up.
    for (double side : {-1.0, 1.0})
        addBlob(a, e, 21 * side, 6.1, 4, 3.2, 2.6, 60000, Col{0.42, 0.38, 0.33}, 2);
    for (int k = 0; k < 8; ++k) {  // shrubs
        double x = uniform(e, -18, 18);
        // The range stays 2 inside the ground surface, which runs from 15.25 to 31.25.
        double y = uniform(e, 17.25, 29.25);
        int32_t n = static_cast<int32_t>(uniform(e, 2500, 6000));
        double s = uniform(e, 0.5, 1.2);
        addBlob(b, e, x, y, 0.6, s, 0.5, n, kLeafGreen, 5);
    }
    for (double z = 2; z <= 14; z += 0.14)  // a ghost sheet in front of the vertical face
        for (double x = -15; x <= 15; x += 0.14) {
            // Keeps about half of the 86 by 215 grid points. A rejected cell uses one draw and an
            // accepted one also the three for its noise, so changing the share shifts everything
            // generated after it.
            if (!(canonical(e) < 0.5)) continue;
            double nz = gauss(e, 0.05), ny = gauss(e, 0.1), nx = gauss(e, 0.05);
            b.push_back(makePt(x + nx, -1.6 + ny, z + nz, Col{0.4125, 0.4125, 0.4125}, 7));
        }
    for (int k = 0; k < 6; ++k) {  // flocks
        int32_t n = static_cast<int32_t>(uniform(e, 1500, 3500));
        double sxy = uniform(e, 0.5, 1.2);
        double cz = uniform(e, 18, 23);
        double y = uniform(e, -2, 4);
        double x = uniform(e, -14, 14);
        addBlob(b, e, x, y, cz, sxy, 0.5, n, Col{0.35, 0.35, 0.4}, 7);
    }
    // A low layer up to z = 3 across the whole site and 6 past the ground's far edge. It mixes
    // with the foot of the dam, so the learner can't remove it with one height cut.
    addScatter(b, e, -30, -8, 0, 30, 37.25, 3, 14000, Col{0.4, 0.38, 0.34}, 7);
    sceneWithDirt(a, b, dirty, clean);
}

}  // namespace tolm
