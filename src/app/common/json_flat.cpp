/*
 * Reads one flat JSON object into a map of typed scalars, and writes JSON by appending to the
 * caller's string. The parser moves one position through the text, and its first mismatch returns
 * false with the entries read so far left in the output. The getters do not report errors: a
 * missing key and a value of another type both give the fallback. The writers add single values,
 * so commas, colons and braces between them are up to the caller.
 */
#include "common/json_flat.h"

#include "common/text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tolm {

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void skipBlanks(const std::string& t, size_t& p) {
    while (p < t.size() && isBlank(t[p])) ++p;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Leaves p where it is; the caller steps over the four digits. "00e9" gives 0xE9.
bool readHex4(const std::string& t, size_t p, unsigned& out) {
    if (p + 4 > t.size()) return false;
    out = 0;
    for (size_t i = 0; i < 4; ++i) {
        int d = hexDigit(t[p + i]);
        if (d < 0) return false;
        out = (out << 4) | static_cast<unsigned>(d);
    }
    return true;
}

// Compares a prefix only: "trueish" passes as true here, and the parser then refuses it for want
// of a comma or brace after the word.
bool startsAt(const std::string& t, size_t p, const char* word) {
    size_t n = std::strlen(word);
    return p + n <= t.size() && t.compare(p, n, word) == 0;
}
}  // namespace

// Bytes other than a quote or a backslash are copied as they are, raw control characters included.
// On false, p and out are left partway through the token.
bool jsonReadString(const std::string& t, size_t& p, std::string& out) {
    out.clear();
    if (p >= t.size() || t[p] != '"') return false;
    ++p;
    while (p < t.size()) {
        char c = t[p++];
        if (c == '"') return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (p >= t.size()) return false;
        char e = t[p++];
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp;
                if (!readHex4(t, p, cp)) return false;
                p += 4;
                unsigned lo;
                // The order of the tests matters: lo has a value only once readHex4 has succeeded.
                // When no low half follows, p stays put and the next escape is read on its own.
                if (cp >= 0xD800 && cp <= 0xDBFF && p + 1 < t.size() && t[p] == '\\' && t[p + 1] == 'u' &&
                    readHex4(t, p + 2, lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
                    // The constant takes off both surrogate bases and adds 0x10000 in one step:
                    // D83D DE00 gives 0x360F400 + 0xDE00 - 0x35FDC00 = 0x1F600.
                    cp = (cp << 10) + lo - 0x35FDC00u;
                    p += 6;
                }
                out += utf8Of(cp);
                break;
            }
            default: return false;
        }
    }
    return false;
}

bool jsonParseFlatObject(const std::string& t, JsonObject& out) {
    out.clear();
    size_t p = 0;
    skipBlanks(t, p);
    if (p >= t.size() || t[p] != '{') return false;
    ++p;
    skipBlanks(t, p);
    // The empty object is settled here because the loop insists on a key; for the same reason a
    // comma before the closing brace is refused.
    if (p < t.size() && t[p] == '}') return true;
    while (true) {
        skipBlanks(t, p);
        std::string key;
        if (!jsonReadString(t, p, key)) return false;
        skipBlanks(t, p);
        if (p >= t.size() || t[p] != ':') return false;
        ++p;
        skipBlanks(t, p);
        if (p >= t.size()) return false;
        JsonValue v;
        if (t[p] == '"') {
            v.type = JsonValue::String;
            if (!jsonReadString(t, p, v.s)) return false;
        } else if (startsAt(t, p, "true")) {
            v.type = JsonValue::Bool;
            v.b = true;
            p += 4;
        } else if (startsAt(t, p, "false")) {
            v.type = JsonValue::Bool;
            p += 5;
        } else if (startsAt(t, p, "null")) {
            // The value keeps its default type Null: the key is present in the map, yet the
            // getters treat it as missing.
            p += 4;
        } else {
            // strtod needs a terminated text: the request is a std::string, so c_str() is.
            const char* b = t.c_str() + p;
            char* e = nullptr;
            // strtod takes more than JSON numbers, such as "nan", "inf" and "0x10", so values that
            // are not finite can reach the getters.
            v.n = std::strtod(b, &e);
            // Nothing was consumed: a nested object or array, or an unknown word, ends up here.
            if (e == b) return false;
            v.type = JsonValue::Number;
            p += static_cast<size_t>(e - b);
        }
        out[key] = std::move(v);
        skipBlanks(t, p);
        if (p >= t.size()) return false;
        if (t[p] == ',') {
            ++p;
            continue;
        }
        if (t[p] == '}') return true;
        return false;
    }
}

std::string jsonGetString(const JsonObject& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->second.type == JsonValue::String ? it->second.s : std::string();
}

double jsonGetNumber(const JsonObject& o, const char* key, double def) {
    auto it = o.find(key);
    return it != o.end() && it->second.type == JsonValue::Number ? it->second.n : def;
}

bool jsonGetBool(const JsonObject& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->second.type == JsonValue::Bool && it->second.b;
}

// The limits are compared as doubles before the cast, because casting a double out of range is
// undefined. With lo 0 and hi 100, 2.9 gives 2, -7 gives 0 and 1e30 gives 100. The default for a
// missing key passes through the same clamp; the one for NaN does not.
long long jsonGetInteger(const JsonObject& o, const char* key, long long def, long long lo, long long hi) {
    double v = jsonGetNumber(o, key, static_cast<double>(def));
    if (std::isnan(v)) return def;
    v = std::trunc(v);
    if (v <= static_cast<double>(lo)) return lo;
    if (v >= static_cast<double>(hi)) return hi;
    return static_cast<long long>(v);
}

void jsonAppendNumber(std::string& out, double v) {
    char buf[64];
    if (!std::isfinite(v)) v = 0.0;
    // The bound is tested before the cast, which it keeps in range and exact. 3.0 is written as
    // "3", 2.5 as "2.500".
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    else
        std::snprintf(buf, sizeof buf, "%.3f", v);
    out += buf;
}

void jsonAppendString(std::string& out, const std::string& s) {
    out += '"';
    // Read as unsigned char so that UTF-8 bytes from 0x80 up are not negative, which would put
    // them below 0x20 and have them escaped.
    for (unsigned char c : s) {
        switch (c) {
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

namespace {
// 2.5 gives 3 and -2.5 gives -3; NaN and infinities give 0. The clamp keeps the cast defined and
// the text within 17 characters.
long long roundAway(float v) {
    if (!std::isfinite(v)) return 0;
    double r = std::round(static_cast<double>(v));  // halves away from zero
    if (r > 9e15) r = 9e15;
    if (r < -9e15) r = -9e15;
    return static_cast<long long>(r);
}
}  // namespace

void jsonAppendRect(std::string& out, float x, float y, float w, float h) {
    char buf[128];
    // Four numbers of at most 17 characters with brackets and commas take 73, so the buffer cannot
    // cut them short.
    std::snprintf(buf, sizeof buf, "[%lld,%lld,%lld,%lld]", roundAway(x), roundAway(y), roundAway(w), roundAway(h));
    out += buf;
}

// Rounds as jsonAppendRect does, so a point and a rectangle corner at the same coordinates print
// alike.
void jsonAppendPoint(std::string& out, float x, float y) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "[%lld,%lld]", roundAway(x), roundAway(y));
    out += buf;
}

}  // namespace tolm
