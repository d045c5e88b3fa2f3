// The multiway worker prepares each cloud as the engine expects it (a voxel-thinned copy,
// its normals from a neighbourhood three voxels wide, turned to the scanner) and runs it; any
// failure, thrown or returned, ends the job as a failure with its reason.
#include "registration/workflow/refine_job.h"

#include <utility>

#include <cmath>
#include <unordered_map>

#include "registration/engines/point_support.h"

namespace tolm {

// Turns each input cloud into the engine's form, runs the engine over all of them together and
// copies its report into the outcome. RefineJob does the same on its thread, after filling the
// points that were left to be gathered there. Clouds, ids and corrections keep the input's order,
// so entry i of each belongs to the same cloud. Corrections are filled even when the engine fails,
// so ok has to be read first.
void runMultiway(const std::vector<MwIn>& in, const MultiwayOptions& options, const std::atomic<bool>* cancel,
                 std::atomic<float>* progress, RefineOutcome& out) {
    out = RefineOutcome{};
    std::vector<MultiwayCloud> clouds(in.size());
    std::unordered_map<uint64_t, int32_t> position;
    // Filled before the main loop, since a cloud may name a neighbour that comes later in the
    // list; ids not in the list are dropped there.
    for (size_t i = 0; i < in.size(); ++i) position[in[i].id] = static_cast<int32_t>(i);
    for (size_t i = 0; i < in.size(); ++i) {
        if (cancel && cancel->load()) {
            out.message = "cancelled";
            return;
        }
        MultiwayCloud& c = clouds[i];
        voxelDownsample(in[i].points, options.voxel, options.cap, c.xyz);
        c.hash.build(c.xyz, options.voxel);
        estimateNormals(c.xyz, c.hash, 3.0 * options.voxel, c.normals);
        c.fixed = in[i].fixed;
        for (uint64_t id : in[i].neighbours)
            if (auto it = position.find(id); it != position.end()) c.neighbours.push_back(it->second);
        // A station left at its NaN default skips this, and the normals keep the side the estimate
        // gave them.
        if (std::isfinite(in[i].station.x)) orientNormals(c, in[i].station);
        out.ids.push_back(in[i].id);
    }
    MultiwayReport report;
    out.ok = refineMultiway(clouds, options, cancel, progress, &report);
    out.message = report.error;
    out.rmsBefore = report.rmsBefore;
    out.rmsAfter = report.rmsAfter;
    out.countBefore = report.countBefore;
    out.countAfter = report.countAfter;
    out.rounds = report.rounds;
    out.cloudRms = report.cloudRms;
    out.cloudCount = report.cloudCount;
    for (const MultiwayCloud& c : clouds) out.corrections.push_back(c.pose);
}

bool RefineJob::startMultiway(std::shared_ptr<std::vector<MwIn>> in, const MultiwayOptions& options,
                              std::string* error) {
    if (running.load()) {
        if (error) *error = "a refinement runs already";
        return false;
    }
    // The finished thread is joined before out is emptied, as out is what it wrote to.
    join();
    out = RefineOutcome{};
    return launch(
        [this, in, options] {
            // exchange empties gather before the call, so whatever the function captured is
            // released once its points are in, not held through the refinement.
            for (MwIn& m : *in)
                if (m.gather) std::exchange(m.gather, nullptr)(m.points);
            runMultiway(*in, options, &cancel, &progress, out);
        },
                  [this](const char* reason) {
                      // Emptied again, so a throw midway leaves no half-filled ids or figures
                      // beside the reason.
                      out = RefineOutcome{};
                      out.message = reason ? reason : "the refinement failed";
                  },
                  error);
}

}  // namespace tolm
