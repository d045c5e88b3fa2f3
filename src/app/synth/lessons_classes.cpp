// Classification lessons c01 to c12. The dirty cloud keeps the scene's natural colours and the
// classes the learner starts from; the clean cloud is the answer, in most lessons coloured by
// class so that it can be compared at a glance.
#include <cmath>

#include "synth/lessons.h"
#include "synth/synth_random.h"

namespace tolm {

namespace {

// Fixes the colour and class for every crown in these lessons. Passes that look for class 5 after
// the scene is built, as in genC04, depend on the class given here.
void addTree(PtList& pts, std::mt19937& e, double x, double y, double z, double sxy, double sz, int32_t n) {
    addBlob(pts, e, x, y, z, sxy, sz, n, kLeafGreen, 5);
}

// Takes the list by value, so recolouring touches only the copy. The caller can still move its own
// list, with its natural colours, into dirty afterwards.
PtList colouredCopy(PtList pts) {
    colourByClass(pts);
    return pts;
}

// Overwrites the class of the whole list and leaves the colours alone. A lesson that must hide
// only some points keeps those in a list of their own until this call.
void setClass(PtList& pts, uint8_t cls) {
    for (Pt& p : pts) p.cls = cls;
}

// The two lists must be different objects, since inserting a vector's own range into itself is
// undefined.
void append(PtList& to, const PtList& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// Edges count as inside, and z is not looked at. The bounds come as x0, x1, y0, y1, while the
// shape helpers take x0, y0, x1, y1, so rectangles can't be copied between the two without
// reordering.
bool inRect(const Pt& p, double x0, double x1, double y0, double y1) {
    return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1;
}

}  // namespace

// Both clouds hold the same points with the same classes; only the colours differ. The copy has to
// come before the move, because a may no longer be relied on after it.
void genC01(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a;
    addPlate(a, e, -10, -10, 10, 10, 0, 0.05, Col{0.45, 0.4, 0.33}, 2, 0.1);
    addBox(a, e, -6, -4, -1, 2, 0, 4, 0.055, kConcreteCol, 6);
    addTree(a, e, 5, 5, 1.2, 1.1, 1.0, 26000);
    addTree(a, e, 5, -4, 0.9, 0.9, 0.8, 18000);
    addScatter(a, e, -10, -10, 3, 10, 10, 7, 5000, kNoiseGrey, 7);
    clean = colouredCopy(a);
    dirty = std::move(a);
}

// Here clean has fewer points than dirty: crowns (5) and noise (7) are filtered out, and only
// ground (2) and buildings (6) remain.
void genC02(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a;
    addTerrain(a, e, 1.2, -20, -20, 20, 20, 0.09);
    addBox(a, e, -8, -6, 0, 0, 1.2, 4.6, 0.06, kConcreteCol, 6);
    addBox(a, e, 6, 4, 12, 9, 1.0, 3.8, 0.06, Col{0.558, 0.549, 0.522}, 6);
    for (int k = 0; k < 14; ++k) {
        // Each value is drawn in a statement of its own. C++ leaves the order in which arguments
        // are evaluated open, so draws inside the call below could give another scene with another
        // compiler.
        double x = uniform(e, -18, 18);
        double y = uniform(e, -18, 18);
        int32_t n = static_cast<int32_t>(uniform(e, 2000, 5200));
        double sxy = uniform(e, 0.6, 1.4);
        // The amplitude 1.2 must match the one given to addTerrain above, or the crowns would no
        // longer follow the ground they are placed on.
        addTree(a, e, x, y, terrainHeight(x, y, 1.2) + 1.0, sxy, 0.9, n);
    }
    addScatter(a, e, -20, -20, 4, 20, 20, 9, 8000, kNoiseGrey, 7);
    clean = colouredCopy(filterByClass(a, [](uint8_t c) { return c == 2 || c == 6; }));
    dirty = std::move(a);
}

// The answer is copied while the classes 2 and 6 are still present. Resetting first would leave
// nothing to compare the learner's work with.
void genC03(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a;
    addPlate(a, e, -9, -9, 9, 9, 0, 0.045, Col{0.5, 0.47, 0.42}, 2, 0.1);
    addBox(a, e, -2.5, -2.5, 2.5, 2.5, 0, 3.5, 0.05, Col{0.55, 0.6, 0.68}, 6);
    clean = colouredCopy(a);
    setClass(a, 1);
    dirty = std::move(a);
}

void genC04(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a;
    addTerrain(a, e, 0.5, -20, -20, 20, 20, 0.1);
    for (int k = 0; k < 12; ++k) {  // low patches
        // In the two bush loops y is drawn before x, while the tree loop draws x first. Swapping
        // them would move the plants for a given seed.
        double y = uniform(e, -18, 18);
        double x = uniform(e, -18, 18);
        addBush(a, e, x, y, 0.4, 0.9, 2600, 3);
    }
    for (int k = 0; k < 8; ++k) {  // medium patches
        double y = uniform(e, -18, 18);
        double x = uniform(e, -18, 18);
        addBush(a, e, x, y, 1.7, 0.8, 3600, 4);
    }
    for (int k = 0; k < 6; ++k) {  // trees
        double x = uniform(e, -17, 17);
        double y = uniform(e, -17, 17);
        double g = terrainHeight(x, y, 0.5);
        // Trunk and crown share class 5 and the ground height g. The trunk ends at g + 3.2 and the
        // crown is placed at g + 4, so the two are moved together when the terrain changes.
        addCylinder(a, e, x, y, g, g + 3.2, 0.12, 0.06, Col{0.4, 0.3, 0.2}, 5);
        addTree(a, e, x, y, g + 4, 1.3, 0.9, 5200);
    }
    clean = colouredCopy(a);
    // Only the vegetation classes 3, 4 and 5 fall back to 1. Ground keeps class 2, so the learner
    // starts from a finished ground and has to sort plants by height.
    for (Pt& p : a)
        if (p.cls >= 3 && p.cls <= 5) p.cls = 1;
    dirty = std::move(a);
}

// The errors are planted after clean is taken, so the answer is the untouched terrain and dirty
// differs from it only in class and colour.
void genC05(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a;
    addTerrain(a, e, 1.5, -22, -22, 22, 22, 0.085);
    clean = colouredCopy(a);
    // Each row is x0, x1, y0, y1, the order inRect expects. A ground point at (8, -12) lies in the
    // second row, 4 to 12 by -16 to -10, and becomes class 5.
    const double patches[4][4] = {{-14, -8, -14, -8}, {4, 12, -16, -10}, {-6, 2, 6, 12}, {12, 19, 12, 18}};
    for (Pt& p : a) {
        if (p.cls != 2 || p.z < -5 || p.z > 5) continue;
        for (const auto& r : patches)
            if (inRect(p, r[0], r[1], r[2], r[3])) p.cls = 5;
    }
    dirty = std::move(a);
}

void genC06(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a;
    addTerrain(a, e, 0.8, -24, -24, 24, 24, 0.1);
    // The point rx, ry is the centre of the footprint in each row, for example (-13, -12) for -18
    // to -8 by -16 to -8. It serves only to read the ground height, so it must be moved along with
    // the footprint.
    struct Building {
        double rx, ry, x0, x1, y0, y1, h;
    };
    const Building bs[4] = {{-13, -12, -18, -8, -16, -8, 5.2},
                            {11, -15, 6, 16, -18, -12, 3.6},
                            {-11, 10, -16, -6, 6, 14, 4.4},
                            {13, 13, 8, 18, 8, 18, 6.0}};
    for (const Building& b : bs) {
        // One height serves the whole box, which keeps base and roof level even where the terrain
        // slopes under the footprint.
        double g = terrainHeight(b.rx, b.ry, 0.8);
        addBox(a, e, b.x0, b.y0, b.x1, b.y1, g, g + b.h, 0.06, kConcreteCol, 6);
    }
    clean = colouredCopy(a);
    for (Pt& p : a)
        if (p.cls == 6) p.cls = 1;
    dirty = std::move(a);
}

// The airborne points go to b and never reach clean. Their class 7 is overwritten with 1 before
// they join dirty, so neither cloud contains class 7.
void genC07(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a, b;
    addTerrain(a, e, 1.0, -20, -20, 20, 20, 0.095);
    addBox(a, e, -4, -3, 4, 3, 1, 4.2, 0.06, kConcreteCol, 6);
    for (int k = 0; k < 7; ++k) {  // flocks
        int32_t n = static_cast<int32_t>(uniform(e, 1500, 3600));
        double sxy = uniform(e, 0.5, 1.2);
        double cz = uniform(e, 6, 12);
        double y = uniform(e, -16, 16);
        double x = uniform(e, -16, 16);
        addBlob(b, e, x, y, cz, sxy, 0.5, n, Col{0.35, 0.35, 0.4}, 7);
    }
    addScatter(b, e, -20, -20, 3, 20, 20, 12, 12000, kNoiseGrey, 7);
    clean = colouredCopy(a);
    setClass(b, 1);
    dirty = std::move(a);
    append(dirty, b);
}

void genC08(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a, w;
    // The same terrain function shapes the bed here and decides below where water lies. The
    // amplitude 1.6 has to agree in both places.
    addSurface(
        a, e, -22, -22, 22, 22, 0.09,
        [](double x, double y) { return std::fmax(terrainHeight(x, y, 1.6), -0.6); }, earthRamp(-0.6, 2.2), 2,
        0.015);  // the pond bed is flat at -0.6
    // Steps of 0.09 don't land on 22: there are 489 rows, the last near 21.92.
    for (double y = -22; y <= 22; y += 0.09)
        for (double x = -22; x <= 22; x += 0.09) {
            // Water is laid only where the unclipped terrain is more than 0.02 below the flat bed,
            // which leaves a narrow dry rim. The test comes before the draws, so skipped cells use
            // no random numbers.
            if (!(terrainHeight(x, y, 1.6) < -0.62)) continue;
            double v = uniform(e, 0.9, 1.1);
            // The water surface lies 0.02 above the bed, with noise small enough to keep the two
            // layers apart for nearly all points.
            double z = -0.58 + gauss(e, 0.004);
            double py = y + uniform(e, -0.03, 0.03);
            double px = x + uniform(e, -0.03, 0.03);
            w.push_back(makePt(px, py, z, Col{0.25 * v, 0.33 * v, 0.42 * v}, 9));
        }
    // Colouring waits until both parts are joined, and w gets class 1 only after its copy with
    // class 9 is in clean.
    clean = a;
    append(clean, w);
    colourByClass(clean);
    setClass(w, 1);
    dirty = std::move(a);
    append(dirty, w);
}

void genC09(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a, t;
    addTerrain(a, e, 0.9, -50, -12, 50, 12, 0.12);
    const double towers[3] = {-40, 0, 40};
    const Col steel{0.45, 0.42, 0.4};
    for (double tx : towers) {
        // All four legs use the ground height at the tower's centre, so they end level at g + 14,
        // where the platform is laid.
        double g = terrainHeight(tx, 0, 0.9);
        for (double dx : {-1.2, 1.2})
            for (double dy : {-1.2, 1.2}) addCylinder(t, e, tx + dx, dy, g, g + 14, 0.1, 0.06, steel, 15);
        addPlate(t, e, tx - 2.4, -1.6, tx + 2.4, 1.6, g + 14, 0.05, steel, 15, 0.06);
    }
    for (double dy : {-1.8, 0.0, 1.8})
        for (int k = 0; k < 2; ++k) {
            // Three towers make two spans, so k + 1 goes no higher than 2, the last tower.
            double xa = towers[k], xb = towers[k + 1];
            // Wires hang from 13.6 above the ground at each tower, 0.4 below the platform.
            double za = terrainHeight(xa, 0, 0.9) + 13.6, zb = terrainHeight(xb, 0, 0.9) + 13.6;
            // About 910 points per wire and span. The sag term is zero at s = 0 and 1.2 at s =
            // 0.25, so the wire meets its supports at both ends.
            for (double s = 0; s <= 1; s += 0.0011) {
                double v = uniform(e, 0.9, 1.1);
                double nz = gauss(e, 0.012), ny = gauss(e, 0.01), nx = gauss(e, 0.01);
                // 6.4 t (1 - t) sags 1.6 m at mid-span.
                t.push_back(makePt(xa + (xb - xa) * s + nx, dy + ny,
                                   za + (zb - za) * s - 6.4 * s * (1 - s) + nz,
                                   Col{0.35 * v, 0.35 * v, 0.42 * v}, 14));
            }
        }
    clean = a;
    append(clean, t);
    colourByClass(clean);
    setClass(t, 1);
    dirty = std::move(a);
    append(dirty, t);
}

void genC10(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList g, r, l;
    // Ground, road, rails and sleepers all follow this curve. The rail and sleeper loops repeat
    // the formula instead of calling it, so a change here must be made there too.
    auto ground = [](double x, double) { return 0.03 * std::sin(0.06 * x); };
    addSurface(g, e, -50, -16, 50, 16, 0.11, ground, earthRamp(-0.1, 0.5), 2, 0.015);
    addSurface(r, e, -50, -7, 50, -1, 0.085, ground, shadedBase(e, Col{0.28, 0.28, 0.3}), 11, 0.015);
    // The rails are 1.435 apart and 0.18 above the ground curve.
    for (double railY : {3.0, 4.435})
        for (double x = -50; x <= 50; x += 0.02) {
            double v = uniform(e, 0.85, 1.15);
            double nz = gauss(e, 0.006), ny = gauss(e, 0.008);
            l.push_back(makePt(x, railY + ny, 0.03 * std::sin(0.06 * x) + 0.18 + nz,
                               Col{0.5 * v, 0.45 * v, 0.4 * v}, 10));
        }
    // The sleepers reach about 0.5 past both rails in y and lie 0.1 below them. They share class
    // 10 with the rails, so the learner marks the track as one.
    for (double x = -50; x <= 50; x += 0.6)  // sleepers
        addPlate(l, e, x, 2.5, x + 0.24, 4.95, 0.03 * std::sin(0.06 * x) + 0.08, 0.05, Col{0.35, 0.28, 0.22},
                 10, 0.08);
    clean = g;
    append(clean, r);
    append(clean, l);
    colourByClass(clean);
    setClass(r, 1);
    setClass(l, 1);
    dirty = std::move(g);
    append(dirty, r);
    append(dirty, l);
}

// The dirt keeps its classes 5 and 7 in dirty instead of being reset to 1, so the learner can find
// it by class. Clean is the scene without it.
void genC11(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a, b;
    addTerrain(a, e, 1.3, -22, -22, 22, 22, 0.09);
    addBox(a, e, -10, -8, 0, -2, 1.2, 5.4, 0.06, kConcreteCol, 6);
    addBox(a, e, 4, 4, 14, 12, 1.0, 4.2, 0.06, Col{0.5704, 0.5612, 0.5336}, 6);
    for (int k = 0; k < 16; ++k) {
        double x = uniform(e, -19, 19);
        double y = uniform(e, -19, 19);
        int32_t n = static_cast<int32_t>(uniform(e, 1800, 4600));
        double sxy = uniform(e, 0.6, 1.5);
        addTree(b, e, x, y, terrainHeight(x, y, 1.3) + 0.9, sxy, 0.8, n);
    }
    addScatter(b, e, -22, -22, 4, 22, 22, 11, 14000, kNoiseGrey, 7);
    clean = a;  // natural colours
    dirty = std::move(a);
    append(dirty, b);
}

void genC12(std::mt19937& e, PtList& dirty, PtList& clean) {
    PtList a, b;
    addTerrain(a, e, 1.1, -24, -24, 24, 24, 0.09);
    addBox(a, e, -14, -12, -4, -4, 1, 5, 0.06, kConcreteCol, 6);
    addBox(a, e, 6, 6, 16, 14, 1.2, 4.6, 0.06, Col{0.558, 0.549, 0.522}, 6);
    for (int k = 0; k < 10; ++k) {
        double x = uniform(e, -20, 20);
        double y = uniform(e, -20, 20);
        int32_t n = static_cast<int32_t>(uniform(e, 1800, 4000));
        double sxy = uniform(e, 0.6, 1.2);
        addTree(a, e, x, y, terrainHeight(x, y, 1.1) + 0.9, sxy, 0.7, n);
    }
    addScatter(b, e, -24, -24, 5, 24, 24, 12, 9000, kNoiseGrey, 7);
    clean = a;
    append(clean, b);
    colourByClass(clean);
    // The first rectangle is the footprint given to the second addBox, so the two must change
    // together. Ground points below that building keep class 2, because only class 6 is tested
    // there. A ground point at (-15, 12, 0) falls in the other patch and becomes 6.
    for (Pt& p : a) {
        if (p.cls == 6 && inRect(p, 6, 16, 6, 14))
            p.cls = 5;  // the second building marked as vegetation
        else if (p.cls == 2 && inRect(p, -20, -10, 10, 18) && p.z >= -5 && p.z <= 5)
            p.cls = 6;  // a patch of ground marked as building
    }
    // Two kinds of mistake end up in dirty: wrong classes within a, and noise left at class 1
    // instead of the 7 it has in clean.
    setClass(b, 1);
    dirty = std::move(a);
    append(dirty, b);
}

}  // namespace tolm
