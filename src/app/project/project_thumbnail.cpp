/*
 * Finds the project picture by searching the file's text for its key, with no JSON parsing, and
 * converts between RGBA pixels and PNG bytes through stb. readProjectThumbnail yields the bytes
 * that decodeThumbnailPng takes; encodeThumbnailPng makes such bytes from a view. The functions
 * share no state, and an absent picture shows as an empty byte vector rather than a failure until
 * it is decoded.
 */
#include "project/project_thumbnail.h"

#include <algorithm>
#include <cstring>

#include <stb_image.h>
#include <stb_image_write.h>

#include "platform/atomic_file.h"
#include "project/json_scan.h"

namespace tolm {

namespace {
bool thumbSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void appendPngBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}
}  // namespace

bool readProjectThumbnail(const std::string& path, std::vector<uint8_t>* png, std::string* error) {
    if (png) png->clear();
    std::string text;
    if (!readFileAll(path, text, nullptr)) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    // The quoted key alone takes 7 characters, so a shorter text cannot hold it.
    if (text.size() < 7) return true;
    const std::string key = "\"thumb\"";
    // A match counts only when a colon and an opening quote follow, so a string value that reads
    // "thumb" is passed over and the search goes on.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        size_t i = at + key.size();
        while (i < text.size() && thumbSpace(text[i])) ++i;
        if (i >= text.size() || text[i] != ':') continue;
        ++i;
        while (i < text.size() && thumbSpace(text[i])) ++i;
        if (i >= text.size() || text[i] != '"') continue;
        // Base64 has no quote or backslash, so the next quote ends the value; without one the
        // result stays empty.
        size_t end = text.find('"', i + 1);
        if (end == std::string::npos || !png) return true;
        *png = base64Decode(std::string_view(text).substr(i + 1, end - i - 1));
        return true;
    }
    return true;
}

std::vector<uint8_t> encodeThumbnailPng(const uint8_t* rgba, int width, int height, int size) {
    std::vector<uint8_t> png;
    if (!rgba || width <= 0 || height <= 0 || size <= 0) return png;
    const int side = std::min(width, height);
    // A 1920 x 1080 picture gives side 1080 and x0 420, cutting 420 columns from each edge.
    const int x0 = (width - side) / 2, y0 = (height - side) / 2;
    std::vector<uint8_t> out(static_cast<size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        // Each output pixel averages the source pixels its square covers (at least one).
        const int sy0 = y0 + static_cast<int>(static_cast<int64_t>(y) * side / size);
        // Side 1080 to size 256: row 0 averages source rows 0 to 3, row 1 rows 4 to 7. When side
        // is below size, source rows repeat instead.
        const int sy1 = std::max(sy0 + 1, y0 + static_cast<int>(static_cast<int64_t>(y + 1) * side / size));
        for (int x = 0; x < size; ++x) {
            const int sx0 = x0 + static_cast<int>(static_cast<int64_t>(x) * side / size);
            const int sx1 =
                std::max(sx0 + 1, x0 + static_cast<int>(static_cast<int64_t>(x + 1) * side / size));
            uint32_t sum[4] = {0, 0, 0, 0};
            for (int sy = sy0; sy < sy1; ++sy)
                for (int sx = sx0; sx < sx1; ++sx) {
                    const uint8_t* p = rgba + (static_cast<size_t>(sy) * width + sx) * 4;
                    for (int c = 0; c < 4; ++c) sum[c] += p[c];
                }
            const uint32_t n = static_cast<uint32_t>((sy1 - sy0) * (sx1 - sx0));
            uint8_t* o = out.data() + (static_cast<size_t>(y) * size + x) * 4;
            // Adding n / 2 rounds to nearest: a sum of 10 over 4 pixels gives 3, not 2.
            for (int c = 0; c < 4; ++c) o[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
        }
    }
    if (!stbi_write_png_to_func(appendPngBytes, &png, size, size, 4, out.data(), size * 4)) png.clear();
    return png;
}

bool decodeThumbnailPng(const std::vector<uint8_t>& png, std::vector<uint8_t>* rgba, int* width, int* height,
                        std::string* error, int maxSide) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (png.empty() || png.size() > static_cast<size_t>(INT32_MAX)) return fail("no thumbnail");
    int w = 0, h = 0, channels = 0;
    const int len = static_cast<int>(png.size());
    if (!stbi_info_from_memory(png.data(), len, &w, &h, &channels))
        return fail("the thumbnail is not a picture");
    if (w <= 0 || h <= 0 || w > maxSide || h > maxSide) return fail("the thumbnail is too large");
    // Asks for 4 channels whatever the file has, so the buffer is w * h * 4 bytes; channels still
    // reports the file's own count.
    unsigned char* pixels = stbi_load_from_memory(png.data(), len, &w, &h, &channels, 4);
    if (!pixels) return fail(std::string("the thumbnail cannot be decoded: ") + stbi_failure_reason());
    rgba->assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
    stbi_image_free(pixels);
    *width = w;
    *height = h;
    return true;
}

}  // namespace tolm
