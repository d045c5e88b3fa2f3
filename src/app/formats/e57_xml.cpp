/*
 * Turns XML text into a tree of XmlNode by recursive descent and reads numbers out of that tree.
 * One XmlCursor is passed by reference through the parsing functions, and each leaves it just
 * after what it consumed, so its caller carries on from there. End-tag names are not compared and
 * input that stops inside an element's content is accepted, while a missing element, an unfinished
 * start tag or too deep nesting fails. Nodes own copies of their strings, so the source text need
 * only live until parseXml returns.
 */
#include "formats/e57_xml.h"

#include <charconv>
#include <cstring>

namespace e57 {

namespace {

bool xmlSpace(char ch) {
    // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 character are 128 or
    // more and would turn negative, hence count as space and be trimmed.
    return static_cast<unsigned char>(ch) <= 32;
}

bool startsWith(const XmlCursor& c, const char* s) {
    size_t n = std::strlen(s);
    // The length is tested first because the text need not end in a null, so memcmp must not reach
    // beyond end.
    return static_cast<size_t>(c.end - c.p) >= n && std::memcmp(c.p, s, n) == 0;
}

void skipSpace(XmlCursor& c) {
    while (c.p < c.end && xmlSpace(*c.p)) ++c.p;
}

// Moves past the next occurrence of s, or to the end when there is none.
void skipPast(XmlCursor& c, const char* s) {
    std::string_view rest(c.p, static_cast<size_t>(c.end - c.p));
    size_t at = rest.find(s);
    c.p = at == std::string_view::npos ? c.end : c.p + at + std::strlen(s);
}

// Copies text piece by piece, with out marking the end of what has been handled. For "a&lt;b" the
// match is at 1: "a" and '<' go to result, out becomes 5 and the tail "b" follows. Without a match
// text is left untouched. from must not be empty, as out would then stop advancing.
void replaceAll(std::string& text, std::string_view from, char to) {
    size_t at = 0, out = 0;
    std::string result;
    bool any = false;
    while ((at = text.find(from, out)) != std::string::npos) {
        if (!any) result.reserve(text.size());
        any = true;
        result.append(text, out, at - out);
        result += to;
        out = at + from.size();
    }
    if (!any) return;
    result.append(text, out, std::string::npos);
    text.swap(result);
}

void finishText(std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && xmlSpace(text[b])) ++b;
    while (e > b && xmlSpace(text[e - 1])) --e;
    text = text.substr(b, e - b);
    decodeXmlEntities(text);
}

void setXmlError(std::string* error, const char* message) {
    if (error) *error = message;
}

// One attribute inside a start tag; the cursor is on its first character.
void parseXmlAttribute(XmlCursor& c, XmlNode& node) {
    // The caller has ruled out space, '/' and '>', so at least a name character or the '=' is
    // consumed here and the caller's loop always moves on.
    const char* nameStart = c.p;
    while (c.p < c.end && *c.p != '=' && !xmlSpace(*c.p) && *c.p != '>' && *c.p != '/') ++c.p;
    std::string name = localName(std::string_view(nameStart, static_cast<size_t>(c.p - nameStart)));
    skipSpace(c);
    if (c.p >= c.end || *c.p != '=') {
        // An attribute without '=' is kept with an empty value, so findAttr still finds it.
        node.attributes[name] = std::string();
        return;
    }
    ++c.p;
    skipSpace(c);
    if (c.p >= c.end || (*c.p != '"' && *c.p != '\'')) return;  // unquoted value: not stored
    char quote = *c.p++;
    const char* valueStart = c.p;
    while (c.p < c.end && *c.p != quote) ++c.p;
    std::string value(valueStart, static_cast<size_t>(c.p - valueStart));
    if (c.p < c.end) ++c.p;
    decodeXmlEntities(value);
    node.attributes[name] = std::move(value);
}

}  // namespace

