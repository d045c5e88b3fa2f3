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
