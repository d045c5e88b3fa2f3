// The records of the drawing: lines, faces, dimensions, layers, work planes, guides and the
// desktop edits handed to the VR thread. Plain values; the shared lists live in VrShared.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tolm {

// Copies text into a fixed zero-terminated field, cut at the field's size - 1 bytes.
template <size_t N>
inline void setFixedText(char (&field)[N], const std::string& text) {
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

// The text of a fixed field up to its terminating zero (or its full size).
template <size_t N>
inline std::string fixedText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

struct LineSeg {
    double a[3] = {0, 0, 0};
    double b[3] = {0, 0, 0};
    uint8_t rgba[4] = {255, 234, 0, 255};
    char layer[32] = {};
};

struct Face {
    std::vector<double> v;  // vertex ring, x y z triples; the last edge closes it
    double n[3] = {0, 0, 1};
    uint8_t rgba[4] = {200, 200, 210, 255};
    char layer[32] = {};
};

struct Dimension {
    double a[3] = {0, 0, 0};
    double b[3] = {0, 0, 0};
    double off[3] = {0, 0, 0};
    int32_t k = 0;  // 0 distance, 1 point marker
    char nm[40] = {};
};

struct Layer {
    char name[32] = {};
    uint8_t rgba[4] = {255, 234, 0, 255};
    uint8_t visible = 1;
    uint8_t locked = 0;
    uint8_t collapsed = 0;
};

struct WorkPlane {
    char name[48] = {};
    float n[3] = {0, 0, 1};
    float p[3] = {0, 0, 0};
    float roll = 0.0f;
    uint8_t slabOn = 0;
    float slabOffset = 0.0f;
    float slabThick = 0.0f;
    uint8_t locked = 0;
};

struct Seg3d {
    double a[3] = {0, 0, 0};
    double b[3] = {0, 0, 0};
};

// A desktop edit queued for the VR thread while a session runs.
struct VrEditRecord {
    int32_t kind = 0;  // 0 lines (and faces when withFaces), 1 dimensions
    std::vector<LineSeg> linesBefore, linesAfter;
    std::vector<Dimension> dimsBefore, dimsAfter;
    std::vector<Face> facesBefore, facesAfter;
    uint8_t withFaces = 0;
};

// One point of the overlay geometry the desktop builds for the VR thread (16 bytes), relative
// to the current cloud's origin.
struct OverlayPoint {
    float x = 0, y = 0, z = 0;
    uint8_t r = 0, g = 0, b = 0, a = 0;
};
static_assert(sizeof(OverlayPoint) == 16);

// A run of overlay line points drawn with one width.
struct OverlayRun {
    float width = 1.0f;
    uint32_t first = 0;
    uint32_t count = 0;
};

}  // namespace tolm
