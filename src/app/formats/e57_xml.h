// The small XML reader of the E57 XML section: elements with their attributes and character
// content, namespace prefixes dropped, the five predefined entities decoded, CDATA kept.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace e57 {

struct XmlNode {
    std::string name;                               // local name (text after the first ':')
    std::map<std::string, std::string> attributes;  // local name -> decoded value
    std::string text;                               // trimmed, decoded character content
    std::vector<XmlNode> children;                  // in document order
};

// A cursor over XML text.
struct XmlCursor {
    const char* p = nullptr;
    const char* end = nullptr;
};

// Elements nested deeper than this are refused (deep nesting would exhaust the stack).
constexpr int kMaxXmlDepth = 200;

// Moves the cursor past whitespace, processing instructions, comments and DOCTYPE
// declarations.
void skipXmlPrologue(XmlCursor& c);
// Parses one element with its children.
bool parseXmlElement(XmlCursor& c, XmlNode& node, std::string* error, int depth = 0);
// Parses a whole XML text (prologue, then the root element).
bool parseXml(std::string_view text, XmlNode& root, std::string* error);

std::string localName(std::string_view name);
// Replaces &lt; &gt; &quot; &apos; &amp; (in that order) in place.
void decodeXmlEntities(std::string& text);

const XmlNode* findChild(const XmlNode* node, std::string_view name);
// Numbers read from the start of a text as a double; default when missing, empty, not a
// number or out of range. Never depends on the user's locale.
bool parseNumber(std::string_view text, double* out);
double textNumber(const XmlNode* node, double def);
double childNumber(const XmlNode* node, std::string_view name, double def);
double attrNumber(const XmlNode* node, std::string_view name, double def);
// A count attribute as an exact unsigned integer (0 when missing or not a count).
uint64_t attrCount(const XmlNode* node, std::string_view name);
const std::string* findAttr(const XmlNode* node, std::string_view name);

}  // namespace e57
