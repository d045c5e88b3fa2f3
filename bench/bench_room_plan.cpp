// The automatic room plan on a room of the simulated scan job (its station at the room's
// centre, true frame) at 1 M, 10 M and 40 M points: seconds of each pass over the points, of the
// grid stages between them, the memory the call adds at its peak, and the doors found against
// the room's. The command runs it on the GUI thread, so these seconds are a frozen frame. No
// Debian package draws room plans, so no reference runs beside it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "analysis/roomplan/room_plan.h"
#include "synth/scan_model.h"
#include "synth/scan_simulation.h"
#include "synth/tri_bvh.h"

namespace {

// x, y, z of the house's first room scanned from its centre, relative to that centre; at least
// n points (several scans of the station, each with its own seed).
// The doors of that room in the model, for the doors found to be read against.
int brpDoorsInRoom = 0;

const std::vector<float>& brpRoom(size_t n) {
    static std::vector<float> xyz;
    static size_t made = 0;
    if (made >= n) return xyz;
    tolm::ScanJobParams p;
    p.furnitureMin = p.furnitureMax = 0;
    tolm::ScanModel model;
    std::mt19937_64 engine(p.seed);
    tolm::buildScanModel(model, p, engine);
    tolm::TriBvh tree;
    tolm::buildTriBvh(tree, model.triangles);
    const tolm::RoomRect& room = model.rooms[0];
    brpDoorsInRoom = 0;
    for (const tolm::ScanDoor& d : model.doors) brpDoorsInRoom += int(d.roomA == 0 || d.roomB == 0);
    tolm::ScanStation st;
    st.x = 0.5 * (room.x0 + room.x1);
    st.y = 0.5 * (room.y0 + room.y1);
    st.z = p.tripodHeight;
    for (uint64_t seed = 1; made < n; ++seed) {
        std::vector<tolm::ScanPoint> pts;
        tolm::ScanCounters counters;
        const int32_t cols = n <= 1000000 ? 1500 : 3200, rows = cols / 2;
        tolm::scanStation(tree, p, st, cols, rows, 1.0, seed, pts, counters, 2);
        for (const tolm::ScanPoint& q : pts) {
            if (made >= n) break;
            xyz.push_back(float(q.x - st.x));
            xyz.push_back(float(q.y - st.y));
            xyz.push_back(float(q.z));
            ++made;
        }
    }
    return xyz;
}

double brpStatusMB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string k = key;
    while (std::getline(in, line))
        if (line.rfind(k, 0) == 0) return std::stod(line.substr(k.size())) / 1024.0;
    return 0;
}

void BM_RoomPlan(benchmark::State& state) {
    const size_t n = size_t(state.range(0)) * 1000000;
    // 40 M points: the 10 M of the scan delivered four times, each copy shifted by a millimetre.
    const size_t base = std::min<size_t>(n, 10000000);
    const std::vector<float>& xyz = brpRoom(base);
    const int copies = int(n / base);
    double passSeconds[3] = {0, 0, 0};
    int pass = 0;
    const tolm::roomplan::PointSource source = [&](const tolm::roomplan::PointConsumer& take) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int c = 0; c < copies; ++c) {
            const float d = 0.001f * float(c);
            for (size_t k = 0; k < base; ++k) take(xyz[3 * k] + d, xyz[3 * k + 1] - d, xyz[3 * k + 2], -128);
        }
        if (pass < 3) passSeconds[pass++] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    tolm::roomplan::Result r;
    double total = 0, peak = 0;
    for (auto _ : state) {
        pass = 0;
        // Freed heap goes back first, so the peak counts what this call takes.
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak restarts from here
        const double before = brpStatusMB("VmRSS:");
        const auto t0 = std::chrono::steady_clock::now();
        std::string msg;
        if (!tolm::roomplan::compute(source, tolm::roomplan::Params(), &r, &msg)) state.SkipWithError(msg.c_str());
        total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        peak = brpStatusMB("VmHWM:") - before;
    }
    state.counters["points_M"] = double(n) / 1e6;
    state.counters["pass1_s"] = passSeconds[0];
    state.counters["pass2_s"] = passSeconds[1];
    state.counters["pass3_s"] = passSeconds[2];
    state.counters["grid_s"] = total - passSeconds[0] - passSeconds[1] - passSeconds[2];
    state.counters["total_s"] = total;
    state.counters["peak_added_MB"] = peak;
    int doors = 0;
    for (const tolm::roomplan::Opening& o : r.openings)
        doors += int(o.kind == tolm::roomplan::kDoor || o.kind == tolm::roomplan::kDoorNoLintel);
    state.counters["doors"] = doors;
    state.counters["doors_in_room"] = brpDoorsInRoom;
    state.counters["vetoed"] = r.vetoedGaps;
    std::printf("room plan at %zu M points: %s\n", n / 1000000, r.summary.c_str());
}
BENCHMARK(BM_RoomPlan)->Arg(1)->Arg(10)->Arg(40)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
