#include <gtest/gtest.h>

#include <spirv-tools/libspirv.hpp>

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
