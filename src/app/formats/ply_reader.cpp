/*
 * Reads PLY files: the header into elements and properties, then the vertex element as a stream of
 * points. readInfo judges whether a file can be converted without reading its data, while
 * readHeader, mapVertexProperties and readVertices, called in that order on one open stream, do
 * the reading. readVertices picks one of three loops: text lines, binary records of fixed size
 * read in batches, or binary records with lists read value by value. Each loop turns a vertex into
 * one double per property and lets plyPointOf pick the ones it needs. Failures come back as false
 * with a reason in error.
 */
#include "formats/ply_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "formats/text_lines.h"
#include "formats/text_numbers.h"

namespace ply {

using tolm::toLower;

namespace {

// A header longer than this is taken for a file without an end_header line.
constexpr size_t kPlyMaxHeaderBytes = size_t(1) << 20;
// Vertices between two progress calls of the text and list loops; the batch loop reports after
// each batch instead.
constexpr uint64_t kPlyProgressStep = 65536;

// One header line up to its LF (CR and LF removed); false at the end of the file or past the
// header limit.
bool plyHeaderLine(std::FILE* f, std::string& line, size_t& total) {
    line.clear();
    int c;
    bool any = false;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        // total runs on over all header lines, so the limit holds for the whole header and also
        // stops a binary file without any LF from being read into one line.
        if (++total > kPlyMaxHeaderBytes) return false;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // An empty line still gives true because its LF was read, and so does a last line without LF.
    return any;
}

// The words are views into s and last only as long as the string behind it is unchanged;
// readHeader copies what it keeps.
std::vector<std::string_view> plyWords(std::string_view s) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
        size_t b = i;
        while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
        if (i > b) words.push_back(s.substr(b, i - b));
    }
    return words;
}

bool plyFail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

uint64_t plyFileSize(std::FILE* f) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || st.st_size < 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

// a * b, false when it does not fit 64 bits.
bool plyMultiply(uint64_t a, uint64_t b, uint64_t* out) {
    // Dividing first keeps the test itself from overflowing; a zero a is let through before the
    // division.
    if (a != 0 && b > UINT64_MAX / a) return false;
    *out = a * b;
    return true;
}

// Smallest number of bytes a record of the element can take (a list with no items).
uint64_t plyMinimumRecord(const Element& e) {
    return recordSize(e);
}

// The first property of an element (up to the vertex element) whose binary size is unknown.
const Property* plyUnsizedProperty(const Header& h, int vertexElement) {
    for (int i = 0; i <= vertexElement; ++i)
        for (const Property& p : h.elements[i].properties) {
            // A list needs both sizes known: that of its count to read it, that of its items to
            // skip them.
            if (p.type == kUnknownType || (p.list && p.countType == kUnknownType)) return &p;
        }
    return nullptr;
}

}  // namespace

// Matches lower-case words only, so callers pass the word through toLower first.
int typeOf(std::string_view word) {
    struct Name {
        const char* word;
        int code;
    };
    static const Name names[] = {
        {"char", kInt8},     {"int8", kInt8},       {"uchar", kUInt8},    {"uint8", kUInt8},
        {"short", kInt16},   {"int16", kInt16},     {"ushort", kUInt16},  {"uint16", kUInt16},
        {"int", kInt32},     {"int32", kInt32},     {"uint", kUInt32},    {"uint32", kUInt32},
        {"float", kFloat32}, {"float32", kFloat32}, {"double", kFloat64}, {"float64", kFloat64}};
    for (const Name& n : names)
        if (word == n.word) return n.code;
    return kUnknownType;
}

int typeSize(int code) {
    // Indexed by type code, so the order must follow the codes' values. The last entry is
    // kUnknownType, whose size 0 marks a type that cannot be read from binary data.
    static const int sizes[] = {1, 1, 2, 2, 4, 4, 4, 8, 0};
    return code >= 0 && code <= kUnknownType ? sizes[code] : 0;
}

