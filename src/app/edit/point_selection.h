// The point selection of the current cloud: one flag byte per point in the shared state, so
// the desktop view and the VR viewer edit the same selection. Every writer locks the flags for
// its whole scan, sizes them to the cloud (a wrong size starts an empty selection), changes
// only visible points inside the view's section, stores the count before it unlocks, then
// raises the revision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "cloudstore/loaded_octree.h"
#include "render/section_slabs.h"

namespace tolm {

class VrShared;

// Combination of a shape with the selection: Replace, Add, Subtract, Intersect.
enum SelectMode : int { SelectReplace = 0, SelectAdd = 1, SelectSubtract = 2, SelectIntersect = 3 };

// The mode a shape tool uses: Shift adds, Ctrl subtracts, else the panel's shape mode, with
// add-by-default turning Replace into Add.
int shapeSelectMode(bool shift, bool ctrl, int panelMode, bool addByDefault);

// What the screen tools need of the view: M = view-projection times model, the viewport.
struct ScreenView {
    glm::mat4 M{1.0f};
    int width = 0, height = 0;
};

// Invert among the visible points in the section; hidden or outside points end deselected.
// Returns the selected total.
size_t invertSelection(VrShared& shared, const std::vector<OctreePoint>& points, const SectionFilter& filter);

// Selects the points inside a screen polygon (even-odd) in a mode; returns the selected total.
size_t selectInPolygon(VrShared& shared, const std::vector<OctreePoint>& points, const ScreenView& view,
                       const std::vector<glm::vec2>& polygon, int mode, const SectionFilter& filter);

// One brush stroke from the previous to the current mouse position: selects (or with erase
// deselects) the points within radiusPx of the segment. Only nodes whose screen box meets the
// stroke are scanned (the whole cloud when it has no nodes or wholeCloud is set). Returns the
// number changed; changed receives their indices in range order.
size_t brushSelect(VrShared& shared, const std::vector<OctreePoint>& points, const std::vector<LoadedNode>& nodes,
                   bool wholeCloud, const ScreenView& view, glm::vec2 from, glm::vec2 to, float radiusPx, bool erase,
                   const SectionFilter& filter, std::vector<uint32_t>* changed);

// Applies a set of point indices as a shape (Replace, Add, Subtract, Intersect); returns the
// selected total. changed (Add, Subtract, Intersect) receives the indices whose flag changed.
size_t applyIndexSelection(VrShared& shared, size_t pointCount, const std::vector<uint32_t>& indices, int mode,
                           std::vector<uint32_t>* changed = nullptr);

// Sets flags (value 0 or 1) of listed indices back, as object select's live re-run does;
// returns how many changed.
size_t revertIndexSelection(VrShared& shared, const std::vector<uint32_t>& indices, uint8_t value);

// Clears the whole selection.
void clearPointSelection(VrShared& shared);

// The selection count held to the 32-bit counter.
int32_t clampSelectionCount(uint64_t n);

// Counts the selected flags, in parallel.
size_t countSelected(const std::vector<uint8_t>& flags);

}  // namespace tolm
