/*
 * Checks how writeClassBin puts a loaded cloud's classes back into its folder's class.bin, on a
 * small folder written by hand for each test. The first test loads part of the octree and follows
 * which bytes change. The second provokes one refusal after another and compares the error text
 * and the file left behind.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cloudstore/class_writeback.h"
#include "cloudstore/octree_loader.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace tolm;

namespace {
const double kClassOrigin[3] = {0, 0, 0};
// The counts 3, 10 and 30 give 43 points, one byte each in class.bin, so the valid records are 0
// to 42.
const std::vector<cstest::HandNode> kClassNodes = {
    {1, 0, 3, 0x03, 8.0f}, {8, 1, 10, 0, 4.0f}, {9, 1, 30, 0, 4.0f}};
}  // namespace

TEST(ClassWriteback, WritesOnlyTheLoadedNodes) {
    cstest::TempDir tmp;
    const std::string dir = tmp.file("c.octree");
    cstest::writeHandFolder(dir, kClassNodes, true, false, kClassOrigin);
    const std::string before = cstest::readBytes(dir + "/class.bin");
    LoadedOctree c;
    std::string err;
    // A limit of 13 points admits the first two nodes (3 + 10) and leaves out the one of 30.
    ASSERT_TRUE(loadOctree(dir, 20, 13, &c, &err)) << err;
    for (uint8_t& k : c.classes) k = 7;
    // Starts at a value no result here has, so the count must come from the call.
    uint64_t written = 99;
    ASSERT_TRUE(writeClassBin(c, &err, &written)) << err;
    EXPECT_EQ(written, 13u);
    const std::string after = cstest::readBytes(dir + "/class.bin");
    EXPECT_EQ(after.substr(0, 13), std::string(13, '\7'));
    EXPECT_EQ(after.substr(13), before.substr(13));
    EXPECT_FALSE(fs::exists(dir + "/class.bin.tmp"));

    // The records an edit classified that the cloud does not hold go in too, the others stay.
    c.folderClasses = std::make_shared<const std::vector<FolderClass>>(std::vector<FolderClass>{{20, 9}, {31, 11}});
    ASSERT_TRUE(writeClassBin(c, &err, &written)) << err;
    // The 13 loaded points plus the two records listed in folderClasses.
    EXPECT_EQ(written, 15u);
    std::string want = after;
    // The escapes are octal: 9 and 11, the classes given above.
    want[20] = '\11', want[31] = '\13';
    EXPECT_EQ(cstest::readBytes(dir + "/class.bin"), want);
    c.folderClasses = std::make_shared<const std::vector<FolderClass>>(std::vector<FolderClass>{{43, 9}});
    EXPECT_FALSE(writeClassBin(c, &err, &written)) << "a record past the folder's";
    EXPECT_EQ(cstest::readBytes(dir + "/class.bin"), want);
}

TEST(ClassWriteback, RefusesWithoutTouchingTheFile) {
    cstest::TempDir tmp;
    const std::string dir = tmp.file("c.octree");
    cstest::writeHandFolder(dir, kClassNodes, true, false, kClassOrigin);
    LoadedOctree c;
    std::string err;
    ASSERT_TRUE(loadOctree(dir, 20, 1000, &c, &err)) << err;
    uint64_t written = 5;

    LoadedOctree noDir = c;
    noDir.octreeDir.clear();
    EXPECT_FALSE(writeClassBin(noDir, &err, &written));
    EXPECT_EQ(err, "this cloud has no octree directory to write to");
    EXPECT_EQ(written, 0u);

    LoadedOctree noClasses = c;
    // One class fewer than there are points counts as having none, as the two must match one to
    // one.
    noClasses.classes.pop_back();
    EXPECT_FALSE(writeClassBin(noClasses, &err, &written));
    EXPECT_EQ(err, "this cloud has no classification data");

    // The temporary name taken by a folder: the failure says so in the system's words.
    const std::string kept = cstest::readBytes(dir + "/class.bin");
    // A directory under that name makes opening it for writing fail.
    fs::create_directory(dir + "/class.bin.tmp");
    EXPECT_FALSE(writeClassBin(c, &err, &written));
    EXPECT_EQ(err, "cannot write " + dir + "/class.bin.tmp: Is a directory");
    EXPECT_EQ(cstest::readBytes(dir + "/class.bin"), kept);
    // Must go before the next cases, or they would meet this error instead of their own.
    fs::remove(dir + "/class.bin.tmp");

    // "class.bin" shorter than the nodes: nothing is written, not even the nodes before.
    const std::string full = cstest::readBytes(dir + "/class.bin");
    // 40 of the 43 bytes: the first two nodes would still fit, only the last runs past the end.
    // The new class 9 would show up in the comparison if any node had been written.
    cstest::writeBytes(dir + "/class.bin", full.substr(0, 40));
    for (uint8_t& k : c.classes) k = 9;
    EXPECT_FALSE(writeClassBin(c, &err, &written));
    EXPECT_EQ(err, "class.bin is shorter than the octree it belongs to");
    EXPECT_EQ(cstest::readBytes(dir + "/class.bin"), full.substr(0, 40));

    fs::remove(dir + "/class.bin");
    // A missing class.bin is an error and is not created anew.
    EXPECT_FALSE(writeClassBin(c, &err, &written));
    EXPECT_EQ(err, "cannot open " + dir + "/class.bin");
    EXPECT_FALSE(fs::exists(dir + "/class.bin"));
}