// On success the stream stands right after the end_header line, which is where the data begins.
// Keywords not handled here, such as comment, are passed over.
bool readHeader(std::FILE* f, Header& h, std::string* error) {
    h = Header{};
    std::string line;
    size_t total = 0;
    if (!plyHeaderLine(f, line, total))
        return plyFail(error,
                       total > kPlyMaxHeaderBytes ? "not a PLY file (missing the ply magic)" : "empty file");
    // Writers such as PDAL end the magic line with a blank.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (toLower(line) != "ply") return plyFail(error, "not a PLY file (missing the ply magic)");
    bool haveFormat = false;
    while (plyHeaderLine(f, line, total)) {
        std::vector<std::string_view> w = plyWords(line);
        if (w.empty()) continue;
        std::string key = toLower(w[0]);
        if (key == "format") {
            std::string fmt = w.size() > 1 ? toLower(w[1]) : std::string();
            if (fmt == "ascii") {
                h.ascii = true;
            } else if (fmt == "binary_little_endian") {
                h.bigEndian = false;
            } else if (fmt == "binary_big_endian") {
                h.bigEndian = true;
            } else {
                return plyFail(error, "unknown PLY format '" + fmt + "'");
            }
            haveFormat = true;
        } else if (key == "element") {
            Element e;
            if (w.size() < 3) return plyFail(error, "bad PLY element line '" + line + "'");
            e.name = toLower(w[1]);
            auto res = std::from_chars(w[2].data(), w[2].data() + w[2].size(), e.count);
            // The whole word has to be the number: "12a" stops at the "a" and is refused, as is a
            // count too large for the field.
            if (res.ec != std::errc() || res.ptr != w[2].data() + w[2].size())
                return plyFail(error, "bad PLY element count '" + std::string(w[2]) + "'");
            h.elements.push_back(std::move(e));
        } else if (key == "property") {
            // A property line ahead of the first element belongs to nothing and is ignored.
            if (h.elements.empty()) continue;
            Property p;
            if (w.size() >= 2 && toLower(w[1]) == "list") {
                if (w.size() < 5) return plyFail(error, "bad PLY property line '" + line + "'");
                p.list = true;
                p.countType = typeOf(toLower(w[2]));
                // Keeps the word that an error message should name: the count type if that is the
                // unknown one, else the item type.
                p.typeWord = std::string(p.countType == kUnknownType ? w[2] : w[3]);
                p.type = typeOf(toLower(w[3]));
                p.name = toLower(w[4]);
            } else {
                if (w.size() < 3) return plyFail(error, "bad PLY property line '" + line + "'");
                p.typeWord = std::string(w[1]);
                p.type = typeOf(toLower(w[1]));
                p.name = toLower(w[2]);
            }
            h.elements.back().properties.push_back(std::move(p));
        } else if (key == "end_header") {
            if (!haveFormat) return plyFail(error, "PLY header has no format line");
            return true;
        }
    }
    // Reached at the end of the file and at the header limit alike.
    return plyFail(error, "PLY header has no end_header");
}

// The first element of that name wins. readHeader stores names in lower case, so name must be
// lower case too.
int findElement(const Header& h, std::string_view name) {
    for (size_t i = 0; i < h.elements.size(); ++i)
        if (h.elements[i].name == name) return static_cast<int>(i);
    return -1;
}

// A list adds only its count, so the result is exact for an element without lists and a lower
// bound for one with them. Three floats and three uchar colours give 3 * 4 + 3 * 1 = 15 bytes.
uint64_t recordSize(const Element& e) {
    uint64_t n = 0;
    for (const Property& p : e.properties) n += typeSize(p.list ? p.countType : p.type);
    return n;
}

bool hasListProperty(const Element& e) {
    return std::any_of(e.properties.begin(), e.properties.end(), [](const Property& p) { return p.list; });
}

// Reads typeSize(type) bytes at p, which need not be aligned as they are copied out first. A
// double holds every 8, 16 and 32 bit integer exactly, so one return type serves them all.
double readScalar(const uint8_t* p, int type, bool bigEndian) {
    int n = typeSize(type);
    if (n == 0) return 0.0;
    uint8_t b[8];
    std::memcpy(b, p, n);
    // Reverses only when the file's byte order differs from the machine's: big-endian 01 02
    // becomes 02 01 on a little-endian machine and reads as 258.
    if (bigEndian != (std::endian::native == std::endian::big)) std::reverse(b, b + n);
    switch (type) {
        case kInt8:
            return static_cast<int8_t>(b[0]);
        case kUInt8:
            return b[0];
        case kInt16: {
            int16_t v;
            std::memcpy(&v, b, 2);
            return v;
        }
        case kUInt16: {
            uint16_t v;
            std::memcpy(&v, b, 2);
            return v;
        }
        case kInt32: {
            int32_t v;
            std::memcpy(&v, b, 4);
            return v;
        }
        case kUInt32: {
            uint32_t v;
            std::memcpy(&v, b, 4);
            return v;
        }
        case kFloat32: {
            float v;
            std::memcpy(&v, b, 4);
            return v;
        }
        case kFloat64: {
            double v;
            std::memcpy(&v, b, 8);
            return v;
        }
        default:
            return 0.0;
    }
}

