// The simulated scan job: the model, the stations, one scan per station with pose errors, and
// every output file with the truth.
#pragma once

#include <string>
#include <vector>

#include "synth/scan_job_params.h"
#include "synth/synth_point.h"

namespace tolm {

// The ground mesh is refused above this many cells (2 per metre each way).
constexpr uint64_t kMaxSiteCells = 16000000;
// Counts that only cost time, refused well above what the dialog offers.
constexpr int32_t kMaxScanPlants = 10000;
constexpr int32_t kMaxFurniturePerRoom = 1000;

// Runs the whole job into folder (created with its parents). True when every station's LAS,
// "job.json" and "scans.csv" were written; scanFiles then lists the station files in order.
// workers <= 0 scans with the machine's worker count.
bool runSynthScanJob(const std::string& folder, const ScanJobParams& params, const SynthHooks& hooks,
                     std::string* summary, std::string* error, std::vector<std::string>* scanFiles,
                     int workers = 0);

}  // namespace tolm
