/*
 * Turns the text of one project element back into a drawing object, refusing the element when a
 * number in it is bad or out of range. Lines, dimensions, gradient stops and bookmarks are read by
 * position, as one run of numbers, so they depend on the order in which the writer puts them. The
 * other kinds look their values up by key, mostly through an index built once per element. Every
 * reader fills a local object and assigns it to the output at the end, so a refused element leaves
 * the caller's object untouched. Layers are the exception to refusal: they always produce a
 * result.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <glm/gtc/type_ptr.hpp>

#include "project/json_scan.h"
#include "project/project_elements.h"
#include "common/text.h"

namespace tolm {

namespace {
// The keys of one element, found in one pass: a surface holds megabytes of numbers, and
// searching its text once per key would walk them again and again. An element that is not a
// clean object is searched key by key instead.
struct ElementFields {
    // A view, not a copy: the element's text must outlive this object.
    std::string_view obj;
    std::vector<JsonMember> members;
    // Chooses the lookup path for every later call: true reads from members, false searches obj
    // again for each key.
    bool indexed = false;

    explicit ElementFields(std::string_view o) : obj(o) { indexed = indexJsonObject(o, &members, nullptr); }

    // The text between the brackets of the key's array. Both paths must give the same kind of
    // result, since the callers cannot tell which one was taken.
    std::string_view array(const char* key) const {
        return indexed ? jsonValueInside(jsonMemberValue(members, key), '[', ']') : jsonArrayBody(obj, key);
    }
    // A number of the element: missing leaves *v as it is.
    NumberLookup number(const char* key, size_t window, double* v) const {
        // The window matters only on this path; with an index the value is already located and the
        // window is ignored.
        if (!indexed) return jsonLookupNumber(obj, key, window, v);
        return jsonValueNumber(jsonMemberValue(members, key), v);
    }
};

// The numbers of one key's array inside an element; bad when any of them is.
NumberScan arrayNumbers(const ElementFields& f, const char* key) {
    return scanNumbers(f.array(key));
}
// For small nested objects, such as the picks of a control point, where one search by key is
// enough and no index is built.
NumberScan arrayNumbers(std::string_view obj, const char* key) {
    return scanNumbers(jsonArrayBody(obj, key));
}

// Always returns false, so that a reader can refuse an element and give the reason in one return
// statement. A null why is allowed and loses only the reason.
bool dropElement(std::string* why, const std::string& reason) {
    if (why) *why = reason;
    return false;
}

// A double that a float can hold (NaN and infinity never reach here).
bool fitsFloat(double v) {
    // Converting a double beyond the float range is undefined in C++, so this check has to come
    // before each narrowing cast. For example 1e39 is refused, while 3e38 passes.
    return std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max());
}

// Rounds halves up and clamps before the cast, because casting an out-of-range double to a byte is
// undefined. So 127.5 gives 128, -3 gives 0 and 300 gives 255.
uint8_t colourByte(double v) {
    return static_cast<uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
}

// An integer held as a double: truncated toward zero; false when outside the int32 range.
bool truncatedInt(double v, int32_t* out) {
    // The range is tested after truncation, so 2147483647.9 still fits and becomes 2147483647.
    double t = std::trunc(v);
    // Written as a negated "inside" test so that a NaN, for which every comparison is false, would
    // be refused too. On failure *out keeps its old value.
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) return false;
    *out = static_cast<int32_t>(t);
    return true;
}

// The layer name of index li; the first layer for an index outside the list (or no layers).
void layerNameOf(const std::vector<Layer>& layers, double li, char (&field)[32]) {
    // An index of 2.9 selects layer 2, while -1, or 7 in a list of four, falls back to layer 0. A
    // wrong index therefore never costs the element, only its layer.
    int32_t i = 0;
    if (!truncatedInt(li, &i) || i < 0 || static_cast<size_t>(i) >= layers.size()) i = 0;
    // The field is a reference to an array, so sizeof is the full 32 bytes and not the size of a
    // pointer. Clearing first leaves an empty name when there are no layers.
    std::memset(field, 0, sizeof field);
    if (!layers.empty()) std::memcpy(field, layers[static_cast<size_t>(i)].name, sizeof field);
}

// "li" of a face or surface: the number right after its colon; 0 when missing. Bad fails.
bool lookupLayerIndex(const ElementFields& f, double* li) {
    *li = 0;
    // Only a bad number fails; a missing key is reported differently and leaves the 0 set above,
    // which is the first layer.
    return f.number("li", 8, li) != NumberLookup::Bad;
}

// The colour of "rgba", each missing component taking its default.
bool readRgba(const ElementFields& f, const uint8_t defaults[4], uint8_t out[4]) {
    NumberScan s = arrayNumbers(f, "rgba");
    if (s.bad) return false;
    // With "rgba":[10,20] and defaults 180,200,210,255 the result is 10,20,210,255. Numbers after
    // the fourth are ignored.
    for (size_t i = 0; i < 4; ++i) out[i] = i < s.values.size() ? colourByte(s.values[i]) : defaults[i];
    return true;
}

// An optional number of an element: missing keeps *v; bad fails.
bool optionalNumber(const ElementFields& f, const char* key, size_t window, double* v) {
    // The caller puts the default into *v beforehand, which is how a missing key ends up with it.
    return f.number(key, window, v) != NumberLookup::Bad;
}

// Vertex indices: rounded to the nearest integer and each below the vertex count.
bool readIndices(const ElementFields& obj, const char* key, size_t vertexCount, size_t group,
                 std::vector<uint32_t>* out, std::string* why) {
    NumberScan s = arrayNumbers(obj, key);
    if (s.bad) return dropElement(why, std::string("a bad number in \"") + key + "\"");
    // group is how many indices make one item: 3 for triangles, 2 for edges. Seven numbers with
    // group 3 are refused, since every later triangle could be misaligned; an empty list passes.
    if (s.values.size() % group != 0) return dropElement(why, std::string("\"") + key + "\" is incomplete");
    out->clear();
    out->reserve(s.values.size());
    for (double v : s.values) {
        double r = std::floor(v + 0.5);
        // Compared as doubles before the cast, so a negative or huge value cannot wrap into a
        // valid index. With 4 vertices, 2.6 becomes 3 and passes, while 3.5 becomes 4 and is
        // refused.
        if (!(r >= 0 && r < static_cast<double>(vertexCount)))
            return dropElement(why, std::string("an index of \"") + key + "\" is outside the vertices");
        out->push_back(static_cast<uint32_t>(r));
    }
    return true;
}

// A flat list of x, y, z triples (group 3) or segments (group 6); empty when too short or
// not whole.
bool readTripleList(const ElementFields& obj, const char* key, size_t group, std::vector<double>* out,
                    std::string* why) {
    NumberScan s = arrayNumbers(obj, key);
    if (s.bad) return dropElement(why, std::string("a bad number in \"") + key + "\"");
    out->clear();
    // A list of the wrong length is not an error, unlike a bad number: with group 6, 12 numbers
    // give two segments, but 10 give an empty list and the surface is still read.
    if (s.values.size() >= group && s.values.size() % group == 0) *out = std::move(s.values);
    return true;
}

bool readVec3(const ElementFields& obj, const char* key, glm::dvec3* out, std::string* why) {
    NumberScan s = arrayNumbers(obj, key);
    if (s.bad) return dropElement(why, std::string("a bad number in \"") + key + "\"");
    // Fewer than three numbers, or none, keep the value *out already had, and the element is not
    // refused for it.
    if (s.values.size() >= 3) *out = glm::dvec3(s.values[0], s.values[1], s.values[2]);
    return true;
}

bool readContours(const ElementFields& obj, Surface3D* s, std::string* why) {
    NumberScan c = arrayNumbers(obj, "ctr");
    if (c.bad) return dropElement(why, "a bad number in \"ctr\"");
    const std::vector<double>& n = c.values;
    // The list is read by position and its length tells how much is there: below 5 everything
    // keeps its defaults, from 5 the basic settings are taken, from 6 the height labels, from 11
    // the thicknesses and colours. A list of 8 uses only its first six numbers.
    if (n.size() < 5) return true;
    int32_t passes = 0;
    if (!truncatedInt(n[4], &passes)) return dropElement(why, "\"ctr\" is out of range");
    s->showContours = n[0] != 0;
    // A step of zero or less would give no usable spacing, so it is replaced by 5.0 here and by
    // 1.0 for the minor step.
    s->majorStep = n[1] > 0 ? n[1] : 5.0;
    s->minorStep = n[2] > 0 ? n[2] : 1.0;
    s->contourBaseZ = n[3];
    s->contourSmoothPasses = passes;
    if (n.size() >= 6) s->heightLabels = n[5] != 0;
    if (n.size() >= 11) {
        // All four values are checked before the casts below. 4294967295 is the largest value a
        // 32-bit unsigned colour can hold.
        if (!fitsFloat(n[6]) || !fitsFloat(n[7]) || n[9] < 0 || n[9] > 4294967295.0 || n[10] < 0 ||
            n[10] > 4294967295.0)
            return dropElement(why, "\"ctr\" is out of range");
        s->majorThickness = n[6] > 0 ? static_cast<float>(n[6]) : 2.0f;
        s->minorThickness = n[7] > 0 ? static_cast<float>(n[7]) : 1.0f;
        s->customContourColours = n[8] != 0;
        // The packed colour is stored as one whole decimal number, unlike "rgba" with its four
        // components.
        s->majorColour = static_cast<uint32_t>(n[9]);
        s->minorColour = static_cast<uint32_t>(n[10]);
    }
    return true;
}

bool readSurfaceScalars(const ElementFields& obj, Surface3D* s, std::string* why) {
    // Most settings start from the value the new surface already has, so a missing key keeps it.
    // For csr, 0 marks "not given", which the test before its assignment relies on.
    double lb = 0, hs = 0, czo = s->datumShift, gsp = s->gridSpacing, bst = -1, bsd = s->breakSnap;
    double csr = 0, cml = s->contourMinLength;
    bool ok = optionalNumber(obj, "lb", 8, &lb) && optionalNumber(obj, "hs", 8, &hs) &&
              optionalNumber(obj, "czo", 48, &czo) && optionalNumber(obj, "gsp", 48, &gsp) &&
              optionalNumber(obj, "bst", 48, &bst) && optionalNumber(obj, "bsd", 48, &bsd) &&
              optionalNumber(obj, "csr", 48, &csr) && optionalNumber(obj, "cml", 48, &cml);
    int32_t hsInt = 0, bstInt = -1;
    // Every number is checked before the first assignment, so the surface takes either all of
    // these settings or none.
    if (!ok || !truncatedInt(hs, &hsInt) || !truncatedInt(bst, &bstInt) || !fitsFloat(csr) || !fitsFloat(cml))
        return dropElement(why, "a bad surface setting");
    s->lockBoundary = lb != 0;
    s->smoothPasses = hsInt;
    s->datumShift = czo;
    s->gridSpacing = gsp;
    s->breakStart = bstInt;
    s->breakSnap = bsd;
    // A missing, zero or negative value keeps the default strength.
    if (csr > 0) s->contourSmoothStrength = static_cast<float>(csr);
    s->contourMinLength = static_cast<float>(cml);
    return true;
}
}  // namespace

void readLayerElement(std::string_view obj, Layer* out, std::string* why) {
    Layer l;
    // A missing name becomes "0", whereas a name that is present but empty stays empty; hence the
    // search for the key before reading the string.
    std::string name = jsonFindCompactValue(obj, "name") == std::string_view::npos
                           ? std::string("0")
                           : jsonStringCompact(obj, "name");
    copyUtf8Field(l.name, sizeof l.name, name);
    const uint8_t white[4] = {255, 255, 255, 255};
    if (!readRgba(ElementFields(obj), white, l.rgba)) {
        // After a bad colour the layer goes on with opaque white and is still written to *out; why
        // then carries a warning, not a refusal.
        std::copy(white, white + 4, l.rgba);
        if (why) *why = "a bad number in its colour";
    }
    // A missing key means visible, unlocked and not collapsed. The writer relies on the last of
    // these and leaves "collapsed" out when it is not set.
    l.visible = jsonBool(obj, "visible", true) ? 1 : 0;
    l.locked = jsonBool(obj, "locked", false) ? 1 : 0;
    l.collapsed = jsonBool(obj, "collapsed", false) ? 1 : 0;
    *out = l;
}

bool readLineElement(std::string_view obj, const std::vector<Layer>& layers, LineSeg* out, std::string* why) {
    // Takes the numbers of the whole object in order, ignoring the keys: 0 to 5 the end points, 6
    // to 9 the colour, 10 the layer index. Reordering the keys in appendLineElement would silently
    // change their meaning.
    NumberScan s = scanNumbers(obj);
    if (s.bad) return dropElement(why, "a bad number");
    const std::vector<double>& n = s.values;
    if (n.size() < 6) return dropElement(why, "fewer than two end points");
    LineSeg l;
    std::copy(n.begin(), n.begin() + 3, l.a);
    std::copy(n.begin() + 3, n.begin() + 6, l.b);
    // Each missing colour component has its own default, together 255,234,0,255.
    l.rgba[0] = n.size() >= 7 ? colourByte(n[6]) : 255;
    l.rgba[1] = n.size() >= 8 ? colourByte(n[7]) : 234;
    l.rgba[2] = n.size() >= 9 ? colourByte(n[8]) : 0;
    // The stored alpha is kept (a line written before it existed reads opaque).
    l.rgba[3] = n.size() >= 10 ? colourByte(n[9]) : 255;
    // Without an eleventh number the line goes to the first layer.
    layerNameOf(layers, n.size() >= 11 ? n[10] : 0.0, l.layer);
    *out = l;
    return true;
}

bool readDimensionElement(std::string_view obj, Dimension* out, std::string* why) {
    NumberScan s = scanNumbers(obj);
    if (s.bad) return dropElement(why, "a bad number");
    const std::vector<double>& n = s.values;
    if (n.size() < 6) return dropElement(why, "fewer than two points");
    Dimension d;
    std::copy(n.begin(), n.begin() + 3, d.a);
    std::copy(n.begin() + 3, n.begin() + 6, d.b);
    // Read by position: the offset needs numbers 6 to 8 complete, otherwise the default offset
    // stays.
    if (n.size() >= 9) std::copy(n.begin() + 6, n.begin() + 9, d.off);
    // A missing kind keeps the default, but one outside the int32 range refuses the dimension.
    if (n.size() >= 10 && !truncatedInt(n[9], &d.k)) return dropElement(why, "its kind is out of range");
    copyUtf8Field(d.nm, sizeof d.nm, jsonStringCompact(obj, "nm"));
    *out = d;
    return true;
}

bool readControlPointElement(std::string_view obj, size_t ordinal, ControlPoint* out, std::string* why) {
    ControlPoint c;
    // A bad number in "w" refuses the point; a missing "w" keeps the default position.
    if (!readVec3(ElementFields(obj), "w", &c.world, why)) return false;
    c.hasWorld = jsonBoolCompact(obj, "hw", true);
    c.use = jsonBoolCompact(obj, "use", true);
    for (std::string_view pick : splitJsonObjects(jsonArrayBody(obj, "obs"))) {
        NumberScan p = arrayNumbers(pick, "p");
        // A bad pick costs only itself, not the control point with its other picks.
        if (p.bad || p.values.size() < 3) continue;  // a pick without a position is dropped
        ControlObs o;
        o.point = glm::dvec3(p.values[0], p.values[1], p.values[2]);
        o.cloud = jsonStringCompact(pick, "c");
        c.obs.push_back(std::move(o));
    }
    c.name = jsonStringCompact(obj, "nm");
    // An unnamed first point, ordinal 0, becomes "CP1".
    if (c.name.empty()) c.name = "CP" + std::to_string(ordinal + 1);
    *out = std::move(c);
    return true;
}

bool readFaceElement(std::string_view text, const std::vector<Layer>& layers, Face* out, std::string* why) {
    const ElementFields obj(text);
    NumberScan v = arrayNumbers(obj, "v");
    if (v.bad) return dropElement(why, "a bad number in its vertices");
    // Three coordinates per vertex and at least three vertices: 9 numbers pass, while 6 and 10 are
    // refused.
    if (v.values.size() < 9 || v.values.size() % 3 != 0) return dropElement(why, "fewer than three vertices");
    Face f;
    f.v = std::move(v.values);
    NumberScan n = arrayNumbers(obj, "n");
    if (n.bad) return dropElement(why, "a bad number in its normal");
    // A normal with fewer than three numbers is passed over and the face keeps its default one.
    if (n.values.size() >= 3) std::copy(n.values.begin(), n.values.begin() + 3, f.n);
    const uint8_t defaults[4] = {200, 200, 210, 255};
    double li = 0;
    if (!readRgba(obj, defaults, f.rgba) || !lookupLayerIndex(obj, &li))
        return dropElement(why, "a bad number");
    layerNameOf(layers, li, f.layer);
    *out = std::move(f);
    return true;
}

bool readSurfaceElement(std::string_view text, const std::vector<Layer>& layers, Surface3D* out,
                        std::string* why) {
    const ElementFields obj(text);
    NumberScan v = arrayNumbers(obj, "v");
    if (v.bad) return dropElement(why, "a bad number in its vertices");
    if (v.values.size() < 9 || v.values.size() % 3 != 0) return dropElement(why, "fewer than three vertices");
    Surface3D s;
    s.vertices = std::move(v.values);
    // Counted from s.vertices because v.values has just been moved from. Both index lists are
    // checked against this count, so the vertices have to be read first.
    const size_t vertexCount = s.vertices.size() / 3;
    if (!readIndices(obj, "t", vertexCount, 3, &s.triangles, why) ||
        !readIndices(obj, "e", vertexCount, 2, &s.boundaryEdges, why))
        return false;
    if (!readVec3(obj, "pp", &s.planePoint, why) || !readVec3(obj, "pn", &s.planeNormal, why)) return false;
    if (!readContours(obj, &s, why) || !readSurfaceScalars(obj, &s, why)) return false;
    if (!readTripleList(obj, "bk", 6, &s.breakLines, why) ||
        !readTripleList(obj, "bnd", 6, &s.boundaryLines, why) ||
        !readTripleList(obj, "po", 3, &s.unsnappedPositions, why) ||
        !readTripleList(obj, "ep", 3, &s.edgePoints, why))
        return false;
    // Without usable break lines the start index and the unsnapped positions are reset, even when
    // the text held values for them. This has to follow readSurfaceScalars and the list reads,
    // which set them.
    if (s.breakLines.empty()) {
        s.breakStart = -1;
        s.unsnappedPositions.clear();
    }
    // The first break-line vertex is an index into the vertices as well.
    if (s.breakStart < -1 || s.breakStart > static_cast<int64_t>(vertexCount)) s.breakStart = -1;
    const uint8_t defaults[4] = {180, 200, 210, 255};
    double li = 0;
    if (!readRgba(obj, defaults, s.rgba) || !lookupLayerIndex(obj, &li))
        return dropElement(why, "a bad number");
    layerNameOf(layers, li, s.layer);
    *out = std::move(s);
    return true;
}

bool readWorkPlaneElement(std::string_view obj, WorkPlane* out, std::string* why) {
    WorkPlane p;
    std::string name = jsonFindCompactValue(obj, "name") == std::string_view::npos
                           ? "Plane"
                           : jsonStringCompact(obj, "name");
    copyUtf8Field(p.name, sizeof p.name, name);
    const ElementFields fields(obj);
    NumberScan n = arrayNumbers(fields, "n");
    NumberScan pt = arrayNumbers(fields, "p");
    if (n.bad || pt.bad) return dropElement(why, "a bad number");
    if (n.values.size() < 3 || pt.values.size() < 3) return dropElement(why, "no normal or no point");
    // frame starts at 1, so a plane stored without the key takes the turning step below; the
    // writer stores 2, which skips it.
    double roll = 0, offset = 0, thick = 1.0, slabOn = 0, locked = 0, frame = 1;
    if (!optionalNumber(fields, "roll", 24, &roll) || !optionalNumber(fields, "slabOffset", 24, &offset) ||
        !optionalNumber(fields, "slabThick", 24, &thick) || !optionalNumber(fields, "slabOn", 24, &slabOn) ||
        !optionalNumber(fields, "locked", 24, &locked) || !optionalNumber(fields, "frame", 24, &frame))
        return dropElement(why, "a bad number");
    for (int i = 0; i < 3; ++i) {
        if (!fitsFloat(n.values[static_cast<size_t>(i)]) || !fitsFloat(pt.values[static_cast<size_t>(i)]))
            return dropElement(why, "a number out of range");
        p.n[i] = static_cast<float>(n.values[static_cast<size_t>(i)]);
        p.p[i] = static_cast<float>(pt.values[static_cast<size_t>(i)]);
    }
    if (!fitsFloat(roll) || !fitsFloat(offset) || !fitsFloat(thick))
        return dropElement(why, "a number out of range");
    p.roll = static_cast<float>(roll);
    p.slabOffset = static_cast<float>(offset);
    p.slabThick = static_cast<float>(thick);
    p.slabOn = slabOn != 0 ? 1 : 0;
    p.locked = locked != 0 ? 1 : 0;
    // Older planes kept either orientation: turn the normal up, and the slab with it.
    if (frame < 2) {
        // The first component that is not nearly zero decides, in the order z, y, x. A z of -1e-7
        // counts as level and leaves the choice to y, so rounding noise does not flip an upright
        // plane.
        bool down = p.n[2] < -1e-6f || (std::fabs(p.n[2]) <= 1e-6f &&
                                        (p.n[1] < -1e-6f || (std::fabs(p.n[1]) <= 1e-6f && p.n[0] < 0)));
        if (down) {
            // Normal and offset change sign together, so their product stays the same: normal
            // 0,0,-1 with offset 0.5 becomes 0,0,1 with offset -0.5, and the slab does not move.
            for (float& c : p.n) c = -c;
            p.slabOffset = -p.slabOffset;
        }
    }
    *out = p;
    return true;
}

bool readGradStopElement(std::string_view obj, GradStop* out, std::string* why) {
    NumberScan s = scanNumbers(obj);
    if (s.bad) return dropElement(why, "a bad number");
    // Read by position as the stop's place and then red, green and blue; further numbers are
    // ignored.
    if (s.values.size() < 4) return dropElement(why, "fewer than four numbers");
    for (size_t i = 0; i < 4; ++i)
        if (!fitsFloat(s.values[i])) return dropElement(why, "a number out of range");
    *out = GradStop{static_cast<float>(s.values[0]), static_cast<float>(s.values[1]),
                    static_cast<float>(s.values[2]), static_cast<float>(s.values[3])};
    return true;
}

bool readBookmarkElement(std::string_view obj, VrBookmark* out, std::string* why) {
    NumberScan s = scanNumbers(obj);
    if (s.bad) return dropElement(why, "a bad number");
    // Sixteen matrix elements and the scale. A partial matrix would be useless, so there are no
    // defaults here.
    if (s.values.size() < 17) return dropElement(why, "fewer than 17 numbers");
    VrBookmark b;
    // Points into the local bookmark's matrix, in glm's memory order, which is also the order the
    // writer uses.
    float* m = glm::value_ptr(b.nav);
    for (size_t i = 0; i < 17; ++i)
        if (!fitsFloat(s.values[i])) return dropElement(why, "a number out of range");
    for (size_t i = 0; i < 16; ++i) m[i] = static_cast<float>(s.values[i]);
    b.scale = static_cast<float>(s.values[16]);
    *out = b;
    return true;
}

}  // namespace tolm
