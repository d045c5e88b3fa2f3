/*
 * Collects the shared lines, layers and dimensions into one drawing in world coordinates, and maps
 * points between world and CAD. For output, collectCadDrawing comes first and placeCadDrawing then
 * moves the result with the settings from cadPlacementFromShared; placeLinesFromCad takes the
 * opposite way. cadFromWorld and worldFromCad are inverses and share effectiveCadScale, so a
 * change to one needs the matching change in the other.
 */
#include "exchange/cad_drawing.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "shell/vr_shared.h"

namespace tolm {

namespace {

const uint8_t kDimColour[4] = {255, 64, 64, 255};

void addDimLine(CadDrawing& d, const double a[3], const double b[3]) {
    LineSeg s;
    for (int k = 0; k < 3; ++k) {
        s.a[k] = a[k];
        s.b[k] = b[k];
    }
    for (int k = 0; k < 4; ++k) s.rgba[k] = kDimColour[k];
    setFixedText(s.layer, kDimensionLayer);
    d.lines.push_back(s);
}

// Text angle of a direction, turned so the text reads upright: (-90, 90].
double uprightDegrees(double dx, double dy) {
    // A direction of (-1, 1) gives 135 and becomes -45; straight down gives -90 and becomes 90.
    double t = std::atan2(dy, dx) * 180.0 / 3.14159265358979;
    if (t > 90.0) return t - 180.0;
    if (t <= -90.0) return t + 180.0;
    return t;
}

// Draws the offset dimension line, a tick at both ends, the extension lines and the length text; h
// is both the text height and the tick length.
void addDimensionGeometry(CadDrawing& d, const Dimension& dim, double h) {
    double dv[3] = {dim.b[0] - dim.a[0], dim.b[1] - dim.a[1], dim.b[2] - dim.a[2]};
    double len = std::sqrt(dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2]);
    // Written as a negation so that a NaN length is refused along with a zero one, before the
    // division.
    if (!(len >= 1e-9)) return;
    double u[3] = {dv[0] / len, dv[1] / len, dv[2] / len};
    // p is the direction turned 90 degrees clockwise in plan, so (1, 0, 0) gives (0, -1, 0). A
    // vertical dimension has no direction in plan and falls back to +X.
    double p[3] = {u[1], -u[0], 0.0};
    double pl = std::sqrt(p[0] * p[0] + p[1] * p[1]);
    if (pl < 1e-6) {
        p[0] = 1.0;
        p[1] = 0.0;
    } else {
        p[0] /= pl;
        p[1] /= pl;
    }
    double A[3], B[3];
    for (int k = 0; k < 3; ++k) {
        A[k] = dim.a[k] + dim.off[k];
        B[k] = dim.b[k] + dim.off[k];
    }
    addDimLine(d, A, B);
    double t0[3], t1[3];
    for (const double* e : {static_cast<const double*>(A), static_cast<const double*>(B)}) {
        for (int k = 0; k < 3; ++k) {
            // The tick is centred on the end point and reaches h / 2 to both sides.
            t0[k] = e[k] - p[k] * h / 2;
            t1[k] = e[k] + p[k] * h / 2;
        }
        addDimLine(d, t0, t1);
    }
    double ol = std::sqrt(dim.off[0] * dim.off[0] + dim.off[1] * dim.off[1] + dim.off[2] * dim.off[2]);
    // With no offset the extension lines would have no length, so they are left out.
    if (ol > 1e-9) {
        addDimLine(d, dim.a, A);
        addDimLine(d, dim.b, B);
    }
    CadText t;
    char buf[64];
    // The length is measured in world metres before any placement, so a CAD scale never changes
    // the number shown.
    std::snprintf(buf, sizeof buf, "%.3f m", len);
    t.text = buf;
    for (int k = 0; k < 3; ++k) t.position[k] = (A[k] + B[k]) / 2 + 0.35 * h * p[k];
    t.height = h;
    t.layer = kDimensionLayer;
    t.rotation = uprightDegrees(dv[0], dv[1]);
    d.texts.push_back(std::move(t));
}

void placePoint(const CadPlacement& p, double* xyz) {
    cadFromWorld(p, xyz, xyz);
}

}  // namespace

