// The GLSL 450 sources of every GPU program, embedded as text; variants are made from them by
// shader_variants.h. Each text begins with a newline and the line "#version 450".
#pragma once

namespace tolm {

// Drawing programs.
extern const char* const kPointVertSource;      // "point.vert": points, lines and triangles
extern const char* const kPointFragSource;      // "point.frag", also compiled as "octa.frag"
extern const char* const kOctaVertSource;       // "octa.vert": instanced octahedron splats
extern const char* const kFullscreenUvSource;   // "post.vert" and "pyr.vert": uv output
extern const char* const kFullscreenNdcSource;  // "sky.vert": NDC output
extern const char* const kSkyFragSource;        // "sky.frag"
extern const char* const kTextVertSource;       // "text.vert"
extern const char* const kTextFragSource;       // "text.frag"
extern const char* const kTexQuadVertSource;    // "texquad.vert"
extern const char* const kTexQuadFragSource;    // "texquad.frag"

// Full-screen post-processing programs. The post and pull texts hold the marker line
// "//__DEPTH__" where one of the two depth declarations goes.
extern const char* const kPostFragSource;     // "post.frag"
extern const char* const kPyrPullFragSource;  // "pyr_pull_first.frag" and "pyr_pull.frag"
extern const char* const kPyrPushFragSource;  // "pyr_push.frag"

// The scene depth `tDepth` at set 0, binding 1 and the macro SD(uv): an ordinary texture, or
// sample 0 of a multisampled one at the texel uv x `resolution` of the program's push block.
extern const char* const kDepthDeclSingle;
extern const char* const kDepthDeclMulti;

}  // namespace tolm
