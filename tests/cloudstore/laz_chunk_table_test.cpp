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

namespace {

// LASzip's arithmetic encoder and its 32-bit integer coder, as far as a chunk table of byte
// counts needs them: a table written the way LASzip writes one, of any length, without the
// megabytes of points behind it.
struct LctTestEncoder {
    std::vector<uint8_t> out;
    uint32_t base = 0, length = 0xFFFFFFFFu;
    void carry() {
        size_t p = out.size();
        while (p > 0 && out[p - 1] == 0xFF) out[--p] = 0;
        if (p > 0) ++out[p - 1];
    }
    void renorm() {
        do {
            out.push_back(uint8_t(base >> 24));
            base <<= 8;
        } while ((length <<= 8) < 0x01000000u);
    }
    void add(uint32_t x) {
        const uint32_t before = base;
        base += x;
        if (before > base) carry();
    }
    void done() {
        const bool another = length > 2 * 0x01000000u;
        add(another ? 0x01000000u : 0x00800000u);
        length = another ? 0x00800000u : 0x00008000u;
        renorm();
        out.insert(out.end(), 8, 0);  // the decoder reads ahead of the last symbol
    }
};

struct LctTestBitModel {
    uint32_t zeroCount = 1, count = 2, zeroProb = 1u << 12, cycle = 4, untilUpdate = 4;
    void update() {
        if ((count += cycle) > (1u << 13)) {
            count = (count + 1) >> 1;
            zeroCount = (zeroCount + 1) >> 1;
            if (zeroCount == count) ++count;
        }
        zeroProb = (zeroCount * (0x80000000u / count)) >> 18;
        cycle = std::min<uint32_t>((5 * cycle) >> 2, 64);
        untilUpdate = cycle;
    }
    void encode(LctTestEncoder& e, uint32_t bit) {
        const uint32_t x = zeroProb * (e.length >> 13);
        if (bit == 0) {
            e.length = x;
            ++zeroCount;
        } else {
            e.add(x);
            e.length -= x;
        }
        if (e.length < 0x01000000u) e.renorm();
        if (--untilUpdate == 0) update();
    }
};

struct LctTestSymbolModel {
    uint32_t symbols, total = 0, cycle, untilUpdate;
    std::vector<uint32_t> dist, counts;
    explicit LctTestSymbolModel(uint32_t n) : symbols(n), cycle(n), dist(n), counts(n, 1) {
        update();
        untilUpdate = cycle = (n + 6) >> 1;
    }
    void update() {
        if ((total += cycle) > (1u << 15)) {
            total = 0;
            for (uint32_t& c : counts) total += (c = (c + 1) >> 1);
        }
        const uint32_t scale = 0x80000000u / total;
        uint32_t sum = 0;
        for (uint32_t k = 0; k < symbols; ++k) {
            dist[k] = (scale * sum) >> 16;
            sum += counts[k];
        }
        cycle = std::min((5 * cycle) >> 2, (symbols + 6) << 3);
        untilUpdate = cycle;
    }
    void encode(LctTestEncoder& e, uint32_t sym) {
        uint32_t x;
        if (sym == symbols - 1) {
            x = dist[sym] * (e.length >> 15);
            e.add(x);
            e.length -= x;
        } else {
            x = dist[sym] * (e.length >>= 15);
            e.add(x);
            e.length = dist[sym + 1] * e.length - x;
        }
        if (e.length < 0x01000000u) e.renorm();
        ++counts[sym];
        if (--untilUpdate == 0) update();
    }
};

// The table's byte counts: each the one before plus a correction coded as LASzip codes it.
std::vector<uint8_t> lctTestTable(const std::vector<uint32_t>& bytes) {
    LctTestEncoder e;
    std::vector<LctTestSymbolModel> kModels(2, LctTestSymbolModel(33)), corrector;
    LctTestBitModel zeroOrOne;
    for (uint32_t k = 1; k <= 32; ++k) corrector.emplace_back(1u << std::min<uint32_t>(k, 8));
    uint32_t last = 0;
    for (uint32_t b : bytes) {
        const int32_t c = int32_t(b - last);
        last = b;
        uint32_t c1 = c <= 0 ? uint32_t(-int64_t(c)) : uint32_t(c - 1), k = 0;
        while (c1) c1 >>= 1, ++k;
        kModels[1].encode(e, k);
        if (k == 0) {
            zeroOrOne.encode(e, uint32_t(c));
            continue;
        }
        uint32_t v = c < 0 ? uint32_t(c + int32_t((1u << k) - 1)) : uint32_t(c - 1);
        if (k <= 8) {
            corrector[k - 1].encode(e, v);
            continue;
        }
        const uint32_t low = k - 8;
        corrector[k - 1].encode(e, v >> low);
        e.length >>= low;  // the low bits raw, as LASzip's writeBits (low <= 19 here)
        e.add((v & ((1u << low) - 1)) * e.length);
        if (e.length < 0x01000000u) e.renorm();
    }
    e.done();
    return e.out;
}

}  // namespace

// A long table (a few hundred million points in LASzip's default chunks) decodes whole: now and
// then a value falls in the sliver at the top of an interval that the coder's table lookup
// reaches one entry past its last step, and that is no damage.
TEST(LazChunkTable, LongTableOfVaryingChunksDecodesWhole) {
    cstest::TempDir tmp;
    std::vector<uint32_t> bytes;
    uint64_t sum = 0, seed = 12345;
    for (int i = 0; i < 100000; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        bytes.push_back(40000 + uint32_t((seed >> 33) % 60000));
        sum += bytes.back();
    }
    const std::vector<uint8_t> table = lctTestTable(bytes);
    const uint64_t dataOffset = 400, tableAt = dataOffset + 8 + sum;
    const std::string path = tmp.file("long_table.laz");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const uint32_t head[2] = {0, uint32_t(bytes.size())};
    // The chunks themselves are never read: the file is sparse between its ends.
    ASSERT_EQ(::pwrite(fd, &tableAt, 8, off_t(dataOffset)), 8);
    ASSERT_EQ(::pwrite(fd, head, 8, off_t(tableAt)), 8);
    ASSERT_EQ(::pwrite(fd, table.data(), table.size(), off_t(tableAt + 8)), ssize_t(table.size()));
    LaszipRecord rec;
    rec.found = true;
    rec.compressor = 2;
    rec.chunkSize = 50000;
    rec.items = {{6, 20, 2}, {8, 6, 2}};
    std::vector<LazChunk> chunks;
    std::string err;
    const uint64_t fileSize = tableAt + 8 + table.size();
    EXPECT_TRUE(lazChunksFit(fd, fileSize, dataOffset, uint64_t(bytes.size()) * 50000, rec, &chunks, &err)) << err;
    ::close(fd);
    ASSERT_EQ(chunks.size(), bytes.size());
    for (size_t i = 0; i < chunks.size(); i += 997) EXPECT_EQ(chunks[i].bytes, bytes[i]) << i;
    EXPECT_EQ(chunks.back().start + chunks.back().bytes, tableAt);
}
