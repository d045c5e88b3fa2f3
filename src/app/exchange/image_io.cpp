/*
 * Turns encoded images into RGBA8 memory and back, and writes PNG and world files to disk. Both
 * PNG writers check their arguments and then share encodeOpaquePng, which works on a copy so the
 * caller's pixels keep their alpha. The file writers build the whole content in memory and hand it
 * to writeFileAtomic in one piece. Nothing is kept between calls.
 */
#include "exchange/image_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <stb_image.h>
#include <stb_image_write.h>

#include "platform/atomic_file.h"

namespace tolm {

namespace {

// The context is the output vector. Appending puts the bytes after whatever it already holds,
// which encodeOpaquePng relies on.
void appendPngBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

bool opaqueCopy(int width, int height, const uint8_t* rgba, std::vector<uint8_t>& copy) {
    size_t n = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    copy.assign(rgba, rgba + n);
    // Alpha is the fourth byte of each pixel: a 2 x 1 image has n = 8, so bytes 3 and 7 are set.
    for (size_t i = 3; i < n; i += 4) copy[i] = 255;
    return true;
}

bool encodeOpaquePng(int width, int height, const uint8_t* rgba, std::vector<uint8_t>& out) {
    std::vector<uint8_t> copy;
    opaqueCopy(width, height, rgba, copy);
    // The old length is kept so that a failed encode drops only what was appended here.
    size_t before = out.size();
    if (!stbi_write_png_to_func(appendPngBytes, &out, width, height, 4, copy.data(), width * 4)) {
        out.resize(before);
        return false;
    }
    return true;
}

// The raster path's extension (lower-cased) and the path before its last dot; a dot in a
// folder name does not count.
void splitRasterPath(const std::string& path, std::string& stem, std::string& ext) {
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    // For "/a.b/c" the dot (2) lies before the last slash (4), so the whole path is the stem and
    // the extension is empty.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        stem = path;
        ext.clear();
        return;
    }
    stem = path.substr(0, dot);
    ext = path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
}

}  // namespace

bool decodeImageRgba8(const uint8_t* bytes, int size, std::vector<uint8_t>* out, int* width, int* height,
                      std::string* error) {
    // The outputs are reset before any check, so a refused image can't leave an earlier picture or
    // size behind.
    if (out) out->clear();
    if (width) *width = 0;
    if (height) *height = 0;
    if (!bytes || size <= 0 || !out) {
        if (error) *error = "empty image";
        return false;
    }
    int w = 0, h = 0, comp = 0;
    // Only the header is read here, so an oversized image is refused before its pixels are
    // allocated. The product is taken in 64 bits because two ints can overflow 32. 16384 x 16384
    // is exactly the limit and still passes.
    if (stbi_info_from_memory(bytes, size, &w, &h, &comp) &&
        static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxDecodePixels) {
        if (error) *error = "image too large (" + std::to_string(w) + " x " + std::to_string(h) + ")";
        return false;
    }
    // The final 4 asks for four channels whatever the file holds; comp only reports the file's own
    // count and must not be used to size the copy.
    unsigned char* px = stbi_load_from_memory(bytes, size, &w, &h, &comp, 4);
    if (!px) {
        const char* why = stbi_failure_reason();
        if (error) *error = why && *why ? why : "decode failed";
        return false;
    }
    out->assign(px, px + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    stbi_image_free(px);
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

bool encodePngRgba8(int width, int height, const uint8_t* rgba, std::vector<uint8_t>* out,
                    std::string* error) {
    if (!out) return false;
    out->clear();
    if (width < 1 || height < 1 || !rgba) {
        if (error) *error = "empty image";
        return false;
    }
    if (!encodeOpaquePng(width, height, rgba, *out)) {
        out->clear();
        if (error) *error = "PNG encode failed";
        return false;
    }
    return true;
}

bool squareThumbnail(const uint8_t* rgba, int width, int height, int n, std::vector<uint8_t>* out) {
    if (!rgba || width < 1 || height < 1 || n < 1 || !out) return false;
    // The crop takes the shorter side: 640 x 480 gives side 480, ox 80 and oy 0.
    int64_t side = std::min(width, height);
    int64_t ox = (width - side) / 2, oy = (height - side) / 2;
    out->assign(static_cast<size_t>(n) * n * 4, 0);
    for (int64_t y = 0; y < n; ++y) {
        // Neighbouring boxes share their border, so shrinking counts each cropped row once: side 5
        // to n 2 gives rows 0-1 and 2-4. When enlarging, the max keeps a box one row high, so
        // count below is never zero.
        int64_t y0 = oy + y * side / n;
        int64_t y1 = std::max(y0 + 1, oy + (y + 1) * side / n);
        for (int64_t x = 0; x < n; ++x) {
            int64_t x0 = ox + x * side / n;
            int64_t x1 = std::max(x0 + 1, ox + (x + 1) * side / n);
            uint64_t sum[3] = {0, 0, 0};
            for (int64_t sy = y0; sy < y1; ++sy)
                for (int64_t sx = x0; sx < x1; ++sx) {
                    const uint8_t* p = rgba + (static_cast<size_t>(sy) * width + sx) * 4;
                    sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
                }
            uint64_t count = static_cast<uint64_t>((y1 - y0) * (x1 - x0));
            uint8_t* o = out->data() + (static_cast<size_t>(y) * n + x) * 4;
            for (int k = 0; k < 3; ++k) o[k] = static_cast<uint8_t>(sum[k] / count);
            o[3] = 255;
        }
    }
    return true;
}

bool writePngFile(const std::string& path, int width, int height, const uint8_t* rgba, std::string* error) {
    if (width < 1 || height < 1 || !rgba) {
        if (error) *error = "empty image";
        return false;
    }
    std::vector<uint8_t> png;
    if (!encodeOpaquePng(width, height, rgba, png)) {
        if (error) *error = "PNG encode failed";
        return false;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
    return writeFileAtomic(path, bytes, error);
}

std::string worldFilePath(const std::string& rasterPath) {
    std::string stem, ext;
    splitRasterPath(rasterPath, stem, ext);
    if (ext == "png") return stem + ".pgw";
    if (ext == "tif" || ext == "tiff") return stem + ".tfw";
    return stem + ".wld";
}

bool writeWorldFile(const std::string& rasterPath, double pixelSize, double leftX, double topY,
                    std::string* error) {
    std::string path = worldFilePath(rasterPath);
    char buf[2048];
    int n = std::snprintf(buf, sizeof buf, "%.9f\n0.0\n0.0\n-%.9f\n%.9f\n%.9f\n", pixelSize, pixelSize,
                          leftX + pixelSize / 2, topY - pixelSize / 2);
    // snprintf returns the length it wanted, so this refuses a cut-off text. With pixel size 0.5,
    // left 100 and top 200, the last two lines are 100.25 and 199.75.
    if (n < 0 || n >= static_cast<int>(sizeof buf)) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return writeFileAtomic(path, std::string_view(buf, static_cast<size_t>(n)), error);
}

}  // namespace tolm
