// The project thumbnail: a small PNG of the view, kept base64-encoded under "thumb". The Open
// panel's thumbnail thread takes it out of a project file without reading anything else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolm {

constexpr int kProjectThumbnailSize = 256;

// The PNG bytes of the first well-formed "thumb" value (empty when there is none). False only
// when the file cannot be opened ("cannot open <path>").
bool readProjectThumbnail(const std::string& path, std::vector<uint8_t>* png, std::string* error);

// A square thumbnail of an RGBA picture: the centred square, box-filtered to size x size,
// encoded as PNG. Empty for an empty picture or when encoding fails.
std::vector<uint8_t> encodeThumbnailPng(const uint8_t* rgba, int width, int height,
                                        int size = kProjectThumbnailSize);

// Decodes PNG bytes to RGBA; refuses pictures above maxSide on either side before decoding.
bool decodeThumbnailPng(const std::vector<uint8_t>& png, std::vector<uint8_t>* rgba, int* width, int* height,
                        std::string* error, int maxSide = 4096);

}  // namespace tolm
