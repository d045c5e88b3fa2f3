// ReCap export and import: clouds written by the scan and project writers read back by the
// converter, the layouts the writers produce, and the project archive as ZIP tools see it.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <unordered_map>

#include "formats/e57_xml.h"
#include "formats/recap_reader.h"
#include "formats/recap_writer.h"
#include "las_readback.h"
#include "synth/dam.h"
#include "test_files.h"

using namespace formats_test;

namespace {

// Coordinates and spacing are whole millimetres; the spacing is handed to the scan writer and to
// rtLeafVoxels alike.
struct RtCloud {
    const char* name;
    std::vector<recap::WPt> points;
    int spacing;
};

// The synthetic dam, in millimetres, with colours, intensities and classes of its own.
RtCloud rtDam() {
    tolm::DamParams p;
    p.spacing = 0.25;
    std::vector<tolm::Pt> pts;
    std::vector<tolm::DamTruth> truth;
    std::string err;
    EXPECT_TRUE(tolm::sampleDam(p, pts, truth, &err)) << err;
    RtCloud c{"dam", {}, 4};
    for (size_t i = 0; i < pts.size(); ++i) {
        recap::WPt w;
        w.x = std::llround(pts[i].x * 1000) + 512000000;  // far from the origin, as a survey is
        // The northing exceeds 32 bits (4294967295), so any narrowing of coordinates on the way
        // through would show. The offset is added after rounding, in integers, which keeps it
        // exact.
        w.y = std::llround(pts[i].y * 1000) + 6200000000;
        w.z = std::llround(pts[i].z * 1000) + 100000;
        // The sampled colours are 16-bit; the high byte is kept, and the reader's times 257 brings
        // that byte back to 16 bits.
        w.red = uint8_t(pts[i].r >> 8);
        w.green = uint8_t(pts[i].g >> 8);
        w.blue = uint8_t(pts[i].b >> 8);
        // The value wraps modulo 256, and since 7 is odd it runs through all 256 intensities
        // before repeating.
        w.intensity = uint8_t(i * 7);
        w.cls = pts[i].cls;
        c.points.push_back(w);
    }
    return c;
}

// A scanner station: dense near the scanner (many points a leaf voxel), sparse far away.
RtCloud rtStation() {
    // The fixed seed gives the same cloud on each run with the same standard library.
    std::mt19937 e(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    RtCloud c{"station", {}, 1};
    for (int i = 0; i < 60000; ++i) {
        // Cubing the draw crowds points towards the scanner: half of the draws are below 0.5 in
        // size and land within 0.5 + 40 / 8 = 5.5 m.
        const double r = 0.5 + 40.0 * std::pow(std::fabs(u(e)), 3), az = M_PI * u(e), el = 0.7 * u(e);
        recap::WPt w;
        w.x = std::llround(1000 * r * std::cos(el) * std::cos(az));
        w.y = std::llround(1000 * r * std::cos(el) * std::sin(az));
        w.z = std::llround(1000 * (1.6 + r * std::sin(el)));
        // Red and green hold the low and high byte of the index. With 60000 points, below 65536,
        // the pair is unique, so a colour tells exactly which input point came back.
        w.red = uint8_t(i);
        w.green = uint8_t(i >> 8);
        w.blue = uint8_t(r);
        w.intensity = uint8_t(i * 13);
        w.cls = uint8_t(i % 3 == 0 ? 2 : 1);
        c.points.push_back(w);
    }
    return c;
}

// The writer's leaf voxel, derived here from its geometry rules: distinct voxels = kept points.
size_t rtLeafVoxels(const std::vector<recap::WPt>& pts, int spacing) {
    // The bounds start from the first point, so the cloud must not be empty.
    int64_t lo[3], hi[3];
    auto ax = [](const recap::WPt& p, int a) { return a == 0 ? p.x : a == 1 ? p.y : p.z; };
    for (int a = 0; a < 3; ++a) lo[a] = hi[a] = ax(pts[0], a);
    for (const auto& p : pts)
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], ax(p, a)), hi[a] = std::max(hi[a], ax(p, a));
    int64_t M[3], E = 1;
    for (int a = 0; a < 3; ++a) {
        M[a] = (lo[a] + hi[a]) / 2;
        // The reach is at least 1 mm, so a cloud of one point still gets a cube with an edge above
        // zero.
        E = std::max<int64_t>({E, std::llabs(lo[a] - M[a]), std::llabs(hi[a] - M[a])});
    }
    // From here lengths are in metres: h is half the cube's edge, R the full edge and s the wanted
    // spacing.
    const double h = E / 1000.0 * 1.4544, R = 2 * h, s = spacing / 1000.0;
    int D = 6;
    if (R / 32 > s) {
        int k = 6;
        while (k < 24 && R / std::pow(2.0, k) > s) ++k;
        // The level count is capped at 16, so a large cloud gets voxels coarser than asked. With R
        // = 100 m and s = 1 mm, k stops at 17, D is 16 and V is 100 / 32768, about 3.05 mm. If R /
        // 32 already meets the spacing, D stays 6.
        D = std::min(k + 1, 16);
    }
    const double V = R / std::pow(2.0, D - 1);
    std::set<std::tuple<int64_t, int64_t, int64_t>> voxels;
    for (const auto& p : pts) {
        int64_t v[3];
        // Adding h measures from the cube's lower corner. No point lies further than E from the
        // middle and h is larger than E, so the indices are never negative.
        for (int a = 0; a < 3; ++a) v[a] = int64_t(std::floor(((ax(p, a) - M[a]) / 1000.0 + h) / V));
        voxels.insert({v[0], v[1], v[2]});
    }
    return voxels.size();
}

