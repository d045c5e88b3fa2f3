/*
 * Finds the empty grid cells enclosed by samples and gives them heights and colours taken from
 * their surroundings. The occupied cells go into a dense rectangle with an empty margin, a flood
 * from that margin marks everything reachable from outside, and what is still empty becomes the
 * hole list. Recovery, water detection and the reach limit then shrink that list in turn, and the
 * holes left are seeded from their neighbours and smoothed by repeated sweeps. All steps share one
 * FillState, whose state and index arrays must stay in step with the hole list. Running out of
 * memory budget ends the work with a message and a true result; a cancelled job returns false.
 */
#include "surfaces/empty_cell_fill.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace tolm {
namespace {

// Keeps cell numbers within uint32_t and the entries of FillGrid::index within int32_t.
constexpr int64_t kMaxGridCells = 2147483646;

// Height, colour and intensity of one cell, held as floats so that repeated averaging does not
// lose fractions.
struct CellValue {
    float h = 0, r = 0, g = 0, b = 0, i = 0;
};

// A cell starts as kEmpty and becomes kKnown from a sample or limit line, kExterior by the flood,
// or kHole when enclosed. Holes turn into kKnown when recovered or filled as water, and go back to
// kEmpty when limitReach drops them.
enum : uint8_t { kEmpty = 0, kKnown = 1, kExterior = 2, kHole = 3 };

// Truncates instead of rounding, so 254.9 becomes 254; NaN and negative values give 0.
uint8_t fillChannel(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return uint8_t(v);
}

// Dense rectangle of cells stored row by row, i running fastest. With i0 = j0 = -1 and W = 5, cell
// (2, 1) has number 2 * 5 + 3 = 13, and ci and cj turn 13 back into 2 and 1.
struct FillGrid {
    int64_t i0 = 0, j0 = 0;  // lower corner of the rectangle (iMin - 1, jMin - 1)
    // Both sizes include one margin cell on each side: known cells 0 to 2 give W = 5.
    int64_t W = 0, H = 0;
    std::vector<uint8_t> state;
    // Meaning depends on the state: a position in known for kKnown, a position in the hole list
    // for kHole, otherwise -1.
    std::vector<int32_t> index;
    std::vector<CellValue> known;

    // Must hold before at() is called, since at() does no range check and a column outside the
    // rectangle would land in another row.
    bool inside(int64_t i, int64_t j) const { return i >= i0 && j >= j0 && i < i0 + W && j < j0 + H; }
    size_t at(int64_t i, int64_t j) const { return size_t((j - j0) * W + (i - i0)); }
    int64_t ci(size_t c) const { return i0 + int64_t(c % size_t(W)); }
    int64_t cj(size_t c) const { return j0 + int64_t(c / size_t(W)); }
};

// Working data of one fill run. It only refers to the input, the output samples and the progress
// object, so these must outlive it.
struct FillState {
    const FillInput& in;
    std::vector<ResPoint>& out;
    JobProgress& progress;
    FillGrid g;
    std::vector<uint32_t> holes;  // cell numbers in row order
    // holeValue and seeded run parallel to holes and are sized by seedHoles, so the list may not
    // be reindexed after that.
    std::vector<CellValue> holeValue;
    std::vector<uint8_t> seeded;

    // Gives the value of a cell that can act as a source: a known one, or a hole that already has
    // a value. On false, v is left as it was. The pointer goes into a vector and holds only until
    // that vector grows.
    bool isKnownOrSeeded(int64_t i, int64_t j, const CellValue** v) const {
        if (!g.inside(i, j)) return false;
        size_t c = g.at(i, j);
        if (g.state[c] == kKnown) {
            *v = &g.known[size_t(g.index[c])];
            return true;
        }
        if (g.state[c] == kHole && g.index[c] >= 0 && seeded[size_t(g.index[c])]) {
            *v = &holeValue[size_t(g.index[c])];
            return true;
        }
        return false;
    }

