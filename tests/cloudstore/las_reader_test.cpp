/*
 * Drives the LAS and LAZ reader with generated files, damaged copies and real files from other
 * software. A reader is opened by path, hands out points in batches until one comes back empty,
 * and can be rewound or asked for raw records by index. Where the octree builder runs on the same
 * path, it must reach the same point count or fail with the expected message. The last test
 * watches the page cache through a mapping of the file to see which pages the reader lets go.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "cloudstore/file_helpers.h"
#include "cloudstore/file_io.h"
#include "cloudstore/las_reader.h"
#include "cloudstore/octree_builder.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace tolm;
using cstest::TestLasFile;
using cstest::TestLasPoint;

namespace {

// The values are chosen to expose narrow or signed reads: y is negative, classifications from 130
// use the top bit of the byte, and blue counts down from 65535. Each point differs, so a wrong
// stride shows as well.
std::vector<TestLasPoint> threePoints() {
    std::vector<TestLasPoint> p(3);
    for (int i = 0; i < 3; ++i) {
        p[static_cast<size_t>(i)] = {1000 * i,
                                     -7 * i,
                                     3 + i,
                                     static_cast<uint16_t>(100 + i),
                                     static_cast<uint8_t>(130 + i),
                                     256,
                                     512,
                                     static_cast<uint16_t>(65535 - i)};
    }
    return p;
}

// Overwrites bytes in place in the machine's byte order. Nothing checks the range, so the string
// must already reach past off plus the size of T.
template <class T>
void patch(std::string& s, size_t off, T v) {
    std::memcpy(&s[off], &v, sizeof v);
}

}  // namespace

TEST(LasReader, EveryPointFormatHandsOutItsFields) {
    for (uint8_t format = 0; format <= 10; ++format) {
        SCOPED_TRACE(static_cast<int>(format));
        cstest::TempDir tmp;
        TestLasFile layout;
        layout.format = format;
        // Formats 6 to 10 belong to LAS 1.4. The lower ones are all labelled 1.2 here, formats 4
        // and 5 included, and the reader has to accept that.
        layout.versionMinor = format >= 6 ? 4 : 2;
        // Only x gets its own scale and offset, so mixing up the axes shows: the last point has x
        // = 2000 * 0.01 + 100 = 120, but y = -14 * 0.001.
        layout.scale[0] = 0.01;
        layout.offset[0] = 100;
        const std::string path = tmp.file("f.las");
        cstest::writeBytes(path, cstest::makeLas(layout, threePoints()));
        LasReader r;
        std::string err;
        ASSERT_TRUE(r.open(path, &err)) << err;
        const bool rgb =
            format == 2 || format == 3 || format == 5 || format == 7 || format == 8 || format == 10;
        EXPECT_EQ(r.hasColor(), rgb);
        EXPECT_EQ(r.pointCount, 3u);
        EXPECT_EQ(r.pointFormat, format);
        EXPECT_FALSE(r.compressed);
        std::vector<LasPoint> pts;
        // Asking for more than there is gives what is left, and the next call returns 0, which is
        // how the reading loops know the end.
        ASSERT_EQ(r.readBatch(pts, 100), 3u);
        EXPECT_DOUBLE_EQ(pts[2].x, 2000 * 0.01 + 100);
        EXPECT_DOUBLE_EQ(pts[2].y, -14 * 0.001);
        EXPECT_EQ(pts[1].intensity, 101);
        EXPECT_EQ(pts[1].classification, 131);  // the whole byte; the builder masks it
        EXPECT_EQ(pts[2].hasColor, rgb);
        EXPECT_EQ(pts[2].blue, rgb ? 65533 : 0);
        EXPECT_EQ(r.readBatch(pts, 100), 0u);
        // After the end was reached, rewind must make the first record come next again, whatever
        // the batch size.
        r.rewind();
        EXPECT_EQ(r.readBatch(pts, 2), 2u);
        EXPECT_EQ(pts[0].intensity, 100);
    }
}

TEST(LasReader, HeaderVariants) {
    cstest::TempDir tmp;
    const std::string path = tmp.file("v.las");
    std::string err;
    std::vector<LasPoint> pts;

    // LAS 1.4 with only the 64-bit count: read in full; with a short header, the legacy 0.
    TestLasFile wide;
    wide.versionMinor = 4;
    wide.format = 6;
    wide.wideCountOnly = true;
    std::string bytes = cstest::makeLas(wide, threePoints());
    cstest::writeBytes(path, bytes);
    {
        LasReader r;
        ASSERT_TRUE(r.open(path, &err)) << err;
        EXPECT_EQ(r.pointCount, 3u);
    }
    // 374 is one byte short of the 375 a LAS 1.4 header has, so the 64-bit count may not be
    // trusted any more, although its bytes are still there. What remains is the 32-bit count,
    // which is 0.
    patch<uint16_t>(bytes, 94, 374);
    cstest::writeBytes(path, bytes);
    {
        LasReader r;
        ASSERT_TRUE(r.open(path, &err)) << err;
        EXPECT_EQ(r.pointCount, 0u);
        EXPECT_EQ(r.readBatch(pts, 10), 0u);
    }

    // A format-2 record cut to 20 bytes has no colour.
    TestLasFile cut;
    // A full format 2 record has 26 bytes, the last six of them the colour; 20 bytes end just
    // before it.
    cut.recordLength = 20;
    cstest::writeBytes(path, cstest::makeLas(cut, threePoints()));
    {
        LasReader r;
        ASSERT_TRUE(r.open(path, &err)) << err;
        // The reader's hasColor speaks for the point format, the flag on each point for what its
        // record really held, so the two differ here.
        EXPECT_TRUE(r.hasColor());
        ASSERT_EQ(r.readBatch(pts, 10), 3u);
        EXPECT_FALSE(pts[0].hasColor);
        EXPECT_EQ(pts[0].red, 0);
    }

    // A truncated file hands out its complete records, then nothing.
    bytes = cstest::makeLas(TestLasFile(), threePoints());
    // One missing byte makes the third record incomplete, and a partial record is not handed out.
    cstest::writeBytes(path, bytes.substr(0, bytes.size() - 1));
    {
        LasReader r;
        ASSERT_TRUE(r.open(path, &err)) << err;
        EXPECT_EQ(r.availablePoints, 2u);
        EXPECT_EQ(r.readBatch(pts, 10), 2u);
        EXPECT_EQ(r.readBatch(pts, 10), 0u);
    }

    // A header of exactly 227 bytes and no points is accepted.
    cstest::writeBytes(path, cstest::makeLas(TestLasFile(), {}));
    {
        LasReader r;
        ASSERT_TRUE(r.open(path, &err)) << err;
        // Confirms the fixture: without records the file is the public header alone.
        EXPECT_EQ(fs::file_size(path), 227u);
    }
}

TEST(LasReader, BrokenAndLyingHeadersAreRefusedOrBounded) {
    cstest::TempDir tmp;
    const std::string path = tmp.file("b.las");
    const std::string good = cstest::makeLas(TestLasFile(), threePoints());
    struct Case {
        const char* name;
        size_t offset;
        // Values with zero bytes are built with an explicit length, since a plain literal would
        // end at the first zero.
        std::string bytes;  // replaces bytes at offset
        const char* message;
    } cases[] = {
        {"no signature", 0, "LASX", "not a LAS file (missing LASF signature)"},
        {"record length 13", 105, std::string("\x0d\x00", 2),
         "broken LAS header: a point record length of 13 bytes cannot hold a point"},
        {"data inside the header", 96, std::string("\x10\x00\x00\x00", 4),
         "broken LAS header: the point data offset 16 lies inside the 227-byte public header"},
        {"point format 12", 104, "\x0c", "unsupported LAS point format 12 (formats 0 to 10 exist)"},
        {"infinite scale", 131, std::string("\x00\x00\x00\x00\x00\x00\xf0\x7f", 8),
         "broken LAS header: its scale factors and offsets must be finite numbers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a fresh copy, so an earlier change cannot be the reason for a later
        // refusal.
        std::string b = good;
        b.replace(c.offset, c.bytes.size(), c.bytes);
        cstest::writeBytes(path, b);
        LasReader r;
        std::string err;
        EXPECT_FALSE(r.open(path, &err));
        EXPECT_EQ(err, c.message);
    }
    // One reader serves all the opens below: after two failures it must still open the next file
    // properly.
    LasReader r;
    std::string err;
    // One byte less than the 227 of the smallest public header.
    cstest::writeBytes(path, good.substr(0, 226));
    EXPECT_FALSE(r.open(path, &err));
    EXPECT_EQ(err, "file too small to be a LAS public header");
    EXPECT_FALSE(r.open(tmp.file("none.las"), &err));
    EXPECT_EQ(err, "cannot open file: " + tmp.file("none.las"));

    // A header promising 2^40 points of 65535 bytes sizes nothing: only what is there is read.
    std::string lying = good;
    patch<uint8_t>(lying, 25, 4);
    patch<uint16_t>(lying, 94, 375);
    // The 148 zero bytes stretch the header to 375 and must go in before the 64-bit count is
    // written at 247, which until now lies within the point records. The fields below 227 keep
    // their places.
    lying.insert(227, std::string(375 - 227, '\0'));
    patch<uint32_t>(lying, 96, 375);
    patch<uint64_t>(lying, 247, 1ull << 40);
    patch<uint16_t>(lying, 105, 65535);
    cstest::writeBytes(path, lying);
    ASSERT_TRUE(r.open(path, &err)) << err;
    EXPECT_EQ(r.pointCount, 1ull << 40);
    // Behind the header lie only the bytes of three short records, far fewer than the 65535 one
    // record is said to need, so not a single point is available.
    EXPECT_EQ(r.availablePoints, 0u);
    std::vector<LasPoint> pts;
    // The request is as large as the promise, so a reader that reserved memory by either number
    // would fail here.
    EXPECT_EQ(r.readBatch(pts, 1ull << 40), 0u);
    OctreeBuildStats st;
    EXPECT_FALSE(buildOctree(path, tmp.file("l.octree"), nullptr, &st, &err, {}));
    EXPECT_EQ(err, "the file is truncated: its header promises 1099511627776 points but only 0 are in it");
}

// A LAZ file cut or lying about its records or its points is refused by our own checks before
// LASzip sees it: LASzip would allocate what a count asks, free what it never set or decode
// points that are not there.
TEST(LasReader, RecordChainsOutsideTheFileAreRefusedBeforeLaszip) {
    // header 375, records up to 2399, one extended record at 8872
    const std::string evlr = cstest::readBytes(cstest::testdata("laz/laspy_1_4_w_evlr.laz"));
    // The offsets in the cases below hold for exactly this file; a replaced test file stops here
    // instead of failing in puzzling ways later.
    ASSERT_EQ(evlr.size(), 8948u);
    // header 227, points from 333, chunk table at the end
    const std::string simple = cstest::readBytes(cstest::testdata("laz/pdal_simple.laz"));
    ASSERT_EQ(simple.size(), 18217u);
    // Offsets follow the LAS layout. "EEEE" over the record count at 100 reads as 0x45454545,
    // which is 1162167621. A length field sits 20 bytes into a record header, hence 375 + 20, and
    // the position of the first extended record is at 235, where 65536 points past the 8948 bytes.
    struct Case {
        const char* name;
        // Held by reference, so the strings loaded above must outlive the array.
        const std::string& real;
        // In the simple file the points begin with the 8-byte position of the chunk table: a cut
        // at 333 loses it, a cut at 341 keeps it but none of the points. The table starts at 18203
        // with its version, followed at 18207 by its chunk count.
        size_t cut;  // file length kept; 0 keeps it whole
        size_t offset;
        std::string bytes;  // replaces bytes at offset when not empty
        const char* message;
    } cases[] = {
        {"cut inside the records", evlr, 818, 0, "",
         "broken LAS header: the point data offset 2399 lies past the end of the file (the file has 818 bytes)"},
        {"a record count of 1162167621", evlr, 0, 100, std::string("EEEE", 4),
         "broken LAS header: 1162167621 variable-length records cannot fit before the point data"},
        {"a record longer than the space", evlr, 0, 375 + 20, std::string("\xff\xff", 2),
         "broken LAS header: variable-length record 1 runs past the start of the point data"},
        {"header larger than the data offset", evlr, 0, 94, std::string("\x00\x10", 2),
         "broken LAS header: a header size of 4096 bytes does not fit before the point data at 2399"},
        {"extended record cut", evlr, 8940, 0, "",
         "broken LAS header: extended variable-length record 1 runs past the end of the file (the file has 8940 bytes)"},
        {"extended records past the end", evlr, 0, 235, std::string("\x00\x00\x01\x00", 4),
         "broken LAS header: its 1 extended variable-length records do not fit in the file (the file has 8948 bytes)"},
        // LASzip wrote through a null pointer on these: a copy or download cut short.
        {"cut at the points", simple, 333, 0, "", "the file is truncated: it ends before its compressed points"},
        {"cut after the chunk table's position", simple, 341, 0, "",
         "the file is truncated: it ends before its compressed points"},
        {"cut inside the points", simple, 9000, 0, "", "broken LAZ file: its chunk table lies outside the file"},
        {"chunk table inside the header", simple, 0, 333, std::string("\x10\x00\x00\x00\x00\x00\x00\x00", 8),
         "broken LAZ file: its chunk table lies outside the file"},
        {"LASzip record of 65535 items", simple, 0, 227 + 54 + 32, std::string("\xff\xff", 2),
         "broken LAZ file: its LASzip record is damaged"},
        {"chunk table of two chunks", simple, 0, 18207, std::string("\x02", 1),
         "broken LAZ file: its chunk table is damaged"},
        {"chunk table of another version", simple, 0, 18203, std::string("\x01", 1),
         "broken LAZ file: its chunk table is damaged"},
    };
    cstest::TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string b = c.cut ? c.real.substr(0, c.cut) : c.real;
        // As many bytes go in as come out, so the file keeps its length and one field is wrong at
        // a time.
        if (!c.bytes.empty()) b.replace(c.offset, c.bytes.size(), c.bytes);
        const std::string path = tmp.file("cut.laz");
        cstest::writeBytes(path, b);
        LasReader r;
        std::string err;
        EXPECT_FALSE(r.open(path, &err));
        EXPECT_EQ(err, c.message);
        OctreeBuildStats st;
        // The builder is given the path and not the reader, so it has to meet the same refusal by
        // itself and pass the message on unchanged.
        EXPECT_FALSE(buildOctree(path, tmp.file("o.octree"), nullptr, &st, &err, {}));
        EXPECT_EQ(err, c.message);
    }
}

// The real files written by other software: good ones give every point their header
// promises, in every stage; broken ones fail with a message, never a crash.
TEST(LasReader, RealFilesLoadWithTheirCountsOrFailClearly) {
    // A count of 0 marks a file that must be refused, and only then is failure set; the loop reads
    // it in no other case.
    struct Expect {
        const char* file;
        uint64_t points;  // 0: must fail
        const char* failure;
    } files[] = {
        {"las/laspy_file_with_both_wkt_and_geotiff_vlrs.las", 25408, nullptr},
        {"las/laspy_simple1_1.las", 1065, nullptr},
        {"las/laspy_simple1_4.las", 22600, nullptr},
        {"las/laspy_unregistered_extra_bytes.las", 4, nullptr},
        {"las/laszip_5points_14.las", 5, nullptr},
        {"las/loadersgl_pdrf10-1.4.las", 1024, nullptr},
        {"las/loadersgl_pdrf5-1.3.las", 1024, nullptr},
        {"las/loadersgl_pdrf6-1.4.las", 1024, nullptr},
        {"las/loadersgl_pdrf9-1.4.las", 1024, nullptr},
        {"las/loadersgl_pdrf9-1.5.las", 1024, nullptr},
        {"las/pdal_1.0_1.las", 1, nullptr},
        {"las/pdal_1.1_0.las", 1, nullptr},
        {"las/pdal_1.2-empty-geotiff-vlrs.las", 43, nullptr},
        {"las/pdal_1.2-no-points.las", 0,
         "the file is truncated: its header promises 1065 points but only 0 are in it"},
        {"las/pdal_1.2_1.las", 1, nullptr},
        {"las/pdal_1.2_2.las", 1, nullptr},
        {"las/pdal_autzen-bmx-2010.las", 829, nullptr},
        {"las/pdal_bad-geotiff-keys.las", 10, nullptr},
        {"las/pdal_epsg_4326.las", 5380, nullptr},
        {"las/pdal_extrabytes.las", 1065, nullptr},
        {"las/pdal_gps-time-nan.las", 1, nullptr},
        {"las/pdal_lots_of_vlr.las", 1, nullptr},
        {"las/pdal_no-points.las", 0, "no points in input"},
        {"las/pdal_simple.las", 1065, nullptr},
        {"laz/laspy_1_4_w_evlr.laz", 1000, nullptr},
        {"laz/laspy_append-bug.laz", 37805, nullptr},
        {"laz/laspy_simple.copc.laz", 1065, nullptr},
        {"laz/laszip_broken_coder.laz", 0, "LAZ decode failed"},
        {"laz/laszip_broken_type.laz", 0, "LAZ decode failed"},
        {"laz/laszip_broken_version.laz", 0, "LAZ decode failed"},
        {"laz/lazrs_point-color.laz", 1065, nullptr},
        {"laz/lazrs_point-time.laz", 1065, nullptr},
        {"laz/lazrs_point10.laz", 1065, nullptr},
        {"laz/loadersgl_indoor.laz", 808042, nullptr},
        {"laz/loadersgl_pdrf10-1.4.laz", 1024, nullptr},
        {"laz/loadersgl_pdrf5-1.3.laz", 1024, nullptr},
        {"laz/loadersgl_pdrf6-1.4.laz", 1024, nullptr},
        {"laz/loadersgl_pdrf8-1.4.laz", 1024, nullptr},
        {"laz/loadersgl_pdrf9-1.4.laz", 1024, nullptr},
        {"laz/pdal_liblas-generated.laz", 1065, nullptr},
        {"laz/pdal_lone-star-split-1.laz", 122893, nullptr},
        {"laz/pdal_simple.laz", 1065, nullptr},
    };
    for (const Expect& e : files) {
        SCOPED_TRACE(e.file);
        const std::string path = cstest::testdata(e.file);
        // Stops on a missing test file, which would otherwise look like a correct refusal or a
        // reader failure.
        ASSERT_TRUE(fs::exists(path));
        cstest::TempDir tmp;
        std::string err;
        OctreeBuildStats st;
        const bool ok = buildOctree(path, tmp.file("o.octree"), nullptr, &st, &err, {});
        if (e.points == 0) {
            EXPECT_FALSE(ok);
            // Searching backwards from position 0 can match only at the start, so this tests the
            // beginning of the message and leaves the rest of its text open.
            EXPECT_EQ(err.rfind(e.failure, 0), 0u) << err;
            continue;
        }
        ASSERT_TRUE(ok) << err;
        // Both counts are compared because the builder must not only see the promised points but
        // also keep them all.
        EXPECT_EQ(st.sourcePointCount, e.points);
        EXPECT_EQ(st.pointCount, e.points);
        LasReader r;
        ASSERT_TRUE(r.open(path, &err)) << err;
        EXPECT_EQ(r.pointCount, e.points);
        std::vector<LasPoint> pts;
        // Counts the points handed out rather than those promised. The largest file, with 808042
        // points, takes 13 batches, so the borders between batches are covered too.
        uint64_t n = 0;
        while (r.readBatch(pts, 65536) > 0) n += pts.size();
        EXPECT_EQ(n, e.points);
    }
}

// Records forgotten leave the page cache (whole pages within them, as the system groups its
// pages) and no others, and read the same again; out of the file's records, nothing happens.
TEST(LasReader, ForgottenRecordsLeaveThePageCacheAndReadTheSame) {
    cstest::TempDir tmp;
    const std::string path = tmp.file("cached.las");
    std::vector<TestLasPoint> pts(1000000);  // the system may group its pages by 2 MiB
    // The fixed seed gives the same file on each run, and varied records make a block read from
    // the wrong place show up in the comparison.
    cstest::Rng rng(7);
    for (TestLasPoint& p : pts) {
        p.X = rng.range(-100000, 100000);
        p.intensity = static_cast<uint16_t>(rng.range(0, 999));
    }
    cstest::writeBytes(path, cstest::makeLas(TestLasFile(), pts));
    const fio::Fd fd = fio::openRead(path);
    ASSERT_EQ(::fsync(fd.fd), 0);  // pages still to be written stay in the page cache
    LasReader r;
    ASSERT_TRUE(r.open(path));
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)), len = r.recordLength;
    std::vector<uint8_t> all(pts.size() * len), again(all.size());
    ASSERT_TRUE(r.readBytesAt(0, pts.size(), all.data()));
    // The mapping serves only to ask mincore about the file's pages. Its bytes are never touched,
    // as that would bring pages back into the cache and spoil the result.
    void* map = ::mmap(nullptr, r.fileSize, PROT_READ, MAP_SHARED, fd.fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto resident = [&] {
        // One byte for each page, rounded up so that a partly filled last page has its own. The
        // lowest bit tells whether the page is in the cache.
        std::vector<unsigned char> in((r.fileSize + page - 1) / page);
        EXPECT_EQ(::mincore(map, r.fileSize, in.data()), 0);
        return in;
    };
    // Everything has just been read, so a missing page 1 means the file system does not cache in a
    // way that can be observed. The mapping is released first because the skip leaves the test.
    if (!(resident()[1] & 1)) {
        ::munmap(map, r.fileSize);
        GTEST_SKIP() << "this file system keeps no page cache to look at";
    }
    // The cases cover stretches that start mid-file, start at the first record, run past the end,
    // fill no page, or lie wholly outside.
    struct Case {
        const char* name;
        uint64_t first, count;
        bool someGo;  // the records span enough pages that some go whatever their grouping
    };
    const Case cases[] = {
        {"a stretch within the file", 200001, 400000, true},
        {"from the first record", 0, 300000, true},
        {"past the last record", 700000, 500000, true},
        {"a few records", 5000, 3, false},
        {"beyond the records", 1500000, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(r.readBytesAt(0, pts.size(), again.data()));  // every page in the cache again
        r.forgetCachedRecords(c.first, c.count);
        const std::vector<unsigned char> in = resident();
        // Both ends are clamped to the records in the file: 700000 + 500000 stops at 1000000, and
        // a start at 1500000 makes both ends equal, so no page counts as within.
        const uint64_t from = r.pointDataOffset + std::min<uint64_t>(c.first, pts.size()) * len;
        const uint64_t to = r.pointDataOffset + std::min<uint64_t>(c.first + c.count, pts.size()) * len;
        uint64_t gone = 0;
        for (uint64_t p = 0; p < in.size(); ++p) {
            // A page counts only if it lies wholly inside the stretch. Three records of 26 bytes
            // from 5000 on cover bytes 130227 to 130305, which fill no page, so nothing may go.
            // The last page ends with the file, hence the min.
            const bool within = p * page >= from && std::min((p + 1) * page, r.fileSize) <= to;
            if (!within) {
                EXPECT_EQ(in[p] & 1, 1) << "page " << p;
            }
            // A page within the stretch that stays is no failure, because the system may drop only
            // whole groups of pages. Pages outside must stay, and those are checked one by one
            // above.
            gone += within && !(in[p] & 1) ? 1 : 0;
        }
        if (c.someGo) {
            EXPECT_GT(gone, 0u);
        }
        ASSERT_TRUE(r.readBytesAt(0, pts.size(), again.data()));
        // Compared as a plain truth value, so a mismatch does not print megabytes of record bytes.
        EXPECT_TRUE(again == all);
    }
    ::munmap(map, r.fileSize);
}
