// One page of a written ReCap scan: its own octree down to a depth, one point kept per leaf
// (the one nearest the leaf's centre), levels of detail so that the records read coarse to fine,
// and the bytes of its tree entries and point records.
#pragma once

#include <cstdint>
#include <vector>

namespace recap {

// One exported point: integer millimetres in the export's frame, colour, intensity and class.
struct WPt {
    int64_t x = 0, y = 0, z = 0;
    uint8_t red = 0, green = 0, blue = 0;
    uint8_t intensity = 0;
    uint8_t cls = 0;
};

constexpr uint32_t kRcsLeafEntry = 0x08000000u;
constexpr int64_t kRcsMaxOffset = 262143;  // 18 bits of millimetres

struct PageEncoder {
    std::vector<uint32_t> tree;
    std::vector<uint32_t> leafEntry;
    std::vector<int32_t> leafDepth;
    std::vector<uint64_t> leafKey;
    std::vector<WPt> kept;
    uint32_t internalPerDepth[34] = {};
    uint32_t recordsPerLevel[34] = {};
    std::vector<uint8_t> treeBytes, recordBytes;
    uint32_t recordCount = 0;
};

// Builds the tree of the cell [minimum, minimum + edge) (millimetres, page-relative) over the
// points [first, last), reordering them. pageMin is the page's minimum relative to the centre
// (metres), centre the scan centre (millimetres).
void buildPageOctree(PageEncoder& enc, WPt* first, WPt* last, const double minimum[3], double edge, int32_t depth,
                     int32_t maxDepth, const double pageMin[3], const int64_t centre[3], uint64_t key);

// Levels, record order and the page's bytes. False when a kept point lies outside the 18-bit
// offsets of its page (the writer keeps its pages small enough that this does not happen).
bool encodePage(PageEncoder& enc, const double pageMin[3], const int64_t centre[3]);

}  // namespace recap
