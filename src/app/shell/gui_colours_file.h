// The GUI colours file "nirpo_colors.txt": the Dear ImGui style colours the user overrode and
// the accent colours that differ from their defaults.
#pragma once

#include <string>
#include <vector>

namespace tolm {

constexpr int kStyleColourCount = 63;
constexpr int kAccentCount = 10;

struct AccentColour {
    const char* label;
    float* live;          // RGBA read by the panel widgets
    float defaults[4];
};

// The ten accent colours (blue, teal, green, red, orange, purple, yellow, cyan, pink, slate).
const AccentColour* accentPalette(int* count = nullptr);
// Puts every accent back to its default.
void resetAccentPalette();

// The user's overrides of Dear ImGui's style colours, by style colour index.
struct ColourOverrides {
    bool set[kStyleColourCount] = {};
    float rgba[kStyleColourCount][4] = {};
};
ColourOverrides& colourOverrides();

// Reads the file's words into the overrides and the accent palette. `names` are the style
// colour names in index order. Reading never clears an override; a malformed number ends it.
void parseGuiColours(const std::string& text, const std::vector<std::string>& names);
std::string formatGuiColours(const std::vector<std::string>& names);

}  // namespace tolm
