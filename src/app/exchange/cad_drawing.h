// The one in-memory form in which geometry leaves for CAD (DXF file or live push), and the
// placement that maps world metres into the user's CAD drawing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "drawing/drawing_types.h"

namespace tolm {

class VrShared;

struct CadPolyline {
    std::vector<double> vertices;  // x y z triples; an incomplete trailing triple is ignored
    std::string layer;             // as produced, cleaned only when written
    bool major = false;            // major contour line (not read by the writers)
    double elevation = 0.0;        // the POLYLINE's group 30
};

struct CadText {
    double position[3] = {0, 0, 0};
    double height = 0.0;
    double rotation = 0.0;  // degrees, counter-clockwise about +Z
    std::string text;       // UTF-8; empty texts are not written to DXF
    std::string layer;
};

struct CadPointSet {
    std::vector<double> points;  // x y z triples
    std::string layer;
};

struct CadDrawing {
    std::vector<LineSeg> lines;
    std::vector<CadPolyline> polylines;
    std::vector<CadText> texts;
    std::vector<CadPointSet> pointSets;
    std::vector<Layer> layers;
};

// CAD = insertion + scale * Rz(rotation) * (world - base). Default: off, zeros, scale 1.
struct CadPlacement {
    bool on = false;
    double base[3] = {0, 0, 0};
    double insertion[3] = {0, 0, 0};
    double rotationDeg = 0.0;
    double scale = 1.0;
};

// Layer and line colour of the geometry made for dimensions.
inline constexpr const char* kDimensionLayer = "DIM";

// Copies the shared drawing's lines and layers and, when asked, turns every dimension into
// lines and a length text on layer "DIM". dimensionCount receives the number of dimension
// records (0 when dimensions are not included).
CadDrawing collectCadDrawing(const VrShared& shared, bool includeDimensions, double textHeight,
                             size_t* dimensionCount = nullptr);

// The nine placement settings of the shared state, copied without validation.
CadPlacement cadPlacementFromShared(const VrShared& shared);

// The scale every map uses: the stored one when it is finite and above 0, else 1.
double effectiveCadScale(const CadPlacement& p);

// One point world -> CAD and back; in and out may be the same array.
void cadFromWorld(const CadPlacement& p, const double in[3], double out[3]);
void worldFromCad(const CadPlacement& p, const double in[3], double out[3]);

// Maps a whole drawing to CAD in place (geometry, text heights and rotations; never text
// contents); nothing when the placement is off.
void placeCadDrawing(CadDrawing& drawing, const CadPlacement& p);
// Maps lines read from CAD back to world; nothing when the placement is off.
void placeLinesFromCad(std::vector<LineSeg>& lines, const CadPlacement& p);

}  // namespace tolm
