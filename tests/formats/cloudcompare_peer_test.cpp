// Clouds that CloudCompare (Debian's cloudcompare, installed by scripts/setup --bench) writes
// as PLY, PTS and ASCII convert to the same points as the text cloud it read.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <random>

#include "formats/ascii_convert.h"
#include "formats/ply_convert.h"
#include "formats/pts_convert.h"
#include "las_readback.h"
#include "platform/platform.h"

using namespace formats_test;

namespace {

// The test is skipped when nothing exists at this path.
const char* kCloudCompare = "/usr/bin/CloudCompare";

// Runs CloudCompare without a display on the cloud and writes it in another format.
bool cloudCompareExport(const fs::path& in, const std::vector<std::string>& exportArgs, std::string* log) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The options are worked through in order, so the cloud is opened first and the export format
    // is set before -SAVE_CLOUDS. Without -NO_TIMESTAMP the output name would carry the time and
    // the test could not look for a fixed file such as cloud.ply.
    std::vector<std::string> argv = {kCloudCompare, "-SILENT", "-NO_TIMESTAMP", "-O", in.string()};
    argv.insert(argv.end(), exportArgs.begin(), exportArgs.end());
    argv.push_back("-SAVE_CLOUDS");
    tolm::platform::SpawnResult r = tolm::platform::spawnProcess(argv, 120000);
    *log = r.output + r.error;
    // A start that fails, a run that is cut off and a nonzero exit code all count as failure; the
    // log is filled before this, so the caller can print it in each case.
    return r.started && !r.timedOut && r.exitCode == 0;
}

// The checks here are EXPECT and not ASSERT because a fatal GoogleTest assertion needs a function
// returning void. After a failure the code goes on to the read back, and the caller's count check
// stops the test.
LasContents convertAsText(const fs::path& src) {
    ascii::Sample sample;
    EXPECT_TRUE(ascii::sampleLines(src, sample, nullptr));
    ascii::DecoderSettings s;
    ascii::guessSettings(s, sample.lines);
    fs::path out;
    std::string err;
    EXPECT_TRUE(ascii::convertToLas(src, s, &out, &err, {})) << src << ": " << err;
    return readBackLas(out);
}

}  // namespace

TEST(CloudComparePeer, ItsPlyPtsAndAsciiGiveTheSamePoints) {
    if (!fs::exists(kCloudCompare)) GTEST_SKIP() << "CloudCompare not installed (scripts/setup --bench)";
    TempDir d;
    // A fixed seed keeps the cloud repeatable.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coord(0.0, 100.0);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string text;
    for (int i = 0; i < 300; ++i) {
        char line[128];
        // The order in which these arguments draw their numbers is left open by the language. That
        // does no harm, since the written text is the reference and not the drawn values.
        std::snprintf(line, sizeof line, "%.3f %.3f %.3f %d %d %d\n", coord(rng), coord(rng),
                      coord(rng) * 0.1, byte(rng), byte(rng), byte(rng));
        text += line;
    }
    writeBytes(d / "cloud.xyz", text);
    // The text goes through its own conversion first, so the comparison below is between two LAS
    // files with the same rounding behind them.
    LasContents original = convertAsText(d / "cloud.xyz");
    ASSERT_EQ(original.count, 300u);

    struct Export {
        const char* name;
        std::vector<std::string> args;
        const char* file;
    } exports[] = {
        {"binary PLY", {"-C_EXPORT_FMT", "PLY"}, "cloud.ply"},
        {"ascii PLY", {"-C_EXPORT_FMT", "PLY", "-PLY_EXPORT_FMT", "ASCII"}, "cloud.ply"},
        {"PTS", {"-C_EXPORT_FMT", "ASC", "-EXT", "pts", "-ADD_PTS_COUNT"}, "cloud.pts"},
        {"CSV with a header",
         {"-C_EXPORT_FMT", "ASC", "-SEP", "COMMA", "-ADD_HEADER", "-EXT", "csv"},
         "cloud.csv"},
    };
    for (const Export& e : exports) {
        std::string log;
        // Both PLY exports write cloud.ply, so a file left by the first would hide a second export
        // that wrote nothing.
        fs::remove(d / e.file);
        ASSERT_TRUE(cloudCompareExport(d / "cloud.xyz", e.args, &log)) << e.name << ": " << log;
        ASSERT_TRUE(fs::exists(d / e.file)) << e.name << ": " << log;
        fs::path src = d / e.file, out;
        std::string err;
        LasContents got;
        if (fs::path(e.file).extension() == ".ply") {
            // The folder holds the LAS made from the binary PLY; removing it makes sure that the
            // ASCII PLY is really converted.
            fs::remove_all(d / "cloud.ply.octree");
            ASSERT_TRUE(ply::convertToLas(src, &out, &err, {})) << e.name << ": " << err;
            got = readBackLas(out);
        } else if (fs::path(e.file).extension() == ".pts") {
            ASSERT_TRUE(pts::convertToLas(src, &out, &err, {})) << e.name << ": " << err;
            EXPECT_EQ(err, "") << e.name;
            got = readBackLas(out);
        } else {
            got = convertAsText(src);
        }
        // The counts must agree before the loop uses one index for both clouds. Points are
        // compared by position, so an export that reorders them fails too.
        ASSERT_EQ(got.count, original.count) << e.name;
        for (size_t i = 0; i < original.points.size(); ++i) {
            const LasPoint &a = original.points[i], &b = got.points[i];
            // Coordinates may differ by rounding to three decimals, but colours must match
            // exactly.
            ASSERT_NEAR(a.x, b.x, 1e-3) << e.name << " point " << i;
            ASSERT_NEAR(a.y, b.y, 1e-3) << e.name << " point " << i;
            ASSERT_NEAR(a.z, b.z, 1e-3) << e.name << " point " << i;
            ASSERT_EQ(a.red, b.red) << e.name << " point " << i;
            ASSERT_EQ(a.green, b.green) << e.name << " point " << i;
            ASSERT_EQ(a.blue, b.blue) << e.name << " point " << i;
        }
    }
}