    // Places the sample at the cell centre at height v.h. The interpolated and water flags are
    // left to the caller.
    ResPoint sampleAt(size_t cell, const CellValue& v) const {
        ResPoint p;
        int64_t i = g.ci(cell), j = g.cj(cell);
        p.setPos(in.frame.cellCentre(i, j, v.h));
        p.red = fillChannel(v.r), p.green = fillChannel(v.g), p.blue = fillChannel(v.b);
        p.intensity = fillChannel(v.i);
        p.i = i, p.j = j;
        return p;
    }

    // Installs the shortened hole list and renumbers its cells. Cells that were dropped are not
    // touched, so the caller must already have given them a new state and index.
    void reindexHoles(std::vector<uint32_t> keep) {
        holes.swap(keep);
        for (size_t k = 0; k < holes.size(); ++k) g.index[holes[k]] = int32_t(k);
    }

    bool markExterior();
    void collectHoles();
    void recoverRejected(uint32_t& recovered);
    bool detectWater(uint32_t& waterPoints, uint32_t& bodies);
    void limitReach(int32_t maxDist);
    bool seedHoles();
    bool relax();
};

// A second sample in the same cell replaces the first, so the last one in the list sets the cell's
// value.
void addKnown(std::unordered_map<uint64_t, CellValue>& map, int64_t& iMin, int64_t& iMax, int64_t& jMin,
              int64_t& jMax, int64_t i, int64_t j, const CellValue& v) {
    map[cellKey(i, j)] = v;
    iMin = std::min(iMin, i), iMax = std::max(iMax, i);
    jMin = std::min(jMin, j), jMax = std::max(jMax, j);
}

std::string fillSkipMessage(int64_t W, int64_t H, double bytes, uint64_t freeBytes) {
    char buf[320];
    std::snprintf(
        buf, sizeof buf,
        "Empty-cell interpolation skipped: the selection spans a %lldx%lld cell grid (~%.0f M cells, "
        "~%.1f GB to walk; %.1f GB free). Use a coarser spacing, select a smaller area, or free memory.",
        (long long)W, (long long)H, (W < 1 || H < 1) ? 0.0 : double(W) * double(H) / 1e6,
        (W < 1 || H < 1) ? 0.0 : bytes / 1e9, double(freeBytes) / 1e9);
    return buf;
}

// Half of the free memory, or room for 200 million cells at 9 bytes each, 1.8 GB, when the free
// amount is unknown.
double fillBudgetBytes(uint64_t freeBytes) {
    return freeBytes > 0 ? double(freeBytes / 2) : 200000000.0 * double(kFillBytesPerCell);
}

// Flood fill from the border of the rectangle over side neighbours only, so known cells that touch
// just at a corner still close off a hole. The margin added around the data guarantees that the
// border is empty and joined up.
bool FillState::markExterior() {
    std::vector<uint32_t> stack;
    auto push = [&](int64_t i, int64_t j) {
        if (!g.inside(i, j)) return;
        size_t c = g.at(i, j);
        if (g.state[c] != kEmpty) return;
        // Marked when pushed, not when popped, so a cell enters the stack at most once.
        g.state[c] = kExterior;
        stack.push_back(uint32_t(c));
    };
    for (int64_t i = g.i0; i < g.i0 + g.W; ++i) push(i, g.j0), push(i, g.j0 + g.H - 1);
    for (int64_t j = g.j0; j < g.j0 + g.H; ++j) push(g.i0, j), push(g.i0 + g.W - 1, j);
    uint64_t pops = 0;
    while (!stack.empty()) {
        // Cancellation is polled once in 65536 pops to keep the loop cheap.
        if (++pops % 65536 == 0 && progress.cancelled()) return false;
        size_t c = stack.back();
        stack.pop_back();
        int64_t i = g.ci(c), j = g.cj(c);
        push(i + 1, j), push(i - 1, j), push(i, j + 1), push(i, j - 1);
    }
    return true;
}

// Turns holes that do have source points into known cells, using the median height and the mean
// colour of those points. The new samples are not flagged as interpolated, because they rest on
// measured points.
void FillState::recoverRejected(uint32_t& recovered) {
    std::vector<uint32_t> keep;
    std::vector<float> hs;
    for (uint32_t c : holes) {
        int64_t i = g.ci(c), j = g.cj(c);
        int64_t cell = in.cells->find(i, j);
        if (cell < 0 || in.cells->counts[size_t(cell)] == 0) {
            keep.push_back(c);
            continue;
        }
        uint32_t first = in.cells->starts[size_t(cell)], count = in.cells->counts[size_t(cell)];
        hs.clear();
        double r = 0, gg = 0, b = 0, it = 0;
        for (uint32_t k = first; k < first + count; ++k) {
            const OctreePoint& p = in.points[in.cells->pointIdx[k]];
            hs.push_back(in.frame.height({p.x, p.y, p.z}));
            r += p.r, gg += p.g, b += p.b, it += p.intensity;
        }
        // For an even count this is the upper of the two middle values: heights 1, 2, 3, 9 give 3.
        // One stray point therefore hardly shifts the result.
        auto mid = hs.begin() + hs.size() / 2;
        std::nth_element(hs.begin(), mid, hs.end());
        CellValue v{*mid, float(r / count), float(gg / count), float(b / count), float(it / count)};
        ResPoint s = sampleAt(c, v);
        out.push_back(s);
        g.state[c] = kKnown;
        g.index[c] = int32_t(g.known.size());
        // Stores the channels as written to the sample, after truncation, so later steps start
        // from the same colours as the output.
        g.known.push_back({v.h, float(s.red), float(s.green), float(s.blue), float(s.intensity)});
        ++recovered;
    }
    reindexHoles(std::move(keep));
}

// Groups holes into bodies joined by their sides and makes a body water when its shore is level.
// The body must have at least minCells cells and eight distinct shore cells, with 80 percent of
// the shore within tol of the median height.
bool FillState::detectWater(uint32_t& waterPoints, uint32_t& bodies) {
    const ResampleSettings& st = *in.settings;
    const float tol = std::max(st.waterTol, 0.001f);
    const size_t minCells = size_t(std::max(st.waterMinCells, 4));
    std::vector<uint8_t> visited(holes.size(), 0);
    std::vector<uint32_t> body, keep, shore;
    std::vector<float> shoreH;
    std::vector<uint8_t> isWater(holes.size(), 0);
    for (size_t start = 0; start < holes.size(); ++start) {
        if (visited[start]) continue;
        if (progress.cancelled()) return false;
        body.clear();
        body.push_back(uint32_t(start));
        visited[start] = 1;
        // body is both the queue and the result: it grows while it is being walked, hence the loop
        // by index.
        for (size_t q = 0; q < body.size(); ++q) {
            size_t c = holes[body[q]];
            int64_t i = g.ci(c), j = g.cj(c);
            for (auto [di, dj] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                if (!g.inside(i + di, j + dj)) continue;
                size_t n = g.at(i + di, j + dj);
                if (g.state[n] != kHole || g.index[n] < 0 || visited[size_t(g.index[n])]) continue;
                visited[size_t(g.index[n])] = 1;
                body.push_back(uint32_t(g.index[n]));
            }
        }
        if (body.size() < minCells) continue;
        shore.clear();
        for (uint32_t h : body) {
            size_t c = holes[h];
            int64_t i = g.ci(c), j = g.cj(c);
            // The shore is taken over all eight neighbours, while the body itself spreads only
            // over sides.
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di) {
                    if ((di == 0 && dj == 0) || !g.inside(i + di, j + dj)) continue;
                    size_t n = g.at(i + di, j + dj);
                    if (g.state[n] == kKnown) shore.push_back(uint32_t(n));
                }
        }
        // One shore cell usually borders several body cells; without removing repeats it would
        // count more than once in the median and the share.
        std::sort(shore.begin(), shore.end());
        shore.erase(std::unique(shore.begin(), shore.end()), shore.end());
        if (shore.size() < 8) continue;
        shoreH.clear();
        for (uint32_t n : shore) shoreH.push_back(g.known[size_t(g.index[n])].h);
        auto mid = shoreH.begin() + shoreH.size() / 2;
        std::nth_element(shoreH.begin(), mid, shoreH.end());
        const float level = *mid;
        CellValue colour;
        size_t levelCount = 0;
        for (uint32_t n : shore) {
            const CellValue& v = g.known[size_t(g.index[n])];
            if (std::abs(v.h - level) > tol) continue;
            ++levelCount;
            colour.r += v.r, colour.g += v.g, colour.b += v.b, colour.i += v.i;
        }
        // With ten shore cells, eight at the level are enough and seven are not.
        if (double(levelCount) < 0.8 * double(shore.size())) continue;
        // The colour is averaged over the level shore cells alone, so a bank or wall does not tint
        // the water.
        colour = {level, colour.r / levelCount, colour.g / levelCount, colour.b / levelCount,
                  colour.i / levelCount};
        for (uint32_t h : body) {
            size_t c = holes[h];
            ResPoint s = sampleAt(c, colour);
            s.interpolated = 1;
            s.water = 1;
            out.push_back(s);
            isWater[h] = 1;
            // The cell is a known one from here on, so it can serve as shore for a later body that
            // touches it at a corner and as a source when the other holes are seeded.
            g.state[c] = kKnown;
            g.index[c] = int32_t(g.known.size());
            g.known.push_back({level, float(s.red), float(s.green), float(s.blue), float(s.intensity)});
            ++waterPoints;
        }
        ++bodies;
    }
    std::vector<uint32_t> remaining;
    for (size_t h = 0; h < holes.size(); ++h)
        if (!isWater[h]) remaining.push_back(holes[h]);
    // Renumbering waits until all bodies are done, because visited, isWater and body use the old
    // hole numbers.
    reindexHoles(std::move(remaining));
    return true;
}

