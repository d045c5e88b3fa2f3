/*
 * Tests image encoding, decoding, thumbnails and world files against a synthetic gradient whose
 * pixel values reveal their own coordinates. That lets a check tell which source column an output
 * pixel came from. Failing calls are given filled outputs first, to show that stale results are
 * cleared.
 */
#include <gtest/gtest.h>

#include "exchange/image_io.h"
#include "exchange_test_util.h"

using namespace tolm;
using namespace exchange_test;

namespace {

// Red holds the column, green the row and blue their sum, each wrapping past 255. Tests that read
// a coordinate back must therefore look at values below 256.
std::vector<uint8_t> gradient(int w, int h, uint8_t alpha) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y),
            p[2] = static_cast<uint8_t>(x + y), p[3] = alpha;
        }
    return px;
}

}  // namespace

TEST(ImageIo, PngRoundTripIsOpaque) {
    std::vector<uint8_t> src = gradient(7, 5, 10);
    std::vector<uint8_t> png, back;
    ASSERT_TRUE(encodePngRgba8(7, 5, src.data(), &png));
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    int w = 0, h = 0;
    ASSERT_TRUE(decodeImageRgba8(png.data(), static_cast<int>(png.size()), &back, &w, &h));
    ASSERT_EQ(w, 7);
    ASSERT_EQ(h, 5);
    // The source alpha is 10 throughout, yet 255 must come back: the encoder writes opaque pixels
    // and leaves the colours untouched.
    for (size_t i = 0; i < src.size(); ++i) EXPECT_EQ(back[i], (i % 4 == 3) ? 255 : src[i]) << i;

    TempDir dir;
    std::string p = dir.file("render.png");
    ASSERT_TRUE(writePngFile(p, 7, 5, src.data()));
    std::string file = readAll(p);
    ASSERT_TRUE(decodeImageRgba8(reinterpret_cast<const uint8_t*>(file.data()), static_cast<int>(file.size()),
                                 &back, &w, &h));
    EXPECT_EQ(back[3], 255);
}

TEST(ImageIo, DecodeKeepsTransparencyAndRefusesJunk) {
    std::vector<uint8_t> out{1, 2, 3};
    int w = 5, h = 5;
    std::string err;
    EXPECT_FALSE(decodeImageRgba8(nullptr, 0, &out, &w, &h, &err));
    EXPECT_EQ(err, "empty image");
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(w, 0);
    uint8_t junk[64];
    for (int i = 0; i < 64; ++i) junk[i] = static_cast<uint8_t>(i * 37 + 11);
    EXPECT_FALSE(decodeImageRgba8(junk, 64, &out, &w, &h, &err));
    EXPECT_FALSE(err.empty());
    // A tiny uncompressed TGA header that claims 60000 x 60000 pixels.
    uint8_t tga[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x60, 0xEA, 0x60, 0xEA, 32, 0};
    // Decoding would need 60000 * 60000 * 4 = 14.4 billion bytes, more than an int can count, so
    // the claimed size has to be refused, not allocated.
    EXPECT_FALSE(decodeImageRgba8(tga, sizeof tga, &out, &w, &h, &err));
    EXPECT_TRUE(out.empty());
    std::vector<uint8_t> enc{9};
    EXPECT_FALSE(encodePngRgba8(0, 3, tga, &enc, &err));
    EXPECT_EQ(err, "empty image");
    EXPECT_TRUE(enc.empty());
    // A null output is reported as a failure instead of being written through.
    EXPECT_FALSE(encodePngRgba8(1, 1, tga, nullptr, &err));
}

TEST(ImageIo, SquareThumbnailCropsAndAverages) {
    std::vector<uint8_t> src = gradient(640, 480, 0);
    std::vector<uint8_t> t;
    ASSERT_TRUE(squareThumbnail(src.data(), 640, 480, 256, &t));
    ASSERT_EQ(t.size(), 256u * 256 * 4);
    // The crop is centred: (640 - 480) / 2 = 80.
    EXPECT_EQ(t[0], 80);  // column 80 starts the centred square
    EXPECT_EQ(t[3], 255);
    // Output pixel 1 averages columns 81 and 82 (box 1.875 wide), rows 1 and 2 (floor(1.875)=1 .. 3).
    EXPECT_EQ(t[4], (81 + 82) / 2);
    std::vector<uint8_t> small = gradient(100, 100, 0);
    ASSERT_TRUE(squareThumbnail(small.data(), 100, 100, 256, &t));
    // Enlarging 100 to 256 makes the box narrower than one pixel; the last output must still read
    // column 99 and not run past the edge.
    EXPECT_EQ(t[(255 * 256 + 255) * 4], 99);  // repeats the last pixel
    EXPECT_FALSE(squareThumbnail(small.data(), 100, 100, 0, &t));
    EXPECT_FALSE(squareThumbnail(nullptr, 100, 100, 8, &t));
}

TEST(ImageIo, WorldFiles) {
    // The extension is matched without regard to case; names without a known one get .wld, and a
    // dot in a folder name does not count as an extension.
    struct Case {
        const char* raster;
        const char* world;
    } cases[] = {{"/d/ortho.TIF", "/d/ortho.tfw"}, {"/d/ortho.tiff", "/d/ortho.tfw"},
                 {"/d/o.png", "/d/o.pgw"},         {"/d/ortho.jpg", "/d/ortho.wld"},
                 {"/d/noext", "/d/noext.wld"},     {"/d.v2/ortho", "/d.v2/ortho.wld"}};
    for (const Case& c : cases) EXPECT_EQ(worldFilePath(c.raster), c.world) << c.raster;
    TempDir dir;
    std::string err;
    ASSERT_TRUE(writeWorldFile(dir.file("ortho.png"), 0.05, 1000, 2000, &err)) << err;
    // The arguments give the outer corner of the image, but a world file stores the centre of the
    // first pixel: 1000 + 0.05 / 2 = 1000.025 and 2000 - 0.05 / 2 = 1999.975. The row step is
    // negative because rows run downwards while y grows upwards.
    EXPECT_EQ(readAll(dir.file("ortho.pgw")),
              "0.050000000\n0.0\n0.0\n-0.050000000\n1000.025000000\n1999.975000000\n");
    EXPECT_FALSE(writeWorldFile(dir.file("none/ortho.tif"), 1, 0, 0, &err));
    EXPECT_EQ(err, "cannot write " + dir.file("none/ortho.tfw.tmp") + ": No such file or directory");
}