// The order of the properties decides, not that of the names: with "gray" declared ahead of
// "intensity", the result is "gray".
int findProperty(const Element& e, std::initializer_list<const char*> names) {
    for (size_t i = 0; i < e.properties.size(); ++i)
        for (const char* n : names)
            if (e.properties[i].name == n) return static_cast<int>(i);
    return -1;
}

// A role without a matching property stays negative, and users of the map test for that before
// they index with it.
VertexMap mapVertexProperties(const Element& vertex) {
    VertexMap m;
    m.x = findProperty(vertex, {"x"});
    m.y = findProperty(vertex, {"y"});
    m.z = findProperty(vertex, {"z"});
    m.red = findProperty(vertex, {"red", "r", "diffuse_red"});
    m.green = findProperty(vertex, {"green", "g", "diffuse_green"});
    m.blue = findProperty(vertex, {"blue", "b", "diffuse_blue"});
    m.intensity = findProperty(
        vertex, {"intensity", "scalar_intensity", "scalar_intensity_", "gray", "grey", "scalar_field"});
    if (m.intensity >= 0) {
        int t = vertex.properties[m.intensity].type;
        // An integer type tells its own full scale, whereas a floating-point one may run to 1, 255
        // or anything else, so its raw value is passed on for the caller to scale.
        m.intensityNeedsRange = t == kFloat32 || t == kFloat64;
    }
    return m;
}

// Scales by the type's unsigned full range: 65535 / 257 and 4294967295 / 16843009 both give 255.
// Floating-point values are taken as 0 to 1, so 0.5 becomes 127.5 and rounds to 128. 8-bit values
// stay as they are.
uint16_t byteOfValue(double v, int type) {
    double s = v;
    switch (type) {
        case kInt16:
        case kUInt16:
            s = v / 257.0;
            break;
        case kInt32:
        case kUInt32:
            s = v / 16843009.0;
            break;
        case kFloat32:
        case kFloat64:
            s = v * 255.0;
            break;
        default:
            break;
    }
    s = std::round(s);
    // Written as a negated test so that not-a-number ends here as well; converting it to an
    // integer would be undefined.
    if (!(s >= 0.0)) return 0;
    return s > 255.0 ? 255 : static_cast<uint16_t>(s);
}

// Opens the file for itself and reads no further than the header. A true result means that there
// is at least one vertex, that x, y and z exist and that the declared count passed the size check
// below.
bool readInfo(const std::filesystem::path& source, FileInfo& info, std::string* error) {
    info = FileInfo{};
    tolm::FileHandle f = tolm::openFileForReading(source.c_str());
    if (!f) return plyFail(error, "cannot open " + source.filename().string());
    Header h;
    if (!readHeader(f.get(), h, error)) return false;
    int vi = findElement(h, "vertex");
    if (vi < 0 || h.elements[vi].count == 0) return plyFail(error, "the PLY file has no vertices");
    const Element& vertex = h.elements[vi];
    VertexMap m = mapVertexProperties(vertex);
    if (m.x < 0 || m.y < 0 || m.z < 0)
        return plyFail(error, "the PLY vertex element has no x/y/z properties");

    // The count must fit in what follows the header, so that no count sizes anything it
    // cannot back.
    long pos = std::ftell(f.get());
    // A size that cannot be had counts as 0, which leaves nothing remaining and so refuses the
    // file.
    uint64_t size = plyFileSize(f.get());
    uint64_t remaining =
        pos >= 0 && static_cast<uint64_t>(pos) <= size ? size - static_cast<uint64_t>(pos) : 0;
    uint64_t need = 0;
    bool fits = true;
    if (h.ascii) {
        // Every value takes at least one character and one separator.
        fits = plyMultiply(vertex.count, 2 * vertex.properties.size(), &need) && need <= remaining;
    } else {
        // Elements after the vertices are left out of this check because they are never read.
        if (const Property* p = plyUnsizedProperty(h, vi))
            return plyFail(error, "unsupported PLY property type '" + p->typeWord + "'");
        for (int i = 0; i < vi; ++i)
            if (hasListProperty(h.elements[i]))
                return plyFail(error, "unsupported PLY layout (a list element precedes the vertices)");
        // Adds up the elements ahead of the vertices and the vertices themselves. 10 records of 4
        // bytes before 100 vertices of 15 bytes need 40 + 1500 = 1540 bytes after the header.
        for (int i = 0; i <= vi && fits; ++i) {
            uint64_t bytes = 0;
            fits = plyMultiply(h.elements[i].count, plyMinimumRecord(h.elements[i]), &bytes) &&
                   bytes <= UINT64_MAX - need;
            // The sum can wrap only when fits has just become false, and then the loop ends and
            // need is not looked at again.
            need += bytes;
        }
        fits = fits && need <= remaining;
    }
    if (!fits) return plyFail(error, "the PLY header promises more vertices than the file holds");

    info.vertexCount = vertex.count;
    // The faces are only counted from the header for the note; their data plays no part in the
    // size check.
    int fi = findElement(h, "face");
    info.faceCount = fi >= 0 ? h.elements[fi].count : 0;
    if (info.faceCount > 0)
        info.note = "mesh file: its " + std::to_string(info.vertexCount) + " vertices load as points";
    return true;
}

