// Orthophoto geometry, tiles, chips and progress figures; see ortho_layout.h.
#include "render/ortho_layout.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>

#include "exchange/raster_draw.h"
#include "surfaces/surface_model.h"


namespace tolm {

namespace {

constexpr uint8_t kChipBg[4] = {20, 24, 30, 200};
constexpr uint8_t kChipInk[3] = {245, 245, 248};
constexpr float kTitleLineStep = 1.5f;  // the title's line pitch, in label sizes

void addRect(OrthoChips& c, float x0, float y0, float x1, float y1) {
    c.rects.push_back({x0, y0, x1, y1, kChipBg[0], kChipBg[1], kChipBg[2], kChipBg[3]});
}

void addLine(OrthoChips& c, float x0, float y0, float x1, float y1, float width) {
    c.lines.push_back({x0, y0, x1, y1, width, kChipInk[0], kChipInk[1], kChipInk[2], 255});
}

void addText(OrthoChips& c, float x, float y, float size, const std::string& text) {
    c.texts.push_back({x, y, size, text, kChipInk[0], kChipInk[1], kChipInk[2]});
}

}  // namespace

// Partial pixels round up so the image covers the whole extent: 100.2 m at 0.5 m/px is 200.4,
// hence 201 px. Width and height are written only on success, and error may be null.
bool orthoImageSize(double x0, double y0, double x1, double y1, double mpp, int32_t* width, int32_t* height,
                    std::string* error) {
    auto refuse = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // The comparisons are negated so that a NaN, which fails every comparison, is refused as well.
    if (!(x0 < x1) || !(y0 < y1) || !(mpp > 1e-6) || !std::isfinite(x0) || !std::isfinite(x1) ||
        !std::isfinite(y0) || !std::isfinite(y1) || !std::isfinite(mpp))
        return refuse("empty ortho extent");
    const double w = std::ceil((x1 - x0) / mpp), h = std::ceil((y1 - y0) / mpp);
    // Finite inputs can still overflow to infinity in the subtraction or the division.
    if (!std::isfinite(w) || !std::isfinite(h)) return refuse("empty ortho extent");
    if (w < 1 || h < 1) return refuse("empty ortho extent");
    const double most = double(std::numeric_limits<int32_t>::max());
    // Checked before the casts below, since converting a double beyond the int32_t range is
    // undefined.
    if (w > most || h > most) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "ortho of %.0f x %.0f px is too large -- raise the m/px", w, h);
        return refuse(buf);
    }
    *width = int32_t(w);
    *height = int32_t(h);
    return true;
}

int32_t orthoTileCount(int32_t pixels) {
    // Rounds up to whole tiles; the sum is 64-bit because a width near the int32_t limit would
    // overflow.
    return pixels <= 0 ? 0 : int32_t((int64_t(pixels) + kOrthoTile - 1) / kOrthoTile);
}

// Tiles in the last column and row are cut to what is left of the image. tx and ty must be below
// orthoTileCount for that axis, or the size comes out zero or negative.
OrthoTileRect orthoTileRect(int32_t width, int32_t height, int32_t tx, int32_t ty) {
    OrthoTileRect r;
    r.ox = kOrthoTile * tx;
    r.oy = kOrthoTile * ty;
    r.tw = std::min<int32_t>(kOrthoTile, width - r.ox);
    r.th = std::min<int32_t>(kOrthoTile, height - r.oy);
    return r;
}

// The camera covers the tile plus kOrthoMargin pixels on each side, at the same metres per pixel.
// copyOrthoTile strips that same margin, so the two must agree.
OrthoTileCamera orthoTileCamera(double x0, double y1, double mpp, const OrthoTileRect& tile,
                                const glm::dvec3& cloudOrigin, const glm::vec3& boundsMin,
                                const glm::vec3& boundsMax) {
    OrthoTileCamera c;
    c.renderWidth = tile.tw + 2 * kOrthoMargin;
    c.renderHeight = tile.th + 2 * kOrthoMargin;
    const double areaW = double(c.renderWidth) * mpp, areaH = double(c.renderHeight) * mpp;
    // Pixel columns run east from x0 and rows run south from y1, so the first tile's area starts a
    // margin west and north of the image corner.
    const double west = x0 + double(tile.ox - kOrthoMargin) * mpp;
    const double north = y1 - double(tile.oy - kOrthoMargin) * mpp;
    // Centre of the area relative to the cloud's bounds centre, in doubles until the
    // difference is small (survey coordinates lose centimetres as floats).
    const glm::dvec3 boundsCentre = (glm::dvec3(boundsMin) + glm::dvec3(boundsMax)) * 0.5;
    const double cx = west + areaW * 0.5 - cloudOrigin.x - boundsCentre.x;
    const double cy = north - areaH * 0.5 - cloudOrigin.y - boundsCentre.y;
    const double top = double(boundsMax.z) - boundsCentre.z;
    // Model space: x east, y up (cloud z), z south (minus cloud y).
    c.eye = glm::vec3(float(cx), float(top + 50.0), float(-cy));
    // Looking straight down, the up vector has to be north (minus z); the usual y up would be
    // parallel to the view and leave the matrix undefined.
    c.view = glm::lookAtRH(c.eye, c.eye - glm::vec3(0, 1, 0), glm::vec3(0, 0, -1));
    const float range = float(boundsMax.z - boundsMin.z);
    // The floor of 8000 holds up to a height range of 1750, where 4 * 1750 + 1000 reaches it. The
    // near plane is negative, so points above the eye are kept too.
    const float depth = std::max(8000.0f, 4.0f * range + 1000.0f);
    c.proj = glm::orthoRH_ZO(float(-areaW * 0.5), float(areaW * 0.5), float(-areaH * 0.5), float(areaH * 0.5),
                             -depth, depth);
    c.proj[1][1] = -c.proj[1][1];  // as every frame of the view
    return c;
}

