// The room plan's windows over simulated scan jobs (true frame, as `nirpo-synth scanjob --frame 2`
// writes them): every room planned around its centre from its own station's scan alone, with the
// next three scans of the walk and with all of the job's scans, the windows found against the
// model's glass panes (found, missed, false, width error), with how much of each pane the room's
// station sees past the furniture. Prints one row per room and view, a line per job and the
// totals; the seeds are not the tests' (NIRPO_ROOMPLAN_SEEDS="a,b,c" picks others).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/roomplan/room_plan.h"
#include "bench_room_job.h"
#include "synth/scan_model.h"
#include "synth/tri_bvh.h"

namespace {

using namespace tolm::roomplan;

struct BwPane {
    double x0, y0, x1, y1, bottom, top;
    int seen = 0;  // of a 5 by 5 grid of rays from the room's station, those that meet its glass first
};

// The model's glass panes: its glass triangles in pairs (one quad each).
std::vector<BwPane> bwPanes(const tolm::ScanModel& m) {
    std::vector<const tolm::ScanTriangle*> glass;
    for (const tolm::ScanTriangle& t : m.triangles)
        if (t.material == tolm::kMatGlass) glass.push_back(&t);
    std::vector<BwPane> out;
    for (size_t k = 0; k + 1 < glass.size(); k += 2) {
        BwPane p{1e9, 1e9, -1e9, -1e9, 1e9, -1e9};
        for (const tolm::ScanTriangle* t : {glass[k], glass[k + 1]})
            for (const glm::dvec3& v : {t->a, t->b, t->c}) {
                p.x0 = std::min(p.x0, v.x), p.x1 = std::max(p.x1, v.x);
                p.y0 = std::min(p.y0, v.y), p.y1 = std::max(p.y1, v.y);
                p.bottom = std::min(p.bottom, v.z), p.top = std::max(p.top, v.z);
            }
        out.push_back(p);
    }
    return out;
}

// How much of the pane the eye sees (furniture before a window hides it from the room's scan).
int bwSeen(const tolm::TriBvh& tree, const glm::dvec3& eye, const BwPane& g) {
    int n = 0;
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 5; ++b) {
            const double u = 0.1 + 0.2 * a, v = 0.1 + 0.2 * b;
            const glm::dvec3 q(g.x0 + u * (g.x1 - g.x0), g.y0 + u * (g.y1 - g.y0), g.bottom + v * (g.top - g.bottom));
            double t;
            uint32_t tri;
            n += int(tolm::raycastTriBvh(tree, eye, q - eye, 1e-6, 1.01, t, tri) &&
                     (*tree.model)[tri].material == tolm::kMatGlass && t >= 0.98);
        }
    return n;
}

struct BwTally {
    int wanted = 0, found = 0, missed = 0, missedHidden = 0, wrong = 0, wrongOnGlass = 0;
    // The width errors of the windows found whose pane the station sees whole.
    int whole = 0, withinHalfColumn = 0;
    double sumAbsErr = 0, maxAbsErr = 0;
};

void bwAdd(BwTally& to, const BwTally& t) {
    to.wanted += t.wanted, to.found += t.found, to.missed += t.missed, to.missedHidden += t.missedHidden;
    to.wrong += t.wrong, to.wrongOnGlass += t.wrongOnGlass, to.whole += t.whole;
    to.withinHalfColumn += t.withinHalfColumn, to.sumAbsErr += t.sumAbsErr;
    to.maxAbsErr = std::max(to.maxAbsErr, t.maxAbsErr);
}