// Keeps the holes within D side steps of a known cell, found by a breadth-first walk that starts
// from all rim holes at once. With D = 2 the rim ring and the ring behind it stay, and the third
// ring is dropped. A distance of 0 means not reached.
void FillState::limitReach(int32_t D) {
    std::vector<int32_t> dist(holes.size(), 0);
    std::vector<uint32_t> queue;
    for (size_t h = 0; h < holes.size(); ++h) {
        int64_t i = g.ci(holes[h]), j = g.cj(holes[h]);
        for (auto [di, dj] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
            if (g.inside(i + di, j + dj) && g.state[g.at(i + di, j + dj)] == kKnown) {
                dist[h] = 1;
                queue.push_back(uint32_t(h));
                break;
            }
    }
    for (size_t q = 0; q < queue.size(); ++q) {
        uint32_t h = queue[q];
        if (dist[h] + 1 > D) continue;
        int64_t i = g.ci(holes[h]), j = g.cj(holes[h]);
        for (auto [di, dj] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            if (!g.inside(i + di, j + dj)) continue;
            size_t n = g.at(i + di, j + dj);
            if (g.state[n] != kHole || g.index[n] < 0 || dist[size_t(g.index[n])] != 0) continue;
            dist[size_t(g.index[n])] = dist[h] + 1;
            queue.push_back(uint32_t(g.index[n]));
        }
    }
    std::vector<uint32_t> keep;
    for (size_t h = 0; h < holes.size(); ++h) {
        if (dist[h] >= 1 && dist[h] <= D) {
            keep.push_back(holes[h]);
        } else {
            // Back to kEmpty, so the dropped cell no longer acts as a neighbour in seeding or
            // smoothing.
            g.state[holes[h]] = kEmpty;
            g.index[holes[h]] = -1;
        }
    }
    reindexHoles(std::move(keep));
}

// Gives holes a first value from the sources around them, working inwards in passes. Values are
// written in place, so a hole seeded early in a pass already feeds those after it. Holes still
// without a value after 512 passes stay unseeded, and relax and the final output skip them.
bool FillState::seedHoles() {
    holeValue.assign(holes.size(), CellValue{});
    seeded.assign(holes.size(), 0);
    const bool stepAware = in.settings->interpStepAware != 0;
    for (int pass = 0; pass < 512; ++pass) {
        if (progress.cancelled()) return false;
        progress.report(0.955f + float(pass) * 0.01f / 512.0f);
        bool anyUnseeded = false, anySeeded = false;
        for (size_t h = 0; h < holes.size(); ++h) {
            if (seeded[h]) continue;
            anyUnseeded = true;
            int64_t i = g.ci(holes[h]), j = g.cj(holes[h]);
            const CellValue* v = nullptr;
            bool haveNearest = false;
            float nearest = 0;
            // Takes the first source found in the order +i, -i, +j, -j; they are all one cell
            // away.
            for (auto [di, dj] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
                if (isKnownOrSeeded(i + di, j + dj, &v)) {
                    nearest = v->h;
                    haveNearest = true;
                    break;
                }
            CellValue sum;
            int count = 0;
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di) {
                    if ((di == 0 && dj == 0) || !isKnownOrSeeded(i + di, j + dj, &v)) continue;
                    sum.h += v->h, sum.r += v->r, sum.g += v->g, sum.b += v->b, sum.i += v->i;
                    ++count;
                }
            if (count == 0) continue;
            CellValue val{sum.h / count, sum.r / count, sum.g / count, sum.b / count, sum.i / count};
            // A mean over a step would give a height between its two levels, so step-aware seeding
            // copies one side neighbour. Colours keep the mean.
            if (stepAware && haveNearest) val.h = nearest;
            holeValue[h] = val;
            seeded[h] = 1;
            anySeeded = true;
        }
        // Stops when everything has a value, or when a pass adds none and further passes would
        // change nothing.
        if (!anyUnseeded || !anySeeded) break;
    }
    return true;
}

// Smooths the seeded holes while known cells stay fixed. Each sweep replaces a hole by the mean of
// its neighbours, in place, until no height moves by more than 1e-5 or 2000 sweeps have run. With
// interpMode 1 a second, thin-plate phase starts from that result and continues the slope of the
// surroundings into the hole.
bool FillState::relax() {
    const ResampleSettings& st = *in.settings;
    const bool stepAware = st.interpStepAware != 0;
    // Height difference that counts as a step; without a setting it is twice the grid spacing.
    const float tau = st.interpStepTol > 0.0f ? st.interpStepTol : 2.0f * in.frame.s;
    const bool natural = st.interpMode == 1;
    const int phases = natural ? 2 : 1;
    for (int phase = 0; phase < phases; ++phase) {
        const bool biharmonic = natural && phase == 1;
        // A run with a single phase reports in the second half of the range, so progress ends at
        // the same value in both modes.
        const int progressPhase = (natural && phase == 0) ? 0 : 1;
        for (int sweep = 0; sweep < 2000; ++sweep) {
            if (progress.cancelled()) return false;
            progress.report(0.965f + float(progressPhase * 2000 + sweep) * 0.015f / 4000.0f);
            float maxChange = 0.0f;
            for (size_t h = 0; h < holes.size(); ++h) {
                if (!seeded[h]) continue;
                int64_t i = g.ci(holes[h]), j = g.cj(holes[h]);
                CellValue& self = holeValue[h];
                const float hs = self.h;
                const CellValue* v = nullptr;
                int c = 0;
                double sumH = 0, sumR = 0, sumG = 0, sumB = 0, sumI = 0, wSum = 0, wH = 0;
                for (int dj = -1; dj <= 1; ++dj)
                    for (int di = -1; di <= 1; ++di) {
                        if ((di == 0 && dj == 0) || !isKnownOrSeeded(i + di, j + dj, &v)) continue;
                        ++c;
                        sumH += v->h, sumR += v->r, sumG += v->g, sumB += v->b, sumI += v->i;
                        float diff = std::abs(v->h - hs);
                        // Neighbours beyond a step lose weight with the square of the difference:
                        // with tau 0.4 and a difference of 0.8 the weight is 0.25.
                        double w = (stepAware && diff > tau) ? double(tau / diff) * double(tau / diff) : 1.0;
                        wSum += w;
                        wH += w * v->h;
                    }
                if (c == 0) continue;
                float newH = float((stepAware && wSum > 1e-6) ? wH / wSum : sumH / c);
                if (biharmonic) {
                    double edge = 0, diag = 0, far = 0;
                    bool all = true;
                    // Adds one neighbour to its ring. The first one that is missing, or lies
                    // across a step, clears all, and the cell then keeps the membrane height from
                    // above.
                    auto take = [&](int di, int dj, double& acc) {
                        if (!all) return;
                        if (!isKnownOrSeeded(i + di, j + dj, &v) ||
                            (stepAware && std::abs(v->h - hs) > tau)) {
                            all = false;
                            return;
                        }
                        acc += v->h;
                    };
                    take(1, 0, edge), take(-1, 0, edge), take(0, 1, edge), take(0, -1, edge);
                    take(1, 1, diag), take(-1, 1, diag), take(1, -1, diag), take(-1, -1, diag);
                    take(2, 0, far), take(-2, 0, far), take(0, 2, far), take(0, -2, far);
                    // Height at which the discrete biharmonic operator is zero. The weights 8 * 4
                    // - 2 * 4 - 4 add up to 20, so a level surface at 5 gives (160 - 40 - 20) / 20
                    // = 5 and stays put.
                    if (all) newH = float((8.0 * edge - 2.0 * diag - far) / 20.0);
                }
                // Only heights decide when to stop; colours just follow along.
                maxChange = std::max(maxChange, std::abs(newH - hs));
                self = {newH, float(sumR / c), float(sumG / c), float(sumB / c), float(sumI / c)};
            }
            if (maxChange <= 1e-5f) break;
        }
    }
    return true;
}

}  // namespace

