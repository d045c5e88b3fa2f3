// The driver of the global search: wall maps, starts, preparation, the pair search in two
// passes, loop confirmation, the site RMSE filter and the block placement.
#include "registration/engines/block_search.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <thread>

#include <glm/geometric.hpp>

#include "registration/engines/search_state.h"
#include "platform/thread_budget.h"

namespace tolm {

namespace {

double bsSeconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct BsCancelled {};

// Searches the pairs at the given positions, appending one result each.
void bsSearchPass(SearchState& s, const std::vector<size_t>& which, float low, float high) {
    const size_t first = s.results.size();
    s.results.resize(first + which.size());
    s.low = low;
    s.high = high;
    s.passCount = int32_t(which.size());
    s.pairsDone.store(0);
    s.startWorkers = which.empty() || which.size() >= s.workers ? 1u : unsigned(s.workers / which.size());
    searchParallel(which.size(), s.workers, [&](size_t k) { searchPair(s, which[k], s.results[first + k]); });
    s.startWorkers = 1;
}

// The first pass's held pairs that `held` picks, searched again whole (the same trials first)
// where the pairs that found a pose leave their two clouds apart.
template <class Held>
void bsSearchApart(SearchState& s, const std::vector<size_t>& first, float low, float high, Held held) {
    std::vector<int32_t> root(s.clouds->size());
    std::iota(root.begin(), root.end(), 0);
    auto find = [&](int32_t i) {
        while (root[size_t(i)] != i) i = root[size_t(i)] = root[size_t(root[size_t(i)])];
        return i;
    };
    for (const BlockResult& r : s.results)
        if (r.ok && r.a >= 0 && r.b >= 0) root[size_t(find(r.a))] = find(r.b);
    // The first pass wrote pair first[k]'s result into the k-th of its slots.
    const size_t base = s.results.size() - first.size();
    std::vector<size_t> which, slots;
    for (size_t k = 0; k < first.size(); ++k) {
        const SearchPair& sp = s.pairs[first[k]];
        if (!held(sp) || find(sp.a) == find(sp.b)) continue;
        which.push_back(first[k]);
        slots.push_back(base + k);
    }
    if (which.empty()) return;
    s.low = low;
    s.high = high;
    s.passCount = int32_t(which.size());
    s.pairsDone.store(0);
    s.startWorkers = which.size() >= s.workers ? 1u : unsigned(s.workers / which.size());
    searchParallel(which.size(), s.workers, [&](size_t k) {
        s.results[slots[k]] = BlockResult();
        searchPair(s, which[k], s.results[slots[k]]);
    });
    s.startWorkers = 1;
}

// In rows of alike rooms the survey order lists pairs of rooms apart that ran all their starts
// to find no pose, or were left a twin, while the rooms between them held them; a yard's pairs
// to the house find theirs past the cap, and a doorway pair between alike rooms its pose among
// the map's peaks past the starts, and nothing else holds them. So the held twins look deeper
// first (what they join spares the pairs stopped at the cap), then those go on past the cap.
void bsSearchHeldApart(SearchState& s, const std::vector<size_t>& first, float low, float high) {
    s.stopPoselessListed = false;
    const float mid = 0.5f * (low + high);
    bsSearchApart(s, first, low, mid, [](const SearchPair& sp) { return sp.heldTwin; });
    bsSearchApart(s, first, mid, high, [](const SearchPair& sp) { return sp.heldAtCap; });
}

// Which cloud can be searched: its map has walls and the size every map is correlated at.
bool bsUsable(const SearchState& s, size_t i, int32_t N) { return s.maps[i].hasWalls && s.maps[i].size == N; }

// Where the search needs a station: known, else the map's centre; and which clouds are new.
void bsStations(SearchState& s, const std::vector<BlockCloud>& clouds, const SearchParams& p) {
    const size_t nc = clouds.size();
    s.stations.resize(nc);
    s.stationKnown.assign(nc, 0);
    s.newCloud.assign(nc, 0);
    for (int32_t k : p.newClouds)
        if (k >= 0 && size_t(k) < nc) s.newCloud[size_t(k)] = 1;
    for (size_t i = 0; i < nc; ++i) {
        const auto& st = clouds[i].station;
        s.stationKnown[i] = !std::isnan(st[0]);
        s.stations[i] = s.stationKnown[i] ? glm::dvec3(st[0], st[1], st[2])
                                          : glm::dvec3(s.maps[i].centreX, s.maps[i].centreY, 0.0);
    }
}

// The pair list: every pair (new against placed when new clouds are named), or the listed
// ones only; maps of another size than N cannot be correlated.
void bsPairList(SearchState& s, const SearchParams& p, int32_t N, bool listOnly) {
    const size_t nc = s.maps.size();
    const bool groupsOk = p.groups.size() == nc;
    auto groupsAllow = [&](size_t i, size_t j) {
        return !groupsOk || p.groups[i] == -1 || p.groups[j] == -1 || p.groups[i] == p.groups[j];
    };
    std::vector<std::pair<int32_t, int32_t>> listed;
    for (size_t k = 0; k + 1 < p.pairList.size(); k += 2)
        listed.emplace_back(std::min(p.pairList[k], p.pairList[k + 1]), std::max(p.pairList[k], p.pairList[k + 1]));
    auto isListed = [&](int32_t a, int32_t b) {
        const auto key = std::make_pair(std::min(a, b), std::max(a, b));
        return std::find(listed.begin(), listed.end(), key) != listed.end();
    };
    if (!listOnly) {
        for (size_t i = 0; i < nc; ++i) {
            for (size_t j = i + 1; j < nc; ++j) {
                if (!bsUsable(s, i, N) || !bsUsable(s, j, N) || !groupsAllow(i, j)) continue;
                SearchPair sp;
                if (!p.newClouds.empty()) {
                    if (s.newCloud[i] == s.newCloud[j]) continue;
                    sp.a = int32_t(s.newCloud[i] ? j : i);
                    sp.b = int32_t(s.newCloud[i] ? i : j);
                } else {
                    sp.a = int32_t(i);
                    sp.b = int32_t(j);
                }
                s.pairs.push_back(std::move(sp));
            }
        }
    } else {
        for (const auto& [a, b] : listed) {
            if (a < 0 || size_t(b) >= nc || a == b || !bsUsable(s, size_t(a), N) || !bsUsable(s, size_t(b), N) ||
                !groupsAllow(size_t(a), size_t(b)))
                continue;
            bool dup = false;
            for (const SearchPair& q : s.pairs) dup = dup || (q.a == a && q.b == b);
            if (dup) continue;
            SearchPair sp;
            sp.a = a;
            sp.b = b;
            s.pairs.push_back(std::move(sp));
        }
    }
    for (SearchPair& sp : s.pairs) sp.listed = isListed(sp.a, sp.b);
}

// Every pair's starts from the correlation of its wall maps.
void bsStarts(SearchState& s, const SearchParams& p) {
    std::atomic<int32_t> startsDone{0};
    const float nPairs = float(std::max<size_t>(1, s.pairs.size()));
    searchParallel(s.pairs.size(), s.threads, [&](size_t k) {
        if (s.cancelled()) return;
        SearchPair& sp = s.pairs[k];
        wallMapStarts(s.maps[size_t(sp.a)], s.spectra[size_t(sp.a)], s.energies[size_t(sp.a)], s.maps[size_t(sp.b)], p,
                      s.plan, sp.starts, sp.listed ? &sp.leftStarts : nullptr);
        sp.bestScore = sp.starts.empty() ? -1.0 : sp.starts.front().score;
        const int32_t d = startsDone.fetch_add(1) + 1;
        if (d % 16 == 0) s.setProgress(0.1f + 0.5f * float(d) / nPairs);
    });
}

// A start of their registered relative pose for each pair of clouds a registered job placed,
// as strong as the pair's best start (its cell matches none of the map's).
void bsPriorStarts(SearchState& s, const SearchParams& p) {
    const size_t nc = s.maps.size();
    if (p.priorPoses.size() != nc || p.priorKnown.size() != nc) return;
    for (SearchPair& sp : s.pairs) {
        if (!p.priorKnown[size_t(sp.a)] || !p.priorKnown[size_t(sp.b)]) continue;
        WallStart w;
        w.pose = glm::inverse(p.priorPoses[size_t(sp.a)]) * p.priorPoses[size_t(sp.b)];
        w.yawDeg = poseYawDeg(w.pose);
        w.score = std::max(0.0, sp.bestScore);
        w.cellX = w.cellY = std::numeric_limits<int32_t>::min() / 2;
        sp.priorStart = int32_t(sp.starts.size());
        sp.starts.push_back(w);
        sp.bestScore = std::max(sp.bestScore, w.score);
    }
}

// The clouds' preparation.
void bsPrepare(SearchState& s, const SearchParams& p, int32_t N) {
    const size_t nc = s.maps.size();
    s.wantPanoramas = p.buildPanoramas || p.freeSpaceTest;
    s.data = std::vector<SearchCloud>(nc);
    searchParallel(nc, s.threads, [&](size_t i) {
        if (!s.cancelled() && bsUsable(s, i, N)) prepareSearchCloud(s, i);
    });
}

// Every start's pre-score.
void bsPreScore(SearchState& s) {
    const size_t nc = s.maps.size();
    searchParallel(nc, s.threads, [&](size_t i) { buildWallSamples(s, i); });
    searchParallel(s.pairs.size(), s.threads, [&](size_t k) {
        SearchPair& sp = s.pairs[k];
        for (WallStart& w : sp.starts) {
            w.preScore = preScoreStart(s, size_t(sp.a), size_t(sp.b), w.pose);
            sp.bestPreScore = std::max(sp.bestPreScore, w.preScore);
        }
    });
}

// The first pass's pairs: each cloud's best, listed ones always, best first.
std::vector<size_t> bsFirstPairs(const SearchState& s, const SearchParams& p) {
    const size_t nc = s.maps.size();
    auto key = [&](const SearchPair& sp) { return p.preScore ? sp.bestPreScore : sp.bestScore; };
    std::vector<char> take(s.pairs.size(), 0);
    const size_t perCloud = size_t(std::max(1, p.pairsPerCloud));
    for (size_t i = 0; i < nc; ++i) {
        std::vector<size_t> mine;
        for (size_t k = 0; k < s.pairs.size(); ++k)
            if ((size_t(s.pairs[k].a) == i || size_t(s.pairs[k].b) == i) && s.pairs[k].bestScore > 0.0) mine.push_back(k);
        std::stable_sort(mine.begin(), mine.end(), [&](size_t x, size_t y) { return key(s.pairs[x]) > key(s.pairs[y]); });
        for (size_t r = 0; r < mine.size(); ++r)
            if (s.pairs[mine[r]].listed || r < perCloud) take[mine[r]] = 1;
    }
    std::vector<size_t> first;
    for (size_t k = 0; k < s.pairs.size(); ++k)
        if (take[k]) first.push_back(k);
    std::stable_sort(first.begin(), first.end(), [&](size_t x, size_t y) { return key(s.pairs[x]) > key(s.pairs[y]); });
    return first;
}

// The second pass's pairs: more of them for the clouds with too few good pairs, best first.
std::vector<size_t> bsSecondPairs(const SearchState& s, const SearchParams& p, int32_t N) {
    const size_t nc = s.maps.size();
    std::vector<int32_t> good(nc, 0);
    for (const BlockResult& r : s.results) {
        if (!r.ok) continue;
        ++good[size_t(r.a)];
        ++good[size_t(r.b)];
    }
    std::vector<char> wide(s.pairs.size(), 0);
    const int32_t extra = std::max(0, p.pairsPerCloudWide - p.pairsPerCloud);
    for (size_t i = 0; i < nc; ++i) {
        if (!bsUsable(s, i, N) || good[i] >= p.minGoodPairs) continue;
        std::vector<size_t> mine;
        for (size_t k = 0; k < s.pairs.size(); ++k) {
            const SearchPair& sp = s.pairs[k];
            if ((size_t(sp.a) == i || size_t(sp.b) == i) && !sp.searched && !wide[k] && sp.bestScore > 0.0)
                mine.push_back(k);
        }
        std::stable_sort(mine.begin(), mine.end(),
                         [&](size_t x, size_t y) { return s.pairs[x].bestScore > s.pairs[y].bestScore; });
        for (size_t r = 0; r < mine.size() && r < size_t(extra); ++r) wide[mine[r]] = 1;
    }
    std::vector<size_t> second;
    for (size_t k = 0; k < s.pairs.size(); ++k)
        if (wide[k]) second.push_back(k);
    std::stable_sort(second.begin(), second.end(),
                     [&](size_t x, size_t y) { return s.pairs[x].bestScore > s.pairs[y].bestScore; });
    return second;
}

bool bsRun(const std::vector<BlockCloud>& clouds, const SearchParams& p, SearchState& s, BlockReport& rep) {
    using clock = std::chrono::steady_clock;
    const size_t nc = clouds.size();
    if (nc < 2) {
        rep.error = "fewer than two clouds";
        return false;
    }
    rep.clouds = int32_t(nc);
    s.threads = searchThreadCount(p.threads);
    auto checkCancel = [&] {
        if (s.cancelled()) throw BsCancelled();
    };

    auto t0 = clock::now();
    checkCancel();
    const int32_t N = buildSearchMaps(s, clouds, p, &rep.cloudsWithWalls);
    checkCancel();
    if (rep.cloudsWithWalls < 2) {
        rep.error = "fewer than two clouds with walls in their map";
        return false;
    }
    rep.secondsMaps = bsSeconds(t0);
    s.setProgress(0.1f);

    bsStations(s, clouds, p);
    const bool listOnly = !p.pairList.empty() && p.pairListOnly;
    bsPairList(s, p, N, listOnly);
    rep.pairs = int32_t(s.pairs.size());

    t0 = clock::now();
    checkCancel();
    bsStarts(s, p);
    checkCancel();
    bsPriorStarts(s, p);
    rep.secondsStarts = bsSeconds(t0);
    s.setProgress(0.6f);

    t0 = clock::now();
    bsPrepare(s, p, N);
    rep.secondsPrepare = bsSeconds(t0);
    checkCancel();
    if (p.preScore) bsPreScore(s);

    t0 = clock::now();
    const unsigned hw = unsigned(platform::usableCores());
    const unsigned icpThreads = unsigned(std::max(1, p.icp.threads));
    s.workers = std::max(1u, std::min(std::max(1u, hw / icpThreads), s.threads));
    const std::vector<size_t> first = bsFirstPairs(s, p);
    checkCancel();
    s.stopPoselessListed = !p.pairList.empty();
    bsSearchPass(s, first, 0.6f, 0.9f);
    checkCancel();
    bsSearchHeldApart(s, first, 0.85f, 0.9f);
    checkCancel();
    if (!listOnly) {
        const std::vector<size_t> second = bsSecondPairs(s, p, N);
        rep.widenedPairs = int32_t(second.size());
        if (!second.empty()) {
            bsSearchPass(s, second, 0.9f, 1.0f);
            checkCancel();
        }
    }

    if (p.confirmByLoops && !p.pairList.empty()) confirmByLoops(s, rep);
    siteRmseFilter(s);
    siteFreeSpaceFilter(s);
    rep.usable = s.usable.load();
    if (p.placeBlock && !s.cancelled()) placeBlock(s, rep);

    std::stable_sort(s.results.begin(), s.results.end(),
                     [](const BlockResult& x, const BlockResult& y) { return x.startScore > y.startScore; });
    rep.results = int32_t(s.results.size());
    rep.icpRuns = s.icpRuns.load();
    rep.cpuFirstLevels = 1e-6 * double(s.microsFirstLevels.load());
    rep.cpuOnward = 1e-6 * double(s.microsOnward.load());
    rep.cpuRetries = 1e-6 * double(s.microsRetries.load());
    rep.cpuTrials = 1e-6 * double(s.microsTrials.load());
    rep.icpRepeats = s.icpRepeats.load();
    rep.icpShared = s.icpShared.load();
    rep.startsSpared = s.startsSpared.load();
    rep.slidCut = s.slidCut.load();
    rep.secondSpared = s.secondSpared.load();
    if (!p.placeBlock) rep.usable = s.usable.load();
    rep.farPairRejects = s.farRejects.load();
    rep.nearPairRejects = s.nearRejects.load();
    rep.freeSpaceRejects = s.freeRejects.load();
    rep.secondsSearch = bsSeconds(t0);
    rep.noise.clear();
    for (const SearchCloud& c : s.data) rep.noise.push_back(c.noise);
    return true;
}

}  // namespace

// The pose of y in x's coordinates from a result stored either way round.
static glm::dmat4 searchOriented(const glm::dmat4& pose, bool flipped) { return flipped ? glm::inverse(pose) : pose; }

void confirmByLoops(SearchState& s, BlockReport& rep) {
    const SearchParams& p = *s.params;
    std::map<std::pair<int32_t, int32_t>, size_t> index;
    for (size_t k = 0; k < s.results.size(); ++k) {
        const BlockResult& r = s.results[k];
        if (r.hypotheses.empty()) continue;
        index.emplace(std::make_pair(std::min(r.a, r.b), std::max(r.a, r.b)), k);
    }
    auto poseOf = [&](size_t k, size_t h, int32_t x) {
        const BlockResult& r = s.results[k];
        return searchOriented(r.hypotheses[h].pose, r.a != x);
    };
    for (const auto& [ab, kab] : index) {
        const int32_t a = ab.first, b = ab.second;
        for (int32_t c = a + 1; c < b; ++c) {
            auto ac = index.find({a, c});
            auto cb = index.find({c, b});
            if (ac == index.end() || cb == index.end()) continue;
            ++rep.loopTriangles;
            const glm::dvec3 st = s.stations[size_t(b)];
            BlockResult& rab = s.results[kab];
            BlockResult& rac = s.results[ac->second];
            BlockResult& rcb = s.results[cb->second];
            for (size_t h1 = 0; h1 < rac.hypotheses.size(); ++h1) {
                const glm::dmat4 Tac = poseOf(ac->second, h1, a);
                for (size_t h2 = 0; h2 < rcb.hypotheses.size(); ++h2) {
                    const glm::dmat4 Tcb = poseOf(cb->second, h2, c);
                    for (size_t h3 = 0; h3 < rab.hypotheses.size(); ++h3) {
                        const glm::dmat4 E = glm::inverse(poseOf(kab, h3, a)) * Tac * Tcb;
                        const double d = glm::length(glm::dvec3(E * glm::dvec4(st, 1.0)) - st);
                        if (d > p.loopDistance || poseAngleDeg(glm::dmat4(1.0), E) > p.loopAngleDeg) continue;
                        ++rac.hypotheses[h1].support;
                        ++rcb.hypotheses[h2].support;
                        ++rab.hypotheses[h3].support;
                    }
                }
            }
        }
    }
    int32_t usable = 0;
    for (auto& [key, k] : index) {
        BlockResult& r = s.results[k];
        size_t best = 0;
        for (size_t h = 1; h < r.hypotheses.size(); ++h) {
            const PoseHypothesis& x = r.hypotheses[h];
            const PoseHypothesis& y = r.hypotheses[best];
            if (x.support > y.support || (x.support == y.support && x.icp.rmse < y.icp.rmse)) best = h;
        }
        const PoseHypothesis& h = r.hypotheses[best];
        r.startIndex = h.startIndex;
        r.pose = h.pose;
        r.icp = h.icp;
        r.nearestStation = h.nearestStation;
        r.support = h.support;
        if (h.startIndex >= 0 && size_t(h.startIndex) < r.starts.size()) {
            r.startPose = r.starts[size_t(h.startIndex)].startPose;
            r.startScore = r.starts[size_t(h.startIndex)].score;
            r.startPreScore = r.starts[size_t(h.startIndex)].preScore;
        }
        r.confirmed = r.support > 0;
        r.text.clear();
        if (r.confirmed) {
            r.ok = true;
            ++rep.loopConfirmed;
        } else if (r.icp.colourAll < -1.5 || r.icp.colourAll >= p.unconfirmedMinColour) {
            r.ok = true;
            ++rep.keptUnconfirmed;
        } else {
            r.ok = false;
            r.text = "unconfirmed";
            ++rep.unconfirmed;
        }
        usable += r.ok;
    }
    s.usable.store(usable);
}

void siteRmseFilter(SearchState& s) {
    const double factor = s.params->siteRmseFactor;
    if (!(factor > 0.0)) return;
    std::vector<double> rm;
    for (const BlockResult& r : s.results)
        if (r.ok) rm.push_back(r.icp.rmse);
    if (rm.size() <= 4) return;
    std::sort(rm.begin(), rm.end());
    const double limit = rm[rm.size() / 10] * factor;
    for (BlockResult& r : s.results) {
        if (!r.ok || r.icp.rmse <= limit) continue;
        r.ok = false;
        r.text = "rmse above the site's";
        s.usable.fetch_sub(1);
    }
}

namespace {

// A pair whose free-space ways both read at most this is held above no cloud's cleanest pair:
// against a cleanest pair of 0.000-0.001 over 20,000 tested points a right pair's 0.002 reads
// "clearly" above, and a room's only right pair was refused so. Over the drawn jobs' searches
// (40,000 points a scan) right poses read their worse way 0.000-0.006 (90 % at most 0.003); the
// wrong ones the site filter refuses read theirs from 0.005 on, a turned room often clean one way
// (0.004 / 0.110).
constexpr double kCloudReferenceFloor = 0.003;

// Each cloud's usable pair of the cleanest worse way (by cloud index; null: none).
std::vector<const BlockResult*> sfCleanestPairs(const std::vector<const BlockResult*>& usable) {
    std::vector<const BlockResult*> best;
    for (const BlockResult* r : usable)
        for (const int32_t c : {r->a, r->b}) {
            if (c < 0) continue;
            if (best.size() <= size_t(c)) best.resize(size_t(c) + 1, nullptr);
            if (!best[size_t(c)] || r->freeSpace[0] < best[size_t(c)]->freeSpace[0]) best[size_t(c)] = r;
        }
    return best;
}

const BlockResult* sfCleanestOf(const std::vector<const BlockResult*>& cleanest, int32_t c) {
    return c >= 0 && size_t(c) < cleanest.size() ? cleanest[size_t(c)] : nullptr;
}

// The middle of the clouds' cleanest pairs by their worse way.
const BlockResult* sfMiddleCleanest(std::vector<const BlockResult*> cleanest) {
    cleanest.erase(std::remove(cleanest.begin(), cleanest.end(), nullptr), cleanest.end());
    if (cleanest.empty()) return nullptr;
    const size_t mid = cleanest.size() / 2;
    std::nth_element(cleanest.begin(), cleanest.begin() + std::ptrdiff_t(mid), cleanest.end(),
                     [](const BlockResult* x, const BlockResult* y) { return x->freeSpace[0] < y->freeSpace[0]; });
    return cleanest[mid];
}

}  // namespace

void siteFreeSpaceFilter(SearchState& s) {
    if (!s.params->freeSpaceTest) return;
    auto measured = [](const BlockResult& r) {
        return r.ok && r.freeSpace[1] >= 0.0 && r.freeSpace[2] >= 0.0 && r.freeTested[0] > 0 && r.freeTested[1] > 0;
    };
    auto ways = [](const BlockResult& r) { return std::array<double, 2>{r.freeSpace[1], r.freeSpace[2]}; };
    std::vector<const BlockResult*> usable;
    for (const BlockResult& r : s.results)
        if (measured(r)) usable.push_back(&r);
    if (usable.size() < 3) return;
    // The middle pair by its worse way (freeSpace[0] is the worse of the two).
    const size_t mid = usable.size() / 2;
    std::nth_element(usable.begin(), usable.begin() + std::ptrdiff_t(mid), usable.end(),
                     [](const BlockResult* x, const BlockResult* y) { return x->freeSpace[0] < y->freeSpace[0]; });
    const std::array<double, 2> middle = ways(*usable[mid]);
    const std::array<int32_t, 2> middleTested = usable[mid]->freeTested;
    // A way not measured (-1, or no point tested) is never clearly above.
    auto aboveSite = [&](const std::array<double, 2>& w, const std::array<int32_t, 2>& n) {
        return freeSpaceWaysClearlyBelow(middle, middleTested, w, n);
    };
    const std::vector<const BlockResult*> cleanest = sfCleanestPairs(usable);
    const BlockResult* clouds = sfMiddleCleanest(cleanest);
    auto above = [&](const BlockResult* ref, const BlockResult& r) {
        return ref && freeSpaceWaysClearlyBelow(ways(*ref), ref->freeTested, ways(r), r.freeTested);
    };
    // Where alike rooms make half the pairs wrong the middle pair is a wrong one: a pair is also
    // refused above the middle cloud's cleanest pair and the cleanest of one of its own clouds
    // (an outdoor pair reads more than the rooms' and stands against its own clouds).
    auto aboveClouds = [&](const BlockResult& r) {
        return s.params->cloudFreeReference && std::max(r.freeSpace[1], r.freeSpace[2]) > kCloudReferenceFloor &&
               above(clouds, r) && (above(sfCleanestOf(cleanest, r.a), r) || above(sfCleanestOf(cleanest, r.b), r));
    };
    for (BlockResult& r : s.results) {
        if (!measured(r) || !(aboveSite(ways(r), r.freeTested) || aboveClouds(r))) continue;
        r.ok = false;
        r.text = "free space above the site's";
        s.usable.fetch_sub(1);
        s.freeRejects.fetch_add(1);
    }
    // A twin whose two poses would each be refused so is no pair at all, not a scan that fits
    // two places: counted a twin, it took a rightly placed doorway scan out of the block for an
    // alike room it never saw.
    for (BlockResult& r : s.results) {
        if (r.ok || r.text != kTwinAmbiguity || !aboveSite(ways(r), r.freeTested) ||
            !aboveSite(r.rivalFreeSpace, r.rivalFreeTested))
            continue;
        r.text = "free space above the site's";
        s.freeRejects.fetch_add(2);
    }
}

bool blockSearch(const std::vector<BlockCloud>& clouds, const SearchParams& params, const std::atomic<bool>* cancel,
                 std::atomic<float>* progress, std::vector<BlockResult>* results, BlockReport* report) {
    BlockReport rep;
    // The state is large and owns the prepared clouds; it is freed before the call returns.
    auto s = std::make_unique<SearchState>();
    s->clouds = &clouds;
    s->params = &params;
    s->cancel = cancel;
    s->progress = progress;
    bool ok = false;
    try {
        ok = bsRun(clouds, params, *s, rep);
    } catch (const BsCancelled&) {
        rep.error = "cancelled";
    } catch (const std::bad_alloc&) {
        rep.error = "out of memory";
    } catch (const std::exception& e) {
        rep.error = e.what();
    }
    if (ok) {
        if (results) *results = std::move(s->results);
        if (progress) progress->store(1.0f);
    }
    if (report) *report = std::move(rep);
    return ok;
}

}  // namespace tolm
