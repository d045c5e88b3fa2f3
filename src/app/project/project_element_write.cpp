/*
 * Writes each kind of drawing object as one JSON object, appended to a string the caller owns and
 * can reuse for many elements. The functions add nothing around the object, so commas and brackets
 * between elements are up to the caller. Key order is part of the format: lines, dimensions,
 * gradient stops and bookmarks are read back by the position of their numbers. Elements on a layer
 * store an index that the caller has looked up, not the layer's name.
 */
#include <glm/gtc/type_ptr.hpp>

#include "project/json_scan.h"
#include "project/project_elements.h"
#include "project/project_format.h"

namespace tolm {

namespace {
void appendRgbaList(std::string& out, const uint8_t rgba[4]) {
    out += '[';
    for (int i = 0; i < 4; ++i) {
        if (i) out += ',';
        appendInteger(out, rgba[i]);
    }
    out += ']';
}

// Widening a float to double is exact, so this step loses nothing. With n at 0 the result is "[]".
void appendFloatList(std::string& out, const float* v, size_t n) {
    out += '[';
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ',';
        appendDouble(out, static_cast<double>(v[i]));
    }
    out += ']';
}

// An empty vector gives "[]", which readIndices accepts as no items.
void appendIndexList(std::string& out, const std::vector<uint32_t>& v) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        appendInteger(out, v[i]);
    }
    out += ']';
}

// The text is escaped before it is enclosed, since a quote inside a name would otherwise end the
// string early.
void appendQuoted(std::string& out, const std::string& text) {
    out += '"';
    out += jsonEscape(text);
    out += '"';
}

// Copies the components into an array because appendDoubleList takes a pointer and a count.
void appendVec3(std::string& out, const glm::dvec3& v) {
    const double d[3] = {v.x, v.y, v.z};
    appendDoubleList(out, d, 3);
}

// Writes the digits 1 and 0 rather than true and false, so that a flag can be read as a number and
// can hold a position inside a list such as "ctr".
void appendFlag(std::string& out, bool v) {
    out += v ? '1' : '0';
}
}  // namespace

void appendLayerElement(std::string& out, const Layer& l) {
    out += "{\"name\":";
    appendQuoted(out, fixedText(l.name));
    out += ",\"rgba\":";
    appendRgbaList(out, l.rgba);
    out += ",\"visible\":";
    appendFlag(out, l.visible);
    out += ",\"locked\":";
    appendFlag(out, l.locked);
    // Written only when set; the reader takes a missing key as not collapsed.
    if (l.collapsed) out += ",\"collapsed\":1";
    out += '}';
}

// The reader counts numbers: six for the end points, four for the colour, then the layer index as
// the eleventh. Anything numeric added before "li" would shift what follows it.
void appendLineElement(std::string& out, const LineSeg& l, int32_t layerIndex) {
    out += "{\"a\":";
    appendDoubleList(out, l.a, 3);
    out += ",\"b\":";
    appendDoubleList(out, l.b, 3);
    out += ",\"rgba\":";
    appendRgbaList(out, l.rgba);
    out += ",\"li\":";
    appendInteger(out, layerIndex);
    out += '}';
}

void appendWorkPlaneElement(std::string& out, const WorkPlane& p) {
    out += "{\"name\":";
    appendQuoted(out, fixedText(p.name));
    out += ",\"n\":";
    appendFloatList(out, p.n, 3);
    out += ",\"p\":";
    appendFloatList(out, p.p, 3);
    out += ",\"roll\":";
    appendDouble(out, p.roll);
    out += ",\"slabOn\":";
    appendFlag(out, p.slabOn);
    out += ",\"slabOffset\":";
    appendDouble(out, p.slabOffset);
    out += ",\"slabThick\":";
    appendDouble(out, p.slabThick);
    out += ",\"locked\":";
    appendFlag(out, p.locked);
    // 2: the normal is stored as it is and read back unchanged.
    out += ",\"frame\":2}";
}

// The place comes first and the colour after it, matching the four numbers the reader takes in
// order.
void appendGradStopElement(std::string& out, const GradStop& s) {
    out += "{\"pos\":";
    appendDouble(out, s.pos);
    out += ",\"rgb\":";
    const float rgb[3] = {s.r, s.g, s.b};
    appendFloatList(out, rgb, 3);
    out += '}';
}

// Nine coordinates come first, so that the kind is number ten, where the reader expects it. The
// name goes last, so nothing in it can move those positions.
void appendDimensionElement(std::string& out, const Dimension& d) {
    out += "{\"a\":";
    appendDoubleList(out, d.a, 3);
    out += ",\"b\":";
    appendDoubleList(out, d.b, 3);
    out += ",\"off\":";
    appendDoubleList(out, d.off, 3);
    out += ",\"k\":";
    appendInteger(out, d.k);
    out += ",\"nm\":";
    appendQuoted(out, fixedText(d.nm));
    out += '}';
}

