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

// The title bar's window buttons where the symbol fonts are merged: minimise, restore, maximise,
// close. Each is in the regular face or a symbol font (U+2212 MINUS is in none of Noto Sans,
// Symbols or Symbols 2, and showed as the replacement mark).
inline constexpr char32_t kWindowButtonGlyphs[4] = {0x2013, 0x2750, 0x25A1, 0x2715};

}  // namespace tolm
