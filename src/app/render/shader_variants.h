// Variants of the embedded sources: a "#define" line after "#version", or a depth declaration
// in place of the marker line "//__DEPTH__". Each variant is a different text and so a
// different SPIR-V cache entry.
#pragma once

#include <string>
#include <vector>

namespace tolm {

// Compile kinds, as shaderc numbers them.
enum ShaderKind : int { kShaderVertex = 0, kShaderFragment = 1 };

// The source with the line "#define <text>" inserted after the line holding the first
// "#version" (after the first newline of the text when there is no "#version"); unchanged when
// there is no such newline.
std::string insertDefine(const char* source, const char* text);

// The source with the first marker line "//__DEPTH__" replaced by the declaration; unchanged
// without a marker.
std::string withDepthDecl(std::string source, const char* declaration);

// The vertex source with "LINEARIZE_SRGB 1" when the linearise flag is set, else a copy.
std::string selectVertexSource(const char* source);

// Process-wide linearise flag: set by a renderer before it creates its pipelines (the VR
// viewer sets it for an sRGB swapchain, whose hardware encodes linear colour on write).
void setLinearizeSrgb(bool on);
bool linearizeSrgb();

// One program text ready to compile, with the name used in error texts.
struct ShaderJob {
    std::string source;
    int kind = kShaderVertex;
    const char* name = "";
};

// The 15 programs compiled ahead at start-up, in order (no 128-byte push variants and no
// textured-quad programs: those compile on first use).
std::vector<ShaderJob> prewarmJobList();

// Every program text the renderers can ask for: each source in each of its variants.
std::vector<ShaderJob> allShaderVariants();

}  // namespace tolm
