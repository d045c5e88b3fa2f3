// GLSL to SPIR-V with shaderc, one fresh compiler per call (nothing of shaderc is shared
// between threads), and the cached form every pipeline asks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolm {

// The compiler's full answer: the program, its messages and how many warnings they hold.
struct GlslCompileResult {
    bool ok = false;
    std::vector<uint32_t> words;
    std::string messages;
    size_t warnings = 0;
};

// Compiles one source (kind: 0 vertex, 1 fragment) at the performance optimisation level with
// entry point "main"; name is the file name in the compiler's messages.
GlslCompileResult compileGlslFull(const char* source, int kind, const char* name);

// The same, as the renderers use it: false with "shader compile failed (<name>): <messages>".
bool compileGlsl(const char* source, int kind, const char* name, std::vector<uint32_t>& words,
                 std::string* error);

// The SPIR-V of a source and kind, from memory, the disk cache or the compiler; each distinct
// text is compiled at most once per process, however many threads ask at the same time, and a
// failed text stays failed. Safe from any thread.
bool compileCached(const char* source, int kind, const char* name, std::vector<uint32_t>& words,
                   std::string* error);

// How many times compileCached ran the compiler (tests and benchmarks).
uint64_t shaderCompileCount();

}  // namespace tolm
