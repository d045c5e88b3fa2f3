/*
 * Thins the selected points to samples on a plan grid, one per occupied cell unless outlier
 * rejection empties it, with optional crest, fill and limit-line points added. resampleJob sets up
 * a ResampleRun, and resampleStages takes it through binning, reduction, fitting, filling and edge
 * handling. The stages share the cell index, the kept lists and the output vector, and later ones
 * read what earlier ones wrote, so their order matters. Cancelling and failures travel as
 * exceptions up to resampleJob, which turns them into a false result and an error text.
 */
#include "surfaces/resample_job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <glm/vec2.hpp>

#include "platform/platform.h"
#include "shell/vr_shared.h"
#include "surfaces/crease_fit.h"
#include "surfaces/edge_merge.h"
#include "surfaces/empty_cell_fill.h"
#include "surfaces/plane_fit.h"
#include "platform/thread_budget.h"

namespace tolm {
namespace {

// A point with the packed key of its cell; sorting these records brings the points of one cell
// together.
struct BinRecord {
    uint64_t key;
    uint32_t point;
};

// Not derived from std::exception, so the handlers in resampleJob can tell a cancel from a
// failure.
struct ResampleCancelled {};

// Everything one run builds and the stages share.
struct ResampleRun {
    // The run borrows its input, settings, progress and output by reference and must not outlive
    // them.
    const ResampleInput& in;
    const ResampleSettings& st;
    JobProgress& pr;
    GridFrame f;
    CellIndex cells;
    std::vector<float> medians;  // per cell (outlier rejection only)
    KeptLists kept;
    std::vector<ResPoint>& out;

    void checkCancel() const {
        if (pr.cancelled()) throw ResampleCancelled{};
    }
    glm::vec3 pointPos(uint32_t k) const { return {in.points[k].x, in.points[k].y, in.points[k].z}; }
    float pointHeight(uint32_t k) const { return f.height(pointPos(k)); }
    // Null means that no medians were computed or that the cell holds no points; callers treat
    // both as a missing neighbour.
    const float* medianOf(int64_t i, int64_t j) const {
        if (medians.empty()) return nullptr;
        int64_t c = cells.find(i, j);
        return c < 0 ? nullptr : &medians[size_t(c)];
    }

