// Builds the VR text atlas. A font file that stb_truetype cannot use (unreadable, or parsed to
// no glyphs) falls back to the stroke font, so the atlas never comes out ready but empty.
#include "vr/text/vr_text_atlas.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>

#include <glm/geometric.hpp>
#include <stb_rect_pack.h>
#include <stb_truetype.h>

#include "exchange/stroke_font.h"
#include "shell/gui_fonts.h"

namespace tolm {

// Fills a VrTextAtlas with one coverage byte per pixel and a table from code point to glyph box
// and metrics. buildVrTextAtlas packs printable ASCII, and icons if a symbol font allows, from
// TrueType files; when the text font fails it calls buildStrokeFontAtlas, which draws line glyphs
// with stampDisc into a fixed grid. Both routes use a 64 pixel size and offsets from the baseline,
// so text layout can treat them alike.
const uint32_t kVrIconCodePoints[21] = {0x2190, 0x2191, 0x2192, 0x2193, 0x21B6, 0x21B7, 0x25A0,
                                        0x25B2, 0x25B6, 0x25BC, 0x25C6, 0x25CF, 0x2295, 0x2296,
                                        0x2299, 0x2611, 0x2713, 0x2717, 0x2699, 0x26A0, 0x2316};

// Returns the whole file or nothing: a missing, empty or partly read file gives an empty vector.
// Opening at the end makes tellg report the size, and its -1 on failure is caught by the size
// test.
std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return {};
    std::streamoff size = f.tellg();
    if (size <= 0) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    f.seekg(0);
    if (!f.read(reinterpret_cast<char*>(bytes.data()), size)) return {};
    return bytes;
}

// Coverage falls from 1 to 0 over the last pixel of the radius, which softens the edge. With
// radius 1.8, a pixel 1 away from the centre gets about 0.8 and one 2 away gets 0. The box is
// clipped to the image, so a centre near or past the border is allowed.
void stampDisc(std::vector<uint8_t>& pixels, int width, int height, float cx, float cy, float radius) {
    if (width <= 0 || height <= 0 || pixels.size() < size_t(width) * size_t(height)) return;
    const int x0 = std::max(int(std::floor(cx - radius)), 0), x1 = std::min(int(std::ceil(cx + radius)), width - 1);
    const int y0 = std::max(int(std::floor(cy - radius)), 0), y1 = std::min(int(std::ceil(cy + radius)), height - 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const float d = std::hypot(float(x) - cx, float(y) - cy);
            const float coverage = std::clamp(radius - d, 0.0f, 1.0f);
            const uint8_t v = uint8_t(coverage * 255.0f);
            uint8_t& p = pixels[size_t(y) * size_t(width) + size_t(x)];
            // Taking the maximum lets overlapping discs join into one stroke without a later faint
            // edge darkening an earlier core.
            p = std::max(p, v);
        }
}

void addPackedGlyphs(VrTextAtlas& atlas, const stbtt_packedchar* chars, const uint32_t* codePoints,
                     int firstCodePoint, int count) {
    for (int i = 0; i < count; ++i) {
        const stbtt_packedchar& c = chars[i];
        // An empty box means a glyph without ink or one that was not packed, since the callers'
        // arrays start zeroed. It gets no entry in the table.
        if (c.x1 <= c.x0 || c.y1 <= c.y0) continue;
        const uint32_t key = codePoints ? codePoints[i] : uint32_t(firstCodePoint + i);
        VrGlyph g;
        g.uMin = float(c.x0) / float(atlas.width);
        g.vMin = float(c.y0) / float(atlas.height);
        g.uMax = float(c.x1) / float(atlas.width);
        g.vMax = float(c.y1) / float(atlas.height);
        g.xoff = c.xoff;
        g.yoff = c.yoff;
        g.xadvance = c.xadvance;
        g.w = float(c.x1 - c.x0);
        g.h = float(c.y1 - c.y0);
        atlas.glyphs[key] = g;
    }
}

