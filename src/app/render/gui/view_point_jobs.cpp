// The view's side of the two point jobs: starting them on the current cloud with the view's
// parameters, and taking their results in on the GUI thread once a frame (the noise result
// replaces the point selection; the subsample result becomes one delete).
#include <algorithm>
#include <cstdio>

#include "cloudstore/loaded_octree.h"
#include "render/gui/spectator_view.h"
#include "shell/vr_shared.h"

using tolm::LoadedOctree;
using tolm::VrShared;

namespace {

bool sameSlabList(const std::vector<tolm::SectionSlab>& a, const std::vector<tolm::SectionSlab>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].nx != b[k].nx || a[k].ny != b[k].ny || a[k].nz != b[k].nz || a[k].d != b[k].d ||
            a[k].half != b[k].half)
            return false;
    return true;
}

// Replaces the point selection with the listed points (indices beyond the cloud skipped).
void selectPoints(VrShared& shared, size_t pointCount, const std::vector<uint32_t>& indices) {
    shared.pointFlags.edit([&](std::vector<uint8_t>& flags) {
        flags.assign(pointCount, 0);
        for (uint32_t i : indices)
            if (i < pointCount) flags[i] = 1;
    });
    shared.selectedPointCount = int32_t(std::min<size_t>(indices.size(), 2147483647));
}

}  // namespace

void SpectatorView::startNoise(VrShared& shared, const std::shared_ptr<LoadedOctree>& cloud, bool dropGroundModel) {
    if (!cloud || cloud->points.empty()) return;
    if (dropGroundModel) noiseJob.cancel();
    noiseParams.algorithm = 0;
    noiseSlabs = pointSectionSlabs(shared, *cloud);
    noiseCloud = cloud;
    std::vector<tolm::SectionSlab> slabs = noiseSlabs;
    noiseJob.start(cloud, noiseParams, std::move(slabs), shared.pointChangeRevision.load());
    noisePending = false;
}

void SpectatorView::noisePump(VrShared& shared, const std::shared_ptr<LoadedOctree>& cloud) {
    const void* storage = cloud ? static_cast<const void*>(cloud->points.data()) : nullptr;
    if (storage != noiseSeenStorage) {
        noiseJob.cancel();
        noiseCloud.reset();
        noiseSeenStorage = storage;
        noisePending = false;
        noiseHaveResult = false;
        noiseMessage.clear();
    }
    if (noiseJob.done.load()) {
        tolm::NoiseResult r = noiseJob.takeResult();
        if (noiseCloud && noiseCloud == cloud) applyNoiseResult(shared, *cloud, r);
        noiseCloud.reset();
    }
    if (!cloud || cloud->points.empty() || !noiseLive) return;
    if (noiseHaveResult && !noiseJob.running.load() && !sameSlabList(pointSectionSlabs(shared, *cloud), noiseSlabs))
        noisePending = true;
    if (noisePending) startNoise(shared, cloud, false);
}

void SpectatorView::applyNoiseResult(VrShared& shared, const LoadedOctree& cloud, tolm::NoiseResult& r) {
    if (!r.error.empty()) {
        noiseHaveResult = false;
        noiseMessage = "Noise: " + r.error + ".";
        shared.setStatus(noiseMessage);
        return;
    }
    selectPoints(shared, cloud.points.size(), r.indices);
    char buf[360];
    std::snprintf(buf, sizeof buf,
                  "Noise: %zu point%s selected (%u above, %u below) of %zu visible, in %.2f s%s. Ground grid %d x %d "
                  "cells of %.2f m, %zu measured, ~%d points per cell.%s",
                  r.indices.size(), r.indices.size() == 1 ? "" : "s", r.above, r.below, size_t(r.visible), r.seconds,
                  r.reused ? " (ground model reused)" : "", r.cols, r.rows, double(r.cellSize), size_t(r.measured),
                  r.pointsPerCell, r.pointsPerCell < 6 ? " Few points per cell: consider a larger cell." : "");
    noiseMessage = buf;
    std::vector<uint32_t>().swap(r.indices);
    noiseSummary = r;
    noiseHaveResult = true;
    shared.setStatus(noiseMessage);
}

void SpectatorView::startSubsample(VrShared& shared, const std::shared_ptr<LoadedOctree>& cloud) {
    if (!cloud || cloud->points.empty() || subsampleJob.running.load()) return;
    subsampleCloud = cloud;
    subsampleMessage = "Subsampling...";
    shared.setStatus(subsampleMessage);
    subsampleJob.start(cloud, subsampleParams);
}

void SpectatorView::cancelSubsample() {
    subsampleJob.cancel();
    subsampleCloud.reset();
    subsampleMessage = "Subsample: cancelled.";
}

void SpectatorView::subsamplePump(VrShared& shared, const std::shared_ptr<LoadedOctree>& cloud) {
    if (!subsampleJob.done.load()) return;
    tolm::SubsampleResult r = subsampleJob.takeResult();
    const bool same = cloud && cloud == subsampleCloud;
    subsampleCloud.reset();
    if (!same) {
        subsampleMessage.clear();
        return;
    }
    if (!r.error.empty()) {
        subsampleMessage = "Subsample: " + r.error + ".";
        shared.setStatus(subsampleMessage);
        return;
    }
    selectPoints(shared, cloud->points.size(), r.removed);
    if (!r.removed.empty()) shared.pointDeleteRequests.fetch_add(1);
    const double pct = r.visible ? double(r.removed.size()) * 100.0 / double(r.visible) : 0.0;
    char buf[400];
    if (subsampleParams.mode == 1)
        std::snprintf(buf, sizeof buf,
                      "Subsample (Keep edges, %.3f m / edges %.3f m): kept %zu of %zu visible points (%.1f%% removed) "
                      "in %.1f s; %zu of %zu cells are edges, holding %zu points. Shift+Del undoes.",
                      double(subsampleParams.minDistance), double(subsampleParams.edgeDistance), size_t(r.kept),
                      size_t(r.visible), pct, r.seconds, size_t(r.edgeCells), size_t(r.cells), size_t(r.edgePoints));
    else
        std::snprintf(buf, sizeof buf,
                      "Subsample (Spatial, %.3f m): kept %zu of %zu visible points (%.1f%% removed) in %.1f s. "
                      "Shift+Del undoes.",
                      double(subsampleParams.minDistance), size_t(r.kept), size_t(r.visible), pct, r.seconds);
    subsampleMessage = buf;
    shared.setStatus(subsampleMessage);
}
