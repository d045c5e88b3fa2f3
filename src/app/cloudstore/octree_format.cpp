/*
 * Writes the text of "metadata.json" a line at a time and reads single values back out of such a
 * text. The writer builds each value as text first and passes it to one line helper, which adds
 * the key, the comma and the line end. The readers find a quoted key, step to its value and parse
 * only that, so the order of keys and any unknown ones do not matter to them. The functions that
 * take a path or folder load the whole file and hand its text to these readers. The three
 * single-value readers write their result only once it has parsed whole, so a failed call leaves
 * the caller's value as it was.
 */
#include "cloudstore/octree_format.h"

#include <charconv>
#include <cstring>

#include "platform/atomic_file.h"

namespace tolm {

namespace {

// The buffer holds any finite double: the largest has 309 digits before the point, and a sign, the
// point and six decimals bring that to 317 characters. So the result's error code needs no check.
void appendFixed6(std::string& s, double v) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    s.append(buf, r.ptr);
}

// The value goes in as it stands, so a caller passing a string must have quoted it already. JSON
// allows no comma after the last entry, hence the flag.
void appendLine(std::string& s, const char* key, const std::string& value, bool last) {
    s += "  \"";
    s += key;
    s += "\": ";
    s += value;
    if (!last) s += ',';
    s += "\r\n";
}

std::string tripleText(const double v[3]) {
    std::string s = "[";
    for (int i = 0; i < 3; ++i) {
        if (i) s += ", ";
        appendFixed6(s, v[i]);
    }
    return s + "]";
}

// Scales such as 1e-7 need more than six decimals: the shortest text that reads back exactly.
std::string exactTripleText(const double v[3]) {
    std::string s = "[";
    for (int i = 0; i < 3; ++i) {
        if (i) s += ", ";
        char buf[64];
        // Without a format or precision, to_chars picks the shortest text that gives the same
        // double again: 0.001 stays "0.001" and 1e-7 becomes "1e-07", where six fixed decimals
        // would leave 0.000000.
        auto r = std::to_chars(buf, buf + sizeof buf, v[i]);
        s.append(buf, r.ptr);
    }
    return s + "]";
}

// The quotes are part of the search, so a key is not found inside a longer one. The first match
// counts.
size_t findQuotedKey(std::string_view text, const char* key) {
    std::string quoted = std::string("\"") + key + "\"";
    return text.find(quoted);
}

// Puts a backslash before each quote and backslash, which metadataString takes away again: a\b is
// stored as "a\\b".
std::string quotedText(const std::string& v) {
    std::string s = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\') s += '\\';
        s += c;
    }
    return s + "\"";
}

// std::from_chars does not skip leading blanks itself, so a number after ": " would fail to parse
// without this.
const char* skipBlanks(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
    return p;
}

}  // namespace

// Both optional groups stand before the class lines, which are always written. So the entry
// without a comma is the same one whichever groups are present.
std::string formatOctreeMetadata(const OctreeMetadata& m) {
    std::string s = "{\r\n";
    std::string cube;
    appendFixed6(cube, m.cubeSize);
    appendLine(s, "magic", std::string("\"") + kOctreeMagic + "\"", false);
    appendLine(s, "version", std::to_string(kOctreeVersion), false);
    appendLine(s, "sourcePointCount", std::to_string(m.sourcePointCount), false);
    appendLine(s, "pointCount", std::to_string(m.pointCount), false);
    appendLine(s, "nodeCount", std::to_string(m.nodeCount), false);
    appendLine(s, "maxLevel", std::to_string(m.maxLevel), false);
    appendLine(s, "gridResolution", std::to_string(m.gridResolution), false);
    appendLine(s, "hasColor", m.hasColor ? "true" : "false", false);
    appendLine(s, "cloudMin", tripleText(m.cloudMin), false);
    appendLine(s, "cloudMax", tripleText(m.cloudMax), false);
    appendLine(s, "cubeSize", cube, false);
    appendLine(s, "pointStride", std::to_string(kOctreePointStride), false);
    appendLine(s, "nodeRecordSize", std::to_string(kOctreeNodeRecordSize), false);
    appendLine(s, "pointsFile", "\"points.bin\"", false);
    appendLine(s, "hierarchyFile", "\"hierarchy.bin\"", false);
    // A negative format means the source's facts were not recorded. The whole group is then left
    // out, and readSourceFacts returns false on such a text.
    if (m.sourcePointFormat >= 0) {
        appendLine(s, "sourceScale", exactTripleText(m.sourceScale), false);
        appendLine(s, "sourceOffset", exactTripleText(m.sourceOffset), false);
        appendLine(s, "sourcePointFormat", std::to_string(m.sourcePointFormat), false);
        appendLine(s, "sourceExtraBytes", std::to_string(m.sourceExtraBytes), false);
        // Written as 1 or 0, not true or false, because metadataInteger reads these two flags back
        // and accepts digits only.
        appendLine(s, "sourceGpsStandardTime", m.sourceGpsStandardTime ? "1" : "0", false);
        appendLine(s, "sourceByteColours", m.sourceByteColours ? "1" : "0", false);
    }
    if (!m.sourceFile.empty()) {
        appendLine(s, "sourceFile", quotedText(m.sourceFile), false);
        appendLine(s, "sourceBytes", std::to_string(m.sourceBytes), false);
        appendLine(s, "sourceTimeNs", std::to_string(m.sourceTimeNs), false);
    }
    appendLine(s, "hasClass", "true", false);
    appendLine(s, "classFile", "\"class.bin\"", true);
    s += "}\r\n";
    return s;
}

