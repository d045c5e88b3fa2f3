// What one frame of the 3D view carries from its planning steps to its recording steps.
#pragma once

#include <vector>

#include <glm/mat4x4.hpp>

#include "render/cloud_draw.h"
#include "render/frame_plan.h"
#include "render/gui/spectator_view.h"
#include "render/push_blocks.h"
#include "render/section_slabs.h"

struct SpectatorView::FrameContext {
    const tolm::LoadedOctree* cloud = nullptr;
    int width = 0, height = 0;
    bool perspective = true;
    glm::mat4 view{1.0f}, proj{1.0f}, viewProj{1.0f}, model{1.0f}, mvp{1.0f};
    glm::vec3 eye{0.0f};
    tolm::PointPushConstants block;             // the frame's point block, copied for every draw
    std::vector<tolm::SectionSlab> pointSlabs;  // drawn slab by slab when not empty
    std::vector<tolm::CloudDraw> draws;
    bool anyCloud = false;
    // Shared values read once.
    bool splatDensity = false;
    float splatScale = 1.0f;
    float highlightMul = 1.0f;
    bool sky = false;
    tolm::PostSharedValues post;
    // Overlay vertex counts in the line vertex buffer, in this order.
    uint32_t lineCount = 0, guideCount = 0, boxCount = 0, faceCount = 0;
    float lineStops[24] = {};
    uint32_t meshCount = 0;
};

// A draw's push block clipped to one section slab: its points outside the slab are dropped.
inline tolm::PointPushConstants slabBlock(const tolm::PointPushConstants& block, const tolm::SectionSlab& s) {
    tolm::PointPushConstants slab = block;
    slab.clipN[0] = s.nx;
    slab.clipN[1] = s.ny;
    slab.clipN[2] = s.nz;
    slab.clipN[3] = 1.0f;
    slab.clipInfo[0] = s.d;
    slab.clipInfo[1] = s.half;
    return slab;
}
