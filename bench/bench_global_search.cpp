// The global search over a whole simulated job with every station in its own frame and no
// start pose (no packaged tool does this: the figures are the baseline), and multiway
// refinement of a job whose stations are a few centimetres off, beside Open3D's pairwise ICP
// and pose graph (python3-open3d, when installed) on the same clouds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <random>
#include <sstream>

#include <glm/gtc/matrix_transform.hpp>

#include "bench_open3d_multiway.h"
#include "bench_scan_job.h"
#include "platform/platform.h"
#include "registration/engines/block_search.h"
#include "registration/engines/multiway.h"
#include "registration/engines/point_support.h"
#include "registration/workflow/layout_check.h"

namespace {

// Inputs with known truth come from defaultJob and movedJob, which build them on first use, before
// the timed loops, and keep them for the rest of the run. The search benchmark scores its poses
// relative to the anchor station, then puts them through the layout check and sorts the clashes by
// whether both clouds sit near the truth. The two multiway benchmarks correct the same moved
// clouds and pass one pose per station to reportStationErrors, so their error counters can be
// compared directly. Scores are worked out after the timed loops and reported as counters.
double gsbAngleDeg(const glm::dmat4& a, const glm::dmat4& b) {
    const glm::dmat3 r = glm::transpose(glm::dmat3(a)) * glm::dmat3(b);
    // The trace of a rotation is 1 + 2 cos(angle), so a trace of 3 gives 0 degrees and a trace of
    // 1 gives 90. Rounding can push the cosine just past 1 for equal poses, where acos would
    // return NaN; the clamp prevents that.
    return std::acos(std::clamp((r[0][0] + r[1][1] + r[2][2] - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI;
}

// Compares the translation columns only, which is where each pose puts its local origin. That is
// the scanner's displacement as long as the station sits at the origin of its own frame, as
// BM_GlobalSearchJob sets it.
double gsbShift(const glm::dmat4& a, const glm::dmat4& b) { return glm::length(glm::dvec3(a[3]) - glm::dvec3(b[3])); }

// The default scan job (six rooms, doorways and outside stations), every station in its own frame.
const benchjob::Job& defaultJob() {
    static const benchjob::Job j = [] {
        tolm::ScanJobParams p;
        p.outputFrame = 1;
        p.writeReference = false;
        p.writeObj = false;
        return benchjob::makeJob(p, "global");
    }();
    return j;
}

// One meeting's two one-way contradictions, the larger first, with the points behind each.
struct GsbWay {
    double share = -1.0;
    int32_t violating = 0, seen = 0, tested = 0;
};

GsbWay gsbWay(const tolm::LayoutSight& s) {
    // seen is derived here: 3 violating and 97 agreeing points give 100 seen, while tested is
    // passed on as it is.
    return {tolm::layoutContradiction(s), s.violating, s.violating + s.agreeing, s.tested};
}

// Where a rule for the layout check can sit: the contradictions of meetings between two clouds
// both placed right (any clash among them is a false alarm) beside those with a cloud placed
// wrong, the larger and the smaller one-way figure apart. NIRPO_BENCH_MEETINGS=file also writes
// every meeting, to try rules on.
void gsbPrintContradictions(const std::vector<tolm::LayoutMeeting>& meetings,
                            const std::vector<uint8_t>& near) {
    std::vector<std::pair<GsbWay, GsbWay>> right, wrong;  // (larger, smaller)
    std::FILE* out = nullptr;
    // A file that can't be opened leaves out null, and the tables are still printed. An existing
    // file is overwritten.
    if (const char* path = std::getenv("NIRPO_BENCH_MEETINGS")) out = std::fopen(path, "w");
    if (out) std::fprintf(out, "a,b,right,clash,v_in_a,seen_in_a,tested_in_a,v_in_b,seen_in_b,tested_in_b\n");
    for (const tolm::LayoutMeeting& m : meetings) {
        GsbWay x = gsbWay(m.bInA), y = gsbWay(m.aInB);
        const bool ok = near[size_t(m.a)] && near[size_t(m.b)];
        // Written before the swap below, so the CSV columns keep their direction (b in a, then a
        // in b), whichever share is larger.
        if (out)
            std::fprintf(out, "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d\n", m.a, m.b, int(ok), int(m.clash), x.violating,
                         x.seen, x.tested, y.violating, y.seen, y.tested);
        if (x.share < y.share) std::swap(x, y);
        (ok ? right : wrong).emplace_back(x, y);
    }
    if (out) std::fclose(out);
    // Takes the vector by value because it is sorted again for each way; the caller's order stays
    // as it was.
    auto table = [](const char* title, std::vector<std::pair<GsbWay, GsbWay>> v) {
        std::printf("%s meetings: %zu\n", title, v.size());
        // With no meetings, v.size() - 1 would wrap around and the percentile lookup would read
        // outside the vector.
        if (v.empty()) return;
        for (int way = 0; way < 2; ++way) {
            auto fig = [&](const std::pair<GsbWay, GsbWay>& p) { return way == 0 ? p.first : p.second; };
            std::sort(v.begin(), v.end(),
                      [&](const auto& p, const auto& q) { return fig(p).share < fig(q).share; });
            std::printf("  %s one way (share, floating/seen/tested):", way == 0 ? "larger " : "smaller");
            for (const double q : {0.5, 0.9, 0.95, 0.99, 1.0}) {
                // Nearest rank, with no interpolation: for 8 meetings the median is int(0.5 * 7 +
                // 0.5) = index 4, and q = 1 gives the last one, the maximum. Each figure therefore
                // belongs to a real meeting whose counts can be printed beside it.
                const auto& p = v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
                // The same meeting's figure the other way, to show whether a high share in one
                // direction is matched in the other.
                const GsbWay& o = way == 0 ? p.second : p.first;
                std::printf("  p%g %.3f (%d/%d/%d; other %.3f %d/%d/%d)", 100.0 * q, fig(p).share,
                            fig(p).violating, fig(p).seen, fig(p).tested, o.share, o.violating, o.seen,
                            o.tested);
            }
            std::printf("\n");
        }
    };
    table("Right", right);
    table("Wrong", wrong);
    std::fflush(stdout);
}

void BM_GlobalSearchJob(benchmark::State& st) {
    const benchjob::Job& j = defaultJob();
    std::vector<tolm::BlockCloud> clouds(j.clouds.size());
    for (size_t i = 0; i < clouds.size(); ++i) {
        // Only a pointer is stored; the points belong to the static job and so outlive the search.
        clouds[i].points = &j.clouds[i];
        clouds[i].station = {0.0, 0.0, 0.0};
    }
    tolm::SearchParams p;
    p.placeBlock = true;
    tolm::BlockReport rep;
    std::vector<tolm::BlockResult> results;
    for (auto _ : st) {
        // The code after the loop also runs when the search fails, which is why the uses of
        // rep.anchor as an index below are guarded by rep.anchor >= 0.
        if (!tolm::blockSearch(clouds, p, nullptr, nullptr, &results, &rep)) st.SkipWithError(rep.error.c_str());
    }
    // Block poses of the placed stations against the truth, relative to the anchor.
    int32_t good = 0;
    if (rep.anchor >= 0) {
        const glm::dmat4 anchorInv = glm::inverse(j.stations[size_t(rep.anchor)].worldFromLocalTrue);
        for (const tolm::BlockPair& bp : rep.blockPairs) {
            if (!bp.used) continue;
            // Takes the cloud's frame through the world into the anchor's frame, the frame bp.pose
            // is compared in. The search has no start pose, so only poses relative to the anchor
            // can be judged.
            const glm::dmat4 truth = anchorInv * j.stations[size_t(bp.cloud)].worldFromLocalTrue;
            good += gsbAngleDeg(bp.pose, truth) <= 0.1 && gsbShift(bp.pose, truth) <= 0.01;
        }
        ++good;  // the anchor sits on itself
    }
    // The check of the placed layout: clashes between clouds both placed near the truth are
    // false alarms (they would leave a right pair out); the rest point at a wrong placement.
    {
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<const std::vector<float>*> pts;
        std::vector<std::array<double, 3>> stations;
        for (const tolm::BlockCloud& c : clouds) {
            pts.push_back(c.points);
            stations.push_back(c.station);
        }
        tolm::LayoutViews views;
        tolm::prepareLayoutViews(pts, stations, p, nullptr, views);
        tolm::LayoutCheckIn in;
        in.views = &views;
        in.params = p;
        // Clouds the search did not place keep the identity here and a 0 in placed; only used
        // pairs and the anchor change that.
        in.moves.assign(clouds.size(), glm::dmat4(1.0));
        in.placed.assign(clouds.size(), 0);
        std::vector<uint8_t> near(clouds.size(), 0);
        if (rep.anchor >= 0) {
            in.placed[size_t(rep.anchor)] = 1;
            near[size_t(rep.anchor)] = 1;
            const glm::dmat4 anchorInv = glm::inverse(j.stations[size_t(rep.anchor)].worldFromLocalTrue);
            for (const tolm::BlockPair& bp : rep.blockPairs) {
                if (!bp.used) continue;
                in.moves[size_t(bp.cloud)] = bp.pose;
                in.placed[size_t(bp.cloud)] = 1;
                in.skip.emplace_back(bp.cloud, bp.partner);
                const glm::dmat4 truth = anchorInv * j.stations[size_t(bp.cloud)].worldFromLocalTrue;
                // Ten times looser than the count above: a station 0.5 degrees and 5 cm off counts
                // as near here, so its clashes can be false alarms, but it is not counted in
                // placedWithin0.1deg1cm.
                near[size_t(bp.cloud)] = gsbAngleDeg(bp.pose, truth) <= 1.0 && gsbShift(bp.pose, truth) <= 0.1;
            }
        }
        const auto t1 = std::chrono::steady_clock::now();
        const std::vector<tolm::LayoutMeeting> meetings = tolm::layoutMeetings(in);
        st.counters["sLayoutMeetings"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        int32_t clashes = 0, falseAlarms = 0;
        for (const tolm::LayoutMeeting& m : meetings) {
            if (!m.clash) continue;
            ++clashes;
            falseAlarms += near[size_t(m.a)] && near[size_t(m.b)];
        }
        gsbPrintContradictions(meetings, near);
        int32_t off = 0, offInClash = 0;
        for (size_t i = 0; i < clouds.size(); ++i) {
            // Unplaced clouds are passed over, so off counts wrong placements and not stations the
            // search left out.
            if (!in.placed[i] || near[i]) continue;
            ++off;
            // Adds at most one per cloud, however many clashes it is in, so offInClash can't
            // exceed off.
            offInClash += std::any_of(meetings.begin(), meetings.end(), [&](const tolm::LayoutMeeting& m) {
                return m.clash && (size_t(m.a) == i || size_t(m.b) == i);
            });
        }
        st.counters["layoutPlacedOff"] = off;
        st.counters["layoutPlacedOffInAClash"] = offInClash;
        st.counters["layoutMeetings"] = double(meetings.size());
        st.counters["layoutClashes"] = clashes;
        st.counters["layoutFalseClashes"] = falseAlarms;
        // Runs from before the views were prepared and takes in the printing and counting too;
        // sLayoutMeetings covers the layoutMeetings call alone.
        st.counters["sLayoutCheck"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    st.counters["stations"] = double(clouds.size());
    st.counters["placed"] = rep.placed + (rep.anchor >= 0 ? 1 : 0);
    // Divided by all stations, not just the placed ones: 6 good of 8 gives 0.75 even if only 6
    // were placed.
    st.counters["placedWithin0.1deg1cm"] = double(good) / double(std::max<size_t>(1, clouds.size()));
    st.counters["pairs"] = rep.pairs;
    st.counters["usable"] = rep.usable;
    st.counters["icpRuns"] = rep.icpRuns;
    st.counters["sMaps"] = rep.secondsMaps;
    st.counters["sStarts"] = rep.secondsStarts;
    st.counters["sPrepare"] = rep.secondsPrepare;
    st.counters["sSearch"] = rep.secondsSearch;
    st.counters["sPlacement"] = rep.secondsPlacement;
}
// Wall time is used because the framework's default, the main thread's CPU time, would miss work
// done on other threads.
BENCHMARK(BM_GlobalSearchJob)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The two-room job in one frame with every station but the first moved off by a few cm and a
// few tenths of a degree: clouds[i] are the moved points, truth[i] the correction that is right.
struct MovedJob {
    std::vector<std::vector<float>> clouds;
    std::vector<glm::dmat4> truth;
    // Scanner positions after the move, in the shared frame, matching clouds and not the true
    // layout.
    std::vector<glm::dvec3> stations;
};

const MovedJob& movedJob() {
    static MovedJob m = [] {
        const benchjob::Job& j = benchjob::job(7, 1);
        MovedJob out;
        // The fixed seed gives the same offsets on every run of one build, so its figures can be
        // compared between runs.
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (size_t i = 0; i < j.clouds.size(); ++i) {
            glm::dmat4 off(1.0);
            // The first station stays put and defines the frame, in line with its fixed flag in
            // BM_MultiwayRefine and the error loop that starts at 1.
            if (i > 0) {
                // Applied right to left: tilt, turn, then shift. The rotations are about the
                // shared frame's origin, not the scanner, so distance adds to the offset: a 0.4
                // degree turn moves a station 10 m out by about 70 mm, more than the 40 mm limit
                // on each horizontal shift.
                off = glm::translate(glm::dmat4(1.0), glm::dvec3(0.04 * u(rng), 0.04 * u(rng), 0.02 * u(rng))) *
                      glm::rotate(glm::dmat4(1.0), glm::radians(0.4 * u(rng)), glm::dvec3(0, 0, 1)) *
                      glm::rotate(glm::dmat4(1.0), glm::radians(0.1 * u(rng)), glm::dvec3(1, 0, 0));
            }
            const glm::dmat4 placed = off * j.stations[i].worldFromLocalTrue;
            std::vector<float> pts(j.clouds[i].size());
            for (size_t k = 0; k + 2 < pts.size(); k += 3) {
                const glm::dvec4 q = placed * glm::dvec4(j.clouds[i][k], j.clouds[i][k + 1], j.clouds[i][k + 2], 1.0);
                pts[k] = float(q.x), pts[k + 1] = float(q.y), pts[k + 2] = float(q.z);
            }
            out.clouds.push_back(std::move(pts));
            // The points were moved by off after their true placement, so its inverse brings them
            // back: inverse(off) * off * true = true.
            out.truth.push_back(glm::inverse(off));
            out.stations.push_back(glm::dvec3(placed[3]));
        }
        return out;
    }();
    return m;
}

void reportStationErrors(benchmark::State& st, const MovedJob& m, const std::vector<glm::dmat4>& corrections) {
    double maxDeg = 0.0, maxShift = 0.0, sumDeg = 0.0, sumShift = 0.0;
    // Needs a correction for each station, in station order. The first is left out because it was
    // never moved and would only lower the mean.
    for (size_t i = 1; i < m.truth.size(); ++i) {
        // Error of the station after the correction, measured at its scanner.
        const glm::dmat4 e = corrections[i] * glm::inverse(m.truth[i]);
        const double deg = gsbAngleDeg(e, glm::dmat4(1.0));
        // The translation column of e alone would give the displacement at the frame's origin,
        // where a small rotation error of a distant station doesn't show as it does at the
        // scanner.
        const double shift = glm::length(glm::dvec3(e * glm::dvec4(m.stations[i], 1.0)) - m.stations[i]);
        maxDeg = std::max(maxDeg, deg);
        maxShift = std::max(maxShift, shift);
        sumDeg += deg;
        sumShift += shift;
    }
    // Keeps the division valid for a job of a single station, which then reports zeros.
    const double n = double(std::max<size_t>(1, m.truth.size() - 1));
    st.counters["meanDeg"] = sumDeg / n;
    st.counters["maxDeg"] = maxDeg;
    st.counters["meanMm"] = 1000.0 * sumShift / n;
    st.counters["maxMm"] = 1000.0 * maxShift;
}

void BM_MultiwayRefine(benchmark::State& st) {
    const MovedJob& m = movedJob();
    std::vector<glm::dmat4> corrections;
    tolm::MultiwayReport rep;
    for (auto _ : st) {
        tolm::MultiwayOptions o;
        // Rebuilt in each iteration, so no round starts from poses refined by the last one. The
        // thinning, hash and normals are therefore part of the measured time.
        std::vector<tolm::MultiwayCloud> clouds(m.clouds.size());
        for (size_t i = 0; i < clouds.size(); ++i) {
            tolm::MultiwayCloud& c = clouds[i];
            tolm::voxelDownsample(m.clouds[i], o.voxel, o.cap, c.xyz);
            // The order matters: the hash is built over the thinned points, the normals are
            // estimated from both, and only then can they be oriented towards the station.
            c.hash.build(c.xyz, o.voxel);
            tolm::estimateNormals(c.xyz, c.hash, 2.5 * o.voxel, c.normals);
            tolm::orientNormals(c, m.stations[i]);
            c.fixed = i == 0;
            // Links every cloud to every other, in both directions: 4 clouds get 3 neighbours
            // each, 12 entries in all.
            for (size_t k = 0; k < clouds.size(); ++k)
                if (k != i) c.neighbours.push_back(int32_t(k));
        }
        if (!tolm::refineMultiway(clouds, o, nullptr, nullptr, &rep)) st.SkipWithError(rep.error.c_str());
        // Cleared each time, so the errors and the report's counters describe the last iteration,
        // not a mean of them.
        corrections.clear();
        for (const auto& c : clouds) corrections.push_back(c.pose);
    }
    st.counters["rmsBeforeMm"] = 1000.0 * rep.rmsBefore;
    st.counters["rmsAfterMm"] = 1000.0 * rep.rmsAfter;
    st.counters["rounds"] = rep.rounds;
    reportStationErrors(st, m, corrections);
}
BENCHMARK(BM_MultiwayRefine)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_MultiwayOpen3dPeer(benchmark::State& st) {
    const MovedJob& m = movedJob();
    std::vector<glm::dmat4> corrections;
    const bool ok = benchjob::runOpen3dMultiway(st, m.clouds, "multiway", "0.1", "0.2", corrections);
    // Without a successful run the corrections can't be relied on to hold an entry per station, so
    // no error counters are set.
    if (ok) reportStationErrors(st, m, corrections);
}
// Manual time means the figure is the one set on the state during the run, not the length of the
// loop around it.
BENCHMARK(BM_MultiwayOpen3dPeer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
