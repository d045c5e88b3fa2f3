// What a guided run's start reads of its scans for the whole job's evidence, read on a thread of
// its own: the held scans' own levels fitted again and every scan's facts (where it stood, the
// scene it saw) took 0.16 s of the window's time on eight scans of 20 M points. The samples read
// beside the window as the run started are copied on the window (the others are read on the
// thread, as the own levels' job reads them); the window records what the thread left as the start
// goes on, as the start on the window did.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "common/job_thread.h"
#include "registration/workflow/own_levels_job.h"
#include "registration/workflow/scan_facts.h"

namespace tolm {

struct ScanSamplesJob;

struct GuidedStartJob : JobThread {
    std::shared_ptr<OwnLevelsJob> levels;  // the held scans' own levels (not started: run here)
    std::vector<ScanFactsRead> facts;
    // The samples read beside the window as the run started, kept for the rest of the start.
    std::shared_ptr<ScanSamplesJob> findReads, levelReads;
    uint64_t idA = 0, idB = 0;  // the pair the start was asked for
    std::string failure;
    ~GuidedStartJob() { stop(); }
    // Reads both on the thread; false with the reason when it cannot start.
    bool start(std::string* error);
    void runHere();
};

}  // namespace tolm
