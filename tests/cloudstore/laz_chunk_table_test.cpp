// Our reading of LASzip's chunk table must agree with the files other software wrote, and a
// damaged table or chunk must be refused before LASzip reserves memory by it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstring>

#include "cloudstore/las_reader.h"
#include "cloudstore/laz_chunk_table.h"
#include "cloudstore/octree_builder.h"
#include "test_util.h"

using namespace tolm;

namespace {

template <class T>
T lctTestGet(const std::string& s, size_t off) {
    T v;
    std::memcpy(&v, s.data() + off, sizeof v);
    return v;
}

template <class T>
void lctTestPut(std::string& s, size_t off, T v) {
    std::memcpy(&s[off], &v, sizeof v);
}

}  // namespace

// Every chunked LAZ of the test data: the decoded chunks follow each other from the first one
// to the table exactly and count the header's points.
TEST(LazChunkTable, RealTablesDecodeToTheirFiles) {
    const char* files[] = {"laz/pdal_simple.laz",          "laz/loadersgl_indoor.laz",     "laz/lazrs_point-color.laz",
                           "laz/loadersgl_pdrf8-1.4.laz",  "laz/laspy_1_4_w_evlr.laz",     "laz/lazrs_point10.laz",
                           "laz/laspy_simple.copc.laz",    "laz/loadersgl_pdrf10-1.4.laz", "laz/loadersgl_pdrf5-1.3.laz",
                           "laz/laspy_append-bug.laz",     "laz/pdal_liblas-generated.laz", "laz/pdal_lone-star-split-1.laz",
                           "laz/loadersgl_pdrf9-1.4.laz",  "laz/lazrs_point-time.laz",     "laz/loadersgl_pdrf6-1.4.laz"};
    for (const char* f : files) {
        SCOPED_TRACE(f);
        LasReader r;
        std::string err;
        ASSERT_TRUE(r.open(cstest::testdata(f), &err)) << err;
        const int fd = ::open(r.path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        LaszipRecord rec;
        ASSERT_TRUE(readLaszipRecord(fd, r.headerSize, r.pointDataOffset, r.vlrCount, &rec));
        ASSERT_TRUE(rec.found);
        std::vector<LazChunk> chunks;
        EXPECT_TRUE(lazChunksFit(fd, r.fileSize, r.pointDataOffset, r.pointCount, rec, &chunks, &err)) << err;
        int64_t table = 0;
        ASSERT_EQ(::pread(fd, &table, 8, r.pointDataOffset), 8);
        ::close(fd);
        ASSERT_FALSE(chunks.empty());
        uint64_t at = r.pointDataOffset + 8, points = 0;
        for (const LazChunk& c : chunks) {
            EXPECT_EQ(c.start, at);
            at += c.bytes;
            points += c.points;
        }
        EXPECT_EQ(at, static_cast<uint64_t>(table));
        EXPECT_EQ(points, r.pointCount);
    }
}

// Damaged copies of real files, made here: a layer of a layered chunk (point formats 6 to 10)
// claiming 2 GB, a header counting more points than the table, and a table moved to the file's
// end the way a writer that cannot seek back leaves it, which must still open.
TEST(LazChunkTable, DamagedChunksAreRefusedBeforeLaszip) {
    cstest::TempDir tmp;
    struct Case {
        const char* name;
        const char* file;
        void (*damage)(std::string&);
        const char* message;  // nullptr: must open and read every point
    } cases[] = {
        {"a layer of 2 GB in a format 6 chunk", "laz/loadersgl_pdrf6-1.4.laz",
         [](std::string& b) {
             const size_t first = lctTestGet<uint32_t>(b, 96) + 8 + lctTestGet<uint16_t>(b, 105);
             lctTestPut<uint32_t>(b, first + 4, 0x80000000u);  // the returns and XY layer
         },
         "broken LAZ file: chunk 1 of 4 declares more bytes than it holds"},
        {"a layer of 4 GB in a format 10 chunk", "laz/loadersgl_pdrf10-1.4.laz",
         [](std::string& b) {
             const size_t first = lctTestGet<uint32_t>(b, 96) + 8 + lctTestGet<uint16_t>(b, 105);
             lctTestPut<uint32_t>(b, first + 4 + 4 * 9, 0xFFFFFFF0u);  // the colour layer
         },
         "broken LAZ file: chunk 1 of 4 declares more bytes than it holds"},
        {"header counts a point the chunks do not hold", "laz/laspy_simple.copc.laz",
         [](std::string& b) {
             lctTestPut<uint32_t>(b, 107, 0);
             lctTestPut<uint64_t>(b, 247, 1066);
         },
         "broken LAZ file: its chunk table holds 1065 points but its header 1066"},
        {"more chunks than the file has room for", "laz/laspy_simple.copc.laz",
         [](std::string& b) {
             const size_t table = static_cast<size_t>(lctTestGet<int64_t>(b, lctTestGet<uint32_t>(b, 96)));
             lctTestPut<uint32_t>(b, table + 4, 1000);
         },
         "broken LAZ file: its chunk table is damaged"},
        {"table position written at the end", "laz/pdal_simple.laz",
         [](std::string& b) {
             const size_t at = lctTestGet<uint32_t>(b, 96);
             const int64_t table = lctTestGet<int64_t>(b, at);
             lctTestPut<int64_t>(b, at, -1);
             b.append(reinterpret_cast<const char*>(&table), 8);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string b = cstest::readBytes(cstest::testdata(c.file));
        ASSERT_GT(b.size(), 400u);
        c.damage(b);
        const std::string path = tmp.file("damaged.laz");
        cstest::writeBytes(path, b);
        LasReader r;
        std::string err;
        OctreeBuildStats st;
        if (!c.message) {
            ASSERT_TRUE(r.open(path, &err)) << err;
            std::vector<LasPoint> pts;
            uint64_t n = 0;
            while (r.readBatch(pts, 4096) > 0) n += pts.size();
            EXPECT_EQ(n, r.pointCount);
            EXPECT_TRUE(buildOctree(path, tmp.file("o.octree"), nullptr, &st, &err, {})) << err;
            continue;
        }
        EXPECT_FALSE(r.open(path, &err));
        EXPECT_EQ(err, c.message);
        EXPECT_FALSE(buildOctree(path, tmp.file("o.octree"), nullptr, &st, &err, {}));
        EXPECT_EQ(err, c.message);
    }
}