// Builds the grid, checks the memory twice, then runs the steps in a fixed order. With fewer than
// three samples there is nothing to enclose, so out stays as it is.
bool fillEmptyCells(const FillInput& in, std::vector<ResPoint>& out, JobProgress& progress) {
    progress.recoveredCells = progress.interpolatedPoints = progress.waterPoints = progress.waterBodies = 0;
    if (out.size() < 3) return true;
    const ResampleSettings& st = *in.settings;
    const GridFrame& f = in.frame;

    std::unordered_map<uint64_t, CellValue> map;
    int64_t iMin = INT64_MAX, iMax = INT64_MIN, jMin = INT64_MAX, jMax = INT64_MIN;
    for (const ResPoint& p : out) {
        if (p.topEdge) continue;
        addKnown(map, iMin, iMax, jMin, jMax, p.i, p.j,
                 {f.height(p.pos()), float(p.red), float(p.green), float(p.blue), float(p.intensity)});
    }
    // Limit lines close gaps in the data: cells they cross without a sample become known, which
    // blocks the flood and supplies heights. No output sample is added for them here.
    if (st.interpToLimits && in.limits && !in.limits->empty()) {
        // Half a cell per step, so the walk along a line does not jump over a cell it crosses
        // lengthwise.
        const float step = std::max(0.5f * f.s, 1e-4f);
        for (const LimitSegment& l : *in.limits) {
            float L = glm::length(l.b - l.a);
            if (!std::isfinite(L)) continue;
            glm::vec3 d = L > 1e-6f ? (l.b - l.a) / L : glm::vec3(0.0f);
            for (double t = 0.0; t <= double(L) + 1e-4; t += step) {
                glm::vec3 q = l.a + d * std::min(float(t), L);
                int32_t i, j;
                // Samples take precedence over the line, and the first line to reach a cell keeps
                // it.
                if (!cellOf(f, q, i, j) || map.count(cellKey(i, j))) continue;
                addKnown(map, iMin, iMax, jMin, jMax, i, j, {f.height(q), 255, 255, 255, 255});
            }
        }
    }
    if (map.empty()) return true;

    // Memory guard: the grid's own arrays first; the hole records are checked once counted.
    const int64_t W = iMax - iMin + 3, H = jMax - jMin + 3;
    // Multiplied as doubles because the 64-bit product could overflow for far-apart samples.
    const double cells = double(W) * double(H);
    const double gridBytes = cells * double(kFillBytesPerCell);
    if (W < 1 || H < 1 || cells > double(kMaxGridCells) || gridBytes > fillBudgetBytes(in.freeBytes)) {
        progress.status = fillSkipMessage(W, H, gridBytes, in.freeBytes);
        return true;
    }

    FillState s{in, out, progress, {}, {}, {}, {}};
    s.g.i0 = iMin - 1;
    s.g.j0 = jMin - 1;
    s.g.W = W;
    s.g.H = H;
    s.g.state.assign(size_t(cells), kEmpty);
    s.g.index.assign(size_t(cells), -1);
    s.g.known.reserve(map.size());
    for (const auto& [key, v] : map) {
        size_t c = s.g.at(cellKeyI(key), cellKeyJ(key));
        s.g.state[c] = kKnown;
        s.g.index[c] = int32_t(s.g.known.size());
        s.g.known.push_back(v);
    }
    map = {};

    // Must run before the count below: only after the flood does kEmpty mean enclosed.
    if (!s.markExterior()) return false;
    size_t holeCount = 0;
    for (int64_t j = jMin; j <= jMax; ++j) {
        if (progress.cancelled()) return false;
        progress.report(0.95f + 0.02f * float(j - jMin) / float(std::max<int64_t>(jMax - jMin, 1)));
        // Counted before any hole record is allocated, so the second memory check can still back
        // out.
        for (int64_t i = iMin; i <= iMax; ++i) holeCount += s.g.state[s.g.at(i, j)] == kEmpty ? 1 : 0;
    }
    const double holeBytes = double(holeCount) * double(kFillBytesPerHole);
    if (gridBytes + holeBytes > fillBudgetBytes(in.freeBytes)) {
        progress.status = fillSkipMessage(W, H, gridBytes + holeBytes, in.freeBytes);
        return true;
    }
    s.holes.reserve(holeCount);
    for (int64_t j = jMin; j <= jMax; ++j)
        for (int64_t i = iMin; i <= iMax; ++i) {
            size_t c = s.g.at(i, j);
            if (s.g.state[c] != kEmpty) continue;
            s.g.state[c] = kHole;
            s.g.index[c] = int32_t(s.holes.size());
            s.holes.push_back(uint32_t(c));
        }

    // The order matters. Recovered cells come first so they count as shore and as sources, and
    // water goes before the reach limit so that the middle of a wide body is not cut away.
    if (st.interpRecover) s.recoverRejected(progress.recoveredCells);
    if (st.waterDetect && !s.detectWater(progress.waterPoints, progress.waterBodies)) return false;
    if (st.interpMaxDist > 0) s.limitReach(st.interpMaxDist);
    if (!s.seedHoles() || !s.relax()) return false;

    uint32_t filled = 0;
    for (size_t h = 0; h < s.holes.size(); ++h) {
        if (!s.seeded[h]) continue;
        ResPoint p = s.sampleAt(s.holes[h], s.holeValue[h]);
        p.interpolated = 1;
        out.push_back(p);
        ++filled;
    }
    // Water samples are included in this total, recovered cells are not.
    progress.interpolatedPoints = progress.waterPoints + filled;
    return true;
}

}  // namespace tolm