// One plan's windows against the room's panes; the row printed.
void bwScore(const Result& r, double cx, double cy, const std::vector<BwPane>& panes,
             const std::vector<BwPane>& every, double half, const char* label, BwTally& t) {
    std::vector<double> mids;  // x, y of every window's middle in the site frame
    std::vector<const Opening*> wins;
    for (const Opening& o : r.openings) {
        if (o.kind != kWindow) continue;
        const Seg2& e = r.outline[size_t(o.edge)];
        const double len = std::hypot(e.x1 - e.x0, e.y1 - e.y0), m = 0.5 * (o.t0 + o.t1);
        mids.push_back(e.x0 + (e.x1 - e.x0) * m / len + cx);
        mids.push_back(e.y0 + (e.y1 - e.y0) * m / len + cy);
        wins.push_back(&o);
    }
    std::vector<uint8_t> used(wins.size(), 0);
    std::string errs;
    int found = 0, missed = 0;
    for (const BwPane& g : panes) {
        const double gx = 0.5 * (g.x0 + g.x1), gy = 0.5 * (g.y0 + g.y1);
        int hit = -1;
        for (size_t k = 0; k < wins.size(); ++k)
            if (!used[k] && std::hypot(mids[2 * k] - gx, mids[2 * k + 1] - gy) < half + 0.1) hit = int(k);
        char seen[32];
        std::snprintf(seen, sizeof seen, " (seen %d/25)", g.seen);
        if (hit < 0) {
            ++missed;
            t.missedHidden += int(g.seen < 25);
            errs += std::string(" miss") + seen;
            continue;
        }
        used[size_t(hit)] = 1;
        ++found;
        const double err = (wins[size_t(hit)]->t1 - wins[size_t(hit)]->t0) - std::max(g.x1 - g.x0, g.y1 - g.y0);
        if (g.seen == 25) {
            ++t.whole;
            t.withinHalfColumn += int(std::fabs(err) <= 0.0125);
            t.sumAbsErr += std::fabs(err);
            t.maxAbsErr = std::max(t.maxAbsErr, std::fabs(err));
        }
        char buf[32];
        std::snprintf(buf, sizeof buf, " %+.3f", err);
        errs += buf;
        if (g.seen < 25) errs += seen;
    }
    const int wrong = int(std::count(used.begin(), used.end(), uint8_t(0)));
    // A false window on another room's glass: the outline took in part of that room.
    for (size_t k = 0; k < wins.size(); ++k) {
        if (used[k]) continue;
        bool glass = false;
        for (const BwPane& g : every)
            glass |= std::hypot(mids[2 * k] - 0.5 * (g.x0 + g.x1), mids[2 * k + 1] - 0.5 * (g.y0 + g.y1)) < half + 0.1;
        t.wrongOnGlass += int(glass);
        errs += glass ? " false (another room's pane)" : " false (no glass)";
    }
    t.wanted += int(panes.size());
    t.found += found;
    t.missed += missed;
    t.wrong += wrong;
    std::printf("  %-16s panes %d  found %d  missed %d  false %d  width err%s\n    %s\n", label, int(panes.size()),
                found, missed, wrong, errs.empty() ? " -" : errs.c_str(), r.summary.c_str());
}

std::vector<uint32_t> bwSeeds() { return benchroom::sweepSeeds({101, 211, 307, 419, 523, 631}); }

Result bwPlan(const std::vector<const std::vector<float>*>& clouds, double cx, double cy) {
    const PointSource source = [&](const PointConsumer& take) {
        for (const std::vector<float>* xyz : clouds)
            for (size_t i = 0; i + 2 < xyz->size(); i += 3)
                take(float((*xyz)[i] - cx), float((*xyz)[i + 1] - cy), (*xyz)[i + 2], -128);
    };
    Result r;
    std::string msg;
    if (!compute(source, Params(), &r, &msg)) r.summary = "no plan: " + msg;
    return r;
}

// The views a room is planned from: its station's scan alone, that scan with the next three of
// the walk (as when a few scans are opened together), and every scan of the job.
constexpr int kBwViews = 3;
const char* const kBwViewNames[kBwViews] = {"its scan alone", "with the next 3", "all scans"};

struct BwJob : benchroom::RoomJob {
    std::vector<BwPane> panes;
};

bool bwWriteJob(uint32_t seed, BwJob& job, std::string& error) {
    tolm::ScanJobParams p;
    p.seed = seed;
    p.outputFrame = 2;
    p.writeReference = false;
    p.writeObj = false;
    if (!benchroom::makeRoomJob(p, "windows", job, error)) return false;
    job.panes = bwPanes(job.model);
    return true;
}

