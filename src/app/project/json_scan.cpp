#include "project/json_scan.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tolm {

namespace jsd {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isNumberByte(char c) {
    return isDigit(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
}
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Index just past the string that opens at t[i] (a double quote); npos when unterminated.
size_t skipString(std::string_view t, size_t i) {
    for (size_t k = i + 1; k < t.size(); ++k) {
        if (t[k] == '\\') {
            ++k;
        } else if (t[k] == '"') {
            return k + 1;
        }
    }
    return std::string_view::npos;
}

size_t skipSpace(std::string_view t, size_t i) {
    while (i < t.size() && isSpace(t[i])) ++i;
    return i;
}

bool startsNumber(std::string_view t, size_t i) {
    char c = t[i];
    if (isDigit(c) || c == '+' || c == '-') return true;
    return c == '.' && i + 1 < t.size() && isDigit(t[i + 1]);
}

// A number token at t[i]: its end, its value and whether it converted whole and finite.
struct Token {
    size_t end = 0;
    double value = 0.0;
    bool converted = false;  // a numeric prefix was found and is within range
    bool whole = false;      // the prefix is the whole token
};

Token readToken(std::string_view t, size_t i) {
    Token tok;
    size_t e = i;
    while (e < t.size() && isNumberByte(t[e])) ++e;
    tok.end = e;
    // from_chars is locale-free and quick; it reports underflow as out of range too, so that
    // case (and a leading '+') goes the slow way below.
    const char* b = t.data() + i;
    const char* end = t.data() + e;
    if (*b != '+') {
        double v = 0;
        auto r = std::from_chars(b, end, v);
        if (r.ec == std::errc()) {
            tok.value = v;
            tok.converted = true;
            tok.whole = r.ptr == end;
            return tok;
        }
        if (r.ec == std::errc::invalid_argument) return tok;
    }
    // strtod needs a terminated buffer; tokens are short.
    char buf[64];
    size_t n = e - i;
    if (n >= sizeof buf) return tok;
    std::memcpy(buf, t.data() + i, n);
    buf[n] = 0;
    char* stop = nullptr;
    errno = 0;
    double v = std::strtod(buf, &stop);
    if (stop == buf) return tok;
    // Overflow is refused; an underflow keeps its (tiny or zero) value.
    if (errno == ERANGE && std::isinf(v)) return tok;
    if (!std::isfinite(v)) return tok;
    tok.value = v;
    tok.converted = true;
    tok.whole = static_cast<size_t>(stop - buf) == n;
    return tok;
}

// A word for a non-finite number ("nan", "inf", "infinity", any case) at t[i].
size_t nonFiniteWordEnd(std::string_view t, size_t i) {
    size_t e = i;
    while (e < t.size() && isLetter(t[e])) ++e;
    std::string w(t.substr(i, e - i));
    for (char& c : w) c = static_cast<char>(c | 0x20);
    if (w == "nan" || w == "inf" || w == "infinity") return e;
    return i;
}

size_t findKey(std::string_view text, std::string_view key, bool compact) {
    // Callers may pass the key with its quotes.
    if (key.size() >= 2 && key.front() == '"' && key.back() == '"') key = key.substr(1, key.size() - 2);
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            ++i;
            continue;
        }
        size_t end = skipString(text, i);
        if (end == std::string_view::npos) return std::string_view::npos;
        std::string_view tok = text.substr(i + 1, end - i - 2);
        if (tok == key) {
            size_t c = compact ? end : skipSpace(text, end);
            if (c < text.size() && text[c] == ':') return c + 1;
        }
        i = end;
    }
    return std::string_view::npos;
}

// The raw text of the string that opens at t[i], without its quotes, escapes kept; an
// unterminated string runs to the end of the text.
std::string_view rawString(std::string_view t, size_t i) {
    size_t end = skipString(t, i);
    if (end == std::string_view::npos) return t.substr(i + 1);
    return t.substr(i + 1, end - i - 2);
}

std::string_view bodyAfter(std::string_view text, std::string_view key, char open, char close) {
    size_t p = findKey(text, key, false);
    if (p == std::string_view::npos) return {};
    p = skipSpace(text, p);
    if (p >= text.size() || text[p] != open) return {};
    int depth = 0;
    for (size_t i = p; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            size_t end = skipString(text, i);
            if (end == std::string_view::npos) return {};
            i = end - 1;
        } else if (c == open) {
            ++depth;
        } else if (c == close) {
            if (--depth == 0) return text.substr(p + 1, i - p - 1);
        }
    }
    return {};
}

}  // namespace jsd

std::string jsonEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (char c : s) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c != '\r') {
            out += c;
        }
    }
    return out;
}

std::string jsonUnescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            out += n == 'n' ? '\n' : n;
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<double> parseNumbers(std::string_view text) {
    std::vector<double> out;
    size_t i = 0;
    while (i < text.size()) {
        if (!jsd::startsNumber(text, i)) {
            ++i;
            continue;
        }
        jsd::Token tok = jsd::readToken(text, i);
        if (tok.converted) out.push_back(tok.value);
        i = tok.end > i ? tok.end : i + 1;
    }
    return out;
}

