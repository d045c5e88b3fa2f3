/*
 * Builds the shader texts to compile by editing embedded sources as strings. insertDefine and
 * withDepthDecl do the edits, and the two job lists apply them to cover the variants;
 * allShaderVariants starts from prewarmJobList and appends to it. The linearise flag is shared
 * process-wide and read at the moment selectVertexSource runs, so setting it later leaves texts
 * already returned as they were.
 */
#include "render/shader_variants.h"

#include <atomic>
#include <cstring>

#include "render/shader_sources.h"

namespace tolm {

namespace {
std::atomic<bool> gLinearizeSrgb{false};
}  // namespace

std::string insertDefine(const char* source, const char* text) {
    std::string s(source);
    // GLSL wants #version ahead of other directives, so the define goes on the line below it: with
    // "X 1", the lines "#version 450" and "void main()" get "#define X 1" between them. A second
    // call puts its define above the first one's.
    size_t from = s.find("#version");
    if (from == std::string::npos) from = 0;
    size_t eol = s.find('\n', from);
    if (eol == std::string::npos) return s;
    s.insert(eol + 1, std::string("#define ") + text + "\n");
    return s;
}

std::string withDepthDecl(std::string source, const char* declaration) {
    static const char kMarker[] = "//__DEPTH__";
    size_t at = source.find(kMarker);
    // The size leaves out the terminating NUL, so just the marker's 11 characters go and the
    // newline after it stays.
    if (at != std::string::npos) source.replace(at, sizeof kMarker - 1, declaration);
    return source;
}

std::string selectVertexSource(const char* source) {
    return linearizeSrgb() ? insertDefine(source, "LINEARIZE_SRGB 1") : std::string(source);
}

void setLinearizeSrgb(bool on) {
    gLinearizeSrgb.store(on);
}

bool linearizeSrgb() {
    return gLinearizeSrgb.load();
}

std::vector<ShaderJob> prewarmJobList() {
    std::vector<ShaderJob> jobs;
    jobs.push_back({kPointVertSource, kShaderVertex, "point.vert"});
    // Both states of the flag are listed, and the define text must match selectVertexSource letter
    // for letter, or the prewarmed text would differ from the one requested later.
    jobs.push_back({insertDefine(kPointVertSource, "LINEARIZE_SRGB 1"), kShaderVertex, "point.vert"});
    jobs.push_back({kOctaVertSource, kShaderVertex, "octa.vert"});
    jobs.push_back({insertDefine(kOctaVertSource, "LINEARIZE_SRGB 1"), kShaderVertex, "octa.vert"});
    jobs.push_back({kPointFragSource, kShaderFragment, "point.frag"});
    jobs.push_back({kFullscreenUvSource, kShaderVertex, "post.vert"});
    for (const char* decl : {kDepthDeclSingle, kDepthDeclMulti}) {
        jobs.push_back({withDepthDecl(kPostFragSource, decl), kShaderFragment, "post.frag"});
        jobs.push_back({withDepthDecl(kPyrPullFragSource, decl), kShaderFragment, "pyr_pull.frag"});
    }
    jobs.push_back({kPyrPushFragSource, kShaderFragment, "pyr_push.frag"});
    jobs.push_back({kFullscreenNdcSource, kShaderVertex, "sky.vert"});
    jobs.push_back({kSkyFragSource, kShaderFragment, "sky.frag"});
    jobs.push_back({kTextVertSource, kShaderVertex, "text.vert"});
    jobs.push_back({kTextFragSource, kShaderFragment, "text.frag"});
    return jobs;
}

std::vector<ShaderJob> allShaderVariants() {
    std::vector<ShaderJob> jobs = prewarmJobList();
    // The 128-byte push variants: the extension define stands first, the sRGB one after it.
    struct {
        const char* source;
        const char* name;
    } const vertexSources[] = {{kPointVertSource, "point.vert"}, {kOctaVertSource, "octa.vert"}};
    for (const auto& v : vertexSources) {
        std::string srgb = insertDefine(v.source, "LINEARIZE_SRGB 1");
        jobs.push_back({insertDefine(v.source, "TOLM_PC_EXT_ATTR 1"), kShaderVertex, v.name});
        jobs.push_back({insertDefine(srgb.c_str(), "TOLM_PC_EXT_ATTR 1"), kShaderVertex, v.name});
    }
    jobs.push_back({kTexQuadVertSource, kShaderVertex, "texquad.vert"});
    jobs.push_back({kTexQuadFragSource, kShaderFragment, "texquad.frag"});
    return jobs;
}

}  // namespace tolm