void buildStrokeFontAtlas(VrTextAtlas& atlas) {
    atlas.width = 880;
    atlas.height = 320;
    atlas.pixelSize = 64.0f;
    atlas.pixels.assign(size_t(880) * 320, 0);
    atlas.glyphs.clear();
    std::vector<glm::vec2> strokes;
    for (int i = 0; i < 95; ++i) {
        // Cells are 44x64, 20 to a row, so 95 glyphs fill five rows. For 'A', i is 33, which gives
        // column 13, row 1 and the corner (572, 64).
        const float cx = float((i % 20) * 44), cy = float((i / 20) * 64);
        const char ch = char(32 + i);
        // Lower-case letters get the strokes of their capitals, but keep their own cell and key.
        strokeFontGlyph(char(std::toupper(static_cast<unsigned char>(ch))), strokes);
        auto toPixel = [&](const glm::vec2& p) {
            // Maps x 0..4 to 3..41 and y 0..6 to 61..3 within the cell, turning y to point down.
            // The 3 pixel margin keeps discs of radius 1.8 out of neighbouring cells.
            return glm::vec2(cx + 3.0f + p.x * 0.25f * 38.0f, cy + 3.0f + (6.0f - p.y) / 6.0f * 58.0f);
        };
        for (size_t k = 0; k + 1 < strokes.size(); k += 2) {
            const glm::vec2 p = toPixel(strokes[k]), q = toPixel(strokes[k + 1]);
            // Steps are at most one pixel long, so the discs overlap: a length of 9.5 gives n = 10
            // and 11 stamps. The minimum of 1 avoids dividing by zero when both ends meet.
            const int n = std::max(1, int(std::ceil(glm::length(q - p))));
            for (int s = 0; s <= n; ++s) {
                const glm::vec2 at = p + (float(s) / float(n)) * (q - p);
                stampDisc(atlas.pixels, atlas.width, atlas.height, at.x, at.y, 1.8f);
            }
        }
        // The -61 places the cell top 61 pixels above the baseline, which is where toPixel puts y
        // = 0.
        atlas.glyphs[uint32_t(32 + i)] = VrGlyph{cx / 880.0f, cy / 320.0f, (cx + 44.0f) / 880.0f, (cy + 64.0f) / 320.0f,
                                                  0.0f, -61.0f, 46.36f, 44.0f, 64.0f};
    }
    atlas.ready = true;
    std::printf("[vr_text] stroke-font atlas %dx%d (%d glyphs)\n", 880, 320, 95);
}

void buildVrTextAtlas(VrTextAtlas& atlas, const std::string& fontDir) {
    const GuiFontFiles files = findGuiFonts(fontDir);
    const std::vector<uint8_t> text = files.regular.empty() ? std::vector<uint8_t>() : readFileBytes(files.regular);
    if (text.empty() || stbtt_GetNumberOfFonts(text.data()) <= 0) {
        buildStrokeFontAtlas(atlas);
        return;
    }
    atlas.width = atlas.height = 1024;
    atlas.pixelSize = 64.0f;
    atlas.pixels.assign(size_t(1024) * 1024, 0);
    atlas.glyphs.clear();
    stbtt_pack_context pc;
    // One pixel of padding separates the glyphs, so linear filtering does not pick up a neighbour.
    if (!stbtt_PackBegin(&pc, atlas.pixels.data(), 1024, 1024, 1024, 1, nullptr)) {
        buildStrokeFontAtlas(atlas);
        return;
    }
    stbtt_PackSetOversampling(&pc, 1, 1);
    stbtt_packedchar ascii[95] = {};
    stbtt_PackFontRange(&pc, text.data(), 0, 64.0f, 32, 95, ascii);
    stbtt_packedchar icons[21] = {};
    bool haveIcons = false;
    const std::vector<uint8_t> sym = files.symbols.empty() ? std::vector<uint8_t>() : readFileBytes(files.symbols);
    if (!sym.empty() && stbtt_GetNumberOfFonts(sym.data()) > 0) {
        // The length 21 must match kVrIconCodePoints here, in icons, in num_chars and in the
        // addPackedGlyphs call.
        int points[21];
        for (int i = 0; i < 21; ++i) points[i] = int(kVrIconCodePoints[i]);
        stbtt_pack_range range{};
        range.font_size = 64.0f;
        range.array_of_unicode_codepoints = points;
        range.num_chars = 21;
        range.chardata_for_range = icons;
        // The result is zero if even one icon did not fit, and then all icons are left out.
        haveIcons = stbtt_PackFontRanges(&pc, sym.data(), 0, &range, 1) != 0;
    }
    // Ended before any fallback below, which reassigns the pixels that pc still points to.
    stbtt_PackEnd(&pc);
    addPackedGlyphs(atlas, ascii, nullptr, 32, 95);
    if (haveIcons) addPackedGlyphs(atlas, icons, kVrIconCodePoints, 0, 21);
    if (atlas.glyphs.empty()) {
        // A font stb_truetype reads but packs nothing from: the stroke font instead.
        buildStrokeFontAtlas(atlas);
        return;
    }
    atlas.ready = true;
    std::printf("[vr_text] TTF atlas %dx%d (ascii + %s icons)\n", 1024, 1024, haveIcons ? "with" : "no");
}

}  // namespace tolm
