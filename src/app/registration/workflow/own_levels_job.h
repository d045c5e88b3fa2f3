// The scans' own levels a Register and solve run reads (scan_level.h), measured on a thread of
// their own: the fits of eight scans of 20 M points took seconds of the window's time as the
// run's first pairs started. Each scan's sample (registration's, scan_sample.h: the same whatever
// its view holds) is read on the thread too and taken about its scanner; the run's pairs start
// once the levels are in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "common/job_thread.h"
#include "registration/workflow/scan_level.h"

namespace tolm {

// A scan's points about its scanner, hidden ones left out.
std::vector<float> aboutScanner(const std::vector<float>& xyz, const glm::dvec3& scanner);

struct OwnLevelsJob : JobThread {
    std::vector<uint64_t> ids;
    std::vector<glm::dmat4> transforms;  // each scan's transform when its sample was taken
    std::vector<std::function<void(std::vector<float>&)>> reads;  // each scan's sample, read on the thread
    std::vector<glm::dvec3> scanners;                               // where each scan's scanner stands
    std::vector<ScanUps> ups;  // left by the thread, one a scan; empty when it failed
    std::string failure;
    ~OwnLevelsJob() { stop(); }
    // Reads every sample and fits its ups on the thread; false with the reason when it cannot start.
    bool start(std::string* error);
    // The same reads and fits on the caller's thread (another job's), stopped where stop is set.
    void measureHere(const std::atomic<bool>& stop);
};

}  // namespace tolm
