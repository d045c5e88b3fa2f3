// A plane of the geometric analysis as the 3D view shows it: a quad in its cloud's float
// coordinates with an RGBA image of the points near it.
#pragma once

#include <cstdint>
#include <vector>

namespace tolm {

struct PlaneQuad {
    float c0[3] = {0, 0, 0};  // origin; c1 along the first axis, c2 the far corner, c3 along the second
    float c1[3] = {0, 0, 0};
    float c2[3] = {0, 0, 0};
    float c3[3] = {0, 0, 0};
    int32_t width = 0, height = 0;  // image pixels
    std::vector<uint8_t> pixels;    // RGBA, row after row

    bool hasImage() const {
        return width > 0 && height > 0 && pixels.size() == size_t(width) * size_t(height) * 4;
    }
};

}  // namespace tolm
