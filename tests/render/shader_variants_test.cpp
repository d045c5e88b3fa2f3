/*
 * Checks the text steps that turn a shader source into the program handed to the compiler: a
 * define inserted under "#version", the depth marker replaced by a declaration, and the sRGB form
 * of a vertex text selected. The later tests look at the job lists built for the prewarm and for
 * all variants, and compare programs as pairs of kind and source text. The sRGB flag outlives the
 * call that sets it, so the test that turns it on must turn it off again for the tests that
 * follow.
 */
#include <gtest/gtest.h>

#include <set>

#include "render/shader_sources.h"
#include "render/shader_variants.h"

using namespace tolm;

TEST(ShaderVariants, InsertDefinePlacesTheLineAfterVersion) {
    struct Case {
        const char* source;
        const char* expected;
    } const cases[] = {
        {"\n#version 450\nvoid main(){}\n", "\n#version 450\n#define X 1\nvoid main(){}\n"},
        {"// head\n#version 450 core\nbody", "// head\n#version 450 core\n#define X 1\nbody"},
        {"no version\nbody", "no version\n#define X 1\nbody"},  // after the first newline
        {"#version 450", "#version 450"},                       // no newline: unchanged
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(insertDefine(c.source, "X 1"), c.expected) << c.source;
}

TEST(ShaderVariants, DepthDeclarationReplacesTheFirstMarkerOnly) {
    EXPECT_EQ(withDepthDecl("a\n//__DEPTH__\nb\n//__DEPTH__\n", "DECL"), "a\nDECL\nb\n//__DEPTH__\n");
    EXPECT_EQ(withDepthDecl("no marker", "DECL"), "no marker");
}

TEST(ShaderVariants, LinearizeFlagSelectsTheSrgbVertexText) {
    setLinearizeSrgb(false);
    EXPECT_EQ(selectVertexSource(kPointVertSource), kPointVertSource);
    setLinearizeSrgb(true);
    // The text is copied into a string while the flag is on, so the flag can go back before the
    // first check that might fail.
    std::string s = selectVertexSource(kPointVertSource);
    setLinearizeSrgb(false);
    EXPECT_EQ(s.rfind("\n#version 450\n#define LINEARIZE_SRGB 1\n", 0), 0u);
    // The 128-byte define goes in after the sRGB step, so it stands first under "#version".
    std::string both = insertDefine(s.c_str(), "TOLM_PC_EXT_ATTR 1");
    EXPECT_EQ(both.rfind("\n#version 450\n#define TOLM_PC_EXT_ATTR 1\n#define LINEARIZE_SRGB 1\n", 0), 0u);
}

TEST(ShaderVariants, EverySourceStartsWithTheVersionLine) {
    for (const char* s :
         {kPointVertSource, kPointFragSource, kOctaVertSource, kFullscreenUvSource, kFullscreenNdcSource,
          kSkyFragSource, kTextVertSource, kTextFragSource, kTexQuadVertSource, kTexQuadFragSource,
          kPostFragSource, kPyrPullFragSource, kPyrPushFragSource})
        EXPECT_EQ(std::string(s).rfind("\n#version 450\n", 0), 0u) << s;
    // The newlines on both sides require the marker to fill a line of its own, so its replacement
    // cannot run into other code.
    EXPECT_NE(std::string(kPostFragSource).find("\n//__DEPTH__\n"), std::string::npos);
    EXPECT_NE(std::string(kPyrPullFragSource).find("\n//__DEPTH__\n"), std::string::npos);
}

TEST(ShaderVariants, PrewarmListHasFifteenDistinctPrograms) {
    std::vector<ShaderJob> jobs = prewarmJobList();
    ASSERT_EQ(jobs.size(), 15u);
    std::set<std::pair<int, std::string>> keys;
    for (const ShaderJob& j : jobs) {
        keys.insert({j.kind, j.source});
        // The " 1" matters: it finds an inserted define line, while a source that merely tests the
        // name with #ifdef does not match.
        EXPECT_EQ(j.source.find("TOLM_PC_EXT_ATTR 1"), std::string::npos) << j.name;
        EXPECT_EQ(j.source.find("//__DEPTH__"), std::string::npos) << j.name;
    }
    EXPECT_EQ(keys.size(), 15u);
    EXPECT_STREQ(jobs.front().name, "point.vert");
    EXPECT_STREQ(jobs.back().name, "text.frag");
}

TEST(ShaderVariants, AllVariantsCoverEveryProgramOnce) {
    std::vector<ShaderJob> jobs = allShaderVariants();
    std::set<std::pair<int, std::string>> keys;
    std::multiset<std::string> names;
    for (const ShaderJob& j : jobs) {
        keys.insert({j.kind, j.source});
        names.insert(j.name);
    }
    // A program listed twice would collapse in the set and make it smaller than the list.
    EXPECT_EQ(keys.size(), jobs.size());
    EXPECT_EQ(names.count("point.vert"), 4u);  // plain, sRGB, 128-byte, both
    EXPECT_EQ(names.count("octa.vert"), 4u);
    EXPECT_EQ(names.count("post.frag"), 2u);  // single-sample and multisampled depth
    EXPECT_EQ(names.count("pyr_pull.frag"), 2u);
    EXPECT_EQ(names.count("texquad.frag"), 1u);
}
