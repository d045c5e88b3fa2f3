// A small JSON reader for the automation replies in tests (objects, arrays, strings, numbers,
// booleans, null).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nirpo_test {

struct Json {
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    bool b = false;
    double n = 0;
    std::string s;
    std::vector<Json> a;
    std::map<std::string, Json> o;

    // Member or element access; a null value when absent.
    const Json& operator[](const std::string& key) const;
    const Json& operator[](size_t i) const;
    bool has(const std::string& key) const { return type == Object && o.count(key); }
    double num(double def = 0) const { return type == Number ? n : def; }
    bool boolean() const { return type == Bool && b; }
    const std::string& str() const { return s; }

    static bool parse(const std::string& text, Json& out);
};

}  // namespace nirpo_test
