// The moving-objects and foliage detection as the interface holds it: the one job (its thread,
// its stage, the clouds it started from and what it found). The App owns one.
#pragma once

#include "analysis/detect/detect_job.h"

namespace tolm {

struct DetectionState {
    MovJob job;
};

}  // namespace tolm
