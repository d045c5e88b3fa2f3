/*
 * Parses JSON text by recursive descent into a tree of Json values and looks members and elements
 * up in it. Json::parse clears the result and starts value at offset 0; value calls itself for
 * nested values, and all steps share one position in the text. A lookup that misses gives a
 * reference to one shared null, so lookups can be chained.
 */
#include "support/json_value.h"

#include <cstdlib>

#include "common/json_flat.h"

namespace nirpo_test {

namespace {
const Json& nullJson() {
    static Json j;
    return j;
}

void skip(const std::string& t, size_t& p) {
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\n' || t[p] == '\r')) ++p;
}

bool value(const std::string& t, size_t& p, Json& out, int depth) {
    // The outermost value has depth 0, so a value inside 65 containers fails here, which bounds
    // the recursion.
    if (depth > 64) return false;
    skip(t, p);
    if (p >= t.size()) return false;
    char c = t[p];
    if (c == '{') {
        out.type = Json::Object;
        ++p;
        skip(t, p);
        if (p < t.size() && t[p] == '}') return ++p, true;
        while (true) {
            skip(t, p);
            std::string key;
            if (!tolm::jsonReadString(t, p, key)) return false;
            skip(t, p);
            if (p >= t.size() || t[p++] != ':') return false;
            Json v;
            if (!value(t, p, v, depth + 1)) return false;
            // A repeated key overwrites the earlier one, so the last value stands.
            out.o[key] = std::move(v);
            skip(t, p);
            if (p < t.size() && t[p] == ',') {
                ++p;
                continue;
            }
            if (p < t.size() && t[p] == '}') return ++p, true;
            return false;
        }
    }
    if (c == '[') {
        out.type = Json::Array;
        ++p;
        skip(t, p);
        if (p < t.size() && t[p] == ']') return ++p, true;
        while (true) {
            Json v;
            if (!value(t, p, v, depth + 1)) return false;
            out.a.push_back(std::move(v));
            skip(t, p);
            if (p < t.size() && t[p] == ',') {
                ++p;
                continue;
            }
            if (p < t.size() && t[p] == ']') return ++p, true;
            return false;
        }
    }
    if (c == '"') {
        out.type = Json::String;
        return tolm::jsonReadString(t, p, out.s);
    }
    // The comma chains set the fields, step over the word and end in true, which is what is
    // returned.
    if (t.compare(p, 4, "true") == 0) return out.type = Json::Bool, out.b = true, p += 4, true;
    if (t.compare(p, 5, "false") == 0) return out.type = Json::Bool, p += 5, true;
    // out arrives freshly made with type Null, so only the position has to move.
    if (t.compare(p, 4, "null") == 0) return p += 4, true;
    const char* b = t.c_str() + p;
    char* e = nullptr;
    out.n = std::strtod(b, &e);
    // strtod leaves e at b when it finds no number, which is how a stray character such as a ]
    // after a comma is turned down.
    if (e == b) return false;
    out.type = Json::Number;
    p += static_cast<size_t>(e - b);
    return true;
}
}  // namespace

const Json& Json::operator[](const std::string& key) const {
    if (type != Object) return nullJson();
    auto it = o.find(key);
    return it == o.end() ? nullJson() : it->second;
}

const Json& Json::operator[](size_t i) const { return type == Array && i < a.size() ? a[i] : nullJson(); }

bool Json::parse(const std::string& text, Json& out) {
    out = Json{};
    size_t p = 0;
    return value(text, p, out, 0);
}

}  // namespace nirpo_test
