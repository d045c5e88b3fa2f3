/*
 * Loads a DXF file into memory and offers the small helpers for stepping through it. The text is
 * read whole first; LineCursor then hands out views into it, which trimDxf narrows and
 * leadingNumber turns into doubles. Those views copy nothing, so the text must outlive them
 * unchanged.
 */
#include "exchange/dxf_text.h"

#include <sys/stat.h>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "exchange/dxf_reader.h"
#include "platform/atomic_file.h"

namespace tolm::dxftext {

bool readAsciiDxf(const std::string& path, std::string& text, std::string* error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > kDxfMaxFileBytes) {
        if (error) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "DXF too large to import (%llu MiB; the limit is %llu MiB)",
                          static_cast<unsigned long long>(st.st_size >> 20),
                          static_cast<unsigned long long>(kDxfMaxFileBytes >> 20));
            *error = buf;
        }
        return false;
    }
    if (!readFileAll(path, text)) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    if (text.size() > kDxfMaxFileBytes) {  // grew while we looked
        text.clear();
        if (error) *error = "DXF too large to import";
        return false;
    }
    // A text shorter than 18 bytes simply compares unequal here, so an empty file passes as ASCII.
    if (text.compare(0, 18, "AutoCAD Binary DXF") == 0) {
        text.clear();
        if (error) *error = kBinaryRefusal;
        return false;
    }
    return true;
}

// "a\r\n\nb" yields "a", an empty line, then "b". A final LF adds no empty line, because pos then
// equals the size.
bool LineCursor::next(std::string_view& line) {
    if (pos >= text.size()) return false;
    size_t e = text.find('\n', pos);
    if (e == std::string_view::npos) e = text.size();
    line = text.substr(pos, e - pos);
    pos = e + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}

std::string_view trimDxf(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
    size_t e = s.size();
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

// from_chars takes neither a leading '+' nor leading blanks, so the sign is dropped here and
// blanks must already be trimmed. "+12.5abc" gives 12.5; an out-of-range number gives 0.
double leadingNumber(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    double v = 0.0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || !std::isfinite(v)) return 0.0;
    return v;
}

}  // namespace tolm::dxftext
