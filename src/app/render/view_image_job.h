// A PNG orthophoto or a capture of the view drawn on the frame a tile at a time, so the window
// goes on while a reduced cloud's finer points are read from its folder: a tile whose pieces are
// still being read on the reader thread is drawn again next frame (for at most a while, then it
// draws what it has). The image is the caller's to annotate and write once it is whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace tolm {

struct ViewImageJob {
    enum class Kind : uint8_t { capture, ortho };
    Kind kind = Kind::ortho;
    bool active = false;  // drawing its tiles
    bool ended = false;   // ended since taken: ok tells how, error why not
    bool ok = false;
    std::string error;
    uint64_t cloudSerial = 0;  // the cloud it draws; another one ends it
    // The orthophoto's extent and pixels; a capture is one tile of the view's camera.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0, mpp = 0;
    int32_t width = 0, height = 0;
    int32_t tileColumn = 0, tileRow = 0, tilesAcross = 1, tilesDown = 1;
    uint32_t tilesDone = 0;
    // A capture: its scale, and the camera of its first try, kept for the tries after it; the
    // frame's matrices its annotations are burned with.
    int scale = 1;
    bool cameraKept = false;
    glm::mat4 view{1.0f}, proj{1.0f};
    glm::vec3 eye{0.0f};
    glm::mat4 pvm{1.0f};
    std::vector<uint8_t> rgba;
    double tileWaitSince = -1.0;  // since when the tile waits for its pieces (-1: it does not)
    uint64_t tileWaits = 0;       // frames a tile was not taken for its pieces
    uint64_t pointsLeftOut = 0;   // finer points in view its tiles' memory left out (at least)
};

// What the image's line says of the points it left out; empty when it drew every one in view.
inline std::string viewImageLeftOutNote(const ViewImageJob& j) {
    if (j.pointsLeftOut == 0) return {};
    char buf[160];
    std::snprintf(buf, sizeof buf, " -- at least %llu points in view left out: more than the memory for the scan's finer points",
                  (unsigned long long)j.pointsLeftOut);
    return buf;
}

inline uint32_t viewImageTiles(const ViewImageJob& j) { return uint32_t(j.tilesAcross) * uint32_t(j.tilesDown); }

inline float viewImageProgress(const ViewImageJob& j) {
    const uint32_t n = viewImageTiles(j);
    return n ? float(j.tilesDone) / float(n) : 0.0f;
}

inline std::string viewImageProgressLine(const ViewImageJob& j) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "tile %u / %u", j.tilesDone + (j.active ? 1u : 0u), viewImageTiles(j));
    const std::string line = j.kind == ViewImageJob::Kind::capture ? std::string("capture") : std::string(buf);
    return j.tileWaitSince >= 0.0 ? line + " -- reading the scan's finer points" : line;
}

}  // namespace tolm
