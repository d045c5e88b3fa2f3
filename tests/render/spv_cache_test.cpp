/*
 * Checks the shader cache from its file format up to compileCached, which answers from memory,
 * then from a file, and compiles when neither has the program. The compile counter keeps running
 * through the whole process, so tests compare it with a value read beforehand. Results in memory
 * also outlive a test, hence the unique source texts: a repeated text could be answered without
 * the step under test. The cache folder is process-wide too, and the tests that set it clear it at
 * their end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/atomic_file.h"
#include "render/shader_compile.h"
#include "render/spv_cache_file.h"
#include "render_test_util.h"

using namespace tolm;

namespace {

// Compiles through compileGlslFull directly, which leaves no entry in the memory of compileCached;
// the tests of the disk path depend on that.
std::vector<uint32_t> compiledWords(const std::string& src) {
    GlslCompileResult r = compileGlslFull(src.c_str(), kShaderVertex, "t.vert");
    EXPECT_TRUE(r.ok) << r.messages;
    return r.words;
}

}  // namespace

// The members are built before SetUp runs, so the environment switch is already unset when the
// folder is set. TearDown runs before they are destroyed, so the cache lets go of the folder while
// its TempDir still exists.
struct CacheDirFixture : ::testing::Test {
    rtest::TempDir dir{"spvcache"};
    rtest::ScopedEnv noCache{"NIRPO_NO_SHADER_CACHE", nullptr};
    void SetUp() override { setShaderCacheDir(dir.str()); }
    void TearDown() override { setShaderCacheDir(""); }
    size_t fileCount() const {
        size_t n = 0;
        // Adds 1 for each regular file of any name, so a leftover temporary file would raise the
        // count.
        for (const auto& e : std::filesystem::directory_iterator(dir.path)) n += e.is_regular_file();
        return n;
    }
};

TEST(SpvCacheFile, KeyAndFileName) {
    EXPECT_EQ(spvCacheKey("abc", 1), "1\nabc");
    EXPECT_EQ(spvCacheKey("abc", -3), "-3\nabc");
    // The fixed values pin the hash and the name made from it. If either changed, files already on
    // disk would no longer be found under their keys.
    EXPECT_EQ(spvKeyHash(""), 0x14650FB0739D0383ull);
    EXPECT_EQ(spvCacheFileName("1\nabc"), "a4ed1ec46d3e099c.spv");
    EXPECT_NE(spvCacheFileName(spvCacheKey("abc", 0)), spvCacheFileName(spvCacheKey("abc", 1)));
}

TEST(SpvCacheFile, EncodedFileRoundTripsAndRejectsEveryDamage) {
    std::vector<uint32_t> words = compiledWords(rtest::uniqueVertexSource("roundtrip"));
    const std::string key = "0\nsource";
    std::string good = encodeSpvCacheFile(key, words);
    // A 32-byte header stands before the program, and each word takes 4 bytes, so offset 32 in the
    // cases below is the first byte of the SPIR-V itself.
    ASSERT_EQ(good.size(), 32 + words.size() * 4);
    std::vector<uint32_t> back;
    ASSERT_TRUE(decodeSpvCacheFile(key, good, back));
    EXPECT_EQ(back, words);

    // Returns a copy with one bit changed at the given byte; the good file stays intact for the
    // other cases.
    auto flipped = [&](size_t at) {
        std::string s = good;
        s[at] = static_cast<char>(s[at] ^ 0x40);
        return s;
    };
    std::string bareSpirv = good.substr(32);  // a plain SPIR-V file of the old layout
    struct Case {
        const char* what;
        std::string bytes;
        std::string key;
    } const cases[] = {
        {"16 bytes", good.substr(0, 16), key},
        {"21 bytes", good.substr(0, 21), key},
        {"truncated by a word", good.substr(0, good.size() - 4), key},
        {"one byte too many", good + "x", key},
        {"file magic", flipped(0), key},
        {"format version", flipped(4), key},
        {"word count", flipped(8), key},
        {"SPIR-V magic", flipped(32), key},
        {"a word in the middle", flipped(32 + words.size() * 2), key},
        {"the last byte", flipped(good.size() - 1), key},
        {"another key (stale file)", good, "0\nother source"},
        {"bare SPIR-V without header", bareSpirv, key},
        {"empty", "", key},
    };
    // At the first case the output still holds the words of the round trip, so finding it empty
    // shows that a failed decode clears it. The stale case passes undamaged bytes under another
    // key: file names come from a hash, which two keys can share, so the content must also be tied
    // to its key.
    for (const Case& c : cases) {
        EXPECT_FALSE(decodeSpvCacheFile(c.key, c.bytes, back)) << c.what;
        EXPECT_TRUE(back.empty()) << c.what;
    }
}

TEST(SpvCacheFile, EnvironmentSwitchTurnsOnlyTheDiskCacheOff) {
    rtest::TempDir dir("spvenv");
    struct Case {
        const char* value;  // null: unset
        bool diskOn;
    } const cases[] = {
        {nullptr, true}, {"", true},     {"0", true},     {"00", true},  {"0x", true},
        {"1", false},    {"yes", false}, {"true", false}, {" 0", false},
    };
    // In this table the empty value and those beginning with "0" leave the disk cache on, even
    // "0x". The others turn it off, including " 0", where the leading space comes first.
    for (const Case& c : cases) {
        rtest::ScopedEnv env("NIRPO_NO_SHADER_CACHE", c.value);
        setShaderCacheDir(dir.str());
        EXPECT_EQ(!shaderCacheDir().empty(), c.diskOn) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(!spvCachePath("0\nx").empty(), c.diskOn);
    }
    setShaderCacheDir("");
}

TEST(SpvCacheFile, FolderIsCreatedAndAFileIsNotAFolder) {
    rtest::TempDir dir("spvdir");
    rtest::ScopedEnv env("NIRPO_NO_SHADER_CACHE", nullptr);
    // Neither "a" nor "b" exists yet, so the missing parents have to be created as well.
    std::string nested = (dir.path / "a" / "b" / "shadercache").string();
    setShaderCacheDir(nested);
    EXPECT_EQ(shaderCacheDir(), nested);
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    std::string file = (dir.path / "plain").string();
    ASSERT_TRUE(writeFileAtomic(file, "x"));
    // A path that names a regular file does not leave the earlier folder in force: the setting
    // becomes empty, which means no disk cache.
    setShaderCacheDir(file);
    EXPECT_EQ(shaderCacheDir(), "");
    setShaderCacheDir("");
    EXPECT_EQ(spvCachePath("0\nx"), "");
}

TEST_F(CacheDirFixture, WriteThenReadThroughTheFolder) {
    std::vector<uint32_t> words = compiledWords(rtest::uniqueVertexSource("disk"));
    const std::string key = "0\nwrite-read";
    writeSpvCache(key, words);
    EXPECT_TRUE(std::filesystem::exists(spvCachePath(key)));
    EXPECT_EQ(fileCount(), 1u);  // no temporary file is left behind
    std::vector<uint32_t> back;
    EXPECT_TRUE(readSpvCache(key, back));
    EXPECT_EQ(back, words);
    EXPECT_FALSE(readSpvCache("0\nnever written", back));
}

TEST_F(CacheDirFixture, CompileOnceThenServeFromDiskAndMemory) {
    std::string src = rtest::uniqueVertexSource("cached");
    std::string key = spvCacheKey(src.c_str(), kShaderVertex);
    uint64_t before = shaderCompileCount();
    std::vector<uint32_t> a, b;
    ASSERT_TRUE(compileCached(src.c_str(), kShaderVertex, "a.vert", a, nullptr));
    EXPECT_EQ(shaderCompileCount(), before + 1);
    EXPECT_TRUE(std::filesystem::exists(spvCachePath(key)));
    // The name is not part of the key, so another name for the same text and kind gets the same
    // words without a compile.
    ASSERT_TRUE(compileCached(src.c_str(), kShaderVertex, "other name.vert", b, nullptr));
    EXPECT_EQ(a, b);
    EXPECT_EQ(shaderCompileCount(), before + 1);
    // The fragment kind of the same text is another key (and here a failing one).
    std::string error;
    EXPECT_FALSE(compileCached(src.c_str(), kShaderFragment, "a.frag", b, &error));
}

TEST_F(CacheDirFixture, AGoodDiskFileSavesTheCompile) {
    std::string src = rtest::uniqueVertexSource("warm");
    std::vector<uint32_t> words = compiledWords(src);
    writeSpvCache(spvCacheKey(src.c_str(), kShaderVertex), words);
    // Read after the direct compile above, so the difference shows what compileCached alone does.
    uint64_t before = shaderCompileCount();
    std::vector<uint32_t> got;
    ASSERT_TRUE(compileCached(src.c_str(), kShaderVertex, "warm.vert", got, nullptr));
    EXPECT_EQ(got, words);
    EXPECT_EQ(shaderCompileCount(), before);
}

TEST_F(CacheDirFixture, ADamagedDiskFileIsRecompiledAndReplaced) {
    std::string src = rtest::uniqueVertexSource("damaged");
    std::string key = spvCacheKey(src.c_str(), kShaderVertex);
    std::vector<uint32_t> words = compiledWords(src);
    std::string bytes = encodeSpvCacheFile(key, words);
    // For n words the middle byte is 16 + 2n, which lies past the 32-byte header once n is 8 or
    // more.
    bytes[bytes.size() / 2] ^= 0x10;  // a flipped bit inside the program
    ASSERT_TRUE(writeFileAtomic(spvCachePath(key), bytes));
    uint64_t before = shaderCompileCount();
    std::vector<uint32_t> got;
    ASSERT_TRUE(compileCached(src.c_str(), kShaderVertex, "damaged.vert", got, nullptr));
    EXPECT_EQ(got, words);
    EXPECT_EQ(shaderCompileCount(), before + 1);
    std::string now;
    ASSERT_TRUE(readFileAll(spvCachePath(key), now));
    // The same key and words encode to the same bytes, so the rewritten file can be compared
    // whole.
    EXPECT_EQ(now, encodeSpvCacheFile(key, words));
}

TEST_F(CacheDirFixture, AnUnwritableFolderStillCompiles) {
    // The folder vanishes after start-up: every write fails, silently.
    std::filesystem::remove_all(dir.path);
    std::string src = rtest::uniqueVertexSource("gone");
    std::vector<uint32_t> got;
    std::string error;
    EXPECT_TRUE(compileCached(src.c_str(), kShaderVertex, "gone.vert", got, &error)) << error;
    // The failed write must not bring the folder back either.
    EXPECT_FALSE(std::filesystem::exists(dir.path));
}

// A failure is remembered with its message like a success, so a broken program asked for again and
// again costs one compile.
TEST(ShaderCache, AFailedProgramFailsAgainWithoutASecondCompile) {
    std::string src =
        "\n#version 450\n// never valid " + rtest::uniqueVertexSource("fail") + "\nvoid main() { x = 1; }\n";
    uint64_t before = shaderCompileCount();
    std::vector<uint32_t> w;
    std::string e1, e2;
    EXPECT_FALSE(compileCached(src.c_str(), kShaderVertex, "first.vert", w, &e1));
    EXPECT_FALSE(compileCached(src.c_str(), kShaderVertex, "second.vert", w, &e2));
    EXPECT_EQ(shaderCompileCount(), before + 1);
    EXPECT_EQ(e1.rfind("shader compile failed (first.vert): ", 0), 0u) << e1;
    EXPECT_EQ(e2, e1);  // the first requester's name stays in the message
}

TEST(ShaderCache, ThreadsAskingAtOnceShareOneCompile) {
    std::string src = rtest::uniqueVertexSource("threads");
    uint64_t before = shaderCompileCount();
    constexpr int kThreads = 8;
    // Sized before the threads start: each writes its own element, and the vector never
    // reallocates under them.
    std::vector<std::vector<uint32_t>> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(
            [&, i] { compileCached(src.c_str(), kShaderVertex, "t.vert", results[i], nullptr); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(shaderCompileCount(), before + 1);
    for (const auto& r : results) {
        // The threads drop the return value of compileCached, so a failed call would show up here
        // as an empty result.
        EXPECT_FALSE(r.empty());
        EXPECT_EQ(r, results[0]);
    }
}
