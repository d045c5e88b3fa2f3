/*
 * Turns the nodes in view into draw ranges, trims them to a frame's point budget and fills the
 * block a cloud is drawn with. keepWithinPointBudget edits the node lists in place, so it has to
 * run before rangesOfNodes. It keeps their order because RangeBuilder joins a node only to the run
 * just before it.
 */
#include "render/cloud_draw.h"

#include "render/point_style.h"

namespace tolm {

bool ratioWithin(float a, float b, float c, float limit) {
    // Measuring c against both ends stops a run drifting: with spacings 0.10 to 0.11 and limit
    // 1.25, 0.12 joins (1.2) and 0.13 does not (1.3).
    return c > 0.0f && a > 0.0f && std::max(c, b) / std::min(c, a) <= limit;
}

float geometricMean(float a, float b) {
    return a > 0.0f && b > 0.0f ? std::sqrt(a * b) : 0.0f;
}

void RangeBuilder::add(uint32_t first, uint32_t n, float spacing) {
    // The 64-bit sum cannot wrap for a run ending at 2^32. A spacing of 0 fails ratioWithin, so
    // such a node gets its own run.
    if (open_ && uint64_t(run_.first) + run_.count == first &&
        ratioWithin(smallest_, largest_, spacing, kRangeMergeRatio)) {
        run_.count += n;
        smallest_ = std::min(smallest_, spacing);
        largest_ = std::max(largest_, spacing);
        return;
    }
    close();
    open_ = true;
    run_ = {first, n, 0.0f};
    smallest_ = largest_ = spacing;
}

// Has to follow the last add, or the open run never reaches out_; a second call does nothing.
void RangeBuilder::close() {
    if (!open_) return;
    run_.spacing = geometricMean(smallest_, largest_);
    out_.push_back(run_);
    open_ = false;
}

void frustumSidePlanes(const glm::mat4& m, glm::vec4 out[4]) {
    // glm indexes column first, so these are rows. Clip space's -w <= x <= w becomes r3 + r0 and
    // r3 - r0 both giving at least 0; the planes are not normalised, so only the sign is a usable
    // result.
    glm::vec4 r0(m[0][0], m[1][0], m[2][0], m[3][0]);
    glm::vec4 r1(m[0][1], m[1][1], m[2][1], m[3][1]);
    glm::vec4 r3(m[0][3], m[1][3], m[2][3], m[3][3]);
    out[0] = r3 + r0;
    out[1] = r3 - r0;
    out[2] = r3 + r1;
    out[3] = r3 - r1;
}

void rangesOfNodes(const std::vector<NodeInView>& nodes, std::vector<DrawRange>& out) {
    out.clear();
    RangeBuilder runs(out);
    for (const NodeInView& n : nodes) runs.add(n.first, n.count, n.spacing);
    runs.close();
}

uint64_t keepWithinPointBudget(std::vector<std::vector<NodeInView>*>& clouds, uint64_t budget) {
    uint64_t total = 0;
    for (const std::vector<NodeInView>* c : clouds) for (const NodeInView& n : *c) total += n.count;
    if (budget == 0 || total <= budget) return total;
    struct Pick {
        float onScreen;
        uint32_t cloud, node;
    };
    std::vector<Pick> picks;
    for (size_t c = 0; c < clouds.size(); ++c)
        for (size_t i = 0; i < clouds[c]->size(); ++i) picks.push_back({(*clouds[c])[i].onScreen, uint32_t(c), uint32_t(i)});
    std::stable_sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) { return a.onScreen > b.onScreen; });
    std::vector<std::vector<uint8_t>> keep(clouds.size());
    for (size_t c = 0; c < clouds.size(); ++c) keep[c].assign(clouds[c]->size(), 0);
    uint64_t kept = 0;
    for (const Pick& p : picks) {
        const NodeInView& n = (*clouds[p.cloud])[p.node];
        const bool root = std::isinf(p.onScreen);
        // Stops at the first node that does not fit: with budget 100 and counts 40, 50, 30, 5,
        // largest on screen first, 90 points stay and the 5 goes too. Infinite sizes sort first
        // and stay even past the budget.
        if (!root && kept + n.count > budget) break;
        keep[p.cloud][p.node] = 1;
        kept += n.count;
    }
    for (size_t c = 0; c < clouds.size(); ++c) {
        std::vector<NodeInView>& v = *clouds[c];
        size_t w = 0;
        for (size_t i = 0; i < v.size(); ++i)
            if (keep[c][i]) v[w++] = v[i];
        v.resize(w);
    }
    return kept;
}

uint64_t framePointBudget(float millions, bool cpuDevice) {
    if (millions > 0.0f) return uint64_t(double(millions) * 1e6);
    return cpuDevice ? kAutoPointBudgetCpu : kAutoPointBudgetGpu;
}

std::vector<uint8_t> planRefreshes(const std::vector<RefreshCandidate>& clouds, uint64_t budgetBytes) {
    std::vector<uint8_t> out(clouds.size(), 0);
    uint64_t bytes = 0;
    bool any = false;
    for (size_t i = 0; i < clouds.size(); ++i) {
        const RefreshCandidate& c = clouds[i];
        if (!c.shown || !c.pending) continue;
        const uint64_t b = c.points * sizeof(PointVertex);
        // Skips instead of stopping, so a smaller cloud further on can still fit. The first one
        // passes whatever its size, or a cloud above the budget would never be refreshed.
        if (any && bytes + b > budgetBytes) continue;
        out[i] = 1;
        bytes += b;
        any = true;
    }
    return out;
}

CloudBlock cloudPointBlock(const PointPushConstants& frameBlock, const CloudDraw& e, const glm::mat4& mvp,
                           bool perspective) {
    CloudBlock out;
    PointPushConstants& b = out.block;
    b = frameBlock;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) b.mvp[4 * c + r] = mvp[c][r];
    b.pointSize = e.pointSize;
    b.attenuation = pointAttenuation(e.biggerWhenClose, perspective, e.baseDistance);
    b.roundPoints = roundPointsValue(e.roundPoints, perspective, e.pointSize);
    b.uiFlatten = 0.0f;
    b.tint[3] = intensityTint(e.intensityColouring, e.intensityScale);
    out.scaleNumber = std::max(e.intensityScale, 0);
    out.customStops = e.intensityColouring && std::min(out.scaleNumber, 5) == 5;
    if (e.opacity < kOpaqueOpacity) {
        // The floor of 0.05 keeps a blended cloud from carrying the 0 that the opaque branch
        // writes.
        b.tint[0] = std::clamp(e.opacity, 0.05f, 1.0f);
        b.tint[1] = mixingModeParam(e.mixingMode, e.glowAmount);
        out.pipelineSlot = mixingModeSlot(std::clamp(e.mixingMode, 0, 5));
    } else {
        b.tint[0] = b.tint[1] = 0.0f;
        out.pipelineSlot = 0;
    }
    b.tint[2] = 0.0f;
    return out;
}

float projFocalPixels(const glm::mat4& proj, float height) {
    return std::fabs(proj[1][1]) * height * 0.5f;
}

float splatAttenuation(float modelScale, float spacing, float focalPixels, float splatScale) {
    // The spacing in pixels at view depth 1: 0.01 at model scale 1, 1072 focal pixels and splat
    // scale 1 gives 10.72.
    return modelScale * spacing * focalPixels * std::clamp(splatScale, 0.1f, 8.0f);
}

}  // namespace tolm
