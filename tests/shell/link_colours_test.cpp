/*
 * Checks the packed colours of links: a confidence ramp and a change of alpha, including values
 * that are not finite. Results are unpacked so that a failure names the channel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/link_colours.h"

namespace {

struct Rgba {
    uint32_t r, g, b, a;
};
// Red sits in the lowest byte and alpha in the highest: (235, 95, 95, 255) is 0xFF5F5FEB.
Rgba unpack(uint32_t c) {
    return {c & 0xFFu, (c >> 8) & 0xFFu, (c >> 16) & 0xFFu, c >> 24};
}

}  // namespace

TEST(LinkColours, ConfidenceRampRunsRedYellowGreen) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Green climbs up to 0.5, then red falls: 0.25 gives 215 * 0.5 = 107.5, cut to 107. Finite
    // values are clamped, so 2.0 is full green, while infinity counts as no value.
    struct Case {
        bool has;
        double c;
        float alpha;
        Rgba want;
    } cases[] = {
        {true, 0.0, 1.0f, {235, 0, 45, 230}},
        {true, 0.25, 1.0f, {235, 107, 45, 230}},
        {true, 0.5, 1.0f, {235, 215, 45, 230}},
        {true, 0.75, 0.5f, {117, 215, 45, 115}},
        {true, 2.0, 1.0f, {0, 215, 45, 230}},
        {true, -3.0, 1.0f, {235, 0, 45, 230}},
        {false, 0.9, 1.0f, {0xAA, 0xAA, 0xAF, 230}},
        {true, nan, 1.0f, {0xAA, 0xAA, 0xAF, 230}},  // a failed fit: no value, not red
        {true, std::numeric_limits<double>::infinity(), 0.05f, {0xAA, 0xAA, 0xAF, 12}},
    };
    for (const Case& k : cases) {
        const Rgba got = unpack(tolm::confidenceColour(k.has, k.c, k.alpha));
        EXPECT_EQ(got.r, k.want.r) << k.c;
        EXPECT_EQ(got.g, k.want.g) << k.c;
        EXPECT_EQ(got.b, k.want.b) << k.c;
        EXPECT_EQ(got.a, k.want.a) << k.c;
    }
}

TEST(LinkColours, WithAlphaReplacesOnlyTheAlpha) {
    const uint32_t c = tolm::packRgba(235, 95, 95, 255);
    EXPECT_EQ(tolm::withAlpha(c, 0.5f), tolm::packRgba(235, 95, 95, 127));
    EXPECT_EQ(unpack(tolm::withAlpha(c, 3.0f)).a, 255u);
    EXPECT_EQ(unpack(tolm::withAlpha(c, -1.0f)).a, 0u);
    // Converting NaN to an integer is undefined in C++, so it has to be caught before the cast.
    EXPECT_EQ(unpack(tolm::withAlpha(c, std::nanf(""))).a, 0u);
}