NumberScan scanNumbers(std::string_view text) {
    NumberScan r;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            i = jsd::skipString(text, i);
            if (i == std::string_view::npos) break;
            continue;
        }
        if (jsd::isLetter(c)) {
            size_t e = jsd::nonFiniteWordEnd(text, i);
            if (e > i) {
                r.bad = true;
                i = e;
            } else {
                while (i < text.size() && jsd::isLetter(text[i])) ++i;
            }
            continue;
        }
        if (!jsd::startsNumber(text, i)) {
            ++i;
            continue;
        }
        // "-nan", "-inf": the sign belongs to the word.
        if ((c == '-' || c == '+') && i + 1 < text.size() && jsd::isLetter(text[i + 1]) &&
            jsd::nonFiniteWordEnd(text, i + 1) > i + 1) {
            r.bad = true;
            i = jsd::nonFiniteWordEnd(text, i + 1);
            continue;
        }
        jsd::Token tok = jsd::readToken(text, i);
        if (tok.converted && tok.whole) {
            r.values.push_back(tok.value);
        } else {
            r.bad = true;
        }
        i = tok.end > i ? tok.end : i + 1;
    }
    return r;
}

size_t jsonFindValue(std::string_view text, std::string_view key) {
    return jsd::findKey(text, key, false);
}

size_t jsonFindCompactValue(std::string_view text, std::string_view key) {
    return jsd::findKey(text, key, true);
}

namespace {
// The number that starts at text[v], if one does.
NumberLookup jsonNumberAt(std::string_view text, size_t v, double* out) {
    if (v >= text.size()) return NumberLookup::Missing;
    char c = text[v];
    if (jsd::isLetter(c) || ((c == '-' || c == '+') && v + 1 < text.size() && jsd::isLetter(text[v + 1]))) {
        size_t w = jsd::isLetter(c) ? v : v + 1;
        return jsd::nonFiniteWordEnd(text, w) > w ? NumberLookup::Bad : NumberLookup::Missing;
    }
    if (!jsd::startsNumber(text, v)) return NumberLookup::Missing;
    jsd::Token tok = jsd::readToken(text, v);
    if (!tok.converted || !tok.whole) return NumberLookup::Bad;
    if (out) *out = tok.value;
    return NumberLookup::Found;
}
}  // namespace

NumberLookup jsonLookupNumber(std::string_view text, std::string_view key, size_t window, double* out,
                              bool compact) {
    size_t p = jsd::findKey(text, key, compact);
    if (p == std::string_view::npos) return NumberLookup::Missing;
    size_t v = jsd::skipSpace(text, p);
    if (v >= text.size() || v - p >= window) return NumberLookup::Missing;
    return jsonNumberAt(text, v, out);
}

NumberLookup jsonValueNumber(std::string_view value, double* out) {
    if (value.empty()) return NumberLookup::Missing;
    return jsonNumberAt(value, jsd::skipSpace(value, 0), out);
}

std::string jsonString(std::string_view text, std::string_view key) {
    size_t p = jsd::findKey(text, key, false);
    if (p == std::string_view::npos) return {};
    p = jsd::skipSpace(text, p);
    if (p >= text.size() || text[p] != '"') return {};
    return jsonUnescape(jsd::rawString(text, p));
}

std::string jsonStringCompact(std::string_view objectText, std::string_view key) {
    size_t p = jsd::findKey(objectText, key, true);
    if (p == std::string_view::npos || p >= objectText.size() || objectText[p] != '"') return {};
    return jsonUnescape(jsd::rawString(objectText, p));
}

void jsonStringList(std::string_view text, std::string_view key, std::vector<std::string>* list) {
    if (!list) return;
    list->clear();
    size_t p = jsd::findKey(text, key, false);
    if (p == std::string_view::npos) return;
    p = jsd::skipSpace(text, p);
    if (p >= text.size() || text[p] != '[') return;
    std::vector<std::string> items;
    for (size_t i = p + 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ']') {
            list->swap(items);
            return;
        }
        if (c == '"') {
            size_t end = jsd::skipString(text, i);
            if (end == std::string_view::npos) return;
            items.push_back(jsonUnescape(jsd::rawString(text, i)));
            i = end - 1;
        }
    }
}

std::string_view jsonObjectBody(std::string_view text, std::string_view key) {
    return jsd::bodyAfter(text, key, '{', '}');
}

std::string_view jsonArrayBody(std::string_view text, std::string_view key) {
    return jsd::bodyAfter(text, key, '[', ']');
}

std::vector<std::string_view> splitJsonObjects(std::string_view text) {
    std::vector<std::string_view> out;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            size_t end = jsd::skipString(text, i);
            if (end == std::string_view::npos) break;
            i = end - 1;
        } else if (c == '{') {
            if (depth++ == 0) start = i;
        } else if (c == '}' && depth > 0) {
            if (--depth == 0) out.push_back(text.substr(start, i - start + 1));
        }
    }
    return out;
}