template <class T>
T rtAt(const std::string& s, size_t off) {
    return valueAt<T>(s, off);
}

}  // namespace

TEST(RecapRoundTrip, DamAndStationThroughWriterAndReader) {
    for (const RtCloud& cloud : {rtDam(), rtStation()}) {
        SCOPED_TRACE(cloud.name);
        ASSERT_GT(cloud.points.size(), 1000u);
        TempDir d;
        // The ampersand and the spaces must survive file names, the shell command and XML
        // escaping; the node name and relative path checks below depend on this.
        const fs::path project = d / "R&D site.rcp";
        const fs::path support = d / "R&D site Support";
        fs::create_directories(support);
        std::string err, id;
        double mn[3], mx[3], centre[3];
        // The writer fills in the identifier, bounds and centre that the project writer takes
        // next, so the scan has to be written first.
        ASSERT_TRUE(recap::writeRcsScan(support / "R&D site.rcs", cloud.points, cloud.spacing, &err, id, mn, mx, centre,
                                        {}))
            << err;
        ASSERT_TRUE(recap::writeRecapProject(project, "R&D site", cloud.points.size(), id, centre, mn, mx, &err)) << err;
        EXPECT_FALSE(fs::exists(support / "R&D site.rcs.tmp"));

        // Layout of the scan: header, section table in the writer's order, property block.
        const std::string rcs = readBytes(support / "R&D site.rcs");
        EXPECT_EQ(rcs.compare(0, 5, "ADOCT"), 0);
        EXPECT_EQ(rtAt<uint32_t>(rcs, 8), 3u);
        EXPECT_EQ(rtAt<uint32_t>(rcs, 216), cloud.points.size());
        EXPECT_EQ(rtAt<uint32_t>(rcs, 297), 4u);
        // The braces leave 36 characters between them, the length of a dashed UUID.
        EXPECT_EQ(rcs.substr(227, 1) + rcs.substr(264, 1), "{}");
        const uint64_t types[4] = {3, 1, 11, 0};
        // Each section must start where the one before ends, and the last must end at the file's
        // end, so a gap, an overlap or trailing bytes would fail.
        uint64_t at = 98605;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(rtAt<uint64_t>(rcs, 309 + 24 * k), at);
            EXPECT_EQ(rtAt<uint64_t>(rcs, 325 + 24 * k), types[k]);
            at += rtAt<uint64_t>(rcs, 317 + 24 * k);
        }
        EXPECT_EQ(at, rcs.size());
        const uint64_t pages = rtAt<uint64_t>(rcs, 98605);
        EXPECT_EQ(rtAt<uint64_t>(rcs, 317), 8 + 368 * pages);
        const std::string props = rcs.substr(rcs.size() - 398);
        // The explicit length 13 is needed because the expected bytes contain zeros, at which a
        // plain C string would end.
        EXPECT_EQ(props.substr(0, 13), std::string("\x0B\0\0\0\x64\0\0\0\x01\0\0\0\x01", 13));

        // The project: one stored entry that ZIP tools accept, and a document that parses.
        const std::string zip = readBytes(project);
        // Byte 18 of a ZIP local header holds the compressed size. The data starts at 70, after 30
        // header bytes and 40 for the name and any extra field. The fixed 178 bytes are 30 + 40, a
        // 46 + 40 byte directory entry and the 22-byte end record.
        const uint32_t d32 = rtAt<uint32_t>(zip, 18);
        EXPECT_EQ(zip.size(), 178u + d32);
        // The quotes keep the shell from splitting the path at its space or acting on the
        // ampersand. The unzip program has to be installed, or this check fails.
        const std::string cmd = "unzip -tq '" + project.string() + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        e57::XmlNode root;
        ASSERT_TRUE(e57::parseXml(zip.substr(70, d32), root, &err)) << err;
        EXPECT_EQ(root.name, "Autodesk");
        const e57::XmlNode* nodes = e57::findChild(&root, "Nodes");
        ASSERT_NE(nodes, nullptr);
        const e57::XmlNode* tree = e57::findChild(nodes, "VoxelTreeRunTime");
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(*e57::findAttr(e57::findChild(tree, "NodeName"), "Value"), "R&D site");
        EXPECT_EQ(*e57::findAttr(e57::findChild(tree, "RelativePath"), "Value"), ".\\R&D site Support\\R&D site.rcs");
        EXPECT_EQ(*e57::findAttr(tree, "Id"), "{" + id + "}");

        // Back through the converter: one point a leaf voxel, each on an input point.
        fs::path las;
        ASSERT_TRUE(recap::convertToLas(project, &las, &err, {})) << err;
        // An empty text after success means that no scan was skipped with a warning.
        EXPECT_EQ(err, "");
        EXPECT_EQ(las, d / "R&D site.recap.octree" / "R&D site.recap.las");
        const LasContents got = readBackLas(las);
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.software, "NIRPO-ReCap");
        EXPECT_EQ(got.points.size(), rtLeafVoxels(cloud.points, cloud.spacing));
        std::unordered_map<uint64_t, std::vector<const recap::WPt*>> byMm;
        auto key = [](int64_t x, int64_t y, int64_t z) {
            // Negative coordinates wrap when made unsigned, which is well defined. Different
            // positions may share a key, so the loop below compares the real coordinates again.
            return (uint64_t(x) * 73856093u) ^ (uint64_t(y) * 19349663u) ^ (uint64_t(z) * 83492791u);
        };
        // The map points into cloud.points, which must stay unchanged while it is in use. Each key
        // holds a list because several points can fall on one millimetre.
        for (const auto& p : cloud.points) byMm[key(p.x, p.y, p.z)].push_back(&p);
        size_t matched = 0;
        for (const LasPoint& q : got.points) {
            const int64_t x = std::llround(q.x * 1000), y = std::llround(q.y * 1000), z = std::llround(q.z * 1000);
            bool found = false;
            // Each axis may be off by 1 mm from rounding, but class, intensity and colour must all
            // equal those of one single input point, so averaged or mixed attributes would not
            // match.
            for (int dx = -1; dx <= 1 && !found; ++dx)
                for (int dy = -1; dy <= 1 && !found; ++dy)
                    for (int dz = -1; dz <= 1 && !found; ++dz) {
                        auto it = byMm.find(key(x + dx, y + dy, z + dz));
                        if (it == byMm.end()) continue;
                        for (const recap::WPt* p : it->second)
                            if (p->x == x + dx && p->y == y + dy && p->z == z + dz && p->cls == q.classification &&
                                p->intensity * 257 == q.intensity && p->red * 257 == q.red &&
                                p->green * 257 == q.green && p->blue * 257 == q.blue)
                                found = true;
                    }
            matched += found;
        }
        EXPECT_EQ(matched, got.points.size());
    }
}

