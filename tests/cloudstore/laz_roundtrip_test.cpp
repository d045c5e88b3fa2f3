// A LAZ file written with LASzip and read back. LASzip's header opens namespace std, so this
// file stays out of the unity batches.
#include <gtest/gtest.h>

#include <laszip/laszip_api.h>

#include <filesystem>
#include <map>
#include <tuple>

#include "cloudstore/las_reader.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_format.h"
#include "cloudstore/octree_loader.h"
#include "cloudstore/visible_las_writer.h"
#include "test_util.h"

namespace {

// Point format 3 (colour and GPS time, left 0) or 2 (colour alone).
bool writeLaz(const std::string& path, const std::vector<cstest::TestLasPoint>& pts, uint32_t chunk,
              std::string* error, uint8_t format = 3) {
    laszip_POINTER w = nullptr;
    if (laszip_create(&w) != 0) return false;
    laszip_header_struct* h = nullptr;
    laszip_get_header_pointer(w, &h);
    h->version_major = 1;
    h->version_minor = 2;
    h->header_size = 227;
    h->offset_to_point_data = 227;
    h->point_data_format = format;
    h->point_data_record_length = format == 2 ? 26 : 34;
    h->x_scale_factor = h->y_scale_factor = h->z_scale_factor = 0.001;
    h->x_offset = 500000.25;
    h->y_offset = 4000000.5;
    h->z_offset = 12.0;
    bool ok = laszip_set_chunk_size(w, chunk) == 0 && laszip_open_writer(w, path.c_str(), 1) == 0;
    laszip_point_struct* p = nullptr;
    ok = ok && laszip_get_point_pointer(w, &p) == 0;
    for (size_t i = 0; ok && i < pts.size(); ++i) {
        p->X = pts[i].X;
        p->Y = pts[i].Y;
        p->Z = pts[i].Z;
        p->intensity = pts[i].intensity;
        p->classification = pts[i].classByte & 31;
        p->rgb[0] = pts[i].r;
        p->rgb[1] = pts[i].g;
        p->rgb[2] = pts[i].b;
        ok = laszip_write_point(w) == 0 && laszip_update_inventory(w) == 0;
    }
    ok = ok && laszip_close_writer(w) == 0;
    if (!ok && error) {
        laszip_CHAR* m = nullptr;
        laszip_get_error(w, &m);
        *error = m ? m : "laszip failed";
    }
    laszip_destroy(w);
    return ok;
}

// One point's fields as a reader gives them.
struct SourceFields {
    int32_t X, Y, Z;
    uint16_t intensity;
    uint8_t classification;
    double gpsTime;
    uint16_t r, g, b;
};
using StoredKey = std::tuple<int32_t, int32_t, int32_t>;

struct SourceLayout {
    uint8_t versionMinor, format;
    uint16_t recordLength;
    double scale;
    bool compress;
};

// A file as another program writes it, through LASzip: point i at distinct stored integers,
// class i % 256 (format 7) or i % 32, intensity from 51 to 2438, GPS time, 8-bit colours.
std::vector<SourceFields> writeSourceFile(const std::string& path, const SourceLayout& l, size_t n) {
    std::vector<SourceFields> pts;
    laszip_POINTER w = nullptr;
    if (laszip_create(&w) != 0) return pts;
    laszip_header_struct* h = nullptr;
    laszip_get_header_pointer(w, &h);
    h->version_major = 1;
    h->version_minor = l.versionMinor;
    h->header_size = l.versionMinor >= 4 ? 375 : 227;
    h->offset_to_point_data = h->header_size;
    h->point_data_format = l.format;
    h->point_data_record_length = l.recordLength;
    h->global_encoding = 1;  // standard GPS time
    h->x_scale_factor = h->y_scale_factor = h->z_scale_factor = l.scale;
    h->x_offset = 500000.0;
    h->y_offset = 5000000.0;
    h->z_offset = 100.0;
    laszip_point_struct* p = nullptr;
    bool ok = laszip_open_writer(w, path.c_str(), l.compress ? 1 : 0) == 0 && laszip_get_point_pointer(w, &p) == 0;
    for (size_t i = 0; ok && i < n; ++i) {
        SourceFields f;
        f.X = static_cast<int32_t>(i * 997 % 40000) - 20000;
        f.Y = static_cast<int32_t>(i * 13) - 5000;
        f.Z = static_cast<int32_t>(i % 50) * 7;
        f.intensity = static_cast<uint16_t>(51 + i * (2438 - 51) / (n - 1));
        f.classification = static_cast<uint8_t>(l.format >= 6 ? i % 256 : i % 32);
        f.gpsTime = 3.0e8 + 0.000123 * static_cast<double>(i);
        f.r = static_cast<uint16_t>(i % 256), f.g = static_cast<uint16_t>(i * 7 % 256), f.b = 200;
        p->X = f.X, p->Y = f.Y, p->Z = f.Z;
        p->intensity = f.intensity;
        if (l.format >= 6) {
            p->extended_point_type = 1;
            p->extended_classification = f.classification;
            p->classification = f.classification < 32 ? f.classification : 0;
            p->extended_return_number = 1, p->extended_number_of_returns = 1;
        } else {
            p->classification = f.classification;
            p->return_number = 1, p->number_of_returns = 1;
        }
        p->gps_time = f.gpsTime;
        p->rgb[0] = f.r, p->rgb[1] = f.g, p->rgb[2] = f.b;
        ok = laszip_write_point(w) == 0 && laszip_update_inventory(w) == 0;
        pts.push_back(f);
    }
    ok = ok && laszip_close_writer(w) == 0;
    laszip_destroy(w);
    if (!ok) pts.clear();
    return pts;
}

// Every record of a LAS or LAZ file as LASzip's reader gives it, and its header.
bool readWithLaszip(const std::string& path, std::vector<SourceFields>& out, laszip_header_struct& header) {
    laszip_POINTER r = nullptr;
    if (laszip_create(&r) != 0) return false;
    laszip_BOOL compressed = 0;
    bool ok = laszip_open_reader(r, path.c_str(), &compressed) == 0;
    laszip_header_struct* h = nullptr;
    laszip_point_struct* p = nullptr;
    ok = ok && laszip_get_header_pointer(r, &h) == 0 && laszip_get_point_pointer(r, &p) == 0;
    if (ok) header = *h;
    const uint64_t n = ok ? (h->extended_number_of_point_records ? h->extended_number_of_point_records
                                                                 : h->number_of_point_records)
                          : 0;
    for (uint64_t i = 0; ok && i < n; ++i) {
        ok = laszip_read_point(r) == 0;
        SourceFields f;
        f.X = p->X, f.Y = p->Y, f.Z = p->Z;
        f.intensity = p->intensity;
        f.classification = p->extended_point_type ? p->extended_classification : p->classification;
        f.gpsTime = p->gps_time;
        f.r = p->rgb[0], f.g = p->rgb[1], f.b = p->rgb[2];
        out.push_back(f);
    }
    laszip_close_reader(r);
    laszip_destroy(r);
    return ok;
}

// Colours only where the source has them (the saved file then holds the cloud's height ramp).
void expectSameFields(const SourceFields& a, const SourceFields& b, bool colour, const char* reader) {
    EXPECT_EQ(a.intensity, b.intensity) << reader;
    EXPECT_EQ(a.classification, b.classification) << reader;
    EXPECT_EQ(a.gpsTime, b.gpsTime) << reader;
    if (!colour) return;
    EXPECT_EQ(a.r, b.r) << reader;
    EXPECT_EQ(a.g, b.g) << reader;
    EXPECT_EQ(a.b, b.b) << reader;
}

}  // namespace