bool metadataInteger(std::string_view text, const char* key, long long* out) {
    size_t at = findQuotedKey(text, key);
    if (at == std::string_view::npos) return false;
    size_t colon = text.find(':', at);
    if (colon == std::string_view::npos) return false;
    const char* p = skipBlanks(text.data() + colon + 1, text.data() + text.size());
    const char* end = text.data() + text.size();
    // from_chars takes a minus sign but no plus sign, so a plus is stepped over here.
    if (p < end && *p == '+') ++p;
    long long v = 0;
    // Parsing stops at the first character that is no digit, so "12.5" gives 12. A number too
    // large for long long is an error and makes the call return false.
    auto r = std::from_chars(p, end, v);
    if (r.ec != std::errc()) return false;
    *out = v;
    return true;
}

bool metadataTriple(std::string_view text, const char* key, double out[3]) {
    size_t at = findQuotedKey(text, key);
    if (at == std::string_view::npos) return false;
    size_t open = text.find('[', at);
    if (open == std::string_view::npos) return false;
    // The closing bracket bounds the parsing: a list of two numbers fails instead of taking its
    // third from a later key.
    size_t close = text.find(']', open);
    if (close == std::string_view::npos) return false;
    const char* p = text.data() + open + 1;
    const char* end = text.data() + close;
    double v[3];
    for (int i = 0; i < 3; ++i) {
        while (p < end && (*p == ' ' || *p == ',' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
        if (p < end && *p == '+') ++p;
        auto r = std::from_chars(p, end, v[i]);
        if (r.ec != std::errc()) return false;
        p = r.ptr;
    }
    for (int i = 0; i < 3; ++i) out[i] = v[i];
    return true;
}

bool metadataString(std::string_view text, const char* key, std::string* out) {
    size_t at = findQuotedKey(text, key);
    if (at == std::string_view::npos) return false;
    // Starts behind the key and its two quotes, hence the + 2.
    size_t colon = text.find(':', at + std::strlen(key) + 2);
    if (colon == std::string_view::npos) return false;
    size_t q = text.find('"', colon);
    if (q == std::string_view::npos) return false;
    std::string v;
    for (size_t i = q + 1; i < text.size(); ++i) {
        if (text[i] == '"') {
            *out = std::move(v);
            return true;
        }
        // The character after a backslash is taken as it is, so an escaped quote does not end the
        // string. Text that runs out before a closing quote gives false.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        v += text[i];
    }
    return false;
}

// Scale, offset, point format and extra bytes are required together: if one is missing or out of
// range, m is not touched. The limits also let loadSourceFacts narrow the format to 8 bits and the
// extra bytes to 16 without loss.
bool readSourceFacts(std::string_view text, OctreeMetadata* m) {
    long long format = 0, extra = 0, standard = 0, bytes = 0;
    double scale[3], offset[3];
    if (!metadataTriple(text, "sourceScale", scale) || !metadataTriple(text, "sourceOffset", offset) ||
        !metadataInteger(text, "sourcePointFormat", &format) || format < 0 || format > 10 ||
        !metadataInteger(text, "sourceExtraBytes", &extra) || extra < 0 || extra > 65535)
        return false;
    // The results are ignored on purpose: a text without these flags leaves the zeros set above,
    // which read as false.
    metadataInteger(text, "sourceGpsStandardTime", &standard);
    metadataInteger(text, "sourceByteColours", &bytes);
    for (int a = 0; a < 3; ++a) {
        m->sourceScale[a] = scale[a];
        m->sourceOffset[a] = offset[a];
    }
    m->sourcePointFormat = static_cast<int>(format);
    m->sourceExtraBytes = static_cast<int>(extra);
    m->sourceGpsStandardTime = standard != 0;
    m->sourceByteColours = bytes != 0;
    // Name, size and time identify the source only together. The name is written into m first, so
    // it is cleared again when either number is missing or the size is negative; the call still
    // succeeds.
    long long size = 0, time = 0;
    if (metadataString(text, "sourceFile", &m->sourceFile) && metadataInteger(text, "sourceBytes", &size) &&
        metadataInteger(text, "sourceTimeNs", &time) && size >= 0) {
        m->sourceBytes = static_cast<uint64_t>(size);
        m->sourceTimeNs = time;
    } else {
        m->sourceFile.clear();
    }
    return true;
}

int octreeVersion(const std::string& metadataPath) {
    std::string text;
    if (!readFileAll(metadataPath, text) || text.size() < 9) return 0;
    long long v = 0;
    if (!metadataInteger(text, "version", &v)) return 0;
    // Keeps the value within int before the cast; a version outside the range counts as none.
    if (v > 1000000 || v < -1000000) return 0;
    return static_cast<int>(v);
}

bool readCloudBounds(const std::string& octreeDir, double min[3], double max[3]) {
    std::string text;
    if (!readFileAll(octreeFile(octreeDir, kOctreeMetadataFile), text) || text.size() < 10) return false;
    // min may already be filled when cloudMax is missing, so neither array is to be used after
    // false.
    return metadataTriple(text, "cloudMin", min) && metadataTriple(text, "cloudMax", max);
}

bool readCloudCentre(const std::string& octreeDir, double centre[3]) {
    double mn[3], mx[3];
    if (!readCloudBounds(octreeDir, mn, mx)) return false;
    for (int i = 0; i < 3; ++i) centre[i] = (mn[i] + mx[i]) / 2.0;
    return true;
}

std::string octreeFile(const std::string& dir, const char* name) {
    // An empty dir gives the bare name; adding a slash would turn it into a path from the root
    // directory.
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

}  // namespace tolm