void copyOrthoTile(const uint8_t* rendered, int32_t renderWidth, const OrthoTileRect& tile, uint8_t* band,
                   int32_t rowLength, int32_t bandFirstRow, int32_t bandHeight) {
    for (int32_t i = 0; i < tile.th; ++i) {
        // The tile may hang over the band at either end; rows outside are skipped. Tile row 0 at
        // oy 1024 lands in row 24 of a band that starts at 1000.
        const int64_t row = int64_t(tile.oy) + i - bandFirstRow;
        if (row < 0 || row >= bandHeight) continue;
        // Skips the margin's rows and columns. Both row lengths count pixels of 4 bytes, not
        // bytes.
        const uint8_t* src = rendered + (size_t(i + kOrthoMargin) * size_t(renderWidth) + kOrthoMargin) * 4;
        uint8_t* dst = band + (size_t(row) * size_t(rowLength) + size_t(tile.ox)) * 4;
        std::memcpy(dst, src, size_t(tile.tw) * 4);
    }
}

// Picks the longest of 1, 2 or 5 times a power of ten that fits a fifth of the image width. 2000
// px at 0.1 m/px gives a target of 40 m: 50 is too long, so the bar is 20 m and 200 px.
ScaleBarLength scaleBarLength(int32_t width, double mpp) {
    ScaleBarLength s;
    const double target = double(width) * mpp / 5.0;
    // The lower bound keeps the logarithm finite when the width is 0.
    const double p = std::pow(10.0, std::floor(std::log10(std::max(target, 1e-6))));
    // Stands when no multiple fits, as with a target below that lower bound.
    s.metres = p;
    for (double k : {5.0, 2.0, 1.0})
        if (k * p <= target) {
            s.metres = k * p;
            break;
        }
    s.pixels = float(s.metres / mpp);
    char buf[64];
    std::snprintf(buf, sizeof buf, s.metres < 1.0 ? "%.2f m" : "%.0f m", s.metres);
    s.label = buf;
    return s;
}

size_t utf8CharCount(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

namespace {

// A single space may break the title unless a number or an equals sign touches it, so
// "1 px = 0.184 m" and "12 m" stay whole; its parts' double spaces always may.
bool breakableSpace(const std::string& t, size_t at) {
    // Beyond either end of the title counts as a blank, so leading and trailing spaces may break.
    const char before = at > 0 ? t[at - 1] : ' ', after = at + 1 < t.size() ? t[at + 1] : ' ';
    if (before == ' ' || after == ' ') return true;
    // A digit matters only before the space: "12 m" holds together, while "Site 4" may break.
    return !std::isdigit(static_cast<unsigned char>(before)) && before != '=' && after != '=';
}

// The title cut into the pieces no line break goes through, each with the blanks before it.
std::vector<std::pair<std::string, std::string>> titlePieces(const std::string& t) {
    std::vector<std::pair<std::string, std::string>> pieces;
    std::string blanks;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == ' ' && breakableSpace(t, i)) {
            blanks += ' ';
            continue;
        }
        // "Site A  1 px" becomes "Site", "A" and "1 px", the last with two blanks before it.
        // Blanks ahead of the first piece are dropped, and trailing ones never reach a piece.
        if (pieces.empty() || !blanks.empty()) pieces.emplace_back(pieces.empty() ? std::string() : blanks, "");
        blanks.clear();
        pieces.back().second += t[i];
    }
    return pieces;
}

}  // namespace

