// The GPU copy of each cloud the view draws: uploaded in bounded steps across frames, brought
// up to date after edits with as little transfer as possible, and forgotten with the cloud.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cloudstore/loaded_octree.h"
#include "render/gui/spectator_view.h"

using namespace tolm;

namespace {

// Points go to the GPU byte for byte, so this one stride serves both the cloud's array and the
// vertex buffer.
constexpr uint64_t kPointBytes = sizeof(PointVertex);
// The check compares sizes only, so a change in the order or type of a field must be made in both
// types by hand.
static_assert(sizeof(OctreePoint) == sizeof(PointVertex),
              "a cloud point is the vertex of the point pipelines");

// Points of a cloud that a copy can hold: point indices and draws are 32-bit.
uint64_t copyablePoints(const LoadedOctree* cloud) {
    // Points past 4294967295 are left out of the copy rather than wrapping a 32-bit index.
    return std::min<uint64_t>(cloud->points.size(), UINT32_MAX);
}

const uint8_t* pointBytes(const LoadedOctree* cloud) {
    return reinterpret_cast<const uint8_t*>(cloud->points.data());
}

}  // namespace

// Finds the cloud's entry or adds an empty one. Entries sit behind unique_ptr, so the reference
// survives growth of the vector and ends only when the entry is erased.
SpectatorView::CloudGpu& SpectatorView::cloudGpuFor(const LoadedOctree* cloud) {
    for (auto& r : cloudGpus)
        if (r->cloud == cloud) return *r;
    cloudGpus.push_back(std::make_unique<CloudGpu>());
    cloudGpus.back()->cloud = cloud;
    return *cloudGpus.back();
}

const SpectatorView::CloudGpu* SpectatorView::findCloudGpu(const LoadedOctree* cloud) const {
    for (const auto& r : cloudGpus)
        if (r->cloud == cloud) return r.get();
    return nullptr;
}

// Uploads and refreshes pass false and keep cloudTransforms; release and pruning pass true, so
// neither map is left with a key to a cloud that is going.
void SpectatorView::dropCloudEntries(const LoadedOctree* cloud, bool bothMaps) {
    if (bothMaps) cloudTransforms.erase(cloud);
    pendingTransforms.erase(cloud);
    pendingRefresh.erase(cloud);
}

// Takes the first size that can be allocated. It may be smaller than asked, so callers must step
// by the size of the buffer they got.
bool SpectatorView::stagingBuffer(uint64_t bytes, GpuBuffer& out) {
    for (uint64_t size : stagingSizesToTry(bytes))
        if (createGpuBuffer(dev_, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true, out, nullptr)) return true;
    return false;
}

// Sends the first size bytes of the staging buffer to dstOffset. Callers refill or destroy that
// buffer right after the return, so the copy has to be finished by then.
bool SpectatorView::copyToGpu(const GpuBuffer& staging, VkBuffer dst, uint64_t dstOffset, uint64_t size) {
    flushGpuBuffer(dev_, staging, 0, size);
    std::string e;
    VkCommandBuffer cb = beginViewCommands(dev_, &e);
    if (!cb) {
        fail("cloud copy: " + e);
        return false;
    }
    VkBufferCopy region{0, dstOffset, size};
    vkCmdCopyBuffer(cb, staging.buffer, dst, 1, &region);
    if (endViewCommands(dev_, cb, &e)) return true;
    fail("cloud copy: " + e);
    return false;
}

// Does one step of an upload and is called again on later frames until uploadedFrom is the cloud.
// Only one cloud uploads at a time, because staging_ and uploadProgress_ are shared; others return
// early until it ends.
void SpectatorView::uploadCloud(const LoadedOctree* cloud) {
    if (!cloud || !dev_.device) return;
    CloudGpu& r = cloudGpuFor(cloud);
    const uint64_t points = copyablePoints(cloud);
    if (r.uploadedFrom == cloud || points == 0) return;
    if (uploadCloud_ && uploadCloud_ != cloud) return;
    const int64_t frame = guiFrame();
    // One step a frame for all clouds together, however often this is called.
    if (frame == lastUploadFrame_) return;
    lastUploadFrame_ = frame;
    const uint64_t bytes = points * kPointBytes;
    if (uploadCloud_ != cloud) {
        dropCloudEntries(cloud, false);
        destroyGpuBuffer(dev_, staging_);
        uploadProgress_ = 0;
        if (r.vertices.buffer) {
            // An earlier frame may still be drawing from the old buffer.
            vkDeviceWaitIdle(dev_.device);
            destroyGpuBuffer(dev_, r.vertices);
            r.drawCount = 0;
        }
        if (!createGpuBuffer(dev_, bytes,
                             VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, false,
                             r.vertices, nullptr)) {
            std::fprintf(stderr, "[cloud] uploadCloud: no VBO for %llu bytes\n", (unsigned long long)bytes);
            // Marked as done although there is no buffer, so the allocation is not tried again
            // every frame. Code that uses the copy must therefore test vertices.buffer as well.
            r.uploadedFrom = cloud;
            return;
        }
        if (!stagingBuffer(bytes, staging_)) {
            std::fprintf(stderr, "[cloud] uploadCloud: no staging buffer for %llu bytes\n",
                         (unsigned long long)bytes);
            destroyGpuBuffer(dev_, r.vertices);
            r.uploadedFrom = cloud;
            return;
        }
        uploadCloud_ = cloud;
    }
    uint64_t copied = 0;
    // The limit is tested before each piece, so a step can pass it by part of one staging buffer.
    // With 100 bytes to send and a staging buffer of 40, the pieces are 40, 40 and 20.
    while (uploadProgress_ < bytes && copied < kUploadStepBytes) {
        const uint64_t n = std::min(bytes - uploadProgress_, uint64_t(staging_.size));
        std::memcpy(staging_.mapped, pointBytes(cloud) + uploadProgress_, size_t(n));
        // A failed copy is tried again next frame; the prefix already copied stays drawable.
        if (!copyToGpu(staging_, r.vertices.buffer, uploadProgress_, n)) break;
        uploadProgress_ += n;
        copied += n;
    }
    // Rounds down, since a piece may end inside a point: with 24-byte points, 100 bytes sent make
    // 4 drawable points.
    r.drawCount = uploadProgress_ / kPointBytes;
    if (uploadProgress_ < bytes) return;
    destroyGpuBuffer(dev_, staging_);
    uploadCloud_ = nullptr;
    r.drawCount = points;
    r.uploadedFrom = cloud;
}

