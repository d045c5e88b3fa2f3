// The detail layer of a reduced cloud in VR: the folder's finer nodes near the headset, read on a
// thread of their own, copied to mapped buffers of their own and drawn after the held overview,
// within the frame's point budget; let go when no frame wants them, when the cloud's points
// change (an edit) or when the cloud moves (the layer opens again). Buffers go between frames:
// the frame loop waits for each frame's fence before it records the next.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "cloudstore/detail_layer.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/whole_cloud.h"
#include "render/gui/vulkan_context.h"
#include "shell/vr_shared.h"
#include "vr/session/gui/xr_session_state.h"

namespace tolm {

struct XrDetail {
    const LoadedOctree* cloud = nullptr;
    uint64_t serial = 0, revision = 0;
    const void* taken = nullptr;  // the cloud's folderTaken the pieces were read with
    std::shared_ptr<const DetailClassView> classes;  // how the desktop showed classes when they were read
    bool unavailable = false;
    DetailLayer layer;
    std::shared_ptr<DetailOpening> opening;
    DetailReader reader;
    std::unordered_map<uint32_t, XrHostBuffer> pieces;
    std::vector<uint32_t> draw;
};

namespace {

double xdClock() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void xdFree(XrSessionState& st, XrHostBuffer& b) {
    if (b.buffer) vmaDestroyBuffer(st.allocator, b.buffer, b.allocation);
    b = XrHostBuffer{};
}

// Every piece let go; the layer's pieces are read again with the cloud as it is now.
void xdDropPieces(XrSessionState& st, XrDetail& d) {
    for (auto& [node, b] : d.pieces) xdFree(st, b);
    d.pieces.clear();
    d.draw.clear();
    if (d.layer.source) d.reader.forget(d.layer.source.get());
    d.layer.pieces.clear();
}

void xdLand(XrSessionState& st, XrDetail& d) {
    for (DetailPiece& p : d.reader.takeDone()) {
        if (!landDetailPiece(d.layer, p)) continue;
        XrHostBuffer b;
        const uint32_t n = uint32_t(p.points.size());
        if (n == 0 || !xrCreateHostBuffer(st, b, n, sizeof(OctreePoint))) {
            d.layer.pieces.erase(p.node);  // asked again while a frame wants it
            continue;
        }
        std::memcpy(b.mapped, p.points.data(), size_t(n) * sizeof(OctreePoint));
        vmaFlushAllocation(st.allocator, b.allocation, 0, VkDeviceSize(n) * sizeof(OctreePoint));
        b.count = n;
        if (auto old = d.pieces.find(p.node); old != d.pieces.end()) xdFree(st, old->second);
        d.pieces[p.node] = b;
    }
}

// The layer of this load of the cloud, opened off the frame; false while it is not ready.
bool xdLayerReady(XrSessionState& st, VrShared& shared, XrDetail& d, const LoadedOctree& cloud) {
    const uint64_t revision = shared.pointChangeRevision.load();
    if (&cloud != d.cloud || cloud.loadSerial != d.serial) {
        xdDropPieces(st, d);
        d.layer = DetailLayer();
        d.opening.reset();
        d.cloud = &cloud;
        d.serial = cloud.loadSerial;
        d.revision = revision;
        DetailSeed seed;
        {
            std::shared_lock<std::shared_mutex> lock(cloud.positionsLock.mutex);
            d.unavailable = !seedDetailLayer(cloud, seed);
        }
        if (!d.unavailable) d.opening = startDetailOpening(std::move(seed));
        if (!d.unavailable && !d.opening) {
            std::shared_lock<std::shared_mutex> lock(cloud.positionsLock.mutex);
            d.unavailable = !openDetailLayer(cloud, d.layer);
        }
    }
    if (d.unavailable) return false;
    if (d.opening) {
        if (!d.opening->ready.load()) return false;
        d.unavailable = !d.opening->ok;
        d.layer = std::move(d.opening->layer);
        d.opening.reset();
        if (d.unavailable) return false;
    }
    std::shared_lock<std::shared_mutex> lock(cloud.positionsLock.mutex);
    // The view's points changed (an edit), or the folder records an edit took: the pieces carry
    // them, so they are read again.
    std::shared_ptr<const DetailClassView> classes;
    {
        std::lock_guard<std::mutex> g(shared.detailClasses.mutex);
        if (shared.detailClasses.cloudSerial == cloud.loadSerial) classes = shared.detailClasses.view;
    }
    if (revision != d.revision || cloud.folderTaken.get() != d.taken || classes != d.classes) {
        xdDropPieces(st, d);
        d.revision = revision;
        d.taken = cloud.folderTaken.get();
        d.classes = std::move(classes);
    }
    if (detailLayerFollows(d.layer, cloud)) return true;
    d.serial = 0;  // moved: opened again at the next frame
    return false;
}

}  // namespace

void xrSettleDetail(XrSessionState& st, VrShared& shared, const LoadedOctree& cloud, const glm::mat4& vp,
                    const glm::vec3& eye, const LodView& lod) {
    if (!st.detail) st.detail = std::make_shared<XrDetail>();
    XrDetail& d = *st.detail;
    d.draw.clear();
    bool reduced;
    {
        std::shared_lock<std::shared_mutex> lock(cloud.positionsLock.mutex);
        reduced = cloudIsReduced(cloud);
    }
    if (!reduced || !lod.lodCulling || !shared.cloudVisible.load()) {
        if (!d.pieces.empty() || d.layer.source) {
            xdDropPieces(st, d);
            d.layer = DetailLayer();
        }
        d.cloud = nullptr;
        return;
    }
    if (!xdLayerReady(st, shared, d, cloud)) return;
    xdLand(st, d);
    const std::vector<DetailNode> candidates = detailCandidates(d.layer);
    std::vector<NodeInView> inView;
    nodesInView(candidates.data(), candidates.size(), UINT32_MAX, vp, st.worldMatrix, eye, lod, inView);
    std::vector<std::vector<DetailWant>> wants(1);
    for (const NodeInView& n : inView) wants[0].push_back({n.first, n.onScreen});
    const uint64_t budget = detailPointBudget(framePointBudget(shared.drawBudgetM.load(), deviceIsCpu(st.physicalDevice)));
    const std::vector<DetailPlan> plans = settleDetail({&d.layer}, wants, xdClock(), budget);
    if (plans.empty()) return;
    for (uint32_t n : plans[0].drop)
        if (auto it = d.pieces.find(n); it != d.pieces.end()) {
            xdFree(st, it->second);
            d.pieces.erase(it);
        }
    {
        std::shared_lock<std::shared_mutex> lock(cloud.positionsLock.mutex);
        for (uint32_t n : plans[0].read)
            d.reader.request(d.layer.source, n, detailOverlayOf(cloud, d.layer.source->nodes[n], d.classes));
    }
    for (uint32_t n : plans[0].draw)
        if (d.pieces.count(n)) d.draw.push_back(n);
}

uint64_t xrDrawDetail(XrSessionState& st, VkCommandBuffer cb) {
    if (!st.detail) return 0;
    uint64_t drawn = 0;
    VkDeviceSize offset = 0;
    for (uint32_t n : st.detail->draw) {
        const auto it = st.detail->pieces.find(n);
        if (it == st.detail->pieces.end() || !it->second.buffer) continue;
        vkCmdBindVertexBuffers(cb, 0, 1, &it->second.buffer, &offset);
        vkCmdDraw(cb, it->second.count, 1, 0, 0);
        drawn += it->second.count;
    }
    return drawn;
}

void xrReleaseDetail(XrSessionState& st) {
    if (!st.detail) return;
    for (auto& [node, b] : st.detail->pieces) xdFree(st, b);
    st.detail.reset();  // its reader's thread ends with it
}

}  // namespace tolm
