// Real E57 files written by other software: good ones convert with the counts their XML
// promises, broken ones fail with a clear message.
#include <gtest/gtest.h>

#include "formats/e57_catalogue.h"
#include "formats/e57_convert.h"
#include "test_files.h"

using namespace formats_test;

namespace {

// NIRPO_TESTDATA_DIR must be defined by the build as a string; without it this does not compile.
const fs::path kE57Data = fs::path(NIRPO_TESTDATA_DIR) / "e57";

// One expectation per file. The two counts differ when a file holds points marked invalid:
// crye57_tiny_spherical.e57 promises 360 and converts to 180. A null error means that the
// conversion must succeed.
struct RealFile {
    const char* name;
    uint64_t declared;   // points the XML promises (usable scans)
    uint32_t lasPoints;  // valid points in the converted LAS; 0 when the conversion fails
    const char* error;   // start of the failure message
};

// Each .e57 file in the data directory needs a row here, since the test compares the number of
// files with the number of rows.
const RealFile kRealFiles[] = {
    {"crye57_bunnyInt19.e57", 30571, 30571, nullptr},
    {"crye57_cartesian_invalid_state_single.e57", 3, 1, nullptr},
    {"crye57_empty_pc.e57", 0, 0, "{509F3BEA-9555-4667-5608-266CC699CA43}: empty scan."},
    {"crye57_float_intensity_without_min_max.e57", 1, 1, nullptr},
    {"crye57_no_ext_namespace.e57", 1, 1, nullptr},
    {"crye57_read_error.e57", 2651, 2651, nullptr},
    {"crye57_tinyCartesianFloatRgb.e57", 2090, 2090, nullptr},
    {"crye57_tiny_pc_and_images.e57", 2, 2, nullptr},
    {"crye57_tiny_spherical.e57", 360, 180, nullptr},
    {"e57lib_ColourRepresentation.e57", 153, 153, nullptr},
    {"e57lib_InvalidCVHeader.e57", 0, 0, "InvalidCVHeader GUID: empty scan."},
    {"e57lib_PinholeImageWithDistortionParameters.e57", 0, 0,
     "the E57 file holds no 3D scans (no data3D entries)"},
    {"e57lib_ZeroPointsInvalid.e57", 0, 0, "{50c4acef-3526-4a44-b6b8-2d32c8457814}: empty scan."},
    {"e57lib_bad-crc.e57", 0, 0, "E57 page checksum failed (file corrupt or not a real E57)"},
    {"e57lib_bunnyInt32.e57", 30571, 30571, nullptr},
    {"e57lib_empty.e57", 0, 0, "the E57 file holds no 3D scans (no data3D entries)"},
    {"e57py_invalid.e57", 0, 0, "too small to be an E57 file"},
    {"e57py_justxml.e57", 0, 0, "e57py_justxml.e57: not an E57 file (bad signature)"},
    {"pdal_A_B.e57", 6, 6, nullptr},
    {"pdal_A_B_different_dims.e57", 2, 2, nullptr},
    {"pye57_testWithNormals.e57", 2, 2, nullptr},
    {"pye57_translationWithoutRotation.e57", 4, 4, nullptr},
};

}  // namespace

TEST(E57RealFiles, CountsAndFailures) {
    ASSERT_TRUE(fs::is_directory(kE57Data)) << kE57Data;
    size_t seen = 0;
    // Looks at the top directory only, and the extension must match in case.
    for (const fs::directory_entry& e : fs::directory_iterator(kE57Data))
        seen += e.path().extension() == ".e57";
    EXPECT_EQ(seen, std::size(kRealFiles)) << "a real file without an expectation";

    for (const RealFile& rf : kRealFiles) {
        SCOPED_TRACE(rf.name);
        // Runs for the broken files too, whose declared count of 0 is also what countPoints must
        // give when it cannot read the file.
        EXPECT_EQ(e57::countPoints(kE57Data / rf.name), rf.declared);
        TempDir d;  // the conversion writes beside its source
        // This overload throws if the source is absent, so a row naming a file that does not exist
        // fails the test even when the totals agree.
        fs::copy_file(kE57Data / rf.name, d / rf.name);
        fs::path las;
        std::string err;
        bool ok = e57::convertToLas(d / rf.name, &las, &err, {});
        if (!rf.error) {
            // A fatal check: it leaves the whole test, so the remaining rows are not tried after
            // an unexpected failure.
            ASSERT_TRUE(ok) << err;
            std::string bytes = readBytes(las);
            // In a LAS header the 32-bit point count stands at byte 107.
            EXPECT_EQ(valueAt<uint32_t>(bytes, 107), rf.lasPoints);
            // A 227-byte header followed directly by 26-byte point records, with nothing between
            // or after: 30571 points give 795073 bytes.
            EXPECT_EQ(bytes.size(), 227u + 26u * rf.lasPoints);
        } else {
            EXPECT_FALSE(ok);
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix.
            EXPECT_EQ(err.rfind(rf.error, 0), 0u) << err;
            // A failed conversion must not leave a LAS at the place where a later run or a viewer
            // could take it for a finished one.
            EXPECT_FALSE(
                fs::exists(d / (std::string(rf.name) + ".octree") / (std::string(rf.name) + ".las")));
        }
    }
}

TEST(E57RealFiles, PosesAndAttributesOfKnownFiles) {
    TempDir d;
    fs::copy_file(kE57Data / "pye57_translationWithoutRotation.e57", d / "t.e57");
    fs::path las;
    std::string err;
    ASSERT_TRUE(e57::convertToLas(d / "t.e57", &las, &err, {})) << err;
    // The pose in this file has no rotation element, yet its translation must still come through
    // as the station, written with six decimals.
    EXPECT_EQ(readBytes(tolm::withSuffix(las, ".station.txt")), "4.000000 5.000000 6.000000\n");

    e57::FileInfo info;
    ASSERT_TRUE(e57::readInfo(kE57Data / "pdal_A_B.e57", info, &err));
    ASSERT_EQ(info.scans.size(), 2u);
    EXPECT_EQ(info.scans[0].name, "B2 - Cloud");
    EXPECT_TRUE(info.hasColour);
    EXPECT_TRUE(info.hasIntensity);
    // Reuses info from the previous file, so scans[0] here also depends on readInfo replacing the
    // old list.
    ASSERT_TRUE(e57::readInfo(kE57Data / "crye57_tiny_spherical.e57", info, &err));
    EXPECT_TRUE(info.scans[0].spherical);
}