// One room from the three views, its rows printed.
void bwRoom(const BwJob& job, size_t ri, BwTally (&t)[kBwViews]) {
    const tolm::RoomRect& room = job.model.rooms[ri];
    const double cx = 0.5 * (room.x0 + room.x1), cy = 0.5 * (room.y0 + room.y1), half = job.p.wallThick / 2;
    size_t own = job.stations.size();
    for (size_t k = 0; k < job.stations.size(); ++k) {
        const glm::dvec3 at(job.stations[k].worldFromLocalTrue[3]);
        if (job.stations[k].name.rfind("room_", 0) == 0 && at.x > room.x0 && at.x < room.x1 && at.y > room.y0 &&
            at.y < room.y1)
            own = k;
    }
    if (own == job.stations.size()) return;
    const glm::dvec3 eye(job.stations[own].worldFromLocalTrue[3]);
    std::vector<BwPane> mine;
    for (const BwPane& g : job.panes)
        if (testscene::onRoomSide(room, 0.5 * (g.x0 + g.x1), 0.5 * (g.y0 + g.y1), half)) {
            mine.push_back(g);
            mine.back().seen = bwSeen(job.tree, eye, g);
        }
    std::printf(" room %zu (%.1f m2), scan %zu:\n", ri, (room.x1 - room.x0) * (room.y1 - room.y0), own);
    for (int v = 0; v < kBwViews; ++v) {
        std::vector<const std::vector<float>*> clouds;
        const size_t from = v == 2 ? 0 : own, to = v == 0 ? own + 1 : v == 1 ? own + 4 : job.clouds.size();
        for (size_t k = from; k < std::min(to, job.clouds.size()); ++k) clouds.push_back(&job.clouds[k]);
        bwScore(bwPlan(clouds, cx, cy), cx, cy, mine, job.panes, half, kBwViewNames[v], t[v]);
    }
}

void BM_RoomPlanWindows(benchmark::State& state) {
    BwTally total[kBwViews];
    for (auto _ : state) {
        for (uint32_t seed : bwSeeds()) {
            BwJob job;
            std::string error;
            if (!bwWriteJob(seed, job, error)) {
                state.SkipWithError(error.c_str());
                return;
            }
            std::printf("seed %u: %zu scans\n", seed, job.stations.size());
            BwTally t[kBwViews];
            for (size_t ri = 0; ri < job.model.rooms.size(); ++ri) bwRoom(job, ri, t);
            for (int v = 0; v < kBwViews; ++v) {
                std::printf("seed %u, %-16s panes %d  found %d  missed %d  false %d  whole %d, %d within 12.5 mm, max %.4f m\n",
                            seed, kBwViewNames[v], t[v].wanted, t[v].found, t[v].missed, t[v].wrong, t[v].whole,
                            t[v].withinHalfColumn, t[v].maxAbsErr);
                bwAdd(total[v], t[v]);
            }
        }
    }
    for (int v = 0; v < kBwViews; ++v) {
        const BwTally& t = total[v];
        std::printf("%-16s panes %d  found %d  missed %d (%d partly hidden)  false %d (%d on another room's glass)\n",
                    kBwViewNames[v], t.wanted, t.found, t.missed, t.missedHidden, t.wrong, t.wrongOnGlass);
        std::printf("%-16s panes seen whole and found %d: |width err| mean %.4f m, max %.4f m, %d within 12.5 mm\n",
                    "", t.whole, t.whole ? t.sumAbsErr / t.whole : 0.0, t.maxAbsErr, t.withinHalfColumn);
    }
    state.counters["panes"] = total[0].wanted;
    for (int v = 0; v < kBwViews; ++v) {
        state.counters[std::string("found_") + char('a' + v)] = total[v].found;
        state.counters[std::string("false_") + char('a' + v)] = total[v].wrong;
    }
}
BENCHMARK(BM_RoomPlanWindows)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