bool SpectatorView::wholeCopy(const LoadedOctree* cloud, CloudGpu& r) {
    // Bounded by the buffer as well as the cloud, so a cloud that grew is not written past the
    // end.
    const uint64_t bytes = std::min<uint64_t>(copyablePoints(cloud) * kPointBytes, r.vertices.size);
    GpuBuffer staging;
    if (!stagingBuffer(bytes, staging)) {
        std::fprintf(stderr,
                     "[cloud] refreshCloud: no staging buffer for %llu bytes -- 2D view not updated\n",
                     (unsigned long long)bytes);
        return false;
    }
    vkDeviceWaitIdle(dev_.device);
    bool ok = true;
    for (uint64_t offset = 0; offset < bytes && ok; offset += staging.size) {
        const uint64_t n = std::min<uint64_t>(staging.size, bytes - offset);
        std::memcpy(staging.mapped, pointBytes(cloud) + offset, size_t(n));
        ok = copyToGpu(staging, r.vertices.buffer, offset, n);
    }
    destroyGpuBuffer(dev_, staging);
    return ok;
}

// Brings a finished copy up to date after a change to any of the points. It sends only the visible
// runs when that pays, and falls back to the whole copy when it does not or when sending the runs
// fails.
void SpectatorView::refreshCloud(const LoadedOctree* cloud) {
    if (cloud) ++cloud->refreshes;
    if (!cloud || !dev_.device) return;
    dropDetail(cloud, false);  // its finer pieces are read again over the changed points
    dropCloudEntries(cloud, false);
    if (uploadCloud_ == cloud) {
        uploadProgress_ = 0;  // the running upload starts over with the current points
        return;
    }
    CloudGpu* r = nullptr;
    for (auto& g : cloudGpus)
        if (g->cloud == cloud) r = g.get();
    if (!r || !r->vertices.buffer || r->uploadedFrom != cloud || cloud->points.empty()) return;
    const uint64_t n = std::min<uint64_t>(copyablePoints(cloud), r->vertices.size / kPointBytes);
    std::vector<IndexRange> runs;
    if (visiblePointRuns(reinterpret_cast<const PointVertex*>(cloud->points.data()), size_t(n), runs) &&
        visibleRunsWorthIt(rangeTotal(runs), n) && uploadRanges(cloud, runs, true))
        return;
    wholeCopy(cloud, *r);
}

// Sends only the points named by indices. Too many changes, or indices that give no usable runs,
// go to refreshCloud, which raises the refresh counter a second time.
void SpectatorView::refreshCloudIdx(const LoadedOctree* cloud, const uint32_t* indices, size_t count) {
    if (cloud) ++cloud->refreshes;
    if (!cloud || count == 0 || !dev_.device) return;
    dropDetail(cloud, false);
    if (uploadCloud_ == cloud) {
        uploadProgress_ = 0;
        return;
    }
    // The copy is already behind in other points too, so sending these indices alone would leave
    // it mixed.
    if (pendingTransforms.count(cloud) || pendingRefresh.count(cloud)) {
        refreshCloud(cloud);
        return;
    }
    const CloudGpu* r = findCloudGpu(cloud);
    if (!r || !r->vertices.buffer || r->uploadedFrom != cloud || cloud->points.empty()) return;
    std::vector<IndexRange> runs;
    if (indexRanges(indices, count, kRunMaxGap, kMaxRuns, runs) &&
        changedRunsWorthIt(rangeTotal(runs), cloud->points.size())) {
        if (!uploadRanges(cloud, runs, false))
            std::fprintf(stderr, "[cloud] refreshCloudIdx: no staging buffer -- 2D view not updated\n");
        return;
    }
    refreshCloud(cloud);
}

