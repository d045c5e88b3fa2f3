// Scans and files without colour must not open black: every converter gives their points the
// grey of their 8-bit intensity, or a light grey without intensity; coloured sources keep
// their colours, widened so that the LAS never reads as 8-bit values in 16-bit fields.
#include <gtest/gtest.h>

#include "formats/converted_las.h"
#include "formats/e57_convert.h"
#include "formats/ply_convert.h"
#include "formats/pts_convert.h"
#include "las_readback.h"

using namespace formats_test;

namespace {

enum class GreyCase { IntensityGrey, LightGrey, OwnColour };

bool convertForGreyCheck(const fs::path& src, fs::path* out, std::string* msg) {
    const std::string ext = src.extension().string();
    if (ext == ".e57") return e57::convertToLas(src, out, msg, {});
    if (ext == ".ply") return ply::convertToLas(src, out, msg, {});
    return pts::convertToLas(src, out, msg, {});
}

}  // namespace

TEST(GreyWithoutColour, RealFilesWithoutColourConvertToGrey) {
    struct Case {
        const char* file;
        GreyCase expect;
    };
    const Case cases[] = {
        {"e57/e57lib_bunnyInt32.e57", GreyCase::LightGrey},
        {"e57/crye57_float_intensity_without_min_max.e57", GreyCase::IntensityGrey},
        {"e57/crye57_bunnyInt19.e57", GreyCase::LightGrey},
        {"e57/crye57_tinyCartesianFloatRgb.e57", GreyCase::OwnColour},
        {"pts/open3d_bunnyData.pts", GreyCase::LightGrey},
        {"pts/open3d_point_cloud_sample2.pts", GreyCase::IntensityGrey},
        {"pts/loadersgl_ripple.pts", GreyCase::OwnColour},
        {"ptx/pdal_no-color.ptx", GreyCase::IntensityGrey},
        {"ptx/pdal_1.2-with-color.ptx", GreyCase::OwnColour},
        {"ply/pdal_simple_text.ply", GreyCase::LightGrey},
        {"ply/open3d_test_sample_custom.ply", GreyCase::IntensityGrey},
        {"ply/trimesh_cycloidal.ply", GreyCase::OwnColour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir d;  // a conversion writes beside its source
        const fs::path src = copyInto(d, testData(c.file));
        fs::path out;
        std::string msg;
        ASSERT_TRUE(convertForGreyCheck(src, &out, &msg)) << msg;
        const LasContents las = readBackLas(out);
        ASSERT_TRUE(las.ok);
        ASSERT_GT(las.points.size(), 0u);
        size_t black = 0, nonGrey = 0, notWidened = 0, defaultGrey = 0;
        for (const LasPoint& p : las.points) {
            nonGrey += p.red != p.green || p.green != p.blue ? 1 : 0;
            notWidened += p.red % 257 || p.green % 257 || p.blue % 257 ? 1 : 0;
            black += p.red + p.green + p.blue == 0 ? 1 : 0;
            defaultGrey +=
                p.red == p.green && p.green == p.blue && p.red == tolm::colourFrom8Bit(200) ? 1 : 0;
            if (c.expect == GreyCase::LightGrey) {
                EXPECT_EQ(p.red, tolm::colourFrom8Bit(200));
            } else if (c.expect == GreyCase::IntensityGrey) {
                // The 8-bit intensity: E57 keeps 16 bits of it in the LAS, the others x 257.
                EXPECT_EQ(p.red, tolm::colourFrom8Bit(static_cast<uint8_t>((p.intensity + 128u) / 257u)));
            }
        }
        EXPECT_EQ(notWidened, 0u);
        if (c.expect == GreyCase::OwnColour) {
            EXPECT_LT(defaultGrey, las.points.size()) << "its own colours were replaced";
        } else {
            EXPECT_EQ(nonGrey, 0u);
            EXPECT_LT(black, las.points.size()) << "every point black";
        }
    }
}
