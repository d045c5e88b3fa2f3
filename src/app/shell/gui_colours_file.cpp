/*
 * Keeps the accent palette and the style colour overrides in static storage and turns both to and
 * from one text of blank-separated words. Each palette entry points into a separate array of live
 * colours, so whoever holds the pointer sees what the reader or a reset writes there. That array
 * starts as zeros, so the accessor, the reader and the writer first make sure the defaults have
 * been copied in. Overrides start unset, and reading a text only adds to them or replaces their
 * values.
 */
#include "shell/gui_colours_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace tolm {

namespace {
float gLive[kAccentCount][4];
AccentColour gPalette[kAccentCount] = {
    {"blue (camera, project, modify)", gLive[0], {0.30f, 0.52f, 0.90f, 1.0f}},
    {"teal (points, layers)", gLive[1], {0.13f, 0.66f, 0.60f, 1.0f}},
    {"green (VR session, go actions)", gLive[2], {0.27f, 0.66f, 0.35f, 1.0f}},
    {"red (stop, clear, delete)", gLive[3], {0.78f, 0.30f, 0.30f, 1.0f}},
    {"orange (crop, section slab)", gLive[4], {0.88f, 0.53f, 0.18f, 1.0f}},
    {"purple (shading)", gLive[5], {0.58f, 0.44f, 0.86f, 1.0f}},
    {"yellow (drawing, lines)", gLive[6], {0.80f, 0.66f, 0.22f, 1.0f}},
    {"cyan (selection)", gLive[7], {0.16f, 0.62f, 0.78f, 1.0f}},
    {"pink (colour, intensity)", gLive[8], {0.80f, 0.38f, 0.58f, 1.0f}},
    {"slate (neutral, misc)", gLive[9], {0.42f, 0.48f, 0.58f, 1.0f}},
};
bool gPaletteReady = false;

void ensurePalette() {
    if (gPaletteReady) return;
    gPaletteReady = true;
    resetAccentPalette();
}

// The C locale's reading of one number, whatever the user's locale.
bool readFloat(std::istringstream& in, float& out) {
    std::string w;
    if (!(in >> w)) return false;
    char* end = nullptr;
    out = std::strtof(w.c_str(), &end);
    // The whole word has to be the number: "0.5x" stops at the x and fails, and a word with no
    // number leaves end at its start and fails too.
    return end && *end == '\0' && end != w.c_str();
}
}  // namespace

const AccentColour* accentPalette(int* count) {
    ensurePalette();
    if (count) *count = kAccentCount;
    return gPalette;
}

void resetAccentPalette() {
    // Set here as well, so that after an early direct reset ensurePalette does not run a second
    // one over colours written in between.
    gPaletteReady = true;
    for (auto& a : gPalette) std::memcpy(a.live, a.defaults, sizeof a.defaults);
}

ColourOverrides& colourOverrides() {
    static ColourOverrides o;
    return o;
}

void parseGuiColours(const std::string& text, const std::vector<std::string>& names) {
    ensurePalette();
    std::istringstream in(text);
    std::string word;
    ColourOverrides& ov = colourOverrides();
    while (in >> word) {
        // A # counts wherever an entry could start, so the note in "pal 3 0 0 0 1 # mine" is
        // skipped up to the end of its line.
        if (word[0] == '#') {
            std::string rest;
            std::getline(in, rest);
            continue;
        }
        if (word == "imgui") {
            std::string name;
            float c[4];
            if (!(in >> name) || !readFloat(in, c[0]) || !readFloat(in, c[1]) || !readFloat(in, c[2]) ||
                !readFloat(in, c[3]))
                return;
            // The four numbers are already read, so an unknown name changes nothing and reading
            // stays in step with the next entry.
            for (size_t i = 0; i < names.size() && i < kStyleColourCount; ++i)
                if (names[i] == name) {
                    ov.set[i] = true;
                    std::memcpy(ov.rgba[i], c, sizeof c);
                }
            continue;
        }
        if (word == "pal") {
            std::string idx;
            float c[4];
            if (!(in >> idx)) return;
            char* end = nullptr;
            long n = std::strtol(idx.c_str(), &end, 10);
            if (end == idx.c_str()) return;
            if (!readFloat(in, c[0]) || !readFloat(in, c[1]) || !readFloat(in, c[2]) || !readFloat(in, c[3]))
                return;
            // The range test waits until the numbers are consumed: "pal 12 1 0 0 1" alters no
            // accent, and the next word read is a fresh entry.
            if (n >= 0 && n < kAccentCount) std::memcpy(gPalette[n].live, c, sizeof c);
            continue;
        }
        std::string rest;
        std::getline(in, rest);
    }
}

std::string formatGuiColours(const std::vector<std::string>& names) {
    ensurePalette();
    std::string out = "# NIRPO GUI colours (Debug options > GUI colours). r g b a, 0..1.\n";
    char buf[256];
    const ColourOverrides& ov = colourOverrides();
    for (size_t i = 0; i < names.size() && i < kStyleColourCount; ++i) {
        if (!ov.set[i]) continue;
        std::snprintf(buf, sizeof buf, "imgui %s %g %g %g %g\n", names[i].c_str(), ov.rgba[i][0], ov.rgba[i][1],
                      ov.rgba[i][2], ov.rgba[i][3]);
        out += buf;
    }
    for (int i = 0; i < kAccentCount; ++i) {
        const AccentColour& a = gPalette[i];
        // The size comes from the defaults array (16 bytes), as live is a pointer. An accent equal
        // to its default byte for byte gets no line.
        if (std::memcmp(a.live, a.defaults, sizeof a.defaults) == 0) continue;
        std::snprintf(buf, sizeof buf, "pal %d %g %g %g %g\n", i, a.live[0], a.live[1], a.live[2], a.live[3]);
        out += buf;
    }
    return out;
}

}  // namespace tolm
