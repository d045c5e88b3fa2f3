// The VR text atlas: the disc stamp, the stroke-font atlas and the TrueType one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "vr/text/vr_text_atlas.h"

namespace {

TEST(VrTextAtlas, DiscStampBlendsByMaximum) {
    std::vector<uint8_t> px(16 * 16, 7);
    tolm::stampDisc(px, 16, 16, 0.0f, 0.0f, 1.8f);
    EXPECT_EQ(px[0], 255);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (x > 2 || y > 2) { EXPECT_EQ(px[size_t(y) * 16 + size_t(x)], 7) << x << "," << y; }
    EXPECT_EQ(px[2], 7) << "a pixel the disc covers less than its value keeps it";
    // Overlap: the larger coverage wins, not the sum.
    std::vector<uint8_t> one(16 * 16, 0);
    tolm::stampDisc(one, 16, 16, 8.0f, 8.0f, 1.8f);
    const uint8_t single = one[8 * 16 + 9];
    tolm::stampDisc(one, 16, 16, 8.0f, 8.0f, 1.8f);
    EXPECT_EQ(one[8 * 16 + 9], single);
    EXPECT_NEAR(single, 204, 1) << "coverage 0.8 one pixel from the centre";
    tolm::stampDisc(one, 16, 16, 100.0f, -50.0f, 3.0f);  // wholly outside: nothing happens
}

TEST(VrTextAtlas, StrokeAndTrueTypeAtlases) {
    const std::filesystem::path none = std::filesystem::temp_directory_path() / "nirpo_vr_no_fonts";
    std::filesystem::create_directories(none);
    tolm::VrTextAtlas a;
    tolm::buildVrTextAtlas(a, none.string());
    ASSERT_TRUE(a.ready);
    EXPECT_EQ(a.width, 880);
    EXPECT_EQ(a.height, 320);
    EXPECT_EQ(a.glyphs.size(), 95u);
    EXPECT_EQ(a.glyphs.at(' ').xadvance, 46.36f);
    const tolm::VrGlyph& pct = a.glyphs.at('%');
    EXPECT_FLOAT_EQ(pct.uMin, 0.25f);
    EXPECT_FLOAT_EQ(pct.uMax, 0.3f);
    // "a" and "A" are drawn from the same strokes: their cells hold the same pixels.
    auto cell = [&](char c) {
        const tolm::VrGlyph& g = a.glyphs.at(uint32_t(c));
        std::vector<uint8_t> out;
        const int x0 = int(g.uMin * 880 + 0.5f), y0 = int(g.vMin * 320 + 0.5f);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 44; ++x) out.push_back(a.pixels[size_t(y0 + y) * 880 + size_t(x0 + x)]);
        return out;
    };
    EXPECT_EQ(cell('a'), cell('A'));
    auto inked = [](const std::vector<uint8_t>& v) { return std::count_if(v.begin(), v.end(), [](uint8_t p) { return p; }); };
    EXPECT_GT(inked(cell('A')), 100);
    EXPECT_EQ(inked(cell(' ')), 0);

    // A font file that cannot be used gives the stroke atlas, never a ready atlas without glyphs.
    const std::filesystem::path bad = std::filesystem::temp_directory_path() / "nirpo_vr_bad_fonts";
    std::filesystem::create_directories(bad / "truetype/noto");
    { std::ofstream(bad / "truetype/noto/NotoSans-Regular.ttf") << "not a font"; }
    tolm::VrTextAtlas b;
    tolm::buildVrTextAtlas(b, bad.string());
    EXPECT_TRUE(b.ready);
    EXPECT_EQ(b.width, 880);

    tolm::VrTextAtlas t;
    tolm::buildVrTextAtlas(t);
    ASSERT_TRUE(t.ready);
    if (t.width == 1024) {
        EXPECT_EQ(t.glyphs.count(' '), 0u) << "no ink, no entry";
        ASSERT_EQ(t.glyphs.count('A'), 1u);
        const tolm::VrGlyph& g = t.glyphs.at('A');
        EXPECT_GT(g.w, 10.0f);
        EXPECT_LT(g.yoff, 0.0f) << "above the baseline";
        EXPECT_NEAR(g.uMax - g.uMin, g.w / 1024.0f, 1e-6f);
    }
}

}  // namespace
