// Small image routines: decode to RGBA8, encode RGBA8 as PNG, square thumbnails, PNG files
// and the world files that georeference a raster. RGBA8: r, g, b, a bytes, rows top to
// bottom, stride width * 4. Every PNG written here is opaque (alpha 255).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolm {

// Images with more pixels than this are refused before they are decoded.
inline constexpr uint64_t kMaxDecodePixels = 1ull << 28;

bool decodeImageRgba8(const uint8_t* bytes, int size, std::vector<uint8_t>* out, int* width, int* height,
                      std::string* error = nullptr);
bool encodePngRgba8(int width, int height, const uint8_t* rgba, std::vector<uint8_t>* out,
                    std::string* error = nullptr);
// A centred square crop scaled to n x n by box averaging (or pixel repetition when larger).
bool squareThumbnail(const uint8_t* rgba, int width, int height, int n, std::vector<uint8_t>* out);
// Writes a PNG through "<path>.tmp"; a failure leaves any old file as it was.
bool writePngFile(const std::string& path, int width, int height, const uint8_t* rgba,
                  std::string* error = nullptr);

// The world file beside a raster: ".pgw" for png, ".tfw" for tif/tiff, ".wld" otherwise.
std::string worldFilePath(const std::string& rasterPath);
// Six lines: pixel size, 0.0, 0.0, -pixel size, centre x and y of the upper-left pixel.
bool writeWorldFile(const std::string& rasterPath, double pixelSize, double leftX, double topY,
                    std::string* error = nullptr);

}  // namespace tolm
