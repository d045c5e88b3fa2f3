/*
 * Checks that a stored thumbnail comes back while its project file is unchanged, and that a
 * changed project or a damaged entry is a miss. Each test first makes a ThumbFolder, which points
 * the settings folder at a temporary one, so the cache starts empty.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "cloudstore/thumb_cache.h"
#include "test_util.h"

using namespace tolm;

namespace {

struct ThumbFolder {
    cstest::TempDir dir;
    // The variable belongs to the whole process, so two of these must not overlap; the destructor
    // unsets it for both.
    ThumbFolder() { ::setenv("NIRPO_SETTINGS_DIR", dir.path.c_str(), 1); }
    ~ThumbFolder() { ::unsetenv("NIRPO_SETTINGS_DIR"); }
};

// Writes the low byte first whatever the host's order, as the entry's length field expects.
void putLe32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

TEST(ThumbCache, HitWhileTheProjectIsUnchanged) {
    ThumbFolder f;
    const std::string project = f.dir.file("Job.nirpo");
    cstest::writeBytes(project, "{\"version\": 1}");
    EXPECT_EQ(thumbCachePath(project), thumbCachePath(f.dir.file("JOB.NIRPO")));  // case shares one file
    std::vector<uint8_t> bytes = {1, 2, 3};
    EXPECT_FALSE(readThumbCache(project, bytes));
    EXPECT_TRUE(bytes.empty());
    writeThumbCache(project, {9, 8, 7});
    ASSERT_TRUE(readThumbCache(project, bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{9, 8, 7}));
    writeThumbCache(project, {});
    EXPECT_TRUE(readThumbCache(project, bytes));  // a project without a picture is a hit too
    EXPECT_TRUE(bytes.empty());

    // The project grows from 14 to 25 bytes, which is enough to make the entry stale.
    cstest::writeBytes(project, "{\"version\": 1, \"more\": 2}");  // another size
    EXPECT_FALSE(readThumbCache(project, bytes));
    removeThumbCache(project);
    EXPECT_FALSE(readThumbCache(project, bytes));
}

TEST(ThumbCache, DamagedEntriesAreMisses) {
    ThumbFolder f;
    const std::string project = f.dir.file("p.nirpo");
    cstest::writeBytes(project, "x");
    writeThumbCache(project, {1, 2, 3, 4});
    const std::string good = cstest::readBytes(thumbCachePath(project));
    std::vector<uint8_t> bytes;

    // The header still promises four bytes while three follow.
    std::string shortPayload = good.substr(0, good.size() - 1);
    cstest::writeBytes(thumbCachePath(project), shortPayload);
    EXPECT_FALSE(readThumbCache(project, bytes));
    EXPECT_TRUE(bytes.empty());

    std::string foreign = good;
    foreign[0] = 'X';
    cstest::writeBytes(thumbCachePath(project), foreign);
    EXPECT_FALSE(readThumbCache(project, bytes));

    std::string tooLong = good;
    putLe32(tooLong, 20, kThumbCacheMaxBytes + 1);
    cstest::writeBytes(thumbCachePath(project), tooLong);
    EXPECT_FALSE(readThumbCache(project, bytes));
    // The limit itself is allowed. The file is grown to the 24-byte header plus the full payload,
    // so length and content agree.
    std::string atLimit = good;
    putLe32(atLimit, 20, kThumbCacheMaxBytes);
    atLimit.resize(24 + kThumbCacheMaxBytes, '\0');
    cstest::writeBytes(thumbCachePath(project), atLimit);
    EXPECT_TRUE(readThumbCache(project, bytes));
    EXPECT_EQ(bytes.size(), kThumbCacheMaxBytes);
}
