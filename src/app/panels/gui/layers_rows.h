// The Layers panel's cloud side, shared by its two files: the frame's listing by layer and
// bundle, the busy states that gate the menus, and the actions chosen in the table, which run
// once the layer lock is released (a callee may take that lock itself).
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "panels/layer_listing.h"

namespace tolm {

struct AppServices;

struct LayersFrame {
    std::vector<ListingCloud> slots;
    std::vector<std::vector<ListedCloud>> listing;
    std::vector<int> order;
    std::unordered_map<uint64_t, int> bundleOf;
    std::vector<std::vector<uint64_t>> bundles;
    std::vector<int> numbers;
    std::vector<uint8_t> layerVisible;
    int activeLayer = -1;
    // Busy states: detection, bundle refine, load, LAS save, merge, VR, batch registration,
    // global search, guided run, guided search, alignment queue.
    bool detecting = false, refining = false, loading = false, savingLas = false, merging = false, vr = false,
         batch = false, globalSearch = false, guidedOn = false, guidedSearch = false, aligning = false;
    int moveCloud = -1, plainClick = -1, doubleClick = -1;
    std::vector<std::function<void()>> after;
};

// Fills the frame's listing and busy states (under the layer lock; layers given as their
// collapsed and visible flags).
void layersBuildFrame(AppServices& sv, LayersFrame& f, const std::vector<uint8_t>& collapsed,
                      const std::vector<uint8_t>& visible, int activeLayer);
// The bundle and cloud rows of one layer inside the "##layers" table.
void layersDrawRows(AppServices& sv, LayersFrame& f, int layer);
// After the table, outside the layer lock: the plain click, the double-click and the menus' actions.
void layersAfterTable(AppServices& sv, LayersFrame& f);
// The running detection's progress bar and Cancel, above the table.
void layersDrawDetectionRow(AppServices& sv);
// The bundle connections with a Break button each, below "Assign selection".
void layersDrawConnections(AppServices& sv);

}  // namespace tolm