// Writes the given runs of points into the existing copy. With nanFill, every point outside the
// runs becomes NaN and so is not drawn.
bool SpectatorView::uploadRanges(const LoadedOctree* cloud, const std::vector<IndexRange>& runs,
                                 bool nanFill) {
    const CloudGpu* r = findCloudGpu(cloud);
    if (!r || !r->vertices.buffer) return false;
    // Runs past the end of the copy (a cloud that grew) are never written beyond it.
    const uint64_t capacity = std::min<uint64_t>(r->vertices.size / kPointBytes, copyablePoints(cloud));
    std::vector<IndexRange> inside;
    inside.reserve(runs.size());
    for (const IndexRange& q : runs) {
        // Stopping here relies on runs sorted by first index. With room for 100 points, a run of
        // 20 from 90 is cut to 10, and one from 100 ends the loop.
        if (q.first >= capacity) break;
        inside.push_back({q.first, uint32_t(std::min<uint64_t>(q.count, capacity - q.first))});
    }
    GpuBuffer staging;
    // Asks for at least one point, because an empty list of runs must still reach the NaN fill and
    // a buffer cannot have size zero.
    if (!stagingBuffer(std::max<uint64_t>(rangeTotal(inside) * kPointBytes, kPointBytes), staging))
        return false;
    vkDeviceWaitIdle(dev_.device);
    std::string e;
    bool ok = true;
    if (nanFill) {
        VkCommandBuffer cb = beginViewCommands(dev_, &e);
        ok = cb != VK_NULL_HANDLE;
        if (ok) {
            // A quiet NaN in every 32-bit word. It is submitted before the copies, which would
            // otherwise be wiped out.
            vkCmdFillBuffer(cb, r->vertices.buffer, 0, VK_WHOLE_SIZE, 0x7FC00000u);
            ok = endViewCommands(dev_, cb, &e);
        }
    }
    for (const CopyChunk& chunk : planRangeCopies(inside, kPointBytes, staging.size, kMaxCopyRegions)) {
        if (!ok) break;
        std::vector<VkBufferCopy> regions;
        regions.reserve(chunk.regions.size());
        for (const CopyRegion& c : chunk.regions) {
            // source is an offset in the staging buffer, where regions are packed together;
            // destination is the same byte offset in the cloud's array and in the vertex buffer.
            std::memcpy(static_cast<uint8_t*>(staging.mapped) + c.source, pointBytes(cloud) + c.destination,
                        size_t(c.size));
            regions.push_back({c.source, c.destination, c.size});
        }
        flushGpuBuffer(dev_, staging, 0, chunk.stagingBytes);
        VkCommandBuffer cb = beginViewCommands(dev_, &e);
        ok = cb != VK_NULL_HANDLE;
        if (!ok) break;
        vkCmdCopyBuffer(cb, staging.buffer, r->vertices.buffer, uint32_t(regions.size()), regions.data());
        ok = endViewCommands(dev_, cb, &e);
    }
    destroyGpuBuffer(dev_, staging);
    if (!ok) fail("cloud refresh: " + e);
    return ok;
}

// Uses the pointer only as a key and does not read the cloud's points.
void SpectatorView::releaseCloud(const LoadedOctree* cloud) {
    dropCloudEntries(cloud, true);
    dropDetail(cloud, true);
    auto it =
        std::find_if(cloudGpus.begin(), cloudGpus.end(), [&](const auto& r) { return r->cloud == cloud; });
    if (it == cloudGpus.end()) return;
    // An upload left running would keep uploadCloud_ on this cloud and block the uploads of all
    // others.
    if (uploadCloud_ == cloud) {
        destroyGpuBuffer(dev_, staging_);
        uploadProgress_ = 0;
        uploadCloud_ = nullptr;
    }
    if ((*it)->vertices.buffer) {
        vkDeviceWaitIdle(dev_.device);
        destroyGpuBuffer(dev_, (*it)->vertices);
    }
    cloudGpus.erase(it);
}

void SpectatorView::pruneClouds(const std::vector<const LoadedOctree*>& liveClouds) {
    // Goes backwards so that erasing an entry does not shift those still to be checked.
    for (size_t i = cloudGpus.size(); i-- > 0;) {
        const LoadedOctree* c = cloudGpus[i]->cloud;
        // A cloud in the middle of its upload stays even if it is not in the list, since staging_
        // and uploadProgress_ still belong to it; a later call can remove it once the upload has
        // ended.
        if (c == uploadCloud_ || std::find(liveClouds.begin(), liveClouds.end(), c) != liveClouds.end())
            continue;
        dropCloudEntries(c, true);
        dropDetail(c, true);
        if (cloudGpus[i]->vertices.buffer) {
            vkDeviceWaitIdle(dev_.device);
            destroyGpuBuffer(dev_, cloudGpus[i]->vertices);
        }
        cloudGpus.erase(cloudGpus.begin() + long(i));
    }
}
