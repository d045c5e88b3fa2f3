// The GUI's font files on this system: Noto Sans (else DejaVu Sans), regular and bold, and
// Noto Sans Symbols 2 (with Noto Sans Symbols) for the arrow and symbol range.
#pragma once

#include <string>

namespace tolm {

struct GuiFontFiles {
    std::string regular;  // empty: Dear ImGui's built-in font
    std::string bold;     // empty: the regular face stands in
    std::string symbols;  // empty: no merged symbol range
    std::string symbolsExtra;  // Noto Sans Symbols: the circled letters Symbols 2 lacks
};

// The first family whose regular face exists under fontDir (normally /usr/share/fonts).
GuiFontFiles findGuiFonts(const std::string& fontDir = "/usr/share/fonts");

}  // namespace tolm
