// Cloud drawing in a 3D view frame: which clouds are drawn, which of their points (frustum
// culling and level of detail over the loaded octree nodes, merged into few contiguous runs),
// with which point block and pipeline, and which edited clouds are refreshed this frame.
#pragma once

#include "render/cloud_style.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "render/push_blocks.h"

namespace tolm {

struct LoadedOctree;

// One contiguous run of a cloud's points in its GPU copy.
struct DrawRange {
    uint32_t first = 0;
    uint32_t count = 0;
    float spacing = 0.0f;  // metres; 0 when the nodes give none
    bool operator==(const DrawRange&) const = default;
};

// One cloud drawn this frame with its own point settings.
struct CloudDraw : CloudStyle {
    const LoadedOctree* cloud = nullptr;
};

constexpr float kRangeMergeRatio = 1.25f;
constexpr float kLodThreshold = 0.25f;
constexpr uint64_t kRefreshBudgetBytes = 536870912;  // 512 MiB of points a frame

// True when c > 0, a > 0 and max(c, b) / min(c, a) is at most limit: a spacing c may join a
// run whose spacings lie in [a, b].
bool ratioWithin(float a, float b, float c, float limit);
// sqrt(a b) when both are above 0, else 0.
float geometricMean(float a, float b);

// What level of detail needs of the frame.
struct LodView {
    bool lodCulling = true;
    float detail = 4.0f;      // clamped to 0.2..4
    // Captures and orthophoto tiles draw every node in view; how large each shows still orders
    // them (the finer points an export reads within its memory, largest first).
    bool exportMode = false;
    bool ortho = false;
    float orthoDistance = 0.0f;  // equivalent viewing distance of an orthographic view
};

// Appends nodes as runs, merging a node into the open run when it follows it directly and its
// spacing stays within 1.25 of the run's.
class RangeBuilder {
public:
    explicit RangeBuilder(std::vector<DrawRange>& out) : out_(out) {}
    void add(uint32_t first, uint32_t n, float spacing);
    void close();

private:
    std::vector<DrawRange>& out_;
    bool open_ = false;
    DrawRange run_;
    float smallest_ = 0.0f, largest_ = 0.0f;
};

// Frustum side planes (left, right, bottom, top) of a clip matrix as (a, b, c, d).
void frustumSidePlanes(const glm::mat4& m, glm::vec4 out[4]);

// One node in view this frame: its points in the GPU copy and how large it shows (its cube's
// edge over its distance; infinite for the root), which orders the nodes for the point budget.
struct NodeInView {
    uint32_t first = 0, count = 0;
    float spacing = 0.0f;
    float onScreen = 0.0f;
};

// The nodes of one cloud in view and large enough on screen, in node order. nodeModel =
// view-projection x the cloud's model matrix, model = the cloud's model matrix, eye = the
// camera in the view's frame.
template <class Node>
void nodesInView(const Node* nodes, size_t nodeCount, uint64_t drawCount, const glm::mat4& viewProj,
                 const glm::mat4& model, const glm::vec3& eye, const LodView& lod, std::vector<NodeInView>& out) {
    out.clear();
    const uint32_t n = uint32_t(std::min<uint64_t>(drawCount, UINT32_MAX));
    glm::vec4 planes[4];
    frustumSidePlanes(viewProj * model, planes);
    const glm::vec3 cam = glm::vec3(glm::inverse(model) * glm::vec4(eye, 1.0f));
    const float scale = glm::length(glm::vec3(model[0]));
    const float threshold = kLodThreshold / std::clamp(lod.detail, 0.2f, 4.0f);
    for (size_t i = 0; i < nodeCount; ++i) {
        const Node& node = nodes[i];
        const glm::vec3 lo(node.minX, node.minY, node.minZ);
        const glm::vec3 hi = lo + glm::vec3(node.edge);
        bool outside = false;
        for (int p = 0; p < 4 && !outside; ++p) {
            const glm::vec4& pl = planes[p];
            glm::vec3 far(pl.x > 0 ? hi.x : lo.x, pl.y > 0 ? hi.y : lo.y, pl.z > 0 ? hi.z : lo.z);
            outside = pl.x * far.x + pl.y * far.y + pl.z * far.z + pl.w < 0;
        }
        if (outside) continue;
        float ratio = INFINITY;
        if (node.level > 0) {
            if (lod.ortho) {
                ratio = scale * node.edge / lod.orthoDistance;
            } else {
                float dist = glm::length(cam - glm::clamp(cam, lo, hi));
                ratio = dist > 0.0f ? node.edge / dist : INFINITY;
            }
            if (!lod.exportMode && !(ratio >= threshold)) continue;
        }
        if (node.first >= n) continue;
        out.push_back({node.first, std::min<uint32_t>(node.count, n - node.first), node.spacing, ratio});
    }
}

// The runs of a cloud's nodes in view (merged as RangeBuilder merges them).
void rangesOfNodes(const std::vector<NodeInView>& nodes, std::vector<DrawRange>& out);

// The point ranges of one cloud: all of its drawCount points without level of detail or nodes;
// else the nodes in view and large enough on screen.
template <class Node>
void computeCloudRanges(const Node* nodes, size_t nodeCount, uint64_t drawCount, const glm::mat4& viewProj,
                        const glm::mat4& model, const glm::vec3& eye, const LodView& lod,
                        std::vector<DrawRange>& out) {
    out.clear();
    const uint32_t n = uint32_t(std::min<uint64_t>(drawCount, UINT32_MAX));
    if (!lod.lodCulling || nodeCount == 0) {
        if (n > 0) out.push_back({0, n, 0.0f});
        return;
    }
    std::vector<NodeInView> inView;
    nodesInView(nodes, nodeCount, drawCount, viewProj, model, eye, lod, inView);
    rangesOfNodes(inView, out);
}

// The frame's point budget over every cloud drawn: while the nodes in view hold more points
// than budget, the ones largest on screen are kept first, whichever cloud they belong to (a
// node shows larger than its children, so a parent goes before them and what is kept is an
// even overview, finest nearest the camera); each cloud keeps its nodes in node order. Roots
// always stay. Returns the points kept. budget 0: no budget.
uint64_t keepWithinPointBudget(std::vector<std::vector<NodeInView>*>& clouds, uint64_t budget);

// The View 3D panel's point budget in points a frame: the user's millions, else (0, "Auto")
// what keeps a frame quick on the device: a CPU renderer draws far fewer points in a frame.
inline constexpr uint64_t kAutoPointBudgetCpu = 1000000;
inline constexpr uint64_t kAutoPointBudgetGpu = 30000000;
uint64_t framePointBudget(float millions, bool cpuDevice);

// The GPU copies owed a whole refresh: the clouds walked in draw order, each refreshed when it
// is shown and pending and it is the first of the frame or the frame stays within the budget.
struct RefreshCandidate {
    bool shown = false;
    bool pending = false;
    uint64_t points = 0;
};
std::vector<uint8_t> planRefreshes(const std::vector<RefreshCandidate>& clouds,
                                   uint64_t budgetBytes = kRefreshBudgetBytes);

// The point block of one cloud draw and the pipeline it needs.
struct CloudBlock {
    PointPushConstants block;
    int pipelineSlot = 0;      // 0: opaque; 1..5: the mixing-mode pipelines
    bool customStops = false;  // grad must be filled from the colour scale (clamped scale 5)
    int scaleNumber = 0;       // max(scale, 0), for the stop lookup
};
CloudBlock cloudPointBlock(const PointPushConstants& frameBlock, const CloudDraw& entry, const glm::mat4& mvp,
                           bool perspective);

// Pixels per unit of view depth: |P[1][1]| x height / 2.
float projFocalPixels(const glm::mat4& proj, float height);
// Density-aware sizing of a range: point size 1 and this attenuation, so neighbouring points
// just touch.
float splatAttenuation(float modelScale, float spacing, float focalPixels, float splatScale);

}  // namespace tolm
