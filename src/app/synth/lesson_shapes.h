// The kit the 24 lesson scenes are built from. Every shape appends to a point list and draws
// from the lesson's one engine in a fixed order, so a seed reproduces a lesson exactly.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "synth/synth_point.h"

namespace tolm {

using PtList = std::vector<Pt>;
using HeightFn = std::function<double(double x, double y)>;
using ColourFn = std::function<Col(double x, double y, double z)>;
using ClassPredicate = std::function<bool(uint8_t cls)>;

extern const Col kNoiseGrey;    // scattered noise and outliers
extern const Col kConcreteCol;  // building walls
extern const Col kLeafGreen;    // trees and bushes

// Colour callbacks: the earth ramp of terrain surfaces (no draw) and a shaded base colour
// (one draw per point).
ColourFn earthRamp(double lo, double w);
ColourFn shadedBase(std::mt19937& e, Col base);

void addSurface(PtList& pts, std::mt19937& e, double x0, double y0, double x1, double y1, double s,
                const HeightFn& height, const ColourFn& colour, uint8_t cls, double zSigma);
void addPlate(PtList& pts, std::mt19937& e, double x0, double y0, double x1, double y1, double z, double s,
              Col base, uint8_t cls, double var);
void addWall(PtList& pts, std::mt19937& e, double xa, double ya, double xb, double yb, double z0, double z1,
             double s, Col colour, uint8_t cls);
void addBox(PtList& pts, std::mt19937& e, double x0, double y0, double x1, double y1, double z0, double z1,
            double s, Col colour, uint8_t cls);
void addBlob(PtList& pts, std::mt19937& e, double cx, double cy, double cz, double sxy, double sz, int32_t n,
             Col colour, uint8_t cls);
void addCylinder(PtList& pts, std::mt19937& e, double cx, double cy, double z0, double z1, double r, double s,
                 Col colour, uint8_t cls);
void addScatter(PtList& pts, std::mt19937& e, double x0, double y0, double z0, double x1, double y1,
                double z1, int32_t n, Col colour, uint8_t cls);
void addSphere(PtList& pts, std::mt19937& e, double cx, double cy, double cz, double r, double s, Col colour,
               uint8_t cls, bool upperHalf);
void addDam(PtList& pts, std::mt19937& e, double W, double H, double crestWidth, double batter);
void addBush(PtList& pts, std::mt19937& e, double cx, double cy, double H, double spread, int32_t count,
             uint8_t cls);
void addCar(PtList& pts, std::mt19937& e, double x, double y, double L, Col colour);

// A terrain surface of amplitude a: rolling terrain, earth ramp, class 2, z noise 0.015.
void addTerrain(PtList& pts, std::mt19937& e, double a, double x0, double y0, double x1, double y1, double s);

// Every point's colour from its class (the palette of the classification lessons).
void colourByClass(PtList& pts);
void classColour(uint8_t cls, uint8_t rgb[3]);
PtList filterByClass(const PtList& pts, const ClassPredicate& keep);

}  // namespace tolm