// Fills lines greedily, after shrinking the text if its widest piece would not fit on a line of
// its own.
TitleLayout titleLayout(const std::string& title, float L, float room) {
    TitleLayout out;
    out.size = L;
    const auto pieces = titlePieces(title);
    if (pieces.empty()) return out;
    float widest = 0.0f;
    for (const auto& p : pieces) widest = std::max(widest, strokeTextWidth(p.second, L));
    // Pieces cannot be broken, so the whole title scales: a widest piece of 300 in a room of 200
    // takes size 30 down to 20. Without positive room the size stays L.
    if (widest > room && room > 0.0f) out.size = L * room / widest;
    for (const auto& [blanks, word] : pieces) {
        // Measured at the reduced size. The blanks are kept only inside a line; a piece that
        // starts a new line drops them.
        if (!out.lines.empty() && strokeTextWidth(out.lines.back() + blanks + word, out.size) <= room)
            out.lines.back() += blanks + word;
        else
            out.lines.push_back(word);
    }
    for (const std::string& line : out.lines) out.width = std::max(out.width, strokeTextWidth(line, out.size));
    return out;
}

void addTitleChip(OrthoChips& chips, const std::string& title, float L, float room) {
    const TitleLayout t = titleLayout(title, L, room);
    // A blank title adds no box, which orthoCornerChips reads as having no title.
    if (t.lines.empty()) return;
    const float step = kTitleLineStep * t.size;
    // The text starts at 12, so the box leaves 4 px on either side of it. Two lines at size 20 end
    // the box at 16 + 24 + 30 = 70.
    addRect(chips, 8, 8, 16 + t.width, 16 + 1.2f * t.size + step * float(t.lines.size() - 1));
    for (size_t k = 0; k < t.lines.size(); ++k) addText(chips, 12, 12 + step * float(k), t.size, t.lines[k]);
}

void addScaleBarChip(OrthoChips& chips, int32_t width, int32_t height, double mpp, float L) {
    const ScaleBarLength bar = scaleBarLength(width, mpp);
    const float b = bar.pixels, y = float(height) - 2 * L;
    // The bar starts at 16, so b + 24 leaves 8 px of box to the right of its end.
    addRect(chips, 8, y - 1.4f * L, b + 24, float(height) - 8);
    addLine(chips, 16, y, 16 + b, y, 3);
    addLine(chips, 16, y - 0.4f * L, 16, y + 0.4f * L, 2);
    addLine(chips, 16 + b, y - 0.4f * L, 16 + b, y + 0.4f * L, 2);
    addText(chips, 16, y - 1.3f * L, L, bar.label);
}

void addNorthArrowChip(OrthoChips& chips, int32_t width, float L, float top) {
    // The figures below are laid out for a top of 8; dy moves arrow, box and letter down together.
    const float dy = top - 8.0f;
    // x is the shaft's column, a its length and c its middle. With L 20 and top 8, the shaft runs
    // from 48 to 80 and the box ends at about 83.
    const float x = float(width) - 2.5f * L, a = 1.6f * L, c = 3.2f * L + dy;
    addRect(chips, x - 1.4f * L, top, float(width) - 8, c + 0.6f * a);
    addLine(chips, x, c + 0.5f * a, x, c - 0.5f * a, 3);
    addLine(chips, x, c - 0.5f * a, x - 0.22f * a, c - 0.1f * a, 3);
    addLine(chips, x, c - 0.5f * a, x + 0.22f * a, c - 0.1f * a, 3);
    addText(chips, x - 0.33f * L, 12 + dy, L, "N");
}

OrthoChips orthoCornerChips(int32_t width, int32_t height, double mpp, float L, const std::string& title,
                            bool scaleBar, bool northArrow) {
    OrthoChips chips;
    // The title wraps to the image's width (its box ends 8 px inside the right edge).
    addTitleChip(chips, title, L, float(width) - 24.0f);
    const bool titled = !chips.rects.empty();
    if (scaleBar) addScaleBarChip(chips, width, height, mpp, L);
    if (northArrow) {
        // A long title on a narrow image runs under the arrow's corner: the arrow steps down.
        float top = 8.0f;
        // The left edge of the arrow's box: 2.5 L to the shaft plus 1.4 L, as in
        // addNorthArrowChip, and to be changed with it.
        const float arrowLeft = float(width) - 3.9f * L;
        // At width 400 and L 20 the arrow's box starts at 322, so a title box ending at 330 pushes
        // it 8 px below the title.
        if (titled && chips.rects.front().x1 + 8 > arrowLeft) top = chips.rects.front().y1 + 8;
        addNorthArrowChip(chips, width, L, top);
    }
    return chips;
}

