// A reference program run as a benchmark's side-by-side peer: it prints the seconds its own
// work took, then one 4 x 4 pose per cloud row by row; the benchmark times the peer by that
// clock, not by the Python start-up around it.
#pragma once

#include <benchmark/benchmark.h>

#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "platform/platform.h"

namespace benchpeer {

// False (the benchmark skipped with the peer's output) when the peer fails or answers short.
inline bool timePeer(benchmark::State& st, const std::vector<std::string>& argv, std::vector<glm::dmat4>& poses,
                     int timeoutMs = 3600000, double* seconds = nullptr) {
    bool ok = false;
    for (auto _ : st) {
        const tolm::platform::SpawnResult r = tolm::platform::spawnProcess(argv, timeoutMs);
        std::istringstream in(r.output);
        in.imbue(std::locale::classic());
        double s = 0.0;
        ok = r.exitCode == 0 && bool(in >> s);
        for (size_t i = 0; i < poses.size() && ok; ++i)
            for (int row = 0; row < 4 && ok; ++row)
                for (int col = 0; col < 4 && ok; ++col) ok = bool(in >> poses[i][col][row]);
        if (!ok) st.SkipWithError(("open3d peer: " + r.output.substr(0, 300) + r.error).c_str());
        st.SetIterationTime(s);
        if (seconds) *seconds = s;
    }
    return ok;
}

}  // namespace benchpeer
