/*
 * Writes small images through the BigTIFF writer and reads them back with libtiff, then drives the
 * writer through its error paths. Rows collect into strips while a temporary file beside the
 * target grows, and a successful close puts it under the final name. The tests follow that
 * sequence of open, writeRows and close, and check what remains on disk when it is broken off by
 * abort or by the destructor.
 */
#include <gtest/gtest.h>

#include <tiffio.h>

#include "exchange/bigtiff_writer.h"
#include "exchange_test_util.h"
#include "platform/platform.h"

using namespace tolm;
using namespace exchange_test;

namespace {

std::vector<uint8_t> rows(uint32_t w, int n, int first) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * n * 4);
    for (int y = 0; y < n; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Four bytes per pixel go in and three samples are stored. Red holds the column and
            // green the image row, both modulo 256, so a misplaced row or column shows up in the
            // values.
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(first + y), p[2] = 7, p[3] = 0;
        }
    return px;
}

}  // namespace

TEST(BigTiff, StripsTagsAndPixels) {
    TempDir dir;
    std::string p = dir.file("ortho \xc3\xa4.tif");  // non-ASCII name
    BigTiffWriter w;
    std::string err;
    ASSERT_TRUE(w.open(p, 1000, 1100, &err)) << err;
    std::vector<uint8_t> px = rows(1000, 1100, 0);
    ASSERT_TRUE(w.writeRows(px.data(), 1100, &err)) << err;
    // 1100 rows are two strips of 512 plus 76 left over, which are written only at close.
    EXPECT_EQ(w.rowsDone(), 1024);  // two full strips during the call
    EXPECT_FALSE(fs::exists(p));    // not in place before it is complete
    ASSERT_TRUE(w.close(&err)) << err;
    ASSERT_TRUE(fs::exists(p));
    EXPECT_FALSE(fs::exists(p + ".tmp"));

    std::string head = readAll(p).substr(0, 4);
    // The explicit length is needed because the fourth byte is a NUL, which would otherwise end
    // the string early. The third byte is 43, where a classic TIFF has 42.
    EXPECT_EQ(head, std::string("II\x2b\0", 4));  // BigTIFF
    TIFF* t = TIFFOpen(p.c_str(), "r");
    ASSERT_TRUE(t);
    uint32_t width = 0, height = 0, rps = 0;
    uint16_t comp = 0, pred = 0, spp = 0;
    char* software = nullptr;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rps);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &comp);
    TIFFGetField(t, TIFFTAG_PREDICTOR, &pred);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_SOFTWARE, &software);
    EXPECT_EQ(width, 1000u);
    EXPECT_EQ(height, 1100u);
    EXPECT_EQ(rps, 512u);
    EXPECT_EQ(comp, COMPRESSION_ADOBE_DEFLATE);
    EXPECT_EQ(pred, PREDICTOR_HORIZONTAL);
    EXPECT_EQ(spp, 3);
    EXPECT_STREQ(software, "NIRPO");
    EXPECT_EQ(TIFFNumberOfStrips(t), 3u);
    std::vector<uint8_t> strip(TIFFStripSize(t));
    ASSERT_EQ(TIFFReadEncodedStrip(t, 2, strip.data(), -1), 76 * 1000 * 3);  // the last, shorter strip
    // Row 75 of strip 2 is image row 1024 + 75 = 1099, the last one; its green value is 1099
    // modulo 256 = 75.
    const uint8_t* last = &strip[75 * 1000 * 3];
    EXPECT_EQ(last[3 * 5 + 0], 5);
    EXPECT_EQ(last[3 * 5 + 1], static_cast<uint8_t>(1099));
    EXPECT_EQ(last[3 * 5 + 2], 7);
    TIFFClose(t);

    // A second opinion from an independent reader, skipped on machines where the tool is not
    // installed.
    if (fs::exists("/usr/bin/tiffinfo")) {
        auto r = platform::spawnProcess({"/usr/bin/tiffinfo", p}, 60000);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("Compression Scheme: AdobeDeflate"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Predictor: horizontal differencing"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Image Width: 1000 Image Length: 1100"), std::string::npos) << r.output;
    }
}

TEST(BigTiff, RefusalsAndIncompleteImages) {
    TempDir dir;
    std::string p = dir.file("o.tif");
    std::string err;
    BigTiffWriter w;
    EXPECT_FALSE(w.open(p, 0, 10, &err));
    EXPECT_EQ(err, "empty image");
    EXPECT_FALSE(w.writeRows(nullptr, 1, &err));
    EXPECT_EQ(err, "writer not open");
    // The refused open above left the writer closed, so the same object can be used again.
    ASSERT_TRUE(w.open(p, 16, 1100, &err));
    EXPECT_FALSE(w.open(p, 16, 1100, &err));
    EXPECT_EQ(err, "BigTiffWriter already open");
    std::vector<uint8_t> px = rows(16, 1101, 0);
    EXPECT_FALSE(w.writeRows(px.data(), 1101, &err));
    EXPECT_EQ(err, "more rows than the image height");
    // A call with too many rows is refused as a whole, so none of its rows are taken and the next
    // write starts at row 0.
    EXPECT_EQ(w.rowsDone(), 0);
    EXPECT_TRUE(w.writeRows(px.data(), 0, &err));
    ASSERT_TRUE(w.writeRows(px.data(), 1099, &err));
    // A failed close reports the missing row; after the abort that follows, neither the target nor
    // the temporary file is left.
    EXPECT_FALSE(w.close(&err));
    EXPECT_EQ(err, "image incomplete: 1099 of 1100 rows");
    w.abort();
    EXPECT_TRUE(fs::is_empty(dir.path));
    EXPECT_FALSE(w.close(&err));
    EXPECT_EQ(err, "writer not open");
    // The message names the temporary path because that is the file the writer tries to create
    // first.
    EXPECT_FALSE(w.open(dir.file("no/dir.tif"), 4, 4, &err));
    EXPECT_EQ(err, "cannot write " + dir.file("no/dir.tif.tmp") + ": No such file or directory");
}

TEST(BigTiff, DestructorDeletesOnlyUnfinishedImages) {
    TempDir dir;
    std::string keep = dir.file("keep.tif"), drop = dir.file("drop.tif");
    writeAll(drop, "an older orthophoto");
    {
        // At the end of this scope a is already closed and its file stays, while b has 2 of its 4
        // rows and is discarded by its destructor.
        BigTiffWriter a, b;
        std::vector<uint8_t> px = rows(8, 4, 0);
        ASSERT_TRUE(a.open(keep, 8, 4));
        ASSERT_TRUE(a.writeRows(px.data(), 4));
        ASSERT_TRUE(a.close());
        ASSERT_TRUE(b.open(drop, 8, 4));
        ASSERT_TRUE(b.writeRows(px.data(), 2));
    }
    EXPECT_TRUE(fs::exists(keep));
    EXPECT_EQ(readAll(drop), "an older orthophoto");  // the failed export replaced nothing
    EXPECT_FALSE(fs::exists(drop + ".tmp"));
}
