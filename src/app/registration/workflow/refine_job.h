// The refine job: many registered clouds moved at once on a background thread by the
// multiway engine (each free cloud pulled onto all its neighbours). The GUI thread applies
// the corrections it leaves; one job at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glm/mat4x4.hpp>
#include <functional>

#include <glm/vec3.hpp>

#include "common/job_thread.h"
#include "registration/engines/multiway.h"

namespace tolm {

// One cloud's input: its points where it stands now, whether it stays, its neighbours.
struct MwIn {
    uint64_t id = 0;
    std::vector<float> points;
    bool fixed = false;
    std::vector<uint64_t> neighbours;
    glm::dvec3 station{std::numeric_limits<double>::quiet_NaN()};
    // Fills points on the job's thread first (a read of the cloud's folder); empty when filled.
    std::function<void(std::vector<float>&)> gather;
};

struct RefineOutcome {
    bool ok = false;
    std::string message;
    std::vector<uint64_t> ids;
    std::vector<glm::dmat4> corrections;  // new transform = correction x old transform
    double rmsBefore = 0.0, rmsAfter = 0.0;
    uint64_t countBefore = 0, countAfter = 0;
    int32_t rounds = 0;
    std::vector<double> cloudRms;
    std::vector<uint64_t> cloudCount;
};

// Thins, gives normals and runs the multiway engine; the outcome says why when it fails.
void runMultiway(const std::vector<MwIn>& in, const MultiwayOptions& options, const std::atomic<bool>* cancel,
                 std::atomic<float>* progress, RefineOutcome& out);

class RefineJob : public JobThread {
public:
    ~RefineJob() { stop(); }

    RefineOutcome out;  // read only after done and join()

    // False with the reason when a job runs or its thread cannot start (flags put back).
    bool startMultiway(std::shared_ptr<std::vector<MwIn>> in, const MultiwayOptions& options, std::string* error);
};

}  // namespace tolm
