// The small JSON toolkit of the project file: escaping, number scanning, key lookups, bodies,
// base64. No JSON library: values are found by their quoted key. Every scan steps over string
// contents (with their escapes), so text inside a name or a path is never taken for a key, a
// number, a brace or a bracket. Free functions, no state, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "render/colour_scale.h"

namespace tolm {

// Backslash and double quote get a backslash, LF becomes \n, CR is dropped, every other byte
// is copied.
std::string jsonEscape(std::string_view s);
// \n gives LF, \" and \\ themselves, any other escaped byte is copied without its backslash;
// a backslash at the very end stays.
std::string jsonUnescape(std::string_view s);

// Every number of the text, in order: a number starts at a digit, '+', '-', or '.' before a
// digit, and runs over digits and ". - + e E"; its longest numeric prefix is taken. Tokens that
// do not convert or overflow are skipped.
std::vector<double> parseNumbers(std::string_view text);

// The numbers outside strings, with bad ones reported instead of skipped: a NaN or infinity
// word, a token that does not convert or a value that overflows a double sets bad. Readers
// drop an element with a bad number rather than let later numbers shift into its place.
struct NumberScan {
    std::vector<double> values;
    bool bad = false;
};
NumberScan scanNumbers(std::string_view text);

// Where the value of key begins: the first quoted key "key" (outside strings, followed by
// optional white space and a colon) at any depth; npos when absent. The position is just
// after the colon.
size_t jsonFindValue(std::string_view text, std::string_view key);
// The same for a key written compactly, "key": with the colon right after the quote.
size_t jsonFindCompactValue(std::string_view text, std::string_view key);

// A lookup of one number: the value right after the key's colon (white space skipped) must
// start within window characters and be a number.
enum class NumberLookup { Missing, Found, Bad };
NumberLookup jsonLookupNumber(std::string_view text, std::string_view key, size_t window, double* out,
                              bool compact = false);

// The same for a value text on its own (a member's value from indexJsonObject).
NumberLookup jsonValueNumber(std::string_view value, double* out);

std::string jsonString(std::string_view text, std::string_view key);
std::string jsonStringCompact(std::string_view objectText, std::string_view key);
// The strings of the list after key, in order, empty ones included; list emptied first. A
// "]" inside a string does not end the list.
void jsonStringList(std::string_view text, std::string_view key, std::vector<std::string>* list);

// The text strictly inside the braces (brackets) of the object (array) after key; empty when
// missing or unbalanced. Views into text.
std::string_view jsonObjectBody(std::string_view text, std::string_view key);
std::string_view jsonArrayBody(std::string_view text, std::string_view key);
// The objects at depth 0 of text, braces included, in order.
std::vector<std::string_view> splitJsonObjects(std::string_view text);

// The members of the object that text holds (optional BOM and white space around it), in
// order: each key (as written) and its whole value text. False with a reason when the text is
// not one complete object: unbalanced, truncated, or followed by more text.
struct JsonMember {
    std::string_view key;
    std::string_view value;
};
bool indexJsonObject(std::string_view text, std::vector<JsonMember>* members, std::string* error);
// The first member of that name; empty when absent.
std::string_view jsonMemberValue(const std::vector<JsonMember>& members, std::string_view key);
// A member's value as a string (unescaped), as the inside of an array or object, or as a number.
std::string jsonValueString(std::string_view value);
std::string_view jsonValueInside(std::string_view value, char open, char close);

double jsonNumber(std::string_view text, std::string_view key, double def);   // window 32
double jsonDouble(std::string_view text, std::string_view key, double def);   // window 24
bool jsonBool(std::string_view text, std::string_view key, bool def);         // window 8
bool jsonBoolCompact(std::string_view text, std::string_view key, bool def);  // "key": form, window 24
// needle is the quoted key as the caller passes it ("\"lb\""); window 8 or 48.
bool jsonTryNumber(std::string_view text, std::string_view needle, double* out);
bool jsonTryNumberWide(std::string_view text, std::string_view needle, double* out);

// Same number of stops, each of pos, r, g, b within 0.0001.
bool sameGradStops(const std::vector<GradStop>& a, const std::vector<GradStop>& b);

std::string base64Encode(const std::vector<uint8_t>& bytes);
// Characters outside the alphabet (padding, white space, junk) are skipped.
std::vector<uint8_t> base64Decode(std::string_view text);

}  // namespace tolm
