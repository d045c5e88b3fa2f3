// A batch of text clouds: the files whose lines read alike share one answer, the others are
// asked in turn, a file that cannot be read is named with its reason, and the answered files
// open in the order they were given.
#include <gtest/gtest.h>

#include "formats/ascii_batch.h"
#include "formats/ascii_guess.h"
#include "test_files.h"

using namespace formats_test;

namespace {

const fs::path kText = fs::path(NIRPO_TESTDATA_DIR) / "text";

// Three X Y Z files (two of other software, one written here), one X Y Z R G B file and one of
// blank lines.
struct BatchFiles {
    TempDir dir;
    std::string simple, gdal, plain, colour, blank;
    BatchFiles() {
        simple = (dir / "simple.xyz").string();
        gdal = (dir / "gdal.xyz").string();
        plain = (dir / "plain.xyz").string();
        colour = (dir / "colour.xyz").string();
        blank = (dir / "blank.xyz").string();
        fs::copy_file(kText / "open3d_simple.xyz", simple);
        fs::copy_file(kText / "pdal_gdal_data.xyz", gdal);
        fs::copy_file(kText / "trimesh_points_agisoft.xyz", colour);
        writeBytes(plain, "10.5 20.25 3.125\n11.5 21.25 3.5\n12.5 22.25 3.75\n");
        writeBytes(blank, "\n  \n");
    }
};

}  // namespace

TEST(AsciiBatch, FilesThatReadAlikeShareOneAnswerAndTheOthersAreAskedInTurn) {
    BatchFiles f;
    ascii::TextBatch batch = ascii::startTextBatch({f.simple, f.colour, f.blank, f.gdal, f.plain});
    ASSERT_EQ(batch.unread.size(), 1u);
    EXPECT_EQ(batch.unread[0].path, f.blank);
    EXPECT_EQ(batch.unread[0].reason, "the file has no non-empty lines");
    ASSERT_EQ(batch.asking.size(), 4u);
    EXPECT_EQ(ascii::settingsLine(batch.asking.front().start),
              "sep=0 merge=1 comma=0 skip=0 color=0 inten=0 roles=1,2,3");
    EXPECT_EQ(ascii::batchNote(batch),
              "Import also decodes gdal.xyz and plain.xyz this way: their lines read alike. 1 other text file is "
              "asked about next.");

    // The answer, changed from the guess, goes to the three X Y Z files; the colour file is next.
    ascii::DecoderSettings edited = batch.asking.front().start;
    edited.roles = {2, 1, 3};
    EXPECT_EQ(ascii::answerFront(batch, edited), 3u);
    ASSERT_EQ(batch.asking.size(), 1u);
    EXPECT_EQ(batch.asking.front().path, f.colour);
    EXPECT_EQ(ascii::settingsLine(batch.asking.front().start),
              "sep=0 merge=1 comma=0 skip=0 color=0 inten=0 roles=1,2,3,4,5,6");
    EXPECT_EQ(ascii::batchNote(batch), "");
    for (const std::string& p : {f.simple, f.gdal, f.plain}) EXPECT_EQ(batch.answered.at(p).roles, edited.roles) << p;

    EXPECT_EQ(ascii::answerFront(batch, batch.asking.front().start), 1u);
    EXPECT_TRUE(batch.asking.empty());
    EXPECT_EQ(ascii::answeredInOrder(batch), (std::vector<std::string>{f.simple, f.colour, f.gdal, f.plain}));
}

// Cancel leaves out the shown file and those that would have taken its answer; the rest are
// still asked.
TEST(AsciiBatch, CancelLeavesOutTheFilesThatReadAlike) {
    BatchFiles f;
    ascii::TextBatch batch = ascii::startTextBatch({f.simple, f.colour, f.plain});
    EXPECT_EQ(ascii::batchNote(batch),
              "Import also decodes plain.xyz this way: their lines read alike. 1 other text file is asked about next.");
    EXPECT_EQ(ascii::cancelFront(batch), 2u);
    EXPECT_EQ(batch.cancelled, (std::vector<std::string>{f.simple, f.plain}));
    ASSERT_EQ(batch.asking.size(), 1u);
    EXPECT_EQ(batch.asking.front().path, f.colour);
    EXPECT_EQ(ascii::cancelFront(batch), 1u);
    EXPECT_TRUE(ascii::answeredInOrder(batch).empty());
}

// A file imported before starts from its saved settings: it reads alike the others only while
// those are the same.
TEST(AsciiBatch, SavedSettingsAreWhatAFileStartsFrom) {
    BatchFiles f;
    ascii::DecoderSettings saved;
    ascii::Sample sample;
    ASSERT_TRUE(ascii::sampleLines(f.plain, sample, nullptr));
    ascii::guessSettings(saved, sample.lines);
    saved.roles = {2, 1, 3};
    ASSERT_TRUE(ascii::saveSettings(f.plain, saved, nullptr));
    const ascii::TextBatch batch = ascii::startTextBatch({f.simple, f.plain, f.gdal});
    ASSERT_EQ(batch.asking.size(), 3u);
    EXPECT_EQ(batch.asking[1].start.roles, saved.roles);
    EXPECT_EQ(ascii::batchNote(batch),
              "Import also decodes gdal.xyz this way: their lines read alike. 1 other text file is asked about next.");
}
