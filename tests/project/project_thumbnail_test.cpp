/*
 * Checks how a project's picture is found in the file's text and how pixels become a PNG and come
 * back. The first test writes small texts to one temporary file, overwriting it for each case, and
 * compares the decoded bytes. The second sends a painted picture through the encoder and then the
 * decoder, so its pixel checks cover both together.
 */
#include <gtest/gtest.h>

#include "project/json_scan.h"
#include "project/project_thumbnail.h"
#include "project_test_util.h"

using namespace tolm;

TEST(Thumbnail, FoundWhereverItsColonStands) {
    ProjectTempDir t;
    const std::string p = t.path("p.nirpo");
    const std::vector<uint8_t> bytes = {1, 2, 3, 250, 251};
    const std::string enc = base64Encode(bytes);
    // In the third case the first "thumb" holds a number and is passed over; the nested one
    // counts, although a line break splits its text after two characters.
    struct Case {
        std::string text;
        std::vector<uint8_t> want;
    } cases[] = {
        {"{\n  \"version\": 1,\n  \"thumb\": \"" + enc + "\",\n}", bytes},
        {"{\"thumb\" :\n \"" + enc + "\"}", bytes},
        {"{\"thumb\": 5, \"x\": {\"thumb\": \"" + enc.substr(0, 2) + "\n" + enc.substr(2) + "\"}}", bytes},
        {"{\"version\": 1}", {}},
        {"{\"thumb\": \"AQID", {}},  // no closing quote
        {"{}", {}},
    };
    for (const Case& c : cases) {
        writeTextFile(p, c.text);
        // The stray 9 must be gone afterwards: a file without a picture still reads as a success,
        // but with an empty result.
        std::vector<uint8_t> png = {9};
        std::string error;
        EXPECT_TRUE(readProjectThumbnail(p, &png, &error)) << c.text;
        EXPECT_EQ(png, c.want) << c.text;
    }
    std::string error;
    std::vector<uint8_t> png;
    EXPECT_FALSE(readProjectThumbnail(t.path("missing.nirpo"), &png, &error));
    EXPECT_EQ(error, "cannot open " + t.path("missing.nirpo"));
    // Both outputs may be null; p still holds the last case, "{}".
    EXPECT_TRUE(readProjectThumbnail(p, nullptr, nullptr));
}

TEST(Thumbnail, EncodesTheCentreSquareAndDecodes) {
    // 600 x 400: the centre 400 x 400 is split in a red left half and a blue right half.
    const int w = 600, h = 400;
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            p[3] = 255;
            // The crop drops (600 - 400) / 2 = 100 columns on each side. These are green, so a
            // wrong crop would show up as green in the corner pixels checked below.
            if (x < 100 || x >= 500)
                p[1] = 255;  // cropped away
            else if (x < 300)
                p[0] = 255;
            else
                p[2] = 255;
        }
    std::vector<uint8_t> png = encodeThumbnailPng(rgba.data(), w, h);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png[1], 'P');
    std::vector<uint8_t> out;
    int ow = 0, oh = 0;
    std::string error;
    ASSERT_TRUE(decodeThumbnailPng(png, &out, &ow, &oh, &error)) << error;
    EXPECT_EQ(ow, kProjectThumbnailSize);
    EXPECT_EQ(oh, kProjectThumbnailSize);
    auto at = [&](int x, int y) { return &out[(static_cast<size_t>(y) * ow + x) * 4]; };
    EXPECT_EQ(at(0, 0)[0], 255);
    EXPECT_EQ(at(0, 0)[1], 0);
    EXPECT_EQ(at(255, 255)[2], 255);
    EXPECT_EQ(at(255, 255)[1], 0);

    EXPECT_TRUE(encodeThumbnailPng(nullptr, 0, 0).empty());
    EXPECT_FALSE(decodeThumbnailPng({1, 2, 3}, &out, &ow, &oh, &error));
    EXPECT_FALSE(decodeThumbnailPng(png, &out, &ow, &oh, &error, 100));
    EXPECT_EQ(error, "the thumbnail is too large");
}
