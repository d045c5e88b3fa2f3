// Where a floating panel opens when it has no place of its own yet: a usable size inside the
// work area, on a spot that no open panel covers (two panels opened one after the other must
// not start on top of each other), or cascaded when no such spot is left.
#pragma once

#include <vector>

#include "dock/dock_tree.h"

namespace tolm::dock {

// The size a new floating panel gets in a work area: about a quarter of its width and half its
// height, never below what its controls need nor beyond the area.
Rect floatingPanelSize(const Rect& work);

// The rectangle of a panel of the given size: the first spot from the top right of the work
// area that overlaps none of the taken rectangles (open panels, the Open panel's buttons),
// else cascaded from the top right past every taken rectangle that starts there.
Rect floatingSpot(const Rect& work, float w, float h, const std::vector<Rect>& taken);

// A floating panel's rectangle brought inside the work area (a place saved on a larger screen):
// no larger than the area, then moved the least distance that puts all of it inside. A panel
// already inside is returned as it is.
Rect keepInside(const Rect& work, const Rect& r);

// True when the rectangles share some area.
bool overlaps(const Rect& a, const Rect& b);

}  // namespace tolm::dock