    void binAndIndex();
    void computeMedians();
    void reduceCells();
    void fit();
    void offsetCrests();
};

void ResampleRun::binAndIndex() {
    // Point indices are 32-bit throughout the pipeline.
    const size_t N = std::min({in.pointCount, in.selectionCount, size_t(0xFFFFFFFFu)});
    // Counting first lets the records be reserved in one go. The count is an upper limit, since
    // hidden points and those cellOf refuses are dropped later.
    size_t selected = 0;
    for (size_t k = 0; k < N; ++k) selected += in.selection[k] ? 1 : 0;
    std::vector<BinRecord> recs;
    recs.reserve(selected);
    for (size_t k = 0; k < N; ++k) {
        // Polling once per 65536 points keeps the check cheap while cancelling still takes effect
        // soon. Binning covers the first 0.4 of the progress range.
        if (k % 65536 == 0) {
            checkCancel();
            pr.report(0.4f * float(double(k) / double(std::max<size_t>(N, 1))));
        }
        if (!in.selection[k] || std::isnan(in.points[k].x)) continue;
        int32_t i, j;
        if (!cellOf(f, pointPos(uint32_t(k)), i, j)) continue;
        recs.push_back({cellKey(i, j), uint32_t(k)});
    }
    pr.report(0.4f);
    // The point index breaks ties because std::sort is not stable; the order inside a cell, and
    // with it the sums and the choice among equally low points, is then repeatable.
    std::sort(recs.begin(), recs.end(), [](const BinRecord& a, const BinRecord& b) {
        return a.key != b.key ? a.key < b.key : a.point < b.point;
    });
    cells.pointIdx.resize(recs.size());
    for (size_t r = 0; r < recs.size(); ++r) {
        // A new key opens a new cell. Sorted keys 5, 5, 9 give keys {5, 9}, starts {0, 2} and
        // counts {2, 1}, with the keys ascending and unique.
        if (r == 0 || recs[r].key != recs[r - 1].key) {
            cells.keys.push_back(recs[r].key);
            cells.starts.push_back(uint32_t(r));
            cells.counts.push_back(0);
        }
        cells.pointIdx[r] = recs[r].point;
        ++cells.counts.back();
    }
    pr.report(0.55f);
}

// Needs its own pass because reduceCells compares a cell with neighbours on all sides, including
// cells it has not reached yet.
void ResampleRun::computeMedians() {
    const size_t nc = cells.keys.size();
    medians.assign(nc, 0.0f);
    std::vector<float> h;
    for (size_t c = 0; c < nc; ++c) {
        if (c % 16384 == 0) {
            checkCancel();
            pr.report(0.55f + 0.1f * float(double(c) / double(std::max<size_t>(nc, 1))));
        }
        h.clear();
        for (uint32_t k = cells.starts[c]; k < cells.starts[c] + cells.counts[c]; ++k)
            h.push_back(pointHeight(cells.pointIdx[k]));
        medians[c] = upperMedian(h);
    }
}

// Centre of the height band (at most 2 s tall) that holds the most survivors.
float densestBandCentre(std::vector<float> heights, float s) {
    // Both ends of the band only move up the sorted heights, so the scan is linear after the sort.
    // With s = 0.5 and heights 0, 0.5, 1 and 3, the band from 0 to 1 holds three and the result is
    // 0.5. On a tie the lowest band stays. The list must not be empty.
    std::sort(heights.begin(), heights.end());
    size_t bestA = 0, bestCount = 0, b = 0;
    for (size_t a = 0; a < heights.size(); ++a) {
        b = std::max(b, a);
        while (b < heights.size() && heights[b] - heights[a] <= 2.0f * s) ++b;
        if (b - a > bestCount) bestCount = b - a, bestA = a;
    }
    return (heights[bestA] + heights[bestA + bestCount - 1]) * 0.5f;
}

// The two lists are parallel: h[k] is the height of point idx[k].
struct CellSurvivors {
    std::vector<uint32_t> idx;
    std::vector<float> h;
};

// The crest sample of a vertical cell, when its top sheet stands clear of the emitted sample
// and an uphill direction can be read.
bool crestSample(const ResampleRun& run, const ResPoint& sample, const CellSurvivors& sv, ResPoint& crest) {
    const float s = run.f.s;
    // Sorted as a copy, because sv.h has to stay in step with sv.idx for the loops further down.
    std::vector<float> h = sv.h;
    std::sort(h.begin(), h.end());
    const size_t m = h.size();
    // A band needs a twentieth of the survivors and at least 3: 40 survivors ask for 3, 200 ask
    // for 10.
    const size_t q = std::max<size_t>(m / 20, 3);
    bool found = false;
    float T = 0;
    // Tries bands at most 2 s tall from the highest point downwards and takes the first with
    // enough points, so a few stray high points cannot set the crest height.
    for (size_t t = m; t-- > 0;) {
        size_t b = t;
        while (b > 0 && h[t] - h[b - 1] <= 2.0f * s) --b;
        if (t - b + 1 >= q) {
            T = (h[t] + h[b]) * 0.5f;
            found = true;
            break;
        }
    }
    // The top band must lie more than 2 s above the sample already made; otherwise the crest would
    // repeat the same sheet.
    if (!found || !(T - run.f.height(sample.pos()) > 2.0f * s)) return false;

    float gu = 0, gv = 0;
    std::vector<std::pair<glm::ivec2, float>> nb;
    for (int dj = -1; dj <= 1; ++dj)
        for (int di = -1; di <= 1; ++di) {
            if (di == 0 && dj == 0) continue;
            if (const float* med = run.medianOf(sample.i + di, sample.j + dj)) nb.push_back({{di, dj}, *med});
        }
    // Each neighbour pulls along its unit direction by how far its median lies above or below the
    // mean. With only a left neighbour at 1 and a right one at 3, the mean is 2 and gu becomes 1 +
    // 1 = 2, so uphill points along +u.
    if (nb.size() >= 2) {
        float M = 0;
        for (const auto& x : nb) M += x.second;
        M /= float(nb.size());
        for (const auto& [d, med] : nb) {
            float len = std::sqrt(float(d.x * d.x + d.y * d.y));
            gu += (med - M) * float(d.x) / len;
            gv += (med - M) * float(d.y) / len;
        }
    }
    // Too few neighbours or level ones leave no gradient. The direction is then read inside the
    // cell, from the mean plan position of all survivors towards that of the top band.
    if (gu * gu + gv * gv < 1e-12f) {
        gu = gv = 0;
        double au = 0, av = 0, bu = 0, bv = 0;
        size_t nBand = 0;
        for (size_t k = 0; k < sv.idx.size(); ++k) {
            glm::vec3 p = run.pointPos(sv.idx[k]);
            double pu = run.f.planA(p), pv = run.f.planB(p);
            au += pu, av += pv;
            if (std::abs(sv.h[k] - T) <= 2.0f * s) bu += pu, bv += pv, ++nBand;
        }
        if (nBand > 0) {
            gu = float(bu / double(nBand) - au / double(sv.idx.size()));
            gv = float(bv / double(nBand) - av / double(sv.idx.size()));
        }
    }
    float glen = std::sqrt(gu * gu + gv * gv);
    // Without a usable length there is no direction to normalise, so no crest is made.
    if (!(glen > 1e-6f)) return false;

    crest = sample;
    // The crest starts at the cell centre at height T; offsetCrests moves it later along the unit
    // vector stored in uphill.
    crest.setPos(run.f.cellCentre(sample.i, sample.j, T));
    crest.height = T;
    crest.uphill[0] = gu / glen;
    crest.uphill[1] = gv / glen;
    crest.topEdge = 1;
    // Colours are averaged over the top band only, so the crest looks like the upper sheet and not
    // like the sample it was copied from.
    double c[4] = {0, 0, 0, 0};
    size_t n = 0;
    for (size_t k = 0; k < sv.idx.size(); ++k) {
        if (std::abs(sv.h[k] - T) > 2.0f * s) continue;
        const OctreePoint& p = run.in.points[sv.idx[k]];
        c[0] += p.r, c[1] += p.g, c[2] += p.b, c[3] += p.intensity;
        ++n;
    }
    if (n > 0) {
        crest.red = uint8_t(c[0] / double(n)), crest.green = uint8_t(c[1] / double(n));
        crest.blue = uint8_t(c[2] / double(n)), crest.intensity = uint8_t(c[3] / double(n));
    }
    return true;
}

// Makes at most one sample per cell. Optional outlier tests first compare each height with its own
// cell and with the medians of the surrounding cells; the survivors then give the position and
// colour, and for the fitting placements they are also stored in kept.
void ResampleRun::reduceCells() {
    const size_t nc = cells.keys.size();
    const bool reject = st.resReject != 0;
    const bool fitting = st.resPlace >= kPlaceEigenvalue && st.resPlace <= kPlaceEdgesV2;
    out.reserve(nc);
    if (fitting) {
        kept.idx.reserve(cells.pointIdx.size());
        kept.start.assign(nc, 0);
        kept.count.assign(nc, 0);
    }
    std::vector<ResPoint> crests;
    std::vector<float> H, dev, nbMed;
    CellSurvivors sv;
    for (size_t c = 0; c < nc; ++c) {
        if (c % 16384 == 0) {
            checkCancel();
            pr.report(0.65f + 0.2f * float(double(c) / double(std::max<size_t>(nc, 1))));
        }
        const int64_t ci = cellKeyI(cells.keys[c]), cj = cellKeyJ(cells.keys[c]);
        const uint32_t first = cells.starts[c], count = cells.counts[c];
        H.clear();
        for (uint32_t k = first; k < first + count; ++k) H.push_back(pointHeight(cells.pointIdx[k]));

        bool inCell = false, nbTest = false, vertical = false;
        float m1 = 0, t1 = 0, m2 = 0, t2 = 0;
        if (reject) {
            if (H.size() >= 3) {
                // The median is taken on a copy, since H must stay in point order for the H[k -
                // first] lookups below.
                dev = H;
                m1 = upperMedian(dev);
                for (size_t k = 0; k < H.size(); ++k) dev[k] = std::abs(H[k] - m1);
                // The limit is a multiple of the median deviation. For heights 1.00, 1.01 and 1.50
                // the median is 1.01, the median deviation 0.01 and t1 about 0.044, so 1.50 is
                // dropped. The floor of 0.02 keeps nearly equal heights from rejecting one
                // another.
                t1 = std::max(0.02f, 4.4478f * upperMedian(dev));
                inCell = true;
            }
            // The 3 x 3 block includes the cell itself; with fewer than 4 occupied cells there is
            // too little to compare with and the test is left out.
            nbMed.clear();
            for (int di = -1; di <= 1; ++di)
                for (int dj = -1; dj <= 1; ++dj)
                    if (const float* med = medianOf(ci + di, cj + dj)) nbMed.push_back(*med);
            if (nbMed.size() >= 4) {
                dev = nbMed;
                m2 = upperMedian(dev);
                for (size_t k = 0; k < nbMed.size(); ++k) dev[k] = std::abs(nbMed[k] - m2);
                t2 = std::max(0.05f, 4.4478f * upperMedian(dev));
                nbTest = true;
            }
            // Survivors that span more than the set multiple of the spacing mark a vertical cell:
            // with a spacing of 0.1 and a multiple of 2, more than 0.2. The neighbour test is then
            // switched off, because it would cut away the parts of a wall far from the surrounding
            // median.
            if (st.vertAware && inCell && nbTest) {
                float lo = 1e30f, hi = -1e30f;
                for (float h : H)
                    if (std::abs(h - m1) <= t1) lo = std::min(lo, h), hi = std::max(hi, h);
                if (hi > lo && hi - lo > std::max(st.vertSpanMul, 0.05f) * f.s) {
                    vertical = true;
                    nbTest = false;
                }
            }
        }

        double sum[3] = {0, 0, 0}, col[4] = {0, 0, 0, 0};
        sv.idx.clear();
        sv.h.clear();
        uint32_t lowest = 0;
        float lowestH = 0;
        for (uint32_t k = first; k < first + count; ++k) {
            float h = H[k - first];
            // Written as a negated <= so that a NaN height is dropped too.
            if (inCell && !(std::abs(h - m1) <= t1)) continue;
            if (nbTest && !(std::abs(h - m2) <= t2)) continue;
            uint32_t idx = cells.pointIdx[k];
            const OctreePoint& p = in.points[idx];
            sum[0] += p.x, sum[1] += p.y, sum[2] += p.z;
            col[0] += p.r, col[1] += p.g, col[2] += p.b, col[3] += p.intensity;
            if (sv.idx.empty() || h < lowestH) lowest = idx, lowestH = h;
            sv.idx.push_back(idx);
            sv.h.push_back(h);
        }
        if (fitting) {
            // Stored before the empty-cell exit below, so each cell has a valid start and count,
            // with 0 for a cell that lost all its points.
            kept.start[c] = uint32_t(kept.idx.size());
            kept.count[c] = uint32_t(sv.idx.size());
            kept.idx.insert(kept.idx.end(), sv.idx.begin(), sv.idx.end());
        }
        // Rejection can empty a cell, so out may be shorter than the cell list. A sample is tied
        // to its cell by i and j, not by its position in out.
        if (sv.idx.empty()) continue;

        ResPoint sp;
        const double n = double(sv.idx.size());
        // Keeping the lowest point preserves a measured position and its own colour; otherwise
        // position and colour are means, with the colour fraction cut off.
        if (st.resKeep == 1) {
            const OctreePoint& p = in.points[lowest];
            sp.setPos({p.x, p.y, p.z});
            sp.red = p.r, sp.green = p.g, sp.blue = p.b, sp.intensity = p.intensity;
        } else {
            sp.setPos({float(sum[0] / n), float(sum[1] / n), float(sum[2] / n)});
            sp.red = uint8_t(col[0] / n), sp.green = uint8_t(col[1] / n);
            sp.blue = uint8_t(col[2] / n), sp.intensity = uint8_t(col[3] / n);
        }
        sp.i = ci;
        sp.j = cj;
        // Moves the sample to the cell centre in plan and keeps its height above the grid plane.
        if (st.resPlace == kPlaceCellCentre) sp.setPos(f.cellCentre(ci, cj, f.height(sp.pos())));
        sp.vertical = vertical ? 1 : 0;
        sp.height = (st.vertAware && st.resPlace == kPlaceEdgesV2) ? densestBandCentre(sv.h, f.s)
                                                                   : f.height(sp.pos());
        if (st.vertTopEdge && st.vertAware && st.resPlace == kPlaceEdgesV2 && st.resKeep == 1 && vertical &&
            sv.idx.size() >= 6) {
            ResPoint crest;
            if (crestSample(*this, sp, sv, crest)) crests.push_back(crest);
        }
        out.push_back(sp);
    }
    // Crests follow all cell samples, so those stay in key order. They still go through the later
    // stages, which recognise them by topEdge.
    pr.topEdgeSamples = uint32_t(crests.size());
    out.insert(out.end(), crests.begin(), crests.end());
}

// Runs body(begin, end) over chunks of [0, n) on up to T threads; a thread that cannot be
// started runs its chunk here. Failures inside a worker are kept and rethrown afterwards.
template <class Body, class Poll>
void runChunks(size_t n, size_t T, Body body, Poll poll) {
    // Small jobs arrive with T of 0 or 1 and run on the calling thread, without polling and with
    // exceptions passing straight through.
    if (T < 2) {
        body(size_t(0), n);
        return;
    }
    // Rounded up so that at most T chunks cover everything: n = 10 and T = 4 give chunks of 3, 3,
    // 3 and 1.
    const size_t chunk = (n + T - 1) / T;
    std::mutex failMutex;
    std::string failure;
    bool outOfMemory = false;
    std::atomic<size_t> done{0};
    // An exception that left a thread function would end the program, so the first failure is
    // noted here and thrown again by the caller.
    auto guarded = [&](size_t b, size_t e) {
        try {
            body(b, e);
        } catch (const std::bad_alloc&) {
            std::lock_guard<std::mutex> g(failMutex);
            outOfMemory = true;
        } catch (const std::exception& ex) {
            std::lock_guard<std::mutex> g(failMutex);
            if (failure.empty()) failure = ex.what();
        } catch (...) {
            std::lock_guard<std::mutex> g(failMutex);
            if (failure.empty()) failure = "a fitting worker failed";
        }
        // Counted after a failure as well; otherwise the polling loop below would never end.
        done.fetch_add(1);
    };
    std::vector<std::thread> workers;
    size_t chunks = 0;
    for (size_t b = 0; b < n; b += chunk) {
        size_t e = std::min(n, b + chunk);
        ++chunks;
        try {
            workers.emplace_back(guarded, b, e);
        } catch (const std::system_error&) {
            guarded(b, e);
        }
    }
    while (done.load() < chunks) poll();
    // Joining comes before the failure flags are read without the mutex, and before the locals
    // that the workers hold by reference go away.
    for (std::thread& t : workers) t.join();
    // Running out of memory takes precedence over other failures, so resampleJob can give its own
    // advice for it.
    if (outOfMemory) throw std::bad_alloc();
    if (!failure.empty()) throw std::runtime_error(failure);
}

void ResampleRun::fit() {
    const size_t N = out.size();
    // A thread count of 0 in the input means the number of usable cores.
    const size_t hw = std::max<size_t>(1, in.threads ? in.threads : platform::usableCores());
    FitInput fin;
    fin.points = in.points;
    fin.frame = f;
    fin.keys = &cells.keys;
    fin.kept = &kept;
    fin.settings = &st;
    fin.progress = &pr;
    if (st.resPlace == kPlaceAdaptive) {
        // Gives each thread at least 4096 samples: 10000 samples use two threads at most, and
        // fewer than 8192 run on the calling thread.
        size_t T = std::min(hw, N / 4096);
        runChunks(
            N, T, [&](size_t b, size_t e) { adaptivePlaneFit(fin, out, b, e); },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
        // A cancel becomes an exception here, on the calling thread, once the workers have been
        // joined.
        checkCancel();
        pr.report(0.93f);
        return;
    }
    CreaseMode mode;
    mode.eigenvalue = st.resPlace == kPlaceEigenvalue;
    mode.v2 = st.resPlace == kPlaceEdgesV2;
    // The workers share these counters. The polling function reads processed to move the progress
    // from 0.85 to 0.95 while they run.
    CreaseCounters counters;
    counters.total = N;
    size_t T = std::min(hw, N / 2048);
    runChunks(
        N, T, [&](size_t b, size_t e) { creaseFit(fin, mode, counters, out, b, e); },
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            pr.report(0.85f +
                      0.1f * float(double(counters.processed.load()) / double(std::max<size_t>(N, 1))));
        });
    checkCancel();
    pr.rimCells = counters.rim.load();
}

void ResampleRun::offsetCrests() {
    // The shift is between 0.05 and 0.5 of a cell: a spacing of 0.2 and an offset of 0.25 move the
    // crest 0.05 uphill.
    const float d = f.s * std::clamp(st.vertTopOffset, 0.05f, 0.5f);
    for (ResPoint& p : out)
        if (p.topEdge) p.setPos(p.pos() + f.u * (d * p.uphill[0]) + f.v * (d * p.uphill[1]));
}

// The medians must exist before reduceCells, which uses them for rejection and crest directions,
// and the fit needs the kept lists that reduceCells fills. Crests are shifted only after the fit.
void resampleStages(ResampleRun& run) {
    const ResampleSettings& st = run.st;
    run.binAndIndex();
    if (st.resReject) run.computeMedians();
    run.reduceCells();
    run.cells.pointIdx.shrink_to_fit();
    if (st.resPlace == kPlaceAdaptive || (st.resPlace >= kPlaceEigenvalue && st.resPlace <= kPlaceEdgesV2))
        run.fit();
    if (st.vertTopEdge) run.offsetCrests();
    if (st.resInterp) {
        FillInput fill;
        fill.points = run.in.points;
        fill.cells = &run.cells;
        fill.frame = run.f;
        fill.limits = &run.in.limits;
        fill.settings = &st;
        // A negative freeBytes means the caller set no figure, and the platform is asked instead.
        fill.freeBytes =
            run.in.freeBytes >= 0 ? uint64_t(run.in.freeBytes) : platform::availableMemoryBytes();
        // A false result is treated as a cancel, so it leaves by the same route as checkCancel.
        if (!fillEmptyCells(fill, run.out, run.pr)) throw ResampleCancelled{};
        run.pr.report(0.98f);
    }
    bool openEdges = false;
    if (st.resPlace == kPlaceEdgesV2) {
        if (st.edgeMerge && st.edgeMergeRad > 1e-4f && !run.out.empty() && !run.pr.cancelled())
            run.pr.mergedSamples = mergeOntoDetectedEdges(run.out, run.f, st);
        openEdges = !run.in.limits.empty() && !linesFormClosedLoop(run.in.limits);
        if (openEdges) mergeOntoOpenLimitLines(run.out, run.in.limits, run.f, st);
    }
    // Limit points come last, so the merging steps above work without them.
    if (!run.in.limits.empty()) appendLimitPoints(run.out, run.in.limits, run.f, openEdges);
}

}  // namespace

// Returns true on success, also when there is nothing to sample. After a failure out may hold part
// of the samples, so callers must test the result before using it.
bool resampleJob(const ResampleInput& in, const ResampleSettings& settings, std::vector<ResPoint>& out,
                 JobProgress* progress, std::string* error) {
    // Stands in when the caller passes no progress object, so the stages can report without
    // testing for null.
    JobProgress local;
    JobProgress& pr = progress ? *progress : local;
    pr.recoveredCells = pr.interpolatedPoints = pr.waterPoints = pr.waterBodies = 0;
    pr.rimCells = pr.mergedSamples = pr.topEdgeSamples = 0;
    out.clear();
    try {
        GridFrame f = in.planeActive ? makeGridFrame(in.planeOrigin, in.planeU, in.planeV, in.planeN,
                                                     settings.resSpacing)
                                     : horizontalGridFrame(settings.resSpacing);
        // The initialisers follow the member order of ResampleRun; the three empty braces are the
        // cells, the medians and the kept lists.
        ResampleRun run{in, settings, pr, f, {}, {}, {}, out};
        if (in.points == nullptr || in.selection == nullptr) {
            // Nothing selected: only the limit points, when there are limit lines.
            if (!in.limits.empty()) {
                bool open = settings.resPlace == kPlaceEdgesV2 && !linesFormClosedLoop(in.limits);
                appendLimitPoints(out, in.limits, f, open);
            }
            return true;
        }
        resampleStages(run);
        return true;
    } catch (const ResampleCancelled&) {
        // The order of the handlers matters: std::bad_alloc derives from std::exception and would
        // lose its own message if the general handler came first.
        if (error) *error = "cancelled";
    } catch (const std::bad_alloc&) {
        if (error)
            *error = "resample failed: not enough memory -- use a coarser spacing or a smaller selection";
    } catch (const std::exception& e) {
        if (error) *error = std::string("resample failed: ") + e.what();
    } catch (...) {
        if (error) *error = "resample failed";
    }
    return false;
}

std::vector<LimitSegment> limitSegmentsFromLines(const std::vector<LineSeg>& lines,
                                                 const std::vector<int32_t>& selected,
                                                 const double origin[3]) {
    std::vector<LimitSegment> out;
    for (int32_t k : selected) {
        // Indices that no longer match a line are skipped, so the result can be shorter than the
        // selection.
        if (k < 0 || size_t(k) >= lines.size()) continue;
        const LineSeg& l = lines[size_t(k)];
        LimitSegment s;
        // The origin is subtracted in double before narrowing. Near 500000 a float moves in steps
        // of about 0.03, so 500000.12 would lose its centimetres, while the difference 0.12 keeps
        // them.
        s.a = glm::vec3(float(l.a[0] - origin[0]), float(l.a[1] - origin[1]), float(l.a[2] - origin[2]));
        s.b = glm::vec3(float(l.b[0] - origin[0]), float(l.b[1] - origin[1]), float(l.b[2] - origin[2]));
        out.push_back(s);
    }
    return out;
}

std::vector<LimitSegment> collectLimitLines(const VrShared& shared, const double origin[3]) {
    // Both locks are held together so that the selected indices and the lines they refer to belong
    // to the same state. Selection is locked before lines; other code that takes both needs the
    // same order.
    std::lock_guard<RankedMutex> gs(shared.selection.mutex);
    std::lock_guard<RankedMutex> gl(shared.lines.mutex);
    return limitSegmentsFromLines(shared.lines.items, shared.selection.items, origin);
}

std::vector<uint8_t> copySelectionFlags(const VrShared& shared) {
    return shared.pointFlags.copy();
}

}  // namespace tolm