namespace {
// The end of the value that starts at t[i]: a string, an object or array (balanced outside
// strings), or a bare word or number. npos when it never ends.
size_t jsonValueEnd(std::string_view t, size_t i) {
    if (i >= t.size()) return std::string_view::npos;
    char c = t[i];
    if (c == '"') return jsd::skipString(t, i);
    if (c == '{' || c == '[') {
        std::vector<char> stack;
        for (size_t k = i; k < t.size(); ++k) {
            char d = t[k];
            if (d == '"') {
                size_t end = jsd::skipString(t, k);
                if (end == std::string_view::npos) return end;
                k = end - 1;
            } else if (d == '{' || d == '[') {
                stack.push_back(d == '{' ? '}' : ']');
            } else if (d == '}' || d == ']') {
                if (stack.empty() || stack.back() != d) return std::string_view::npos;
                stack.pop_back();
                if (stack.empty()) return k + 1;
            }
        }
        return std::string_view::npos;
    }
    size_t k = i;
    while (k < t.size() && t[k] != ',' && t[k] != '}' && t[k] != ']' && !jsd::isSpace(t[k])) ++k;
    return k > i ? k : std::string_view::npos;
}
}  // namespace

bool indexJsonObject(std::string_view text, std::vector<JsonMember>* members, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    members->clear();
    size_t i = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    i = jsd::skipSpace(text, i);
    if (i >= text.size() || text[i] != '{') return fail("it does not begin with '{'");
    i = jsd::skipSpace(text, i + 1);
    if (i < text.size() && text[i] == '}') {
        i = jsd::skipSpace(text, i + 1);
        return i == text.size() ? true : fail("there is text after its end");
    }
    while (true) {
        if (i >= text.size() || text[i] != '"') return fail("a key is missing or the text is cut short");
        size_t keyEnd = jsd::skipString(text, i);
        if (keyEnd == std::string_view::npos) return fail("the text is cut short");
        JsonMember m;
        m.key = text.substr(i + 1, keyEnd - i - 2);
        i = jsd::skipSpace(text, keyEnd);
        if (i >= text.size() || text[i] != ':') return fail("a key has no value");
        i = jsd::skipSpace(text, i + 1);
        size_t valueEnd = jsonValueEnd(text, i);
        if (valueEnd == std::string_view::npos) return fail("the text is cut short or unbalanced");
        m.value = text.substr(i, valueEnd - i);
        members->push_back(m);
        i = jsd::skipSpace(text, valueEnd);
        if (i >= text.size()) return fail("the text is cut short");
        if (text[i] == '}') break;
        if (text[i] != ',') return fail("members are not separated by commas");
        i = jsd::skipSpace(text, i + 1);
    }
    i = jsd::skipSpace(text, i + 1);
    return i == text.size() ? true : fail("there is text after its end");
}

std::string_view jsonMemberValue(const std::vector<JsonMember>& members, std::string_view key) {
    for (const JsonMember& m : members)
        if (m.key == key) return m.value;
    return {};
}

std::string jsonValueString(std::string_view value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return {};
    return jsonUnescape(value.substr(1, value.size() - 2));
}

std::string_view jsonValueInside(std::string_view value, char open, char close) {
    if (value.size() < 2 || value.front() != open || value.back() != close) return {};
    return value.substr(1, value.size() - 2);
}

namespace {
double lookupOr(std::string_view text, std::string_view key, size_t window, double def, bool compact) {
    double v = def;
    return jsonLookupNumber(text, key, window, &v, compact) == NumberLookup::Found ? v : def;
}
}  // namespace

double jsonNumber(std::string_view text, std::string_view key, double def) {
    return lookupOr(text, key, 32, def, false);
}

double jsonDouble(std::string_view text, std::string_view key, double def) {
    return lookupOr(text, key, 24, def, false);
}

bool jsonBool(std::string_view text, std::string_view key, bool def) {
    return lookupOr(text, key, 8, def ? 1.0 : 0.0, false) != 0.0;
}

bool jsonBoolCompact(std::string_view text, std::string_view key, bool def) {
    return lookupOr(text, key, 24, def ? 1.0 : 0.0, true) != 0.0;
}

bool jsonTryNumber(std::string_view text, std::string_view needle, double* out) {
    return jsonLookupNumber(text, needle, 8, out) == NumberLookup::Found;
}

bool jsonTryNumberWide(std::string_view text, std::string_view needle, double* out) {
    return jsonLookupNumber(text, needle, 48, out) == NumberLookup::Found;
}

bool sameGradStops(const std::vector<GradStop>& a, const std::vector<GradStop>& b) {
    if (a.size() != b.size()) return false;
    auto near = [](float x, float y) { return std::fabs(x - y) <= 0.0001f; };
    for (size_t i = 0; i < a.size(); ++i) {
        if (!near(a[i].pos, b[i].pos) || !near(a[i].r, b[i].r) || !near(a[i].g, b[i].g) ||
            !near(a[i].b, b[i].b))
            return false;
    }
    return true;
}

namespace {
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string base64Encode(const std::vector<uint8_t>& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::vector<uint8_t> base64Decode(std::string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : text) {
        int v = base64Value(static_cast<unsigned char>(ch));
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace tolm