namespace {

// Builds the point from one value per vertex property.
Pt plyPointOf(const Element& vertex, const VertexMap& m, const double* v) {
    // v holds one value per property in the order of the header, and the map's indices point into
    // it. x, y and z must be mapped, which readVertices checks before any loop runs.
    Pt p;
    p.x = v[m.x];
    p.y = v[m.y];
    p.z = v[m.z];
    if (m.hasColour()) {
        p.red = byteOfValue(v[m.red], vertex.properties[m.red].type);
        p.green = byteOfValue(v[m.green], vertex.properties[m.green].type);
        p.blue = byteOfValue(v[m.blue], vertex.properties[m.blue].type);
    }
    // Only one of the two intensity fields is filled: the raw value when a range is still to be
    // found, else the finished byte.
    if (m.intensity >= 0) {
        if (m.intensityNeedsRange)
            p.intensityValue = v[m.intensity];
        else
            p.intensity = byteOfValue(v[m.intensity], vertex.properties[m.intensity].type);
    }
    return p;
}

std::string plyShortMessage(uint64_t done, uint64_t count) {
    return "PLY ended after " + std::to_string(done) + " of " + std::to_string(count) + " vertices";
}

// Reads one ascii vertex line into one value per property; false when a value is missing or
// is no number.
bool plyAsciiValues(std::string_view line, const Element& vertex, double* values) {
    const char* p = line.data();
    const char* end = p + line.size();
    auto nextToken = [&](double* v) {
        while (p < end && static_cast<unsigned char>(*p) <= 32) ++p;
        if (p == end) return false;
        const char* b = p;
        while (p<end&& static_cast<unsigned char>(*p)> 32) ++p;
        const char* stop = tolm::readNumberPrefix(b, p, v);
        // The number must fill the token, so "1.5abc" makes the line unreadable instead of reading
        // as 1.5.
        return stop == p;
    };
    auto atEnd = [&] {
        while (p < end && static_cast<unsigned char>(*p) <= 32) ++p;
        return p == end;
    };
    for (size_t i = 0; i < vertex.properties.size(); ++i) {
        double v = 0.0;
        // Some writers leave a list out altogether (Blender once did): it reads as empty.
        if (vertex.properties[i].list && atEnd()) {
            values[i] = 0.0;
            continue;
        }
        if (!nextToken(&v)) return false;
        if (vertex.properties[i].list) {
            // A length has to be whole and not negative; not-a-number fails the first test. The
            // upper limit keeps the conversion to an integer below well defined.
            if (!(v >= 0.0) || v != std::floor(v) || v > 1e9) return false;
            for (uint64_t k = 0, n = static_cast<uint64_t>(v); k < n; ++k) {
                double item;
                // A length larger than the line has items for ends here at the first missing
                // token, however large it is.
                if (!nextToken(&item)) return false;
            }
            // A list has no single value, so it reads as 0 and only its place in values is kept.
            v = 0.0;
        }
        values[i] = v;
    }
    return true;
}

bool plyReadAscii(std::FILE* f, const Header& h, int vi, const VertexMap& m,
                  const std::function<bool(const Pt&)>& onPoint,
                  const std::function<void(uint64_t)>& onProgress, std::string* note, std::string* error) {
    const Element& vertex = h.elements[vi];
    tolm::LineReader r;
    tolm::startLineReader(r, f);
    std::string_view line;
    // Passes over the elements ahead of the vertices, one line with text per record; blank lines
    // do not count.
    for (int e = 0; e < vi; ++e) {
        for (uint64_t k = 0; k < h.elements[e].count;) {
            if (!tolm::nextLine(r, &line)) return plyFail(error, plyShortMessage(0, vertex.count));
            if (tolm::lineHasText(line)) ++k;
        }
    }
    std::vector<double> values(vertex.properties.size(), 0.0);
    uint64_t done = 0, dropped = 0;
    while (done < vertex.count) {
        if (!tolm::nextLine(r, &line)) return plyFail(error, plyShortMessage(done, vertex.count));
        if (!tolm::lineHasText(line)) continue;
        // Every non-empty line is one vertex, read or not, so that the lines after the
        // vertices are never taken for vertices.
        ++done;
        if (plyAsciiValues(line, vertex, values.data())) {
            // A stop asked for by onPoint is no error, hence true; the receiver knows why it
            // stopped.
            if (!onPoint(plyPointOf(vertex, m, values.data()))) return true;
        } else {
            ++dropped;
        }
        if (done % kPlyProgressStep == 0 && onProgress) onProgress(done);
    }
    if (dropped > 0 && note)
        *note = std::to_string(dropped) + " PLY vertex lines could not be read and were skipped";
    return true;
}

bool plyReadBinaryRecords(std::FILE* f, const Header& h, int vi, const VertexMap& m,
                          const std::function<bool(const Pt&)>& onPoint,
                          const std::function<void(uint64_t)>& onProgress, std::string* error) {
    const Element& vertex = h.elements[vi];
    const uint64_t rs = recordSize(vertex);
    // Also keeps the division by rs below from dividing by zero.
    if (rs == 0) return plyFail(error, "the PLY vertex records have no size");
    std::vector<uint32_t> offsets;
    uint64_t off = 0;
    // Where each property starts within a record: x, y, z as floats and then a uchar red lie at 0,
    // 4, 8 and 12.
    for (const Property& p : vertex.properties) {
        offsets.push_back(static_cast<uint32_t>(off));
        off += typeSize(p.type);
    }
    // About 1 MiB per read, and at least one record when a single one is larger. Records of 15
    // bytes give 1048576 / 15 = 69905 per batch.
    const uint64_t batch = std::max<uint64_t>(1, (uint64_t(1) << 20) / rs);
    std::vector<uint8_t> buf(batch * rs);
    std::vector<double> values(vertex.properties.size(), 0.0);
    // Only mapped properties are decoded; the others keep their 0 in values, which plyPointOf does
    // not look at.
    const int roles[] = {m.x, m.y, m.z, m.red, m.green, m.blue, m.intensity};
    uint64_t done = 0;
    while (done < vertex.count) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(batch, vertex.count - done));
        // Counts whole records, so a record cut off by the end of the file is never decoded.
        size_t got = std::fread(buf.data(), rs, want, f);
        for (size_t i = 0; i < got; ++i) {
            const uint8_t* rec = buf.data() + i * rs;
            for (int role : roles)
                if (role >= 0)
                    values[role] = readScalar(rec + offsets[role], vertex.properties[role].type, h.bigEndian);
            if (!onPoint(plyPointOf(vertex, m, values.data()))) return true;
        }
        done += got;
        if (onProgress) onProgress(done);
        // Tested after the loop above, so the complete vertices of a short file have already gone
        // to onPoint when this fails.
        if (got < want) return plyFail(error, plyShortMessage(done, vertex.count));
    }
    return true;
}