// Read back by key, unlike a dimension. Each pick is an object of its own within "obs", and a
// point without picks gets an empty array.
void appendControlPointElement(std::string& out, const ControlPoint& c) {
    out += "{\"w\":";
    appendVec3(out, c.world);
    out += ",\"hw\":";
    appendFlag(out, c.hasWorld);
    out += ",\"use\":";
    appendFlag(out, c.use);
    out += ",\"obs\":[";
    for (size_t i = 0; i < c.obs.size(); ++i) {
        if (i) out += ',';
        out += "{\"p\":";
        appendVec3(out, c.obs[i].point);
        out += ",\"c\":";
        appendQuoted(out, c.obs[i].cloud);
        out += '}';
    }
    out += "],\"nm\":";
    appendQuoted(out, c.name);
    out += '}';
}

void appendFaceElement(std::string& out, const Face& f, int32_t layerIndex) {
    out += "{\"v\":";
    // The size is the count of doubles, three per vertex, not the count of vertices. The reader
    // refuses a face with fewer than nine.
    appendDoubleList(out, f.v.data(), f.v.size());
    out += ",\"n\":";
    appendDoubleList(out, f.n, 3);
    out += ",\"rgba\":";
    appendRgbaList(out, f.rgba);
    out += ",\"li\":";
    appendInteger(out, layerIndex);
    out += '}';
}

// The triangle and edge indices refer to whichever vertex list is written here, and the reader
// drops the surface when one of them is outside it.
void appendSurfaceElement(std::string& out, const Surface3D& s, int32_t layerIndex) {
    // The measured samples when the surface keeps them: the reader smooths again.
    const std::vector<double>& v = s.baseVertices.empty() ? s.vertices : s.baseVertices;
    out += "{\"v\":";
    appendDoubleList(out, v.data(), v.size());
    out += ",\"t\":";
    appendIndexList(out, s.triangles);
    out += ",\"e\":";
    appendIndexList(out, s.boundaryEdges);
    out += ",\"rgba\":";
    appendRgbaList(out, s.rgba);
    out += ",\"pp\":";
    appendVec3(out, s.planePoint);
    out += ",\"pn\":";
    appendVec3(out, s.planeNormal);
    out += ",\"li\":";
    appendInteger(out, layerIndex);
    // Eleven values that readContours takes by position. A new one may only be added at the end,
    // as the reader decides from the length which settings are present.
    out += ",\"ctr\":[";
    appendFlag(out, s.showContours);
    out += ',';
    appendDouble(out, s.majorStep);
    out += ',';
    appendDouble(out, s.minorStep);
    out += ',';
    appendDouble(out, s.contourBaseZ);
    out += ',';
    appendInteger(out, s.contourSmoothPasses);
    out += ',';
    appendFlag(out, s.heightLabels);
    out += ',';
    appendDouble(out, s.majorThickness);
    out += ',';
    appendDouble(out, s.minorThickness);
    out += ',';
    appendFlag(out, s.customContourColours);
    out += ',';
    appendInteger(out, s.majorColour);
    out += ',';
    appendInteger(out, s.minorColour);
    out += "],\"lb\":";
    appendFlag(out, s.lockBoundary);
    out += ",\"hs\":";
    // Goes with the samples written as "v": the heights are smoothed this many times again after
    // reading, so storing smoothed heights while the samples exist would smooth them twice.
    appendInteger(out, s.smoothPasses);
    out += ",\"czo\":";
    appendDouble(out, s.datumShift);
    out += ",\"gsp\":";
    appendDouble(out, s.gridSpacing);
    out += ",\"bst\":";
    appendInteger(out, s.breakStart);
    out += ",\"bsd\":";
    appendDouble(out, s.breakSnap);
    out += ",\"csr\":";
    appendDouble(out, s.contourSmoothStrength);
    out += ",\"cml\":";
    appendDouble(out, s.contourMinLength);
    // Six numbers per segment here and in "bnd", three per point in "po" and "ep". Without break
    // lines the reader also discards "bst" and "po".
    out += ",\"bk\":";
    appendDoubleList(out, s.breakLines.data(), s.breakLines.size());
    out += ",\"bnd\":";
    appendDoubleList(out, s.boundaryLines.data(), s.boundaryLines.size());
    out += ",\"po\":";
    appendDoubleList(out, s.unsnappedPositions.data(), s.unsnappedPositions.size());
    out += ",\"ep\":";
    appendDoubleList(out, s.edgePoints.data(), s.edgePoints.size());
    out += '}';
}

// The scale must stay the seventeenth number, right after the sixteen of the matrix, because the
// reader goes by position.
void appendBookmarkElement(std::string& out, const VrBookmark& b) {
    out += "{\"nav\":";
    appendFloatList(out, glm::value_ptr(b.nav), 16);
    out += ",\"scale\":";
    appendDouble(out, b.scale);
    out += '}';
}

// Holds the same numbers in the same order as a bookmark, but with a blank after each colon and
// after the comma before "scale", so its text is not in the compact form of the elements.
void appendNavigation(std::string& out, const glm::mat4& nav, float scale) {
    out += "{\"nav\": ";
    appendFloatList(out, glm::value_ptr(nav), 16);
    out += ", \"scale\": ";
    appendDouble(out, scale);
    out += '}';
}

}  // namespace tolm
