// Geometry of a north-up orthophoto: its pixel size for an extent and a ground resolution,
// the tiles it renders in, the top-down camera of a tile, the corner chips (title, scale bar,
// north arrow) burned into it, and the progress figures of a running BigTIFF export.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "exchange/raster_draw.h"

namespace tolm {

struct Surface3D;

inline constexpr int kOrthoTile = 2048;   // pixels a side of one rendered tile
inline constexpr int kOrthoMargin = 16;   // rendered around a tile and thrown away (no seams)
inline constexpr uint64_t kOrthoPngMaxPixels = 16384ull * 16384ull;

// W = ceil((x1 - x0) / mpp), H = ceil((y1 - y0) / mpp), worked out in doubles so that huge,
// infinite or NaN extents are refused instead of overflowing. "empty ortho extent" for a
// reversed, non-finite or empty extent or mpp <= 1e-6; a size above what a 32-bit pixel
// count holds is refused with its own message.
bool orthoImageSize(double x0, double y0, double x1, double y1, double mpp, int32_t* width, int32_t* height,
                    std::string* error);

// Pixel rectangle of tile (tx, ty); tw or th below 1 when the tile lies outside the image.
struct OrthoTileRect {
    int32_t ox = 0, oy = 0, tw = 0, th = 0;
};
OrthoTileRect orthoTileRect(int32_t width, int32_t height, int32_t tx, int32_t ty);
int32_t orthoTileCount(int32_t pixels);  // ceil(pixels / 2048)

// The camera of one tile rendered with its margin: looking straight down from 50 m above the
// cloud's top, north up, in the view's model space (cloud bounds centred, Z up becomes Y up).
struct OrthoTileCamera {
    glm::mat4 view{1.0f}, proj{1.0f};
    glm::vec3 eye{0.0f};
    int32_t renderWidth = 0, renderHeight = 0;  // tile plus margins
};
OrthoTileCamera orthoTileCamera(double x0, double y1, double mpp, const OrthoTileRect& tile,
                                const glm::dvec3& cloudOrigin, const glm::vec3& boundsMin,
                                const glm::vec3& boundsMax);

// Copies the tile out of its rendered image (margins dropped) into a band of rows that starts
// at image row bandFirstRow; rows outside the band are skipped.
void copyOrthoTile(const uint8_t* rendered, int32_t renderWidth, const OrthoTileRect& tile, uint8_t* band,
                   int32_t rowLength, int32_t bandFirstRow, int32_t bandHeight);

// Corner chips: filled boxes, lines and stroke texts in image pixels.
struct ChipRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint8_t r = 0, g = 0, b = 0, a = 0;
};
struct ChipLine {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0, width = 1;
    uint8_t r = 0, g = 0, b = 0, a = 0;
};
struct ChipText {
    float x = 0, y = 0, size = 0;
    std::string text;
    uint8_t r = 0, g = 0, b = 0;
};
struct OrthoChips {
    std::vector<ChipRect> rects;
    std::vector<ChipLine> lines;
    std::vector<ChipText> texts;
};

// The bar a surveyor reads: the longest of 5, 2 or 1 times a power of ten not above a fifth
// of the image's ground width.
struct ScaleBarLength {
    double metres = 0;
    float pixels = 0;
    std::string label;  // "%.0f m", or "%.2f m" below one metre
};
ScaleBarLength scaleBarLength(int32_t width, double mpp);

size_t utf8CharCount(const std::string& s);
// The burned-in title set to fit room px: its lines, broken at double spaces (between its
// parts) and at single spaces no figure or "=" touches, so "1 px = 0.184 m" stays whole; the
// label size (labelSize, smaller when one such piece alone is wider than room); the widest
// line's width.
struct TitleLayout {
    std::vector<std::string> lines;
    float size = 0, width = 0;
};
TitleLayout titleLayout(const std::string& title, float labelSize, float room);
void addTitleChip(OrthoChips& chips, const std::string& title, float labelSize, float room = INFINITY);
void addScaleBarChip(OrthoChips& chips, int32_t width, int32_t height, double mpp, float labelSize);
// The arrow's chip reaches down from top (8: the image's top corner).
void addNorthArrowChip(OrthoChips& chips, int32_t width, float labelSize, float top = 8.0f);
// Every corner chip asked for, in this order: the title top left, the scale bar bottom left, the
// north arrow top right; the title wraps inside the image, and the arrow moves down below it
// when it reaches the arrow's corner.
OrthoChips orthoCornerChips(int32_t width, int32_t height, double mpp, float labelSize, const std::string& title,
                            bool scaleBar, bool northArrow);
// Draws every chip, moved up by yShift rows (a band's first row; 0 for a whole image).
void drawOrthoChips(const RasterRgba8& raster, const OrthoChips& chips, float yShift);

// Progress of a BigTIFF export: 0.9 for the tiles, 0.1 for the rows on disk, clamped 0..1.
float orthoProgressFraction(uint64_t tilesDone, uint64_t tilesTotal, int32_t rowsOnDisk, int32_t rows);
std::string orthoProgressLine(uint64_t tilesDone, uint64_t tilesTotal, int32_t rowsOnDisk, int32_t rows);

// Four bands of W x 2048 RGBA pixels exist at once (two queued, one written, one rendered);
// they may take at most half the free memory (0: unknown, no test). Empty when it fits,
// else the refusal.
std::string orthoMemoryRefusal(int32_t width, uint64_t freeRam);

// Extents of the orthophoto panel: west, south, east, north in world metres; valid when
// east > west and north > south.
struct OrthoExtent {
    double west = 0, south = 0, east = 0, north = 0;
    bool valid() const { return east > west && north > south; }
};
// The cloud's float box moved by its double origin.
OrthoExtent orthoCloudExtent(const glm::dvec3& origin, const glm::vec3& boundsMin, const glm::vec3& boundsMax);
// The smallest extent holding every valid one of parts (the clouds a view shows); invalid when
// none is.
OrthoExtent orthoExtentUnion(const std::vector<OrthoExtent>& parts);
// The vertices of the selected surfaces (indices outside the list skipped), each side pushed
// out by max(3 % of the width, 1 m); invalid when no vertex was seen.
OrthoExtent orthoSurfaceExtent(const std::vector<Surface3D>& surfaces, const std::vector<int32_t>& selected);

}  // namespace tolm