// Record lengths vary with the lists, so neither offsets nor batches can be worked out ahead and
// the file is read value by value.
bool plyReadBinaryLists(std::FILE* f, const Header& h, int vi, const VertexMap& m,
                        const std::function<bool(const Pt&)>& onPoint,
                        const std::function<void(uint64_t)>& onProgress, std::string* error) {
    const Element& vertex = h.elements[vi];
    const uint64_t size = plyFileSize(f);
    std::vector<double> values(vertex.properties.size(), 0.0);
    uint8_t b[8];
    for (uint64_t done = 0; done < vertex.count; ++done) {
        if (done % kPlyProgressStep == 0 && onProgress) onProgress(done);
        for (size_t i = 0; i < vertex.properties.size(); ++i) {
            const Property& p = vertex.properties[i];
            // For a list the count comes first in the file; its items are skipped further down.
            int t = p.list ? p.countType : p.type;
            if (std::fread(b, typeSize(t), 1, f) != 1)
                return plyFail(error, plyShortMessage(done, vertex.count));
            double v = readScalar(b, t, h.bigEndian);
            if (p.list) {
                uint64_t skip = 0;
                // The range is tested before the conversion to an integer, and skip before the
                // seek. A count of 3 with 4-byte items skips 12 bytes; a skip larger than the
                // whole file can only be a bad count.
                if (!(v >= 0.0) || v > 4294967295.0 ||
                    !plyMultiply(static_cast<uint64_t>(v), typeSize(p.type), &skip) || skip > size)
                    return plyFail(error, "bad PLY list length in vertex " + std::to_string(done));
                if (skip > 0 && fseeko(f, static_cast<off_t>(skip), SEEK_CUR) != 0)
                    return plyFail(error, plyShortMessage(done, vertex.count));
                v = 0.0;
            }
            values[i] = v;
        }
        // A seek past the end succeeds, so a list cut off in the last vertex shows only by
        // comparing the position with the file size. Standing exactly at the end is fine.
        off_t at = ftello(f);
        if (at < 0 || static_cast<uint64_t>(at) > size)
            return plyFail(error, plyShortMessage(done, vertex.count));
        if (!onPoint(plyPointOf(vertex, m, values.data()))) return true;
    }
    return true;
}

}  // namespace