// A cloud built from another program's file, loaded and saved, keeps what the file held: the
// scale, the offset (every point fits at it), the stored integers, classes 0-255 (LAS 1.4
// format 7 where LAS 1.2 cannot hold them), the 16-bit intensities and the GPS times. Both the
// project's reader and LASzip's read the saved file.
TEST(LazRoundTrip, SavedCloudKeepsEveryFieldOfItsSource) {
    struct Case {
        const char* name;
        const char* file;
        SourceLayout layout;
        uint8_t savedMinor, savedFormat;
    } cases[] = {
        {"LAS 1.4 format 7, classes 0-255", "source.las", {4, 7, 36, 0.001, false}, 4, 7},
        {"LAZ format 1 at a quarter millimetre", "source.laz", {2, 1, 28, 0.00025, true}, 2, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        cstest::TempDir tmp;
        const std::string src = tmp.file(k.file);
        const std::vector<SourceFields> source = writeSourceFile(src, k.layout, 1024);
        ASSERT_EQ(source.size(), 1024u);
        std::map<StoredKey, SourceFields> byPlace;
        for (const SourceFields& f : source) byPlace[{f.X, f.Y, f.Z}] = f;
        ASSERT_EQ(byPlace.size(), source.size());

        std::string err;
        tolm::OctreeBuildTuning t;
        t.syncFiles = false;
        const std::string dir = tmp.file("source.octree");
        ASSERT_TRUE(tolm::buildOctree(src, dir, nullptr, nullptr, &err, {}, t)) << err;
        tolm::LoadedOctree cloud;
        ASSERT_TRUE(tolm::loadOctree(dir, 99, 1u << 30, &cloud, &err)) << err;
        const std::string saved = tmp.file("saved.las");
        std::string notKept = "stale";
        ASSERT_TRUE(tolm::writeVisibleLas(saved, cloud, &err, nullptr, {}, &notKept)) << err;
        EXPECT_EQ(notKept, "");

        tolm::LasReader r;
        ASSERT_TRUE(r.open(saved, &err)) << err;
        EXPECT_EQ(r.versionMinor, k.savedMinor);
        EXPECT_EQ(r.pointFormat, k.savedFormat);
        EXPECT_EQ(r.globalEncoding & 1, 1);
        for (int a = 0; a < 3; ++a) EXPECT_EQ(r.scale[a], k.layout.scale) << a;
        EXPECT_EQ(r.offset[0], 500000.0);
        EXPECT_EQ(r.offset[1], 5000000.0);
        EXPECT_EQ(r.offset[2], 100.0);
        std::vector<tolm::LasRawPoint> raw(2048);
        ASSERT_EQ(r.readRawBatch(raw.data(), raw.size()), source.size());
        std::vector<SourceFields> viaLaszip;
        laszip_header_struct h{};
        ASSERT_TRUE(readWithLaszip(saved, viaLaszip, h));
        ASSERT_EQ(viaLaszip.size(), source.size());
        EXPECT_EQ(h.x_scale_factor, k.layout.scale);
        EXPECT_EQ(h.y_offset, 5000000.0);
        for (size_t i = 0; i < source.size(); ++i) {
            const tolm::LasRawPoint& q = raw[i];
            auto it = byPlace.find({q.X, q.Y, q.Z});
            ASSERT_NE(it, byPlace.end()) << "record " << i << " is at no source point";
            const SourceFields own{q.X, q.Y, q.Z, q.intensity, q.classification, q.gpsTime, q.red, q.green, q.blue};
            const bool colour = k.layout.format != 1;
            expectSameFields(own, it->second, colour, "own reader");
            const SourceFields& l = viaLaszip[i];
            EXPECT_EQ(StoredKey(l.X, l.Y, l.Z), it->first);
            expectSameFields(l, it->second, colour, "LASzip");
        }
    }
}

TEST(LazRoundTrip, WrittenWithLaszipReadBackAndBuiltLikeTheSameLas) {
    // The decoded records wait in a spill that keeps only the fields of the point format.
    for (const uint8_t format : {3, 2}) {
        SCOPED_TRACE("point format " + std::to_string(format));
        cstest::TempDir tmp;
        auto pts = cstest::surfaceCloud(50000, 21);
        for (auto& p : pts) p.classByte &= 31;
        std::string err;
        const std::string laz = tmp.file("cloud.laz");
        ASSERT_TRUE(writeLaz(laz, pts, 1000, &err, format)) << err;

        tolm::LasReader r;
        ASSERT_TRUE(r.open(laz, &err)) << err;
        EXPECT_TRUE(r.compressed);
        EXPECT_EQ(r.pointFormat, format);
        EXPECT_EQ(r.pointCount, pts.size());
        EXPECT_EQ(r.lazChunkSize, 1000u);
        std::vector<tolm::LasPoint> got;
        size_t i = 0;
        for (int pass = 0; pass < 2; ++pass, r.rewind(), i = 0) {
            while (r.readBatch(got, 7000) > 0) {
                for (const tolm::LasPoint& q : got) {
                    ASSERT_LT(i, pts.size());
                    ASSERT_DOUBLE_EQ(q.x, pts[i].X * 0.001 + 500000.25);
                    ASSERT_EQ(q.intensity, pts[i].intensity);
                    ASSERT_EQ(q.classification, pts[i].classByte);
                    ASSERT_EQ(q.green, pts[i].g);
                    ++i;
                }
            }
            EXPECT_EQ(i, pts.size());
        }

        cstest::TestLasFile layout;
        layout.format = format;
        layout.offset[0] = 500000.25;
        layout.offset[1] = 4000000.5;
        layout.offset[2] = 12.0;
        const std::string las = tmp.file("cloud.las");
        cstest::writeBytes(las, cstest::makeLas(layout, pts));
        tolm::OctreeBuildOptions o;
        o.batchPoints = 4096;  // small pieces: the LAZ chunks are decoded on several threads
        tolm::OctreeBuildTuning t;
        t.threads = 4;
        t.syncFiles = false;
        ASSERT_TRUE(tolm::buildOctree(laz, tmp.file("a.octree"), &o, nullptr, &err, {}, t)) << err;
        ASSERT_TRUE(tolm::buildOctree(las, tmp.file("b.octree"), &o, nullptr, &err, {}, t)) << err;
        // Beyond a small budget the root streams and its children are read again from the
        // decoded records, whose pages the root's pass gave back.
        tolm::OctreeBuildTuning streamed = t;
        streamed.memoryBudget = 1u << 20;
        ASSERT_TRUE(tolm::buildOctree(laz, tmp.file("c.octree"), &o, nullptr, &err, {}, streamed)) << err;
        // The metadata differs only in which file the records came from.
        auto sameFacts = [](std::string text) {
            for (const char* key : {"\"sourceFile\"", "\"sourceBytes\"", "\"sourceTimeNs\""}) {
                const size_t at = text.find(key);
                if (at != std::string::npos) text.erase(at, text.find('\n', at) + 1 - at);
            }
            return text;
        };
        std::vector<std::string> files = {"hierarchy.bin", "points.bin", "class.bin", "intensity.bin", "record.bin",
                                          "metadata.json"};
        if (format == 3) files.push_back("gpstime.bin");
        for (const std::string& f : files) {
            SCOPED_TRACE(f);
            const std::string b = sameFacts(cstest::readBytes(tmp.file("b.octree/" + f)));
            EXPECT_FALSE(b.empty());
            EXPECT_EQ(sameFacts(cstest::readBytes(tmp.file("a.octree/" + f))), b);
            EXPECT_EQ(sameFacts(cstest::readBytes(tmp.file("c.octree/" + f))), b) << "streamed";
        }
    }
}

// A scan whose dense core is beyond the budget: the root's children are read again from the
// decoded records (a file past the page cache, its blocks each on whole pages, a piece
// crossing two of them; or through it), the core's root children stream side by side as the
// records' last readers, which give the file's disk back behind them, its chain of nodes
// passes through files (positions and the rest of
// each record as a subtree holds it, with or without GPS times), and the decoded records go
// after the last round that reads them, before the round of the files; the folder is the same
// LAS file's, with one thread or several.
TEST(LazRoundTrip, ADenseCoreBeyondTheBudgetIsBuiltLikeTheSameLas) {
    struct Case {
        const char* name;
        uint8_t format;
        int threads;
        uint64_t leafLimit;
        int pastCache = 1;  // the decoded records' file passes the page cache by
    };
    const Case cases[] = {
        {"GPS times, four threads", 3, 4, 300},
        {"no GPS times, four threads", 2, 4, 300},
        {"no GPS times, one thread", 2, 1, 300},
        {"GPS times, coarse leaves, two threads", 3, 2, 700},
        // The core's root children stream side by side, a thread each, more of them than
        // threads.
        {"no GPS times, three threads", 2, 3, 300},
        {"no GPS times, three threads, through the page cache", 2, 3, 300, 0},
        {"GPS times, four threads, through the page cache", 3, 4, 300, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cstest::TempDir tmp;
        auto pts = cstest::coreCloud(200000, 31);
        for (auto& p : pts) p.classByte &= 31;
        std::string err;
        const std::string laz = tmp.file("core.laz");
        ASSERT_TRUE(writeLaz(laz, pts, 5000, &err, c.format)) << err;
        cstest::TestLasFile layout;
        layout.format = c.format;
        layout.offset[0] = 500000.25;
        layout.offset[1] = 4000000.5;
        layout.offset[2] = 12.0;
        const std::string las = tmp.file("core.las");
        cstest::writeBytes(las, cstest::makeLas(layout, pts));
        tolm::OctreeBuildOptions o;
        o.gridResolution = 8;
        o.leafPointLimit = c.leafLimit;
        o.batchPoints = 4096;
        tolm::OctreeBuildTuning t;
        t.threads = c.threads;
        t.syncFiles = false;
        t.memoryBudget = 1u << 20;
        t.decodedPastCache = c.pastCache;
        ASSERT_TRUE(tolm::buildOctree(laz, tmp.file("a.octree"), &o, nullptr, &err, {}, t)) << err;
        ASSERT_TRUE(tolm::buildOctree(las, tmp.file("b.octree"), &o, nullptr, &err, {}, t)) << err;
        std::vector<std::string> files = {"hierarchy.bin", "points.bin", "class.bin", "intensity.bin",
                                          "record.bin"};
        if (c.format == 3) files.push_back("gpstime.bin");
        for (const std::string& f : files) {
            SCOPED_TRACE(f);
            const std::string b = cstest::readBytes(tmp.file("b.octree/" + f));
            EXPECT_FALSE(b.empty());
            EXPECT_EQ(cstest::readBytes(tmp.file("a.octree/" + f)), b);
        }
        EXPECT_FALSE(std::filesystem::exists(tmp.file("a.octree/tmp")));
    }
}

TEST(LazRoundTrip, CorruptChunksFailTheBuildWithLaszipsMessage) {
    cstest::TempDir tmp;
    const auto pts = cstest::surfaceCloud(30000, 5);
    std::string err;
    const std::string laz = tmp.file("bad.laz");
    ASSERT_TRUE(writeLaz(laz, pts, 5000, &err)) << err;
    std::string bytes = cstest::readBytes(laz);
    for (size_t k = bytes.size() / 2; k < bytes.size() / 2 + 4000; ++k) bytes[k] = static_cast<char>(k * 31);
    cstest::writeBytes(laz, bytes.substr(0, bytes.size() * 3 / 4));
    tolm::OctreeBuildStats st;
    EXPECT_FALSE(tolm::buildOctree(laz, tmp.file("bad.octree"), nullptr, &st, &err, {}));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(std::filesystem::exists(tmp.file("bad.octree/metadata.json")));
}
