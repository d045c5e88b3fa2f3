/*
 * Turns a CadDrawing into ASCII DXF text and writes it to disk. buildDxf makes a first pass over
 * the drawing to clean layer names and settle one colour index per layer, because the layer table
 * precedes the entities in the file. A second pass emits lines, polylines, texts and points,
 * taking layer names from lists that run parallel to the drawing's own vectors. Entities with
 * non-finite coordinates are skipped without an error, and the build fails only if no entity
 * remains. Colours go through a 256-entry palette that is searched for the nearest match.
 */
#include "exchange/dxf_writer.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "platform/atomic_file.h"

namespace tolm {

namespace {

using AciPalette = std::array<std::array<uint8_t, 3>, 256>;

// Hue is in degrees and must not be negative, s and v run from 0 to 1. The hue circle splits into
// six sectors of 60 degrees, and f is the position within one. Hue 30 with s = v = 1 gives sector
// 0, f = 0.5, t = 0.5, hence 255, 128, 0.
std::array<uint8_t, 3> hsvToRgbBytes(double hue, double s, double v) {
    double h = hue / 60.0;
    int sector = static_cast<int>(std::floor(h)) % 6;
    double f = h - std::floor(h);
    double p = (1 - s) * v, q = (1 - f * s) * v, t = (1 - (1 - f) * s) * v;
    double r, g, b;
    switch (sector) {
        case 0:
            r = v, g = t, b = p;
            break;
        case 1:
            r = q, g = v, b = p;
            break;
        case 2:
            r = p, g = v, b = t;
            break;
        case 3:
            r = p, g = q, b = v;
            break;
        case 4:
            r = t, g = p, b = v;
            break;
        default:
            r = v, g = p, b = q;
            break;
    }
    return {static_cast<uint8_t>(std::round(r * 255)), static_cast<uint8_t>(std::round(g * 255)),
            static_cast<uint8_t>(std::round(b * 255))};
}

// Entry 0 is left black by the value initialisation; the three loops fill 1 to 255 without gaps.
AciPalette makeAciPalette() {
    AciPalette pal{};
    const uint8_t basic[9][3] = {{255, 0, 0},   {255, 255, 0},   {0, 255, 0},     {0, 255, 255},  {0, 0, 255},
                                 {255, 0, 255}, {255, 255, 255}, {128, 128, 128}, {192, 192, 192}};
    for (int i = 1; i <= 9; ++i) pal[i] = {basic[i - 1][0], basic[i - 1][1], basic[i - 1][2]};
    const double levels[5] = {255, 204, 153, 102, 76};
    // Each block of ten indices shares a hue, 15 degrees on from the block before. Within a block,
    // each pair of indices shares a brightness level, and the odd index has half the saturation.
    // Index 31 gives k = 2, j = 1: hue 30, full brightness, s = 0.5, hence 255, 191, 128.
    for (int i = 10; i <= 249; ++i) {
        int k = (i - 10) / 10, j = (i - 10) % 10;
        double v = levels[j / 2] / 255.0;
        double s = (i % 2) ? 0.5 : 1.0;
        pal[i] = hsvToRgbBytes(15.0 * k, s, v);
    }
    const uint8_t greys[6] = {51, 91, 132, 172, 213, 255};
    for (int i = 250; i <= 255; ++i) pal[i] = {greys[i - 250], greys[i - 250], greys[i - 250]};
    return pal;
}

// Built on first use; thread-safe initialisation, constant afterwards.
const AciPalette& aciPalette() {
    static const AciPalette pal = makeAciPalette();
    return pal;
}

bool endsWith(const std::string& s, const char* suffix) {
    size_t n = std::char_traits<char>::length(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The two vectors run parallel: colours[i] belongs to names[i], so entries must be added through
// add(). Order of insertion is the order in the written table. Names compare case-sensitively, by
// linear search.
struct DxfLayerTable {
    std::vector<std::string> names;
    std::vector<int> colours;

    int find(const std::string& n) const {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == n) return static_cast<int>(i);
        return -1;
    }
    // Adds the name unless present; the first appearance fixes the colour.
    void add(const std::string& n, int colour) {
        if (find(n) >= 0) return;
        names.push_back(n);
        colours.push_back(colour);
    }
};

// 0 from suffixLayerColour means no rule matched, so it can never be taken as a colour here.
int suffixOr(const std::string& cleaned, int fallback) {
    int c = suffixLayerColour(cleaned);
    return c ? c : fallback;
}

void appendNum(std::string& out, double v) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%.6f", v);
    out.append(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

void appendXyz(std::string& out, const char* codes[3], const double* p) {
    for (int k = 0; k < 3; ++k) {
        out += codes[k];
        out += '\n';
        appendNum(out, p[k]);
        out += '\n';
    }
}

bool finite3(const double* p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

const char* kFirst[3] = {"10", "20", "30"};
const char* kSecond[3] = {"11", "21", "31"};

// Writes everything up to the opening of the ENTITIES section, which the caller has to fill and
// close. The table must already hold every layer the entities use, since its size and rows are
// written out here.
void appendTables(std::string& out, const DxfLayerTable& table) {
    out += "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1009\n0\nENDSEC\n";
    out += "0\nSECTION\n2\nTABLES\n";
    out +=
        "0\nTABLE\n2\nLTYPE\n70\n1\n0\nLTYPE\n2\nCONTINUOUS\n70\n64\n3\nSolid "
        "line\n72\n65\n73\n0\n40\n0.0\n0\nENDTAB\n";
    out += "0\nTABLE\n2\nLAYER\n70\n" + std::to_string(table.names.size()) + "\n";
    for (size_t i = 0; i < table.names.size(); ++i) {
        out += "0\nLAYER\n2\n" + table.names[i] + "\n70\n64\n62\n" + std::to_string(table.colours[i]) +
               "\n6\nCONTINUOUS\n";
    }
    out += "0\nENDTAB\n";
    out +=
        "0\nTABLE\n2\nSTYLE\n70\n1\n0\nSTYLE\n2\nSTANDARD\n70\n64\n40\n0.0\n41\n1.0\n50\n0.0\n71\n0\n42\n2."
        "5\n3\ntxt\n4\n\n0\nENDTAB\n";
    out += "0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
}

// Vertices of a polyline as written: complete triples, a repeated first vertex dropped and
// turned into the closed flag. Fewer than 2 vertices: not written.
bool polylineVertices(const CadPolyline& pl, size_t* count, bool* closed) {
    // Integer division ignores an incomplete trailing triple. One non-finite coordinate in the
    // complete ones rejects the whole polyline, as dropping a single vertex would change its
    // shape.
    size_t n = pl.vertices.size() / 3;
    *closed = false;
    if (n < 2) return false;
    const double* v = pl.vertices.data();
    for (size_t i = 0; i < n * 3; ++i)
        if (!std::isfinite(v[i])) return false;
    // Two coinciding vertices stay an open polyline, since dropping one would leave a single
    // vertex. With four vertices A, B, C, A the count becomes 3 and closed is set.
    if (n > 2) {
        const double* last = v + (n - 1) * 3;
        if (std::fabs(last[0] - v[0]) < 1e-9 && std::fabs(last[1] - v[1]) < 1e-9 &&
            std::fabs(last[2] - v[2]) < 1e-9) {
            --n;
            *closed = true;
        }
    }
    *count = n;
    return n >= 2;
}

}  // namespace

// Works byte by byte, so a two-byte UTF-8 character becomes two underscores. Different names can
// end up the same: "A B" and "A_B" both give "A_B" and then share one layer and its colour.
std::string cleanLayerName(const std::string& name) {
    if (name.empty()) return "0";
    std::string out = name;
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '$' ||
                    u == '-' || u == '_';
        if (!keep) c = '_';
    }
    return out;
}

// Indices outside the palette are clamped: -5 reads entry 0 and 300 reads entry 255.
void aciPaletteRgb(int index, uint8_t rgb[3]) {
    const auto& e = aciPalette()[static_cast<size_t>(index < 0 ? 0 : index > 255 ? 255 : index)];
    rgb[0] = e[0];
    rgb[1] = e[1];
    rgb[2] = e[2];
}

// Smallest squared RGB distance wins, and the strict comparison keeps the lowest index on a tie.
// Pure red matches entries 1 and 10 exactly and returns 1. The search starts at 1, so 0 is never
// returned.
int aciFromRgb(uint8_t r, uint8_t g, uint8_t b) {
    const AciPalette& pal = aciPalette();
    int best = 1;
    long bestD = -1;
    for (int i = 1; i <= 255; ++i) {
        long dr = long(r) - pal[i][0], dg = long(g) - pal[i][1], db = long(b) - pal[i][2];
        long d = dr * dr + dg * dg + db * db;
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return best;
}

int suffixLayerColour(const std::string& n) {
    if (endsWith(n, "_CONTOUR_MAJOR")) return 30;
    if (endsWith(n, "_CONTOUR_TEXT")) return 7;
    if (endsWith(n, "_CONTOUR")) return 8;
    if (endsWith(n, "_POINTS")) return 3;
    if (endsWith(n, "_PROF")) return 5;
    if (n == "DIM") return 1;
    if (n == "GRID") return 8;
    if (n == "TITLE") return 7;
    return 0;
}

// A raw line break in a value would end its line early and shift every (group code, value) pair
// after it. Control bytes therefore become a caret and a letter: a tab, 9, becomes "^I" since 9 +
// 64 is 'I'. A literal caret gets a space after it so that it can't be read as such a code.
std::string dxfStringValue(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20) {
            out += '^';
            out += static_cast<char>(u + 64);
        } else if (c == '^') {
            out += "^ ";
        } else {
            out += c;
        }
    }
    return out;
}

bool buildDxf(const CadDrawing& d, std::string& out, std::string* error) {
    DxfLayerTable table;
    // Layer "0" goes in first, so it keeps colour 7 even if the drawing has a layer of that name.
    // The drawing's own layers follow, and their colours therefore take precedence over the suffix
    // rules and line colours applied below.
    table.add("0", 7);
    for (const Layer& l : d.layers)
        table.add(cleanLayerName(fixedText(l.name)), aciFromRgb(l.rgba[0], l.rgba[1], l.rgba[2]));
    std::vector<std::string> lineLayer, polyLayer, textLayer, setLayer;
    lineLayer.reserve(d.lines.size());
    for (const LineSeg& l : d.lines) {
        std::string n = cleanLayerName(fixedText(l.layer));
        table.add(n, suffixOr(n, aciFromRgb(l.rgba[0], l.rgba[1], l.rgba[2])));
        // Pushed for every line, including those skipped later, so that lineLayer[i] stays in step
        // with d.lines[i]. nameOf keeps the same rule for the other kinds.
        lineLayer.push_back(std::move(n));
    }
    auto nameOf = [&](const std::string& layer, std::vector<std::string>& into) {
        std::string n = cleanLayerName(layer);
        table.add(n, suffixOr(n, 7));
        into.push_back(std::move(n));
    };
    for (const CadPolyline& p : d.polylines) nameOf(p.layer, polyLayer);
    for (const CadText& t : d.texts) nameOf(t.layer, textLayer);
    for (const CadPointSet& s : d.pointSets) nameOf(s.layer, setLayer);

    out.clear();
    out.reserve(4096 + d.lines.size() * 120 + d.texts.size() * 120);
    appendTables(out, table);
    size_t entities = 0;
    for (size_t i = 0; i < d.lines.size(); ++i) {
        const LineSeg& l = d.lines[i];
        if (!finite3(l.a) || !finite3(l.b)) continue;  // "nan" would break every reader
        out += "0\nLINE\n8\n" + lineLayer[i] + "\n";
        appendXyz(out, kFirst, l.a);
        appendXyz(out, kSecond, l.b);
        ++entities;
    }
    for (size_t i = 0; i < d.polylines.size(); ++i) {
        const CadPolyline& p = d.polylines[i];
        size_t n = 0;
        bool closed = false;
        // A polyline dropped here still has its layer in the table.
        if (!polylineVertices(p, &n, &closed) || !std::isfinite(p.elevation)) continue;
        const std::string& layer = polyLayer[i];
        // Flag 8 marks a 3D polyline and adding 1 closes it, hence 9. The 66/1 pair announces that
        // VERTEX records follow, and SEQEND has to end them.
        out +=
            "0\nPOLYLINE\n8\n" + layer + "\n66\n1\n70\n" + (closed ? "9" : "8") + "\n10\n0.0\n20\n0.0\n30\n";
        appendNum(out, p.elevation);
        out += '\n';
        for (size_t k = 0; k < n; ++k) {
            out += "0\nVERTEX\n8\n" + layer + "\n70\n32\n";
            appendXyz(out, kFirst, &p.vertices[k * 3]);
        }
        out += "0\nSEQEND\n8\n" + layer + "\n";
        ++entities;
    }
    for (size_t i = 0; i < d.texts.size(); ++i) {
        const CadText& t = d.texts[i];
        if (t.text.empty() || !finite3(t.position) || !std::isfinite(t.height) || !std::isfinite(t.rotation))
            continue;
        out += "0\nTEXT\n8\n" + textLayer[i] + "\n";
        appendXyz(out, kFirst, t.position);
        out += "40\n";
        appendNum(out, t.height);
        out += "\n1\n" + dxfStringValue(t.text) + "\n";
        // The rotation group is optional and defaults to 0, so it is left out for unrotated text.
        if (std::fabs(t.rotation) > 1e-9) {
            out += "50\n";
            appendNum(out, t.rotation);
            out += '\n';
        }
        out += "7\nSTANDARD\n";
        ++entities;
    }
    for (size_t i = 0; i < d.pointSets.size(); ++i) {
        const CadPointSet& s = d.pointSets[i];
        // Each point becomes its own entity; an incomplete triple at the end is ignored.
        for (size_t k = 0; k + 3 <= s.points.size(); k += 3) {
            if (!finite3(&s.points[k])) continue;
            out += "0\nPOINT\n8\n" + setLayer[i] + "\n";
            appendXyz(out, kFirst, &s.points[k]);
            ++entities;
        }
    }
    out += "0\nENDSEC\n0\nEOF\n";
    // Tables alone don't count as an export, so a drawing with layers but no writable entity fails
    // with out emptied.
    if (entities == 0) {
        out.clear();
        if (error) *error = "nothing to export";
        return false;
    }
    return true;
}

// The whole text is built in memory first, so a drawing with nothing to export never reaches the
// file write.
bool writeDxf(const std::string& path, const CadDrawing& drawing, std::string* error) {
    std::string text;
    if (!buildDxf(drawing, text, error)) return false;
    return writeFileAtomic(path, text, error);
}

}  // namespace tolm
