// The project file's line for one open cloud: pose, lock and visibility, layer, named pivots,
// shift, bundle follow, guided-registration state, bundle links, point style, whether the
// last global search found the scan alike another place and its registration state, as words separated by blanks. Names
// and paths are written as hexadecimal bytes, so the line holds no blank, quote or backslash
// of its own. The App fills CloudLineData from its slot (and its live view settings for the
// current cloud) and applies what the parser read back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "render/cloud_style.h"

namespace tolm {

struct CloudLinePivot {
    std::string name;
    double p[3] = {0, 0, 0};
};

// A bundle link from this cloud to another open cloud: the other cloud's path, the link's two
// figures and rows 0 to 2 of its 4x4 transform, row by row.
struct CloudLineLink {
    std::string otherPath;
    double figures[2] = {0, 0};
    double rows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
};

struct CloudLineStyle : CloudStyle {
    // The cloud's point filters, kept for its path when read back.
    bool colourByNormal = false;
    bool horizontalFilter = false;
    float horizontalAngle = 20.0f;
};

// The most other poses a twin's doubt keeps on the line (a search lists a handful).
constexpr int32_t kMostTwinPoses = 64;

// A join of a running guided registration onto this cloud that rests on a pose the search
// doubted: the cloud it was joined to, whether the doubt is of alike places or only of a loose
// fit, and the doubt as the run names it.
struct CloudLineDoubt {
    std::string otherPath;
    bool alike = false;
    bool looseFit = false;
    std::string text;
    // Of a twin: where each other pose of it would have put this cloud in the other's frame
    // (rows of 3 x 4), for the run's end to settle the twin by the joined layout.
    std::vector<std::array<double, 12>> otherRelatives;
    // The run's end has offered the join once more already (not offered again in that run).
    bool checkedAgain = false;
};

struct CloudLineData {
    std::string path;                        // the slot's path (not written; gates what is kept)
    double pose[7] = {0, 0, 0, 0, 0, 0, 1};  // tx ty tz (m), rx ry rz (degrees), scale
    bool transformLocked = true;
    int32_t layer = -1;
    int32_t activePivot = -1;
    std::vector<CloudLinePivot> pivots;
    double shift[3] = {0, 0, 0};
    bool bundleFollow = false;
    // Guided-registration state: four integers, a word and two integers joined by blanks;
    // empty when none.
    std::string guided;
    std::vector<CloudLineLink> links;
    CloudLineStyle style;
    // The last global search found this scan alike another place (written after the point
    // style, so a reader that does not know the word keeps the rest of the line).
    bool alike = false;
    // The last solve's state of the cloud (-1: none) and the part it placed it in, and whether
    // it is the fixed cloud of the registration: written last, as "solve S C F", so a reader
    // that does not know the word has read everything it knows before it.
    int32_t solveState = -1;
    int32_t solveComponent = 0;
    bool regFixed = false;
    // The running guided registration's doubted joins onto the cloud, each "gdoubt O A L T"
    // (hex path, two flags, hex text), after the solve state: a reader that does not know the
    // word has read all else. After them a twin's other poses ("gtwin I N rows...") and the
    // doubts the run's end has offered again ("gseen I"), each by the doubt's place in the line.
    std::vector<CloudLineDoubt> guidedDoubts;
    // Set by the parser for the parts it applied.
    bool styleRead = false;
    bool filtersRead = false;
};

// Every byte as two lowercase hexadecimal digits; "-" for an empty text.
std::string hexWord(const std::string& text);
// The reverse; false for a word that is not "-" and not hexadecimal (an odd last digit is
// ignored).
bool unhexWord(const std::string& word, std::string* text);

// The line (no line break) for one cloud; visible is the caller's shown flag.
std::string writeCloudLine(const CloudLineData& d, bool visible);

// Applies a line to d. False, changing nothing, when the pose and flags do not all read, a
// pose value is not finite or the scale is not within (1e-9, 1e9]. Later parts are applied as
// far as they read whole (see the format above); unknown words end the reading.
bool parseCloudLine(const std::string& line, CloudLineData& d, bool* visible);

}  // namespace tolm
