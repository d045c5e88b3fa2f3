// CPU drawing primitives that burn lines, boxes and stroke text into exported RGBA8 images.
// Coordinates are float pixels, (0, 0) the top-left corner of the top-left pixel; pixel
// (x, y) has its centre at (x + 0.5, y + 0.5). Everything is clipped to the raster.
#pragma once

#include <cstdint>
#include <string>

namespace tolm {

// A view of pixels the caller owns: r, g, b, a bytes, rows top to bottom, stride width * 4.
struct RasterRgba8 {
    uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
};

// Blends r, g, b of colour into one pixel with the weight (0..1); alpha becomes 255.
void blendPixel(const RasterRgba8& r, int x, int y, const uint8_t* colour, float weight);
// An anti-aliased segment with round ends (a capsule with a one-pixel edge ramp).
void drawThickLine(const RasterRgba8& r, float x0, float y0, float x1, float y1, float width,
                   const uint8_t* colour);
// A filled rectangle blended with the colour's alpha as opacity.
void fillRect(const RasterRgba8& r, float x0, float y0, float x1, float y1, const uint8_t* colour);
// Upper-cased text in the stroke font; (x, y) is the top-left corner; lineWidth <= 0 picks
// max(height / 8, 1). Each character takes a cell 5/6 of the height wide, a point or comma half
// of one.
void drawStrokeText(const RasterRgba8& r, float x, float y, float height, const std::string& text,
                    const uint8_t* colour, float lineWidth);
// How far drawStrokeText's pen moves over the text.
float strokeTextWidth(const std::string& text, float height);

}  // namespace tolm
