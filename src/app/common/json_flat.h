// The small JSON subset of the automation protocol: one flat object of strings, numbers,
// booleans and null in, compact text out.
#pragma once

#include <map>
#include <string>

namespace tolm {

struct JsonValue {
    enum Type { Null, Bool, Number, String } type = Null;
    bool b = false;
    double n = 0.0;
    std::string s;
};
using JsonObject = std::map<std::string, JsonValue>;

// Parses "{...}" with only scalar values; a key given twice keeps its later value. Text
// after the closing brace is ignored. False on anything else.
bool jsonParseFlatObject(const std::string& text, JsonObject& out);
// Reads a string token at pos (which must be at the opening quote); pos ends after the
// closing quote. Escapes as JSON has them, \u surrogate pairs joined, stored as UTF-8.
bool jsonReadString(const std::string& text, size_t& pos, std::string& out);

std::string jsonGetString(const JsonObject& o, const char* key);
double jsonGetNumber(const JsonObject& o, const char* key, double def);
bool jsonGetBool(const JsonObject& o, const char* key);
// A number argument as an integer: truncated and clamped to lo..hi (infinities too); NaN
// counts as absent and gives the default.
long long jsonGetInteger(const JsonObject& o, const char* key, long long def, long long lo, long long hi);

// Writers: whole numbers below 1e15 in magnitude as integers, others with three decimals
// (NaN and infinities as 0: the output stays valid JSON).
void jsonAppendNumber(std::string& out, double v);
void jsonAppendString(std::string& out, const std::string& s);
// x, y, w, h rounded half away from zero.
void jsonAppendRect(std::string& out, float x, float y, float w, float h);
void jsonAppendPoint(std::string& out, float x, float y);

}  // namespace tolm
