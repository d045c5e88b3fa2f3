// Keeps the device copy of the cloud in step with the desktop's point edits: takes the queued
// changes and uploads them by the plan chosen for them, through a bounded staging buffer and
// one submit per batch. A staging buffer that cannot be made leaves the changes queued for the
// next frame; the points are read under the cloud's shared lock.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "shell/vr_shared.h"
#include "vr/render/xr_cloud_plan.h"
#include "vr/render/gui/xr_immediate_submit.h"
#include "vr/session/gui/xr_session_state.h"

namespace tolm {

void xrUpdateCloudCopy(XrSessionState& st, VrShared& shared, const LoadedOctree& cloud) {
    const uint64_t r = shared.pointChangeRevision.load();
    if (r == st.changedPointsRev) return;
    st.changedPointsRev = r;
    std::vector<uint32_t> indices;
    bool full = false;
    {
        std::lock_guard<std::mutex> g(shared.pointChanges.mutex);
        indices.swap(shared.pointChanges.indices);
        full = shared.pointChanges.fullRefresh;
        shared.pointChanges.fullRefresh = false;
    }
    if (!full && indices.empty()) return;
    // Put the changes back for the next frame when nothing could be uploaded now.
    auto requeue = [&] {
        {
            std::lock_guard<std::mutex> g(shared.pointChanges.mutex);
            shared.pointChanges.indices.insert(shared.pointChanges.indices.begin(), indices.begin(), indices.end());
            shared.pointChanges.fullRefresh = shared.pointChanges.fullRefresh || full;
        }
        st.changedPointsRev = ~0ull;
    };
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = std::min<uint64_t>(st.cloudBufferBytes, kXrStagingBytes);
    bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VmaAllocationCreateInfo aci{};
    aci.usage = VMA_MEMORY_USAGE_AUTO;
    aci.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
    VkBuffer staging = VK_NULL_HANDLE;
    VmaAllocation stagingAlloc = nullptr;
    VmaAllocationInfo info{};
    if (bci.size == 0 || vmaCreateBuffer(st.allocator, &bci, &aci, &staging, &stagingAlloc, &info) != VK_SUCCESS) {
        requeue();
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    auto* mapped = static_cast<uint8_t*>(info.pMappedData);
    const XrSubmitContext ctx{st.commandPool, st.device, st.queue};
    vkQueueWaitIdle(st.queue);
    {
        std::shared_lock<std::shared_mutex> lock(cloud.positionsLock.mutex);
        const uint64_t n = std::min<uint64_t>(st.cloudBufferBytes / 16, cloud.points.size());
        const XrUploadWork w = xrPlanCloudUpload(std::move(indices), full, cloud.points, n);
        const auto* src = reinterpret_cast<const uint8_t*>(cloud.points.data());
        if (w.plan == XrUploadPlan::ChangedRanges || w.plan == XrUploadPlan::VisibleRanges) {
            if (w.plan == XrUploadPlan::VisibleRanges)
                immediateSubmit(ctx, [&](VkCommandBuffer cb) {
                    vkCmdFillBuffer(cb, st.cloudVertexBuffer, 0, VK_WHOLE_SIZE, 0x7FC00000u);
                });
            for (const CopyChunk& chunk : planRangeCopies(w.ranges, 16, bci.size, 2048)) {
                std::vector<VkBufferCopy> regions;
                for (const CopyRegion& c : chunk.regions) {
                    std::memcpy(mapped + c.source, src + c.destination, c.size);
                    regions.push_back({c.source, c.destination, c.size});
                }
                vmaFlushAllocation(st.allocator, stagingAlloc, 0, VK_WHOLE_SIZE);
                immediateSubmit(ctx, [&](VkCommandBuffer cb) {
                    vkCmdCopyBuffer(cb, staging, st.cloudVertexBuffer, uint32_t(regions.size()), regions.data());
                });
            }
        } else if (w.plan == XrUploadPlan::FullCopy) {
            uint64_t offset = 0;
            for (uint64_t size : xrFullCopyChunks(w.points)) {
                std::memcpy(mapped, src + offset, size);
                vmaFlushAllocation(st.allocator, stagingAlloc, 0, VK_WHOLE_SIZE);
                const VkBufferCopy region{0, offset, size};
                immediateSubmit(ctx, [&](VkCommandBuffer cb) {
                    vkCmdCopyBuffer(cb, staging, st.cloudVertexBuffer, 1, &region);
                });
                offset += size;
            }
        }
    }
    vmaDestroyBuffer(st.allocator, staging, stagingAlloc);
    // The desktop's statistics show the last upload's time (the first one's at set-up).
    shared.vrUploadMs.exchange(std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace tolm