// Expects f right after the end_header line, as readHeader leaves it. True means that all vertices
// were gone through or that onPoint asked to stop.
bool readVertices(std::FILE* f, const Header& h, int vertexElement, const VertexMap& map,
                  const std::function<bool(const Pt&)>& onPoint,
                  const std::function<void(uint64_t)>& onProgress, std::string* note, std::string* error) {
    if (vertexElement < 0 || vertexElement >= static_cast<int>(h.elements.size()))
        return plyFail(error, "the PLY file has no vertex element");
    const Element& vertex = h.elements[vertexElement];
    if (map.x < 0 || map.y < 0 || map.z < 0)
        return plyFail(error, "the PLY vertex element has no x/y/z properties");
    // Text values need no known size, so this comes before the type checks that binary data
    // depends on.
    if (h.ascii) return plyReadAscii(f, h, vertexElement, map, onPoint, onProgress, note, error);

    if (const Property* p = plyUnsizedProperty(h, vertexElement))
        return plyFail(error, "unsupported PLY property type '" + p->typeWord + "'");
    uint64_t skip = 0;
    for (int i = 0; i < vertexElement; ++i) {
        const Element& e = h.elements[i];
        // The length of such an element is not known without walking through its lists, so the
        // start of the vertices cannot be worked out.
        if (hasListProperty(e))
            return plyFail(error, "unsupported PLY layout (a list element precedes the vertices)");
        uint64_t bytes = 0;
        if (!plyMultiply(e.count, recordSize(e), &bytes) || bytes > UINT64_MAX - skip)
            return plyFail(error, plyShortMessage(0, vertex.count));
        skip += bytes;
    }
    // The seek offset is signed, so a skip above INT64_MAX would turn negative in the conversion.
    if (skip > 0 &&
        (skip > static_cast<uint64_t>(INT64_MAX) || fseeko(f, static_cast<off_t>(skip), SEEK_CUR) != 0))
        return plyFail(error, plyShortMessage(0, vertex.count));
    // A single list property rules out fixed record offsets, even if no role is mapped to it.
    if (hasListProperty(vertex))
        return plyReadBinaryLists(f, h, vertexElement, map, onPoint, onProgress, error);
    return plyReadBinaryRecords(f, h, vertexElement, map, onPoint, onProgress, error);
}

}  // namespace ply