CadDrawing collectCadDrawing(const VrShared& shared, bool includeDimensions, double textHeight,
                             size_t* dimensionCount) {
    CadDrawing d;
    d.lines = shared.lines.copy();
    d.layers = shared.layers.copy();
    if (!includeDimensions) {
        if (dimensionCount) *dimensionCount = 0;
        return d;
    }
    // The lock is held over both the loop and the count, so the two describe the same set of
    // dimensions.
    std::lock_guard<RankedMutex> g(shared.dimensions.mutex);
    for (const Dimension& dim : shared.dimensions.items) addDimensionGeometry(d, dim, textHeight);
    if (dimensionCount) *dimensionCount = shared.dimensions.items.size();
    return d;
}

CadPlacement cadPlacementFromShared(const VrShared& s) {
    CadPlacement p;
    p.on = s.acSyncOn.load();
    p.base[0] = s.acBaseX.load();
    p.base[1] = s.acBaseY.load();
    p.base[2] = s.acBaseZ.load();
    p.insertion[0] = s.acInsX.load();
    p.insertion[1] = s.acInsY.load();
    p.insertion[2] = s.acInsZ.load();
    p.rotationDeg = s.acRotDeg.load();
    p.scale = s.acScale.load();
    return p;
}

double effectiveCadScale(const CadPlacement& p) {
    // A scale of zero would make worldFromCad divide by zero, and a negative one would mirror the
    // drawing.
    return (std::isfinite(p.scale) && p.scale > 0.0) ? p.scale : 1.0;
}

void cadFromWorld(const CadPlacement& p, const double in[3], double out[3]) {
    double s = effectiveCadScale(p);
    double r = p.rotationDeg * 0.017453292519943295;
    // The input is read completely before out is written; this is what allows both to be the same
    // array.
    double dx = in[0] - p.base[0], dy = in[1] - p.base[1], dz = in[2] - p.base[2];
    double c = std::cos(r), sn = std::sin(r);
    // With base (10, 0, 0), rotation 90, scale 2 and insertion (100, 100, 0), the world point (11,
    // 0, 0) has dx = 1 and lands on (100, 102, 0).
    out[0] = (c * dx - sn * dy) * s + p.insertion[0];
    out[1] = (c * dy + sn * dx) * s + p.insertion[1];
    out[2] = dz * s + p.insertion[2];
}

void worldFromCad(const CadPlacement& p, const double in[3], double out[3]) {
    double s = effectiveCadScale(p);
    double r = p.rotationDeg * 0.017453292519943295;
    double dx = (in[0] - p.insertion[0]) / s, dy = (in[1] - p.insertion[1]) / s,
           dz = (in[2] - p.insertion[2]) / s;
    double c = std::cos(r), sn = std::sin(r);
    // The steps of cadFromWorld in reverse order, with the rotation's signs swapped, since the
    // inverse of a rotation is its transpose.
    out[0] = c * dx + sn * dy + p.base[0];
    out[1] = c * dy - sn * dx + p.base[1];
    out[2] = dz + p.base[2];
}

void placeCadDrawing(CadDrawing& d, const CadPlacement& p) {
    // The map is applied to the stored values themselves, so a second call on the same drawing
    // would move it again.
    if (!p.on) return;
    double s = effectiveCadScale(p);
    for (LineSeg& l : d.lines) {
        placePoint(p, l.a);
        placePoint(p, l.b);
    }
    for (CadPolyline& pl : d.polylines) {
        for (size_t i = 0; i + 3 <= pl.vertices.size(); i += 3) placePoint(p, &pl.vertices[i]);
        // The elevation is a height like a vertex z and takes the same map, or the two would part.
        pl.elevation = (pl.elevation - p.base[2]) * s + p.insertion[2];
    }
    for (CadText& t : d.texts) {
        placePoint(p, t.position);
        t.rotation += p.rotationDeg;
        t.height *= s;
    }
    for (CadPointSet& ps : d.pointSets)
        for (size_t i = 0; i + 3 <= ps.points.size(); i += 3) placePoint(p, &ps.points[i]);
}

void placeLinesFromCad(std::vector<LineSeg>& lines, const CadPlacement& p) {
    if (!p.on) return;
    for (LineSeg& l : lines) {
        worldFromCad(p, l.a, l.a);
        worldFromCad(p, l.b, l.b);
    }
}

}  // namespace tolm
