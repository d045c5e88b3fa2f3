// The scans' own levels a Register and solve run reads (scan_level.h), measured on a thread of
// their own: the fits of eight scans of 20 M points took seconds of the window's time as the
// run's first pairs started. The frame takes each scan's sample about its scanner (a few hundred
// thousand points, quickly); the run's pairs start once the levels are in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "common/job_thread.h"
#include "registration/workflow/scan_level.h"

namespace tolm {

struct OwnLevelsJob : JobThread {
    std::vector<uint64_t> ids;
    std::vector<glm::dmat4> transforms;  // each scan's transform when its sample was taken
    std::vector<std::vector<float>> samples;
    std::vector<ScanUps> ups;  // left by the thread, one a scan; empty when it failed
    std::string failure;
    ~OwnLevelsJob() { stop(); }
    // Fits every sample's ups on the thread; false with the reason when it cannot start.
    bool start(std::string* error);
};

}  // namespace tolm
