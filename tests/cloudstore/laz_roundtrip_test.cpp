// A LAZ file written with LASzip and read back. LASzip's header opens namespace std, so this
// file stays out of the unity batches.
#include <gtest/gtest.h>

#include <laszip/laszip_api.h>

#include "cloudstore/las_reader.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_format.h"
#include "test_util.h"

namespace {

bool writeLaz(const std::string& path, const std::vector<cstest::TestLasPoint>& pts, uint32_t chunk,
              std::string* error) {
    laszip_POINTER w = nullptr;
    if (laszip_create(&w) != 0) return false;
    laszip_header_struct* h = nullptr;
    laszip_get_header_pointer(w, &h);
    h->version_major = 1;
    h->version_minor = 2;
    h->header_size = 227;
    h->offset_to_point_data = 227;
    h->point_data_format = 3;
    h->point_data_record_length = 34;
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

}  // namespace

TEST(LazRoundTrip, WrittenWithLaszipReadBackAndBuiltLikeTheSameLas) {
    cstest::TempDir tmp;
    auto pts = cstest::surfaceCloud(50000, 21);
    for (auto& p : pts) p.classByte &= 31;
    std::string err;
    const std::string laz = tmp.file("cloud.laz");
    ASSERT_TRUE(writeLaz(laz, pts, 1000, &err)) << err;

    tolm::LasReader r;
    ASSERT_TRUE(r.open(laz, &err)) << err;
    EXPECT_TRUE(r.compressed);
    EXPECT_EQ(r.pointFormat, 3);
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
    layout.format = 3;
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
    for (const char* f : {"hierarchy.bin", "points.bin", "class.bin", "metadata.json"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(cstest::readBytes(tmp.file(std::string("a.octree/") + f)),
                  cstest::readBytes(tmp.file(std::string("b.octree/") + f)));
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
