// Where floating panels open: a usable size, inside the work area, clear of what is open.
#include <gtest/gtest.h>

#include "dock/float_place.h"

using namespace tolm::dock;

namespace {
bool inside(const Rect& r, const Rect& work) {
    return r.x >= work.x && r.y >= work.y && r.x + r.w <= work.x + work.w && r.y + r.h <= work.y + work.h;
}
}  // namespace

// At the two screen sizes users meet first, with the Open panel docked on the left (its 45 %),
// panels opened one after another each find a free spot: none overlaps another or the Open
// panel, and every one lies inside the work area at a usable size.
TEST(FloatPlace, PanelsOpenedOneAfterAnotherDoNotOverlap) {
    for (const Rect work : {Rect{0, 26, 1366, 742}, Rect{0, 26, 1920, 1054}}) {
        const Rect open{work.x, work.y, work.w * 0.45f, work.h};
        std::vector<Rect> taken{open};
        const Rect size = floatingPanelSize(work);
        EXPECT_GE(size.w, 340.0f);
        EXPECT_GE(size.h, 260.0f);
        for (int i = 0; i < 2; ++i) {
            const Rect r = floatingSpot(work, size.w, size.h, taken);
            EXPECT_TRUE(inside(r, work)) << work.w << " panel " << i;
            for (const Rect& t : taken) EXPECT_FALSE(overlaps(r, t)) << work.w << " panel " << i;
            taken.push_back(r);
        }
    }
}

// With no free spot left the panels cascade: still inside, never starting where another does.
TEST(FloatPlace, FullWorkAreaCascades) {
    const Rect work{0, 0, 800, 600};
    std::vector<Rect> taken{work};
    const Rect size = floatingPanelSize(work);
    for (int i = 0; i < 5; ++i) {
        const Rect r = floatingSpot(work, size.w, size.h, taken);
        EXPECT_TRUE(inside(r, work)) << i;
        for (size_t k = 1; k < taken.size(); ++k)
            EXPECT_FALSE(taken[k].x == r.x && taken[k].y == r.y) << i;
        taken.push_back(r);
    }
}

// A work area smaller than the usable minimum still gets a panel inside it.
TEST(FloatPlace, TinyWorkAreaKeepsThePanelInside) {
    const Rect work{10, 20, 300, 200};
    const Rect size = floatingPanelSize(work);
    const Rect r = floatingSpot(work, size.w, size.h, {});
    EXPECT_TRUE(inside(r, work));
    EXPECT_GT(r.w, 0);
    EXPECT_GT(r.h, 0);
}

// Places saved at 1920 x 1080 on a 1366 x 768 screen: moved in by the least distance, shrunk
// only where the panel is larger than the area; a panel already inside stays.
TEST(FloatPlace, SavedPlaceBroughtInsideASmallerScreen) {
    const Rect work{0, 22, 1366, 746};
    const struct {
        Rect saved, want;
    } cases[] = {
        {{1347, 300, 420, 500}, {946, 268, 420, 500}},   // Registration past the right edge
        {{1403, 40, 300, 200}, {1066, 40, 300, 200}},    // Scan grid starting beyond it
        {{-50, 0, 300, 200}, {0, 22, 300, 200}},         // above and left of the area
        {{100, 100, 1600, 900}, {0, 22, 1366, 746}},     // larger than the screen
        {{200, 120, 400, 300}, {200, 120, 400, 300}},    // already inside
    };
    for (const auto& c : cases) {
        const Rect r = keepInside(work, c.saved);
        EXPECT_TRUE(inside(r, work)) << c.saved.x;
        EXPECT_FLOAT_EQ(r.x, c.want.x) << c.saved.x;
        EXPECT_FLOAT_EQ(r.y, c.want.y) << c.saved.x;
        EXPECT_FLOAT_EQ(r.w, c.want.w) << c.saved.x;
        EXPECT_FLOAT_EQ(r.h, c.want.h) << c.saved.x;
    }
}
