// A simulated scan job for the room plan's benchmarks: written to a temporary folder, its
// station clouds, job.json's stations and openings read back, the folder removed, and the
// job's model rebuilt with its ray tree.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "scan_job_files.h"
#include "synth/scan_job.h"
#include "synth/scan_model.h"
#include "synth/tri_bvh.h"

namespace benchroom {

struct RoomJob {
    tolm::ScanJobParams p;
    std::vector<testscene::JobStation> stations;
    std::vector<std::vector<float>> clouds;
    std::vector<testscene::JobOpening> openings;
    tolm::ScanModel model;
    tolm::TriBvh tree;
};

// The seeds a sweep runs: NIRPO_ROOMPLAN_SEEDS="a,b,c" when set, else its own.
inline std::vector<uint32_t> sweepSeeds(std::vector<uint32_t> seeds) {
    if (const char* env = std::getenv("NIRPO_ROOMPLAN_SEEDS")) {
        seeds.clear();
        std::stringstream in(env);
        std::string item;
        while (std::getline(in, item, ',')) seeds.push_back(uint32_t(std::stoul(item)));
    }
    return seeds;
}

inline bool makeRoomJob(const tolm::ScanJobParams& params, const std::string& tag, RoomJob& job,
                        std::string& error) {
    namespace fs = std::filesystem;
    job.p = params;
    const fs::path folder =
        fs::temp_directory_path() /
        ("nirpo-bench-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(params.seed));
    if (!tolm::runSynthScanJob(folder.string(), job.p, tolm::SynthHooks(), nullptr, &error, nullptr, 4))
        return false;
    job.stations = testscene::readJobJson((folder / "job.json").string());
    job.openings = testscene::readJobOpenings((folder / "job.json").string());
    job.clouds.resize(job.stations.size());
    for (size_t k = 0; k < job.stations.size(); ++k)
        testscene::readLasXyz((folder / job.stations[k].file).string(), job.clouds[k]);
    fs::remove_all(folder);
    std::mt19937_64 engine(job.p.seed);
    tolm::buildScanModel(job.model, job.p, engine);
    tolm::buildTriBvh(job.tree, job.model.triangles);
    return true;
}

}  // namespace benchroom
