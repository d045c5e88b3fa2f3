#include <gtest/gtest.h>

#include <filesystem>

#include "render/shader_compile.h"
#include "render/shader_prewarm.h"
#include "render/shader_variants.h"
#include "render/spv_cache_file.h"
#include "render_test_util.h"

using namespace tolm;

TEST(ShaderPrewarm, CompilesTheStartUpProgramsAheadAndStoresThem) {
    rtest::TempDir dir("prewarm");
    rtest::ScopedEnv env("NIRPO_NO_SHADER_CACHE", nullptr);
    setShaderCacheDir(dir.str());
    uint64_t before = shaderCompileCount();
    prewarmShaders();
    joinPrewarmThreads();
    uint64_t compiled = shaderCompileCount() - before;
    EXPECT_LE(compiled, 15u);
    // Every start-up program is ready now: asking again compiles nothing.
    for (const ShaderJob& job : prewarmJobList()) {
        std::vector<uint32_t> words;
        std::string error;
        EXPECT_TRUE(compileCached(job.source.c_str(), job.kind, job.name, words, &error)) << error;
    }
    EXPECT_EQ(shaderCompileCount() - before, compiled);
    if (compiled == 15) {  // a fresh process: every program went to disk too
        for (const ShaderJob& job : prewarmJobList())
            EXPECT_TRUE(std::filesystem::exists(spvCachePath(spvCacheKey(job.source.c_str(), job.kind))))
                << job.name;
    }
    setShaderCacheDir("");
    joinPrewarmThreads();  // nothing left to join
}

// Stopped at once, as at exit: each worker ends its program whole, so the cache folder holds
// no temporary file afterwards.
TEST(ShaderPrewarm, StoppingLeavesNoHalfWrittenFile) {
    rtest::TempDir dir("prewarmstop");
    rtest::ScopedEnv env("NIRPO_NO_SHADER_CACHE", nullptr);
    setShaderCacheDir(dir.str());
    prewarmShaders();
    stopPrewarmThreads();
    for (const auto& e : std::filesystem::directory_iterator(dir.str()))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    setShaderCacheDir("");
}
