// Reading a DXF file's text and walking its (group code, value) pairs.
#pragma once

#include <string>
#include <string_view>

namespace tolm::dxftext {

inline constexpr const char* kBinaryRefusal =
    "binary DXF -- save it as ASCII DXF (SAVEAS, any ASCII version)";

// The whole file, refused when it cannot be opened, is larger than the import limit, or is a
// binary DXF.
bool readAsciiDxf(const std::string& path, std::string& text, std::string* error);

// The lines of a text one at a time: split at LF, one trailing CR dropped.
struct LineCursor {
    std::string_view text;
    size_t pos = 0;
    bool next(std::string_view& line);
};

// Leading blanks and tabs, trailing blanks, tabs, CR and LF removed.
std::string_view trimDxf(std::string_view s);

// The decimal number at the start of a value; 0 when there is none or it is not finite.
double leadingNumber(std::string_view s);


}  // namespace tolm::dxftext
