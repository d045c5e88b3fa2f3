// Overlay primitives: vertex counts of discs, rectangles and tubes, and the text layout's
// centring, fallbacks and decoding.
#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>

#include "vr/overlay/overlay_primitives.h"

namespace {

using tolm::PointVertex;
using tolm::TextVertex;

TEST(OverlayPrimitives, DiscRectAndTubeVertexCounts) {
    struct Case {
        int segments;
        size_t vertices;
    };
    for (const Case& c : {Case{-3, 0}, Case{0, 0}, Case{1, 3}, Case{24, 72}}) {
        std::vector<PointVertex> v;
        tolm::appendDisc(v, 0.1f, 0.2f, 0.05f, 0.002f, 1, 2, 3, 200, c.segments);
        EXPECT_EQ(v.size(), c.vertices) << c.segments;
        for (const PointVertex& p : v) {
            EXPECT_FLOAT_EQ(p.z, 0.002f);
            EXPECT_EQ(p.intensity, 200);
            EXPECT_LE(std::hypot(p.x - 0.1f, p.y - 0.2f), 0.05f + 1e-6f);
        }
    }
    std::vector<PointVertex> rect;
    tolm::appendRect(rect, 1.0f, 0.0f, 0.0f, 1.0f, 0.001f, 9, 9, 9);  // x0 > x1 still draws
    ASSERT_EQ(rect.size(), 6u);
    EXPECT_EQ(rect[0].intensity, 255);
    EXPECT_FLOAT_EQ(rect[1].x, 0.0f);

    const uint8_t rgb[3] = {10, 20, 30};
    struct TubeCase {
        glm::vec3 a, b;
        int sides;
        size_t vertices;
    };
    const TubeCase tubes[] = {
        {{0, 0, 0}, {1, 0, 0}, 8, 48},
        {{0, 0, 0}, {0, 2, 0}, 6, 36},      // vertical: x is the reference axis, full ring
        {{0, 0, 0}, {0, 0, 5e-7f}, 8, 0},   // too short
        {{0, 0, 0}, {1, 1, 1}, 0, 0},
    };
    for (const TubeCase& t : tubes) {
        std::vector<PointVertex> v;
        tolm::appendTube(v, t.a, t.b, 0.01f, rgb, t.sides, 128);
        ASSERT_EQ(v.size(), t.vertices);
        const glm::vec3 d = glm::normalize(t.b - t.a);
        for (const PointVertex& p : v) {
            const glm::vec3 q(p.x, p.y, p.z);
            const glm::vec3 off = (q - t.a) - glm::dot(q - t.a, d) * d;
            EXPECT_NEAR(glm::length(off), 0.01f, 1e-5f) << "every wall vertex sits on the radius";
            EXPECT_EQ(p.intensity, 128);
        }
    }
}

// An atlas of square glyphs 10 px wide and high, advance 12, yoff -10 (upper case) or -6
// (lower case), pixel size 60.
tolm::VrTextAtlas testAtlas(bool withLower) {
    tolm::VrTextAtlas a;
    a.ready = true;
    a.pixelSize = 60.0f;
    for (uint32_t c = 'A'; c <= 'Z'; ++c) a.glyphs[c] = {0.1f, 0.2f, 0.3f, 0.4f, 0.0f, -10.0f, 12.0f, 10.0f, 10.0f};
    if (withLower)
        for (uint32_t c = 'a'; c <= 'z'; ++c) a.glyphs[c] = {0, 0, 1, 1, 0.0f, -6.0f, 12.0f, 10.0f, 6.0f};
    a.glyphs['?'] = {0, 0, 1, 1, 0.0f, -10.0f, 12.0f, 10.0f, 10.0f};
    a.glyphs[0xE9] = {0, 0, 1, 1, 0.0f, -10.0f, 12.0f, 10.0f, 10.0f};  // é
    return a;
}

struct Box {
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
};
Box boxOf(const std::vector<TextVertex>& v) {
    Box b;
    for (const TextVertex& t : v) {
        b.minX = std::min(b.minX, t.pos[0]);
        b.maxX = std::max(b.maxX, t.pos[0]);
        b.minY = std::min(b.minY, t.pos[1]);
        b.maxY = std::max(b.maxY, t.pos[1]);
    }
    return b;
}

TEST(OverlayPrimitives, TextLayoutCentresAndFallsBack) {
    const tolm::VrTextAtlas upper = testAtlas(false);
    const float size = 0.01f, s = size * 6.0f / 60.0f;

    std::vector<TextVertex> abc;
    tolm::layoutVrText(abc, upper, "ABC", 0.5f, 0.25f, size, 1, 2, 3);
    ASSERT_EQ(abc.size(), 18u);
    // Pen ends at 36: centre 18; glyph boxes x 0..34, y -10..0 (centre -5).
    Box b = boxOf(abc);
    EXPECT_NEAR(b.minX, 0.5f - 18.0f * s, 1e-6f);
    EXPECT_NEAR(b.maxX, 0.5f + 16.0f * s, 1e-6f);
    EXPECT_NEAR(b.minY, 0.25f - 5.0f * s, 1e-6f);
    EXPECT_NEAR(b.maxY, 0.25f + 5.0f * s, 1e-6f);
    EXPECT_FLOAT_EQ(abc[0].uv[0], 0.1f);
    EXPECT_FLOAT_EQ(abc[0].uv[1], 0.2f);
    EXPECT_FLOAT_EQ(abc[2].uv[0], 0.3f);
    EXPECT_FLOAT_EQ(abc[2].uv[1], 0.4f);
    EXPECT_GT(abc[0].pos[1], abc[2].pos[1]) << "atlas rows grow down, panel y up";
    EXPECT_EQ(abc[0].rgba[3], 255);

    std::vector<TextVertex> lower;
    tolm::layoutVrText(lower, upper, "abc", 0.5f, 0.25f, size, 1, 2, 3);
    ASSERT_EQ(lower.size(), abc.size()) << "lower case falls back to the capitals";
    for (size_t i = 0; i < abc.size(); ++i) EXPECT_FLOAT_EQ(lower[i].pos[0], abc[i].pos[0]);

    // With lower-case glyphs of their own, the vertical centre is the middle of the drawn boxes.
    const tolm::VrTextAtlas both = testAtlas(true);
    std::vector<TextVertex> own;
    tolm::layoutVrText(own, both, "abc", 0.0f, 0.0f, size, 1, 2, 3);
    b = boxOf(own);
    EXPECT_NEAR(b.maxY, 3.0f * s, 1e-6f);
    EXPECT_NEAR(b.minY, -3.0f * s, 1e-6f);

    // A missing glyph leaves a gap of 0.3 pixel size and widens the centring width.
    std::vector<TextVertex> gap;
    tolm::layoutVrText(gap, upper, "A#B", 0.0f, 0.0f, size, 1, 2, 3);
    ASSERT_EQ(gap.size(), 12u);
    b = boxOf(gap);
    const float pen = 12.0f + 18.0f + 12.0f;
    EXPECT_NEAR(b.minX, -pen / 2.0f * s, 1e-6f);
    EXPECT_NEAR(b.maxX, (30.0f + 10.0f - pen / 2.0f) * s, 1e-6f);

    struct Empty {
        const char* text;
        bool ready;
    };
    for (const Empty& e : {Empty{"", true}, Empty{"###", true}, Empty{"ABC", false}}) {
        tolm::VrTextAtlas a = upper;
        a.ready = e.ready;
        std::vector<TextVertex> v;
        tolm::layoutVrText(v, a, e.text, 0, 0, size, 1, 2, 3);
        EXPECT_TRUE(v.empty()) << e.text;
    }
}

TEST(OverlayPrimitives, LenientUtf8Decoding) {
    struct Case {
        std::string text;
        std::vector<uint32_t> codes;
    };
    const Case cases[] = {
        {"A\xC3\xA9", {'A', 0xE9}},
        {"\xF0\x9F\x98\x80Z", {'?', 'Z'}},           // four bytes: one '?'
        {"A\xE2\x82", {'A', '?', '?'}},               // 3-byte lead too close to the end
        {"\xE2" "B", {'?', 'B'}},                    // ... and the next byte decoded on its own
        {"\xC3", {'?'}},                              // 2-byte lead at the end
        {"\x80" "B", {'?', 'B'}},                     // stray continuation byte
        {"\xFF", {'?'}},
        {"\xC3" "A", {0xC1}},                         // continuation prefix is not checked
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> got;
        for (size_t i = 0; i < c.text.size();) got.push_back(tolm::decodeVrCodePoint(c.text, i));
        EXPECT_EQ(got, c.codes) << c.text;
    }
    // Bad UTF-8 never reads past the text and still lays out what it can.
    const tolm::VrTextAtlas atlas = testAtlas(false);
    std::vector<TextVertex> v;
    tolm::layoutVrText(v, atlas, std::string("\xF0\x9F\x98\x80", 4), 0, 0, 0.01f, 1, 2, 3);
    EXPECT_EQ(v.size(), 6u) << "drawn as one '?'";
}

TEST(OverlayPrimitives, LabelsBackingAndHeadPanel) {
    std::vector<tolm::XrLabel> list;
    tolm::pushXrLabel(list, 0.0f, 0.0f, 0.1f, 0.05f, -1, "title", false, 1, 1, 1);
    tolm::pushXrLabel(list, 0.0f, 0.0f, 0.1f, 0.05f, 7, "SECTION", true, 1, 1, 1);
    tolm::pushXrLabel(list, 0.1f, 0.0f, 0.2f, 0.05f, 8, nullptr, false, 1, 1, 1);
    EXPECT_EQ(tolm::hitXrLabel(list, 0.05f, 0.02f), 1) << "a text that does nothing is never hit";
    EXPECT_EQ(tolm::hitXrLabel(list, 0.1f, 0.02f), 1) << "a shared edge goes to the first listed";
    EXPECT_EQ(tolm::hitXrLabel(list, 0.15f, 0.02f), 2);
    EXPECT_EQ(tolm::hitXrLabel(list, 0.25f, 0.02f), -1);
    EXPECT_TRUE(list[2].text.empty());

    std::vector<PointVertex> plate;
    tolm::appendLabelBacking(plate, 4, 0.002f, 0.01f, 150);
    ASSERT_EQ(plate.size(), 6u);
    EXPECT_FLOAT_EQ(plate[0].x, -(2.5f * 4 + 1.5f) * 0.002f);
    EXPECT_FLOAT_EQ(plate[0].z, -0.0005f);
    EXPECT_EQ(plate[0].intensity, 150);

    // A head turned 90 degrees left: the panel sits to the head's left, facing it.
    const glm::quat q = glm::angleAxis(1.5707963f, glm::vec3(0, 1, 0));
    const glm::mat4 m = tolm::headPanelMatrix({1, 1.6f, 0}, q, 0.5f, -0.1f);
    const glm::vec4 centre = m * glm::vec4(0, 0, 0, 1);
    EXPECT_NEAR(centre.x, 0.5f, 1e-5f);
    EXPECT_NEAR(centre.y, 1.5f, 1e-5f);
    EXPECT_NEAR(centre.z, 0.0f, 1e-5f);
    std::vector<TextVertex> t(1);
    t[0].pos[0] = 1.0f;
    tolm::placeFacingText(t, 0, {0, 0, 0}, q);
    EXPECT_NEAR(t[0].pos[2], -1.0f, 1e-5f);
}

}  // namespace
