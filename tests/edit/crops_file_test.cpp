/*
 * Writes crop lists into a throwaway folder and reads them back, checking that values survive
 * exactly, that damaged lines cost only themselves, and that a refused write leaves the earlier
 * file readable. Hand-made text goes straight into crops.txt, so the reader is also tested on
 * input the writer did not produce. Each test owns its folder, and the steps within a test share
 * it, so their order matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "edit/crops_file.h"
#include "platform/atomic_file.h"

namespace fs = std::filesystem;

namespace {

// Owns a unique folder for one test; the destructor deletes it with everything inside, also when
// an ASSERT returns early.
struct TempFolder {
    std::string path;
    TempFolder() {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/nirpo_crops_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempFolder() { fs::remove_all(path); }
    std::string file(const char* n) const { return path + "/" + n; }
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // reader opens it. Each call replaces the previous content.
    void write(const std::string& text) const { std::ofstream(file("crops.txt"), std::ios::binary) << text; }
};

// The same seed gives the same crop. Odd seeds set hideInside, so seeds 1, 2 and 3 cover both
// values.
tolm::Crop sampleCrop(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1e3, 1e3);
    tolm::Crop c;
    for (double& m : c.clipFromFile) m = d(rng) / 7.0;
    c.viewWidth = 1919.37f;
    c.viewHeight = 1080.5f;
    c.hideInside = seed % 2;
    for (int k = 0; k < 7; ++k) c.outline.push_back(float(d(rng)) / 3.0f);
    // Seven random floats plus this zero make four x, y pairs; an outline needs an even count.
    c.outline.resize(8);
    return c;
}

const char* kHeaderLine = "nirpo-crops 1\n";
// Field order: flag, view width and height, 16 matrix values, vertex count, then x and y per
// vertex. Here that is a triangle.
std::string goodLine() {
    std::string s = "crop 1 100 50";
    for (int k = 0; k < 16; ++k) s += " 0.5";
    return s + " 3 0 0 10 0 10 10\n";
}

}  // namespace

TEST(CropsFile, RoundTripIsExact) {
    TempFolder t;
    std::vector<tolm::Crop> crops = {sampleCrop(1), sampleCrop(2), sampleCrop(3)};
    // One third has no finite decimal form and the next value is the smallest subnormal double, so
    // rounded or flushed output would fail the exact comparisons below.
    crops[1].clipFromFile[5] = 1.0 / 3.0;
    crops[1].clipFromFile[6] = std::numeric_limits<double>::denorm_min();
    std::string error;
    ASSERT_TRUE(tolm::writeCrops(t.path, crops, &error)) << error;
    std::string text;
    ASSERT_TRUE(tolm::readFileAll(t.file("crops.txt"), text));
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // The header line is 14 bytes, so 277 bytes come before it.
    EXPECT_EQ(text.substr(0, text.find("nirpo-crops 1\n") + 14).size(), 291u);
    EXPECT_FALSE(fs::exists(t.file("crops.txt.tmp")));
    std::vector<tolm::Crop> back;
    ASSERT_TRUE(tolm::readCrops(t.path, back));
    ASSERT_EQ(back.size(), crops.size());
    for (size_t k = 0; k < crops.size(); ++k) {
        for (int m = 0; m < 16; ++m) EXPECT_EQ(back[k].clipFromFile[m], crops[k].clipFromFile[m]);
        EXPECT_EQ(back[k].viewWidth, crops[k].viewWidth);
        EXPECT_EQ(back[k].viewHeight, crops[k].viewHeight);
        EXPECT_EQ(back[k].hideInside, crops[k].hideInside);
        EXPECT_EQ(back[k].outline, crops[k].outline);
    }
    // No crops: the file goes; writing none again when there is no file succeeds.
    EXPECT_TRUE(tolm::writeCrops(t.path, {}, &error));
    EXPECT_FALSE(fs::exists(t.file("crops.txt")));
    EXPECT_TRUE(tolm::writeCrops(t.path, {}, &error));
}

TEST(CropsFile, DamagedLinesAreSkippedAndTheRestRead) {
    TempFolder t;
    // Sixteen valid matrix values, so the damage in a line using them lies elsewhere. The inf case
    // drops the first " 1" and puts inf in its place, keeping the count at 16.
    std::string bad16;
    for (int k = 0; k < 16; ++k) bad16 += " 1";
    const std::string lines[] = {
        "crop 1 100 50" + bad16 + " 2 0 0 1 1\n",                            // 2 vertices
        "crop 1 0 50" + bad16 + " 3 0 0 1 0 1 1\n",                          // width 0
        "crop 1 1000000 50" + bad16 + " 3 0 0 1 0 1 1\n",                    // width too big
        "crop 1 100 50" + bad16 + " 3 0 nan 1 0 1 1\n",                      // NaN vertex
        "crop 1 100 50 inf" + bad16.substr(2) + " 3 0 0 1 0 1 1\n",          // inf in the matrix
        "crop 1 100 50" + bad16 + " 100001 0 0 1 0 1 1\n",                   // too many vertices
        "crop 1 100 50" + bad16 + " 4 0 0 1 0 1 1\n",                        // short outline
        "crop x 100 50" + bad16 + " 3 0 0 1 0 1 1\n",                        // not a flag
        "other words\n",
        "nirpo-crops 1\n",
    };
    std::string text = "# comment\n\n" + std::string(kHeaderLine) + goodLine();
    for (const std::string& l : lines) text += l;
    text += "crop -1 100 50" + bad16 + " 3 0 0 10 0 10 10 extra fields\r\n";
    text += "# trailing comment\n" + goodLine();
    t.write(text);
    std::vector<tolm::Crop> back;
    ASSERT_TRUE(tolm::readCrops(t.path, back));
    // Two plain good lines and the one with flag -1, which sits between them and so lands at index
    // 1.
    ASSERT_EQ(back.size(), 3u);
    EXPECT_TRUE(back[1].hideInside);  // flag -1 hides inside
    EXPECT_EQ(back[1].outline, (std::vector<float>{0, 0, 10, 0, 10, 10}));
}

TEST(CropsFile, HeaderRulesAndUnreadableFolders) {
    TempFolder t;
    std::vector<tolm::Crop> back;
    EXPECT_FALSE(tolm::readCrops(t.path, back));  // no file
    EXPECT_FALSE(tolm::readCrops("", back));
    struct Case {
        std::string text;
        bool ok;
        size_t crops;
    } cases[] = {
        {"nirpo-crops 2\n" + goodLine(), false, 0},
        {goodLine() + kHeaderLine, false, 0},
        {"# only comments\n\n", false, 0},
        {"", false, 0},
        {std::string("# c\r\n") + "nirpo-crops 1\r\n" + goodLine(), true, 1},
    };
    for (const Case& c : cases) {
        t.write(c.text);
        EXPECT_EQ(tolm::readCrops(t.path, back), c.ok) << c.text;
        EXPECT_EQ(back.size(), c.crops) << c.text;
    }
    std::string error;
    EXPECT_FALSE(tolm::writeCrops(t.file("missing"), {sampleCrop(1)}, &error));
    EXPECT_EQ(error, "no octree folder");
    // An unwritable folder: the old file stays as it was.
    t.write(std::string(kHeaderLine) + goodLine());
    if (geteuid() != 0) {
        chmod(t.path.c_str(), 0555);
        EXPECT_FALSE(tolm::writeCrops(t.path, {sampleCrop(1), sampleCrop(2)}, &error));
        EXPECT_EQ(error, "cannot write " + t.file("crops.txt.tmp"));
        // Write permission must return before the destructor runs, or the files inside could not
        // be deleted.
        chmod(t.path.c_str(), 0755);
    } else {
        // root writes anywhere: a directory in the temporary file's place refuses the write.
        fs::create_directory(t.file("crops.txt.tmp"));
        EXPECT_FALSE(tolm::writeCrops(t.path, {sampleCrop(1), sampleCrop(2)}, &error));
        EXPECT_EQ(error, "cannot write " + t.file("crops.txt.tmp"));
        fs::remove(t.file("crops.txt.tmp"));
    }
    // The refused list held two crops and the old file one, so a count of 1 shows the old content
    // survived.
    ASSERT_TRUE(tolm::readCrops(t.path, back));
    EXPECT_EQ(back.size(), 1u);
}
