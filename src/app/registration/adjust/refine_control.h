// The progress and cancel record of a bundle refinement (V2 or V3), read by the window every
// frame while the engine writes it: one record for both engines, so the job and the window
// treat them alike.
#pragma once

#include <atomic>
#include <cstdint>

namespace tolm {

// stage: V2 1 measuring, 2 fitting; V3 1 range images, 3 reference levels, 2 rounds. current
// and total count the stage's items.
struct RefineControl {
    std::atomic<bool>* cancel = nullptr;
    std::atomic<float>* progress = nullptr;
    std::atomic<int32_t> stage{0};
    std::atomic<int32_t> current{0};
    std::atomic<int32_t> total{0};
};

}  // namespace tolm
