#include "render/shader_compile.h"

#include <shaderc/shaderc.h>

#include <cstring>

namespace tolm {

namespace {

// One compiler for the process, never released: releasing the last compiler frees glslang's
// built-in symbol tables, so a compiler per program made one thread compiling in turn parse
// them again for every program (three times the work of the start-up programs on one core).
// Compiling takes the compiler as const, so threads may share it.
shaderc_compiler_t processCompiler() {
    static const shaderc_compiler_t compiler = shaderc_compiler_initialize();
    return compiler;
}

}  // namespace

GlslCompileResult compileGlslFull(const char* source, int kind, const char* name) {
    GlslCompileResult out;
    const shaderc_compiler_t compiler = processCompiler();
    shaderc_compile_options_t options = shaderc_compile_options_initialize();
    shaderc_compilation_result_t result = nullptr;
    if (compiler && options) {
        shaderc_compile_options_set_optimization_level(options, shaderc_optimization_level_performance);
        result = shaderc_compile_into_spv(compiler, source, std::strlen(source),
                                          static_cast<shaderc_shader_kind>(kind), name, "main", options);
    }
    if (result) {
        const char* msg = shaderc_result_get_error_message(result);
        out.messages = msg ? msg : "";
        out.warnings = shaderc_result_get_num_warnings(result);
        if (shaderc_result_get_compilation_status(result) == shaderc_compilation_status_success) {
            size_t bytes = shaderc_result_get_length(result);
            out.words.resize(bytes / 4);
            if (!out.words.empty())
                std::memcpy(out.words.data(), shaderc_result_get_bytes(result), out.words.size() * 4);
            out.ok = !out.words.empty();
        }
        shaderc_result_release(result);
    }
    if (options) shaderc_compile_options_release(options);
    return out;
}

bool compileGlsl(const char* source, int kind, const char* name, std::vector<uint32_t>& words,
                 std::string* error) {
    GlslCompileResult r = compileGlslFull(source, kind, name);
    if (!r.ok) {
        if (error) *error = std::string("shader compile failed (") + name + "): " + r.messages;
        return false;
    }
    words = std::move(r.words);
    return true;
}

}  // namespace tolm