// Two exports differ in their identifiers only; a one-point cloud gives the smallest scan.
TEST(RecapRoundTrip, OnePointAndIdentifiers) {
    TempDir d;
    std::string err, id1, id2;
    double mn[3], mx[3], c[3];
    // After x, y and z the values are red 10, green 20, blue 30, intensity 40 and class 6.
    const std::vector<recap::WPt> one = {{1000, 2000, 3000, 10, 20, 30, 40, 6}};
    ASSERT_TRUE(recap::writeRcsScan(d / "one.rcs", one, 1, &err, id1, mn, mx, c, {})) << err;
    const std::string rcs = readBytes(d / "one.rcs");
    EXPECT_EQ(rtAt<uint64_t>(rcs, 98605), 1u);
    // The first node entry follows the 8-byte page count.
    const size_t entry = 98605 + 8;
    EXPECT_EQ(rtAt<uint32_t>(rcs, entry + 96), 1u);   // one level
    // One 4-byte tree entry and one 16-byte record make 20.
    EXPECT_EQ(rtAt<uint32_t>(rcs, entry + 104), 20u);  // one tree entry and one record
    EXPECT_EQ(rtAt<uint32_t>(rcs, entry + 108), 0u);   // layout flag
    EXPECT_EQ(c[0], 1.0);
    fs::path las;
    // Here the converter is given the scan itself, without a project file or support folder.
    ASSERT_TRUE(recap::convertToLas(d / "one.rcs", &las, &err, {})) << err;
    const LasContents got = readBackLas(las);
    ASSERT_EQ(got.points.size(), 1u);
    EXPECT_NEAR(got.points[0].x, 1.0, 1e-9);
    EXPECT_NEAR(got.points[0].z, 3.0, 1e-9);
    EXPECT_EQ(got.points[0].classification, 6);
    EXPECT_EQ(got.points[0].red, 10 * 257);
    EXPECT_EQ(got.points[0].intensity, 40 * 257);

    const double z3[3] = {0, 0, 0};
    const std::string a = recap::recapProjectXml(d / "p.rcp", "p", 1, id1, c, z3, z3);
    const std::string b = recap::recapProjectXml(d / "p.rcp", "p", 1, id1, c, z3, z3);
    // Both calls get the same arguments, so the difference must come from identifiers drawn afresh
    // in each call; the equal length shows they have a fixed width.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), b.size());
    std::string u, dashed;
    recap::makeUuid(u, dashed);
    ASSERT_EQ(dashed.size(), 36u);
    // In a random (version 4) UUID the digit at index 14 is 4 and the one at index 19 is 8, 9, a
    // or b; the search also requires lower case.
    EXPECT_EQ(dashed[14], '4');
    EXPECT_NE(std::string("89ab").find(dashed[19]), std::string::npos);
}