std::string localName(std::string_view name) {
    size_t colon = name.find(':');
    return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

void decodeXmlEntities(std::string& text) {
    if (text.find('&') == std::string::npos) return;
    replaceAll(text, "&lt;", '<');
    replaceAll(text, "&gt;", '>');
    replaceAll(text, "&quot;", '"');
    replaceAll(text, "&apos;", '\'');
    // The ampersand comes last so that its result is not decoded again: "&amp;lt;" ends as "&lt;",
    // not as '<'.
    replaceAll(text, "&amp;", '&');
}

void skipXmlPrologue(XmlCursor& c) {
    for (;;) {
        skipSpace(c);
        if (startsWith(c, "<?")) {
            skipPast(c, "?>");
        } else if (startsWith(c, "<!--")) {
            skipPast(c, "-->");
        } else if (startsWith(c, "<!DOCTYPE")) {
            skipPast(c, ">");
        } else {
            return;
        }
    }
}

bool parseXmlElement(XmlCursor& c, XmlNode& node, std::string* error, int depth) {
    // The root has depth 0, so 201 nested levels pass and the next is refused.
    if (depth > kMaxXmlDepth) {
        setXmlError(error, "malformed E57 XML (elements nested too deeply)");
        return false;
    }
    skipSpace(c);
    if (c.p >= c.end || *c.p != '<') {
        setXmlError(error, "malformed E57 XML (expected an element)");
        return false;
    }
    ++c.p;
    const char* nameStart = c.p;
    while (c.p < c.end && !xmlSpace(*c.p) && *c.p != '>' && *c.p != '/') ++c.p;
    node.name = localName(std::string_view(nameStart, static_cast<size_t>(c.p - nameStart)));

    // Start tag: attributes until '>' or "/>".
    for (;;) {
        skipSpace(c);
        if (c.p >= c.end) {
            setXmlError(error, "malformed E57 XML (unterminated tag)");
            return false;
        }
        if (*c.p == '/') {
            ++c.p;
            if (c.p < c.end && *c.p == '>') ++c.p;
            return true;
        }
        if (*c.p == '>') {
            ++c.p;
            break;
        }
        parseXmlAttribute(c, node);
    }

    // Content until the end tag (whatever name it carries).
    std::string text;
    while (c.p < c.end) {
        if (startsWith(c, "<![CDATA[")) {
            c.p += 9;
            std::string_view rest(c.p, static_cast<size_t>(c.end - c.p));
            size_t close = rest.find("]]>");
            if (close == std::string_view::npos) {
                text.append(rest);
                c.p = c.end;
                node.text = std::move(text);  // the unterminated section closes the element
                finishText(node.text);
                return true;
            }
            text.append(rest.substr(0, close));
            c.p += close + 3;
        } else if (startsWith(c, "<!--")) {
            skipPast(c, "-->");
        } else if (startsWith(c, "</")) {
            skipPast(c, ">");
            node.text = std::move(text);
            finishText(node.text);
            return true;
        } else if (*c.p == '<') {
            node.children.emplace_back();
            // The reference to the new child stays valid during the call, because the recursion
            // grows that child's own list, not this one. A failure below ends the whole parse.
            if (!parseXmlElement(c, node.children.back(), error, depth + 1)) return false;
        } else {
            const char* start = c.p;
            while (c.p < c.end && *c.p != '<') ++c.p;
            text.append(start, static_cast<size_t>(c.p - start));
        }
    }
    return true;  // the input ended before the end tag: accepted without its text
}

bool parseXml(std::string_view text, XmlNode& root, std::string* error) {
    XmlCursor c{text.data(), text.data() + text.size()};
    skipXmlPrologue(c);
    root = XmlNode();
    return parseXmlElement(c, root, error, 0);
}

// Looks at direct children only and returns the first of several with the same name. The pointer
// leads into the tree and is valid no longer than the tree is.
const XmlNode* findChild(const XmlNode* node, std::string_view name) {
    if (!node) return nullptr;
    for (const XmlNode& ch : node->children)
        if (ch.name == name) return &ch;
    return nullptr;
}

const std::string* findAttr(const XmlNode* node, std::string_view name) {
    if (!node) return nullptr;
    auto it = node->attributes.find(std::string(name));
    return it == node->attributes.end() ? nullptr : &it->second;
}

bool parseNumber(std::string_view text, double* out) {
    size_t i = 0;
    while (i < text.size() && xmlSpace(text[i])) ++i;
    // from_chars takes neither leading space nor a plus sign, so both are stepped over here. It
    // stops at the first character that does not fit: "12.5 m" gives 12.5.
    if (i < text.size() && text[i] == '+') ++i;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    double v = 0.0;
    auto res = std::from_chars(first, last, v, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr == first) return false;
    *out = v;
    return true;
}

double textNumber(const XmlNode* node, double def) {
    double v = def;
    if (node && parseNumber(node->text, &v)) return v;
    return def;
}

double childNumber(const XmlNode* node, std::string_view name, double def) {
    return textNumber(findChild(node, name), def);
}

double attrNumber(const XmlNode* node, std::string_view name, double def) {
    const std::string* a = findAttr(node, name);
    double v = def;
    if (a && parseNumber(*a, &v)) return v;
    return def;
}

uint64_t attrCount(const XmlNode* node, std::string_view name) {
    const std::string* a = findAttr(node, name);
    if (!a) return 0;
    uint64_t n = 0;
    std::string_view s = *a;
    while (!s.empty() && xmlSpace(s.front())) s.remove_prefix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // Read as an integer first, since a double holds whole numbers exactly only up to 2^53:
    // 9007199254740993 would lose its last digit.
    auto res = std::from_chars(s.data(), s.data() + s.size(), n);
    if (res.ec == std::errc() && res.ptr != s.data()) return n;
    double v = 0.0;  // written as a float by some writers
    if (!parseNumber(*a, &v) || !(v >= 0.0)) return 0;
    // Counts too large for 64 bits end up here: 20000000000000000000 is above the limit and gives
    // UINT64_MAX, as casting such a double is undefined.
    return v >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(v);
}

}  // namespace e57
