// Names of clouds whose centres fall together on screen: each later one moves down a line at a
// time until it is clear, and one with no room near its point is left out.
#include <gtest/gtest.h>

#include "shell/label_spread.h"

using namespace tolm;

namespace {

// A 60 x 14 pixel name drawn at (x, y).
LabelBox nameAt(float x, float y) {
    return {{x, y}, {x + 60.0f, y + 14.0f}};
}

}  // namespace

TEST(LabelSpread, OverlappingNamesMoveDownOrAreLeftOut) {
    struct Case {
        const char* what;
        std::vector<LabelBox> boxes;
        std::vector<int> shift;
    };
    const Case cases[] = {
        {"apart: none moves", {nameAt(0, 0), nameAt(100, 0), nameAt(0, 40)}, {0, 0, 0}},
        {"two centres together: the second goes a line down", {nameAt(10, 10), nameAt(14, 12)}, {0, 1}},
        {"a third beside them finds the next line",
         {nameAt(10, 10), nameAt(12, 10), nameAt(8, 11)},
         {0, 1, 2}},
        {"a stack of five: the last has no room left",
         {nameAt(0, 0), nameAt(0, 0), nameAt(0, 0), nameAt(0, 0), nameAt(0, 0)},
         {0, 1, 2, 3, -1}},
        {"touching edges are no overlap", {nameAt(0, 0), nameAt(60, 0), nameAt(0, 14)}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(spreadLabels(c.boxes, 15.0f), c.shift);
    }
}
