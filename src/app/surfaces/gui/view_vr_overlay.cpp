// The VR session's copy of the 3D surfaces: rebuilt on the GUI thread only when the surfaces,
// layers, slabs, contour cache or surface style changed, and swapped in under the overlay mutex
// so the VR thread waits only for the swap.
#include <mutex>

#include "cloudstore/loaded_octree.h"
#include "render/gui/spectator_view.h"
#include "render/section_slabs.h"
#include "shell/vr_shared.h"
#include "surfaces/vr_overlay.h"

void SpectatorView::syncOverlay(tolm::VrShared& shared, const tolm::LoadedOctree& cloud) {
    const uint64_t now[5] = {shared.surfaces.revision.load(), shared.layers.revision.load(),
                             tolm::sectionSlabsHash(shared, &cloud.boundsMin.x), surfaceCacheRevision,
                             contourStyleStamp};
    bool same = true;
    for (int i = 0; i < 5; ++i) same = same && now[i] == overlayWatch.seen[i];
    if (same) return;
    for (int i = 0; i < 5; ++i) overlayWatch.seen[i] = now[i];
    const std::vector<tolm::SectionSlab> slabs = tolm::sectionSlabs(shared, &cloud.boundsMin.x);
    const std::vector<tolm::LayerView> layers = shared.copyLayers();
    tolm::SurfaceOverlay o;
    {
        std::lock_guard<tolm::RankedMutex> g(shared.surfaces.mutex);
        o = tolm::buildSurfaceOverlay(shared.surfaces.items, layers, slabs, contourCache.lines, cloud.origin);
    }
    {
        std::lock_guard<std::mutex> g(shared.overlay.mutex);
        shared.overlay.linePoints.swap(o.linePoints);
        shared.overlay.runs.swap(o.runs);
        shared.overlay.surfacePoints.swap(o.surfacePoints);
    }
    shared.overlay.revision.fetch_add(1);
}
