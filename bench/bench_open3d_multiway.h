// Open3D's multiway registration as the side-by-side peer: the clouds written as text, the
// script timed on its own clock, one correction per cloud read back.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "bench_peer.h"

namespace benchjob {

// False (the benchmark skipped with the peer's output) when the script fails or answers short.
inline bool runOpen3dMultiway(benchmark::State& st, const std::vector<std::vector<float>>& clouds,
                              const std::string& tag, const char* voxel, const char* maxDistance,
                              std::vector<glm::dmat4>& corrections) {
    const auto script = std::filesystem::path(NIRPO_BENCH_DIR) / "multiway_open3d.py";
    const auto dir = std::filesystem::temp_directory_path() / ("nirpo-bench-o3d-" + tag);
    std::filesystem::create_directories(dir);
    std::vector<std::string> argv{"/usr/bin/python3", script.string(), voxel, maxDistance};
    for (size_t i = 0; i < clouds.size(); ++i) {
        const auto path = dir / ("c" + std::to_string(i) + ".xyz");
        std::ofstream out(path);
        out.imbue(std::locale::classic());
        char line[96];
        for (size_t k = 0; k + 2 < clouds[i].size(); k += 3) {
            std::snprintf(line, sizeof line, "%.5f %.5f %.5f\n", clouds[i][k], clouds[i][k + 1], clouds[i][k + 2]);
            out << line;
        }
        argv.push_back(path.string());
    }
    corrections.assign(clouds.size(), glm::dmat4(1.0));
    const bool ok = benchpeer::timePeer(st, argv, corrections);
    std::filesystem::remove_all(dir);
    return ok;
}

}  // namespace benchjob
