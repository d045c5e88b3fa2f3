// The VR view's text atlas: one coverage image with every glyph it draws, rasterised from the
// desktop's TrueType font, or from the built-in stroke font when that cannot be read.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <stb_truetype.h>

namespace tolm {

struct VrGlyph {
    float uMin = 0, vMin = 0, uMax = 0, vMax = 0;  // texture rectangle, top-left to bottom-right
    float xoff = 0, yoff = 0;                      // rectangle's top-left from the pen, pixels, y down
    float xadvance = 0;
    float w = 0, h = 0;
};

struct VrTextAtlas {
    bool ready = false;
    std::vector<uint8_t> pixels;  // width x height coverage, rows from the top
    int32_t width = 0, height = 0;
    float pixelSize = 64.0f;
    std::unordered_map<uint32_t, VrGlyph> glyphs;
};

// The whole file; empty when it cannot be read or is empty.
std::vector<uint8_t> readFileBytes(const std::string& path);
// Max-blends a disc of soft edge into a coverage image.
void stampDisc(std::vector<uint8_t>& pixels, int width, int height, float cx, float cy, float radius);
// The TrueType atlas from the fonts found under fontDir (the desktop's stand-ins for the
// Windows fonts), else the stroke-font atlas; never fails.
void buildVrTextAtlas(VrTextAtlas& atlas, const std::string& fontDir = "/usr/share/fonts");
void buildStrokeFontAtlas(VrTextAtlas& atlas);
// Glyph entries of packed characters (keys from codePoints when given, else first + i).
void addPackedGlyphs(VrTextAtlas& atlas, const stbtt_packedchar* chars, const uint32_t* codePoints,
                     int firstCodePoint, int count);

// The icon code points packed after the ASCII range.
extern const uint32_t kVrIconCodePoints[21];

}  // namespace tolm
