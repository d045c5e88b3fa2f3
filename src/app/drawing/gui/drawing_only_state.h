// A drawing open with no cloud: the placeholder cloud that stands on it and the revisions of the
// drawing it was made for. The App owns one.
#pragma once

#include <memory>

#include "shell/vr_shared.h"

namespace tolm {

struct LoadedOctree;

struct DrawingOnlyView {
    std::shared_ptr<LoadedOctree> cloud;
    RevisionWatch watch[3];
};

}  // namespace tolm
