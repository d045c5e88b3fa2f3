// What the Point cloud edit panel's point cards keep between frames: the class number the
// Classification card's "Add class" adds. GUI thread only.
#pragma once

namespace tolm {

struct PointEditCardsState {
    int newClassValue = 0;
};

}  // namespace tolm
