// The PLY models Debian's assimp-testmodels package carries, fetched into the build folder by
// scripts/fetch-test-models.
#include <gtest/gtest.h>

#include <cmath>

#include "formats/ply_convert.h"
#include "formats/ply_reader.h"
#include "las_readback.h"

using namespace formats_test;

namespace {

// Builds a path inside the build folder without checking that it exists. The tests look for the
// .complete marker first, so a checkout that never fetched the models skips instead of failing.
fs::path assimpModel(const char* name) {
    return fs::path(NIRPO_BINARY_DIR) / "testmodels/ply" / name;
}

}  // namespace

TEST(PlyAssimpModels, ConvertWithTheirHeaderCounts) {
    if (!fs::exists(assimpModel(".complete")))
        GTEST_SKIP() << "assimp-testmodels not fetched (scripts/fetch-test-models)";
    struct Case {
        const char* file;
        uint32_t count;  // 0: fails
        // The note after a success or the error after a failure; an empty text means a success
        // with nothing to report.
        const char* message;
        // {NAN} fills just the first element and leaves the others 0, so the test of "bounds
        // unknown" must look at min[0].
        double min[3], max[3];
    } cases[] = {
        {"cube.ply", 8, "mesh file: its 8 vertices load as points", {0, 0, 0}, {1, 1, 1}},
        {"cube_binary.ply", 8, "mesh file: its 8 vertices load as points", {0, 0, 0}, {1, 1, 1}},
        {"cube_uv.ply", 24, "mesh file: its 24 vertices load as points", {-1, -1, -1}, {1, 1, 1}},
        {"float-color.ply", 3, "mesh file: its 3 vertices load as points", {0, 0, 0}, {200, 200, 0}},
        {"points.ply", 4, "", {0, 0, 0}, {0, 1, 1}},
        {"issue623.ply", 24, "", {4.188113, -2.321275, -0.927566}, {7.941798, 1.432410, 2.826117}},
        {"Wuson.ply", 11184, "mesh file: its 11184 vertices load as points", {NAN}, {NAN}},
        // The packaged copy is 69 bytes short of its 70051 records of 31 bytes (its CR bytes
        // were dropped somewhere on the way), so its records no longer line up.
        {"pond.0.ply", 0, "the PLY header promises more vertices than the file holds", {NAN}, {NAN}},
        {"invalid_empty.ply", 0, "empty file", {NAN}, {NAN}},
    };
    for (const Case& c : cases) {
        TempDir d;
        fs::path src = copyInto(d, assimpModel(c.file));
        fs::path out;
        std::string msg;
        bool ok = ply::convertToLas(src, &out, &msg, {});
        // The expected count doubles as the expected outcome: 0 stands for a conversion that must
        // fail.
        EXPECT_EQ(ok, c.count > 0) << c.file << ": " << msg;
        EXPECT_EQ(msg, c.message) << c.file;
        if (!ok) continue;
        LasContents las = readBackLas(out);
        ASSERT_TRUE(las.ok) << c.file;
        EXPECT_EQ(las.count, c.count) << c.file;
        for (int i = 0; i < 3; ++i) {
            // Stands before the NaN check so that files without listed bounds still have the order
            // of their header bounds checked.
            EXPECT_LE(las.min[i], las.max[i]) << c.file;
            // EXPECT_NEAR against NaN fails for every value, so rows without known bounds must
            // leave here.
            if (std::isnan(c.min[0])) continue;
            EXPECT_NEAR(las.min[i], c.min[i], 1e-5) << c.file << " axis " << i;
            EXPECT_NEAR(las.max[i], c.max[i], 1e-5) << c.file << " axis " << i;
        }
    }
}

TEST(PlyAssimpModels, FloatAndByteColours) {
    if (!fs::exists(assimpModel(".complete")))
        GTEST_SKIP() << "assimp-testmodels not fetched (scripts/fetch-test-models)";
    TempDir d;
    fs::path out;
    ASSERT_TRUE(ply::convertToLas(copyInto(d, assimpModel("float-color.ply")), &out, nullptr, {}));
    LasContents las = readBackLas(out);
    // Float 1.0 becomes byte 255, and 255 x 257 = 65535 fills the 16-bit field.
    EXPECT_EQ(las.points[0].blue, 65535);  // float 1.0
    EXPECT_EQ(las.points[0].red, 0);
    // The same folder can serve both conversions because the target's name comes from the source's
    // name, so neither finds the other's LAS.
    ASSERT_TRUE(ply::convertToLas(copyInto(d, assimpModel("points.ply")), &out, nullptr, {}));
    las = readBackLas(out);
    EXPECT_EQ(las.points[1].green, 0);
    EXPECT_EQ(las.points[1].blue, 65535);
}
