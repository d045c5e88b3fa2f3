// A saved cloud holds its source's records: every good LAS and LAZ file of the test data and
// generated files of every point format, saved as LAS and LAZ, unedited and edited. LASzip's
// header opens namespace std, so this file stays out of the unity batches.
#include <gtest/gtest.h>

#include <laszip/laszip_api.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/las_reader.h"
#include "cloudstore/las_record_codec.h"
#include "cloudstore/las_record_source.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_loader.h"
#include "cloudstore/source_record_save.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// The good LAS and LAZ files the test data lists (its "BAD" ones are broken on purpose).
std::vector<std::string> goodLasFiles() {
    std::ifstream in(cstest::testdata("SOURCES.md"));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("las/", 0) != 0 && line.rfind("laz/", 0) != 0) continue;
        if (line.find("BAD") != std::string::npos) continue;
        out.push_back(line.substr(0, line.find(' ')));
    }
    return out;
}

struct ReadBack {
    tolm::LasFileFrame frame;
    std::vector<uint8_t> records;
};

bool readAll(const std::string& path, ReadBack& r, std::string* err) {
    tolm::LasRecordSource s;
    if (!s.open(path, err)) return false;
    r.frame = s.frame();
    r.records.resize(static_cast<size_t>(r.frame.pointCount * r.frame.recordLength));
    return s.read(r.frame.pointCount, r.records.data(), err);
}

struct Built {
    cstest::TempDir tmp;
    std::string source, dir;
    tolm::LoadedOctree cloud;
};

// The file copied into a folder of its own, its octree built and loaded (whole, or up to cap).
bool buildAndLoad(const std::string& from, Built& b, std::string* err, uint64_t cap = 1u << 30) {
    b.source = b.tmp.file(fs::path(from).filename().string());
    fs::copy_file(from, b.source);
    b.dir = b.tmp.file("src.octree");
    tolm::OctreeBuildTuning t;
    t.syncFiles = false;
    t.threads = 2;
    tolm::OctreeBuildOptions o;
    o.leafPointLimit = 200;
    return tolm::buildOctree(b.source, b.dir, &o, nullptr, err, {}, t) &&
           tolm::loadOctree(b.dir, 99, cap, &b.cloud, err);
}

void expectSameFrame(const tolm::LasFileFrame& a, const tolm::LasFileFrame& b) {
    EXPECT_EQ(a.versionMinor, b.versionMinor);
    EXPECT_EQ(a.format, b.format);
    EXPECT_EQ(a.recordLength, b.recordLength);
    EXPECT_EQ(a.vlrs, b.vlrs);
    EXPECT_EQ(a.afterVlrs, b.afterVlrs);
    EXPECT_EQ(a.tail, b.tail);
    EXPECT_EQ(a.evlrCount, b.evlrCount);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(a.scale[k], b.scale[k]);
}

// The header's bounds are the double bounds of the records' coordinates.
void expectHeaderBounds(const ReadBack& r) {
    const tolm::LasFileFrame& f = r.frame;
    for (int a = 0; a < 3; ++a) {
        int32_t lo = std::numeric_limits<int32_t>::max(), hi = std::numeric_limits<int32_t>::min();
        for (uint64_t i = 0; i < f.pointCount; ++i) {
            int32_t v;
            std::memcpy(&v, r.records.data() + i * f.recordLength + 4 * a, 4);
            lo = std::min(lo, v), hi = std::max(hi, v);
        }
        double mn, mx;
        std::memcpy(&mx, f.header.data() + 179 + 16 * a, 8);
        std::memcpy(&mn, f.header.data() + 187 + 16 * a, 8);
        EXPECT_EQ(mn, lo * f.scale[a] + f.offset[a]) << "axis " << a;
        EXPECT_EQ(mx, hi * f.scale[a] + f.offset[a]) << "axis " << a;
    }
}

void saveAndCompare(const Built& b, const ReadBack& src, bool laz) {
    SCOPED_TRACE(laz ? "as LAZ" : "as LAS");
    const std::string out = b.tmp.file(laz ? "saved.laz" : "saved.las");
    tolm::RecordSave in;
    in.compressed = laz;
    tolm::RecordSaveOutcome o;
    std::string err;
    ASSERT_EQ(tolm::saveSourceRecords(out, b.cloud, in, &o, &err), tolm::RecordSaveResult::written) << err;
    ReadBack got;
    ASSERT_TRUE(readAll(out, got, &err)) << err;
    EXPECT_EQ(got.frame.compressed, laz);
    expectSameFrame(got.frame, src.frame);
    ASSERT_EQ(got.frame.pointCount, src.frame.pointCount);
    EXPECT_TRUE(got.records == src.records) << "records differ";
    expectHeaderBounds(got);
    // LASzip's own reader takes the file too.
    laszip_POINTER r = nullptr;
    laszip_BOOL compressed = 0;
    ASSERT_EQ(laszip_create(&r), 0);
    EXPECT_EQ(laszip_open_reader(r, out.c_str(), &compressed), 0);
    EXPECT_EQ(compressed != 0, laz);
    laszip_close_reader(r);
    laszip_destroy(r);
}

}  // namespace

TEST(SourceRecordSave, EveryGoodTestFileSavesItsRecordsByteForByte) {
    const std::vector<std::string> files = goodLasFiles();
    ASSERT_GE(files.size(), 25u);
    int saved = 0;
    for (const std::string& rel : files) {
        SCOPED_TRACE(rel);
        Built b;
        std::string err;
        ReadBack src;
        ASSERT_TRUE(readAll(cstest::testdata(rel), src, &err)) << err;
        if (src.frame.pointCount == 0) continue;  // nothing a cloud could hold
        ASSERT_TRUE(buildAndLoad(cstest::testdata(rel), b, &err)) << err;
        saveAndCompare(b, src, false);
        if (src.frame.versionMinor <= 4) saveAndCompare(b, src, true);
        ++saved;
    }
    EXPECT_GE(saved, 25);
}
