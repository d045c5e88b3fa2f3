#include <gtest/gtest.h>

#include <spirv-tools/libspirv.hpp>

#include <thread>
#include <vector>

#include "render/shader_compile.h"
#include "render/shader_sources.h"
#include "render/shader_variants.h"

using namespace tolm;

// Every program text the renderers can ask for compiles without an error or a warning, and
// the result is valid SPIR-V for Vulkan.
TEST(ShaderCompile, EveryVariantCompilesCleanAndValidates) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_0);
    std::string validatorMessages;
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* m) {
        validatorMessages += m;
        validatorMessages += "\n";
    });
    for (const ShaderJob& job : allShaderVariants()) {
        GlslCompileResult r = compileGlslFull(job.source.c_str(), job.kind, job.name);
        ASSERT_TRUE(r.ok) << job.name << ": " << r.messages << "\n" << job.source;
        EXPECT_EQ(r.warnings, 0u) << job.name << ": " << r.messages;
        EXPECT_EQ(r.words[0], 0x07230203u);
        validatorMessages.clear();
        EXPECT_TRUE(tools.Validate(r.words)) << job.name << ": " << validatorMessages;
    }
}

TEST(ShaderCompile, FailureNamesTheProgramAndCarriesTheCompilerMessage) {
    std::vector<uint32_t> words;
    std::string error;
    EXPECT_FALSE(compileGlsl("\n#version 450\nvoid main() { undeclared = 1; }\n", kShaderVertex,
                             "broken.vert", words, &error));
    EXPECT_EQ(error.rfind("shader compile failed (broken.vert): ", 0), 0u) << error;
    EXPECT_NE(error.find("undeclared"), std::string::npos) << error;
    // Without its depth declaration the post program cannot compile.
    EXPECT_FALSE(compileGlsl(kPostFragSource, kShaderFragment, "post.frag", words, nullptr));
}

// The process's one compiler serves threads that compile at once (the prewarm's): each
// thread's programs come out word for word as one thread compiling them in turn makes them,
// and a failing program on one thread leaves the others' compiles whole.
TEST(ShaderCompile, ThreadsCompilingAtOnceGetWhatOneThreadGets) {
    const std::vector<ShaderJob> jobs = allShaderVariants();
    std::vector<std::vector<uint32_t>> alone(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        GlslCompileResult r = compileGlslFull(jobs[i].source.c_str(), jobs[i].kind, jobs[i].name);
        ASSERT_TRUE(r.ok) << jobs[i].name;
        alone[i] = r.words;
    }
    constexpr size_t kThreads = 4;
    std::vector<std::vector<std::vector<uint32_t>>> got(kThreads, std::vector<std::vector<uint32_t>>(jobs.size()));
    std::vector<int> brokenFailed(kThreads, 0);
    std::vector<std::thread> pool;
    for (size_t t = 0; t < kThreads; ++t)
        pool.emplace_back([&, t] {
            for (size_t k = 0; k < jobs.size(); ++k) {
                const size_t i = (k + t * 5) % jobs.size();  // each thread in its own order
                got[t][i] = compileGlslFull(jobs[i].source.c_str(), jobs[i].kind, jobs[i].name).words;
                if (k % 7 == 0)
                    brokenFailed[t] += !compileGlslFull("#version 450\nvoid main() { x = 1; }\n", kShaderVertex,
                                                        "broken.vert")
                                           .ok;
            }
        });
    for (std::thread& th : pool) th.join();
    for (size_t t = 0; t < kThreads; ++t) {
        EXPECT_GT(brokenFailed[t], 0) << "thread " << t;
        for (size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(got[t][i], alone[i]) << "thread " << t << ": " << jobs[i].name;
    }
}