// Chips are placed in whole-image pixels; yShift is the image row at the raster's top, so a raster
// holding only some rows gets its part of them. Boxes are drawn first, so lines and text lie over
// them.
void drawOrthoChips(const RasterRgba8& raster, const OrthoChips& chips, float yShift) {
    for (const ChipRect& r : chips.rects) {
        const uint8_t col[4] = {r.r, r.g, r.b, r.a};
        fillRect(raster, r.x0, r.y0 - yShift, r.x1, r.y1 - yShift, col);
    }
    for (const ChipLine& l : chips.lines) {
        const uint8_t col[4] = {l.r, l.g, l.b, l.a};
        drawThickLine(raster, l.x0, l.y0 - yShift, l.x1, l.y1 - yShift, l.width, col);
    }
    for (const ChipText& t : chips.texts) {
        const uint8_t col[4] = {t.r, t.g, t.b, 255};
        drawStrokeText(raster, t.x, t.y - yShift, t.size, t.text, col, 0.0f);
    }
}

float orthoProgressFraction(uint64_t tilesDone, uint64_t tilesTotal, int32_t rowsOnDisk, int32_t rows) {
    if (tilesTotal == 0) return 0.0f;
    // Tiles make up nine tenths and rows on disk the rest: 50 of 100 tiles and 20 of 200 rows give
    // 0.45 + 0.01 = 0.46. Without a row count it stops at 0.9.
    float f = 0.9f * float(tilesDone) / float(tilesTotal);
    if (rows > 0) f += 0.1f * float(rowsOnDisk) / float(rows);
    return std::clamp(f, 0.0f, 1.0f);
}

std::string orthoProgressLine(uint64_t tilesDone, uint64_t tilesTotal, int32_t rowsOnDisk, int32_t rows) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "tile %llu / %llu, %d of %d rows on disk", (unsigned long long)tilesDone,
                  (unsigned long long)tilesTotal, rowsOnDisk, rows);
    return buf;
}

std::string orthoMemoryRefusal(int32_t width, uint64_t freeRam) {
    // An empty string means go ahead; a freeRam of 0 skips the check.
    if (freeRam == 0) return {};
    const uint64_t inFlight = uint64_t(std::max(width, 0)) * uint64_t(kOrthoTile) * 4u * 4u;
    // Up to half the free memory is accepted: with 16 GiB free, a need of 8 GiB still passes.
    if (inFlight <= freeRam / 2) return {};
    char buf[200];
    std::snprintf(buf, sizeof buf, "a %d px wide row needs %.1f GB in flight -- raise the m/px or shrink the extent",
                  width, double(inFlight) / 1073741824.0);
    return buf;
}

OrthoExtent orthoCloudExtent(const glm::dvec3& origin, const glm::vec3& boundsMin, const glm::vec3& boundsMax) {
    // Adding to the double origin widens the float bounds first, so large survey coordinates keep
    // their precision.
    return {origin.x + boundsMin.x, origin.y + boundsMin.y, origin.x + boundsMax.x, origin.y + boundsMax.y};
}

OrthoExtent orthoExtentUnion(const std::vector<OrthoExtent>& parts) {
    OrthoExtent e;
    bool seen = false;
    for (const OrthoExtent& x : parts) {
        if (!x.valid()) continue;
        // The first valid part replaces the default extent, so the default's own values never
        // widen the union. With no valid part the default is returned.
        if (!seen) {
            e = x;
            seen = true;
            continue;
        }
        e.west = std::min(e.west, x.west);
        e.south = std::min(e.south, x.south);
        e.east = std::max(e.east, x.east);
        e.north = std::max(e.north, x.north);
    }
    return e;
}

OrthoExtent orthoSurfaceExtent(const std::vector<Surface3D>& surfaces, const std::vector<int32_t>& selected) {
    // Starts inside out so that the first vertex sets all four sides.
    OrthoExtent e{1e300, 1e300, -1e300, -1e300};
    bool seen = false;
    for (int32_t i : selected) {
        if (i < 0 || size_t(i) >= surfaces.size()) continue;
        const std::vector<double>& v = surfaces[size_t(i)].vertices;
        // Vertices are x, y, z triples; an incomplete one at the end is ignored.
        for (size_t k = 0; k + 2 < v.size(); k += 3) {
            e.west = std::min(e.west, v[k]);
            e.east = std::max(e.east, v[k]);
            e.south = std::min(e.south, v[k + 1]);
            e.north = std::max(e.north, v[k + 1]);
            seen = true;
        }
    }
    // Keeps the inside-out start values from reaching the caller when no selected surface has a
    // vertex.
    if (!seen) return {};
    // 3 % of the east-west width, at least 1 m, on all four sides: 200 m gets 6 m, 10 m gets 1 m.
    // The minimum also gives a single vertex an area, which orthoImageSize requires.
    const double pad = std::max(0.03 * (e.east - e.west), 1.0);
    e.west -= pad;
    e.south -= pad;
    e.east += pad;
    e.north += pad;
    return e;
}

}  // namespace tolm
