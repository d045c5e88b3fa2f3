// The job of Global register: scan series, indoor/outdoor groups, and the block search run
// per group with the results mapped back to the job's positions.
#include "registration/workflow/global_register.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <numeric>
#include <utility>

#include <glm/gtc/matrix_transform.hpp>

#include "registration/workflow/search_frame.h"

namespace tolm {

// Runs the global search on its own thread and turns its results into notes, records and lists of
// doubtful clouds. GlobalSearchJob::start launches runGlobalSearch, which reads the scans still
// waiting, splits the clouds into groups, searches each group under its own indices and maps the
// results back to job positions. The job's vectors are shared with that thread, so they must stay
// untouched until it has ended. Names are ordered here by prefix, then digit count, then number,
// which keeps series of different widths apart.
bool surveySequenceLess(const SurveySequenceKey& a, const SurveySequenceKey& b) {
    if (a.key != b.key) return a.key < b.key;  // std::string compares byte-wise, a prefix first
    if (a.digits != b.digits) return a.digits < b.digits;
    return a.number < b.number;
}

// Pairs each scan with the next two of its series, ordered by time when every scan has one and by
// the number ending its name otherwise. Four scans in one series give five pairs: 0-1, 0-2, 1-2,
// 1-3 and 2-3.
std::vector<std::pair<int32_t, int32_t>> surveySequencePairs(const std::vector<std::string>& stems,
                                                             const std::vector<double>& scanTimes) {
    const size_t n = stems.size();
    std::vector<SurveySequenceKey> keys;
    // One missing time sends the whole job to the names. A NaN among the times would also break
    // the ordering that the sort relies on.
    const bool timed = n > 0 && scanTimes.size() == n &&
                       std::all_of(scanTimes.begin(), scanTimes.end(), [](double t) { return std::isfinite(t); });
    if (timed) {
        std::vector<int32_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](int32_t x, int32_t y) { return scanTimes[size_t(x)] < scanTimes[size_t(y)]; });
        // All timed scans get the same key and digit count, so the pairing loop below sees a
        // single series.
        for (size_t i = 0; i < n; ++i) keys.push_back({"time", 0, int32_t(i), order[i]});
    } else {
        for (size_t p = 0; p < n; ++p) {
            const std::string& s = stems[p];
            size_t start = s.size();
            while (start > 0 && s[start - 1] >= '0' && s[start - 1] <= '9') --start;
            // A name without a trailing number belongs to no series and gets no pairs. For yard007
            // the key is yard, with 3 digits and number 7.
            if (start == s.size()) continue;
            SurveySequenceKey k{s.substr(0, start), uint32_t(s.size() - start), 0, int32_t(p)};
            int64_t v = 0;
            // Capped at every digit, so a long run of digits cannot overflow v and the result fits
            // int32_t. Numbers beyond the cap compare equal and keep their input order through the
            // stable sort.
            for (size_t i = start; i < s.size(); ++i) v = std::min<int64_t>(v * 10 + (s[i] - '0'), INT32_MAX);
            k.number = int32_t(v);
            keys.push_back(std::move(k));
        }
        std::stable_sort(keys.begin(), keys.end(), surveySequenceLess);
    }
    std::vector<std::pair<int32_t, int32_t>> out;
    // Neighbours are taken by rank, not by number, so scans 3 and 8 are paired when nothing lies
    // between them. scan9 and scan10 are not, as their digit counts differ.
    for (size_t i = 0; i < keys.size(); ++i)
        for (size_t j = i + 1; j <= i + 2 && j < keys.size(); ++j)
            if (keys[j].key == keys[i].key && keys[j].digits == keys[i].digits)
                out.emplace_back(keys[i].position, keys[j].position);
    return out;
}

// Kind 1 is indoor, 2 outdoor and 0 unknown. Unknown clouds go with the larger kind, or with
// indoor on a tie. Kinds 1, 1, 0, 2 give one group of positions 0, 1 and 2; the single outdoor
// cloud is too few for a group of its own.
std::vector<GlobalSearchGroup> globalSearchGroups(const std::vector<int32_t>& kinds, bool apart) {
    std::vector<GlobalSearchGroup> out;
    if (apart) {
        const auto indoor = std::count(kinds.begin(), kinds.end(), 1);
        const auto outdoor = std::count(kinds.begin(), kinds.end(), 2);
        const int32_t majority = outdoor > indoor ? 2 : 1;
        for (int32_t kind : {1, 2}) {
            GlobalSearchGroup g;
            g.kind = kind;
            for (size_t p = 0; p < kinds.size(); ++p)
                if (kinds[p] == kind || (kinds[p] == 0 && kind == majority)) g.positions.push_back(int32_t(p));
            if (g.positions.size() >= 2) out.push_back(std::move(g));
        }
    }
    // Reached when no split was asked for or when neither kind has two clouds, as with kinds 1 and
    // 2 alone. The group then holds every position and keeps its default kind.
    if (out.empty()) {
        GlobalSearchGroup all;
        all.positions.resize(kinds.size());
        std::iota(all.positions.begin(), all.positions.end(), 0);
        out.push_back(std::move(all));
    }
    return out;
}

namespace {

// Adds up counts and seconds over the groups. The noise figures are left out because they are
// listed by group index; grSearchGroups stores them by job position itself.
void grAddReport(BlockReport& sum, const BlockReport& r) {
    sum.clouds += r.clouds;
    sum.cloudsWithWalls += r.cloudsWithWalls;
    sum.pairs += r.pairs;
    sum.results += r.results;
    sum.icpRuns += r.icpRuns;
    sum.usable += r.usable;
    sum.freeSpaceRejects += r.freeSpaceRejects;
    sum.placed += r.placed;
    sum.unplaced += r.unplaced;
    sum.verified += r.verified;
    sum.secondsMaps += r.secondsMaps;
    sum.secondsStarts += r.secondsStarts;
    sum.secondsPrepare += r.secondsPrepare;
    sum.secondsSearch += r.secondsSearch;
    sum.secondsPlacement += r.secondsPlacement;
    sum.cpuFirstLevels += r.cpuFirstLevels;
    sum.cpuOnward += r.cpuOnward;
    sum.cpuRetries += r.cpuRetries;
    sum.cpuTrials += r.cpuTrials;
    sum.icpRepeats += r.icpRepeats;
    sum.icpShared += r.icpShared;
    sum.startsSpared += r.startsSpared;
    sum.slidCut += r.slidCut;
    sum.secondSpared += r.secondSpared;
}

void grSearchGroups(GlobalSearchJob& job, const GlobalSearchArgs& args) {
    const size_t n = job.ids.size();
    // Search frames are used only when each cloud has both an origin and a station in its frame.
    // The stations, prior poses, results and views below all follow this one flag, so they stay in
    // the same frame.
    const bool framed = job.frames.size() == n && job.frameStations.size() == n;
    const std::vector<GlobalSearchGroup> groups = globalSearchGroups(job.kinds, args.indoorOutdoorApart);
    std::vector<BlockResult> merged;
    BlockReport sum;
    job.noise.assign(n, 0.0);
    int successes = 0;
    std::string lastError;
    for (const GlobalSearchGroup& g : groups) {
        if (g.positions.size() < 2) continue;
        // Maps a job position to its index in this group, -1 for a cloud outside it. global below
        // is the inverse, and everything handed to or taken from blockSearch passes through one of
        // the two.
        std::vector<int32_t> local(n, -1);
        std::vector<BlockCloud> clouds;
        for (int32_t p : g.positions) {
            if (p < 0 || size_t(p) >= n) continue;
            local[size_t(p)] = int32_t(clouds.size());
            BlockCloud c;
            // Points into the job's own storage without a copy, so job.points and job.grey must
            // not be resized while the search runs.
            c.points = &job.points[size_t(p)];
            // One grey value goes with three coordinates: 300 floats need 100 greys. On any other
            // count the cloud is searched without colours.
            if (size_t(p) < job.grey.size() && job.grey[size_t(p)].size() * 3 == job.points[size_t(p)].size())
                c.colours = &job.grey[size_t(p)];
            if (framed) {
                c.station = job.frameStations[size_t(p)];
                if (job.frameScanners.size() == n) c.scanner = job.frameScanners[size_t(p)];
            } else if (size_t(p) < job.stations.size())
                c.station = job.stations[size_t(p)];
            clouds.push_back(c);
        }
        std::vector<int32_t> global(clouds.size());
        for (size_t p = 0; p < n; ++p)
            if (local[p] >= 0) global[size_t(local[p])] = int32_t(p);
        SearchParams sp = searchParamsFor(g.kind);
        sp.threads = std::max(1, args.threads);
        sp.freeSpaceTest = args.freeSpaceGate;
        sp.cloudFreeReference = true;
        sp.retrySlidStarts = args.retrySlidStarts;
        sp.shareLevels = args.shareLevels;
        sp.passOverWeakStarts = true;
        sp.placeBlock = args.growingBlock;
        // The fixed cloud anchors only the group it is in; for the other groups local gives -1.
        sp.anchor = args.fixedPosition >= 0 && size_t(args.fixedPosition) < n ? local[size_t(args.fixedPosition)] : -1;
        for (const auto& [a, b] : job.sequencePairs) {
            if (a < 0 || b < 0 || size_t(a) >= n || size_t(b) >= n || local[size_t(a)] < 0 || local[size_t(b)] < 0)
                continue;
            // The list is flat, two entries to a pair, so both ends are checked before either is
            // pushed. A pair split between two groups is dropped.
            sp.pairList.push_back(local[size_t(a)]);
            sp.pairList.push_back(local[size_t(b)]);
        }
        if (args.surveyOrderGates && job.surveyOrder.size() == n) {
            // Setups, priors and scene classes are pushed in the order of global, so that entry k
            // belongs to clouds[k].
            for (int32_t p : global) sp.setups.push_back(job.surveyOrder[size_t(p)]);
            sp.farPairGates = args.allTimed;
        }
        if (job.registered.size() == n) {
            // The search frames share the common frame's axes: a frame's pose there is its origin.
            for (int32_t p : global) {
                sp.priorKnown.push_back(job.registered[size_t(p)]);
                sp.priorPoses.push_back(framed ? glm::translate(glm::dmat4(1.0), job.frames[size_t(p)]) : glm::dmat4(1.0));
            }
        }
        sp.tightFreeSpace = args.indoorJob;
        if (job.kinds.size() == n)
            for (int32_t p : global) sp.sceneClasses.push_back(job.kinds[size_t(p)]);
        std::vector<BlockResult> results;
        BlockReport report;
        if (blockSearch(clouds, sp, &job.cancel, &job.progress, &results, &report)) {
            for (BlockResult& r : results) {
                if (r.a < 0 || r.b < 0 || size_t(r.a) >= global.size() || size_t(r.b) >= global.size()) continue;
                r.a = global[size_t(r.a)];
                r.b = global[size_t(r.b)];
                // Has to follow the index mapping above, because job.frames is listed by job
                // position and not by group index.
                if (framed) searchResultToShared(r, job.frames[size_t(r.a)], job.frames[size_t(r.b)]);
                merged.push_back(std::move(r));
            }
            for (size_t k = 0; k < report.noise.size() && k < global.size(); ++k)
                job.noise[size_t(global[k])] = report.noise[k];
            grAddReport(sum, report);
            ++successes;
        } else {
            // A failed group does not end the job: its error is kept in case no group succeeds,
            // and the next group is still searched.
            lastError = report.error.empty() ? "failed" : report.error;
            if (job.cancel.load()) {
                // A cancel seen after a failed group also discards the groups already finished, so
                // the job ends with no results instead of some of the groups.
                successes = 0;
                break;
            }
        }
    }
    // One successful group is enough, and the text is then cleared even if another group failed.
    if (successes > 0) {
        job.results = std::move(merged);
        job.text.clear();
        if (args.freeSpaceGate && !job.cancel.load()) {
            std::vector<const std::vector<float>*> points;
            for (const std::vector<float>& p : job.points) points.push_back(&p);
            SearchParams sp = searchParamsFor(0);
            sp.threads = std::max(1, args.threads);
            // The views are built where the points are: in each cloud's search frame.
            const bool scanners = framed && job.frameScanners.size() == n;
            // The stations passed must be in the same frame as the points: scanner positions in
            // the search frames if present, else the frame stations, else the job's own stations.
            prepareLayoutViews(points, scanners ? job.frameScanners : framed ? job.frameStations : job.stations, sp,
                               &job.cancel, job.views);
            // Views cut short by a cancel are replaced by empty ones, while the results already
            // stored are kept.
            if (job.cancel.load()) job.views = LayoutViews();
        }
    } else {
        job.results.clear();
        job.text = lastError.empty() ? "failed" : lastError;
    }
    job.report = std::move(sum);
}

}  // namespace

// The points the gather left to the thread, read first; false when cancelled meanwhile.
bool grReadScans(GlobalSearchJob& job) {
    if (job.reads.empty()) return true;
    job.reading = true;
    size_t read = 0;
    for (size_t i = 0; i < job.reads.size() && i < job.points.size() && i < job.grey.size(); ++i) {
        if (job.cancel.load()) break;
        // The reader is taken out of the list and destroyed as soon as its call ends, so what it
        // holds is released scan by scan. An empty entry has nothing to read but still counts in
        // the share: one of four done gives 0.25.
        if (job.reads[i]) std::exchange(job.reads[i], nullptr)(job.points[i], job.grey[i]);
        job.readShare = float(++read) / float(job.reads.size());
    }
    job.reads.clear();
    job.reading = false;
    return !job.cancel.load();
}

// Body of the search thread. Exceptions are caught here because one that leaves a std::thread
// function ends the program; each becomes a text with the results emptied.
void runGlobalSearch(GlobalSearchJob& job, const GlobalSearchArgs& args) {
    try {
        if (grReadScans(job))
            grSearchGroups(job, args);
        else
            job.text = "cancelled";
    } catch (const std::bad_alloc&) {
        job.results.clear();
        job.text = "out of memory";
    } catch (const std::exception& e) {
        job.results.clear();
        job.text = *e.what() ? e.what() : "failed";
    } catch (...) {
        job.results.clear();
        job.text = "failed";
    }
    job.running = false;
    // Set last, after the results and the text have their final values.
    job.done = true;
}

// A std::thread destroyed while joinable ends the program, and this one also uses the job's
// members, so it is cancelled and waited for first.
GlobalSearchJob::~GlobalSearchJob() { stop(); }

// Empties the gathered input and the results but leaves args, the flags and the thread alone. It
// does not stop a search, so call it when none is running.
void GlobalSearchJob::clear() {
    ids.clear();
    points.clear();
    grey.clear();
    reads.clear();
    readShare = 0.0f;
    sequencePairs.clear();
    surveyOrder.clear();
    stations.clear();
    frames.clear();
    frameStations.clear();
    frameScanners.clear();
    kinds.clear();
    noise.clear();
    registered.clear();
    placedBefore.clear();
    transforms.clear();
    results.clear();
    report = BlockReport();
    text.clear();
    views = LayoutViews();
}

// Works on input already gathered in the job and resets only what a run produces. A refusal while
// running leaves the current search and its results as they are.
bool GlobalSearchJob::start(const GlobalSearchArgs& args, std::string* error) {
    if (running.load()) {
        if (error) *error = "the global search runs already";
        return false;
    }
    // A finished thread stays joinable until it is joined, and assigning a new one over it would
    // end the program.
    join();
    cancel = false;
    progress = 0.0f;
    text.clear();
    results.clear();
    views = LayoutViews();
    this->args = args;
    done = false;
    // Set before the thread starts; set afterwards, it could overwrite the false that a quick run
    // has already written.
    running = true;
    try {
        // args is captured by value, since the caller's object may be gone while the thread still
        // runs.
        thread = std::thread([this, args] { runGlobalSearch(*this, args); });
    } catch (const std::exception& e) {
        running = false;
        if (error) *error = std::string("cannot start its thread: ") + e.what();
        return false;
    }
    return true;
}

// Blocks until the thread has ended. Without a thread it only sets cancel, which the next start
// resets.
void GlobalSearchJob::stop() {
    cancel = true;
    join();
}

void GlobalSearchJob::join() {
    if (thread.joinable()) thread.join();
}

GlobalSearchFigures globalSearchFigures(const BlockReport& r) {
    GlobalSearchFigures f;
    // The pair search's levelled ICP runs verify its hypotheses; the growing block, when on,
    // verifies more of its own (its seconds are within the search's).
    f.verified = r.icpRuns + r.verified;
    f.searchSeconds = r.secondsMaps + r.secondsStarts + r.secondsPrepare;
    // Placement time is taken off the search time: 12 s of search with 5 s of placement gives 7 s.
    // The floor keeps the figure from going negative.
    f.verifySeconds = std::max(0.0, r.secondsSearch - r.secondsPlacement);
    return f;
}

// Counts the refused pairs by gate text, leaving out those that found no hypothesis. Three refused
// for free space and one for another gate X read as "4 pairs found but refused by the gates: free
// space 3, X 1".
std::string refusedPairsNote(const std::vector<BlockResult>& results) {
    std::vector<std::pair<std::string, int>> gates;
    int refused = 0;
    for (const BlockResult& r : results) {
        if (r.ok || r.text.empty() || r.text == "no hypothesis") continue;
        auto it = std::find_if(gates.begin(), gates.end(), [&](const auto& g) { return g.first == r.text; });
        if (it == gates.end()) gates.emplace_back(r.text, 1);
        else ++it->second;
        ++refused;
    }
    if (refused == 0) return {};
    // The stable sort puts the most frequent gate first and keeps equal counts in the order they
    // were met.
    std::stable_sort(gates.begin(), gates.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
    std::string out = std::to_string(refused) + (refused == 1 ? " pair" : " pairs") + " found but refused by the gates: ";
    for (size_t k = 0; k < gates.size(); ++k)
        out += (k ? ", " : "") + gates[k].first + " " + std::to_string(gates[k].second);
    return out;
}

RegResult regResultOfBlock(const BlockResult& r) {
    RegResult res;
    for (int i = 0; i < 3; ++i) {
        // glm indexes by column first, so the swapped indices write the rotation row by row: entry
        // 1 is row 0, column 1, read from pose[1][0].
        for (int j = 0; j < 3; ++j) res.rotation[size_t(i * 3 + j)] = r.pose[j][i];
        res.translation[size_t(i)] = r.pose[3][i];
    }
    // ok, confident and margin are fixed values and not read from r, so a caller that needs r.ok
    // has to check it on the block result.
    res.ok = true;
    res.confident = true;
    res.margin = 1.0;
    res.rmse = r.icp.rmse;
    res.fitness = r.icp.matchedShare;
    res.hasStructure = true;
    res.structure = r.icp.structureShare;
    res.condT = r.icp.condT;
    res.condR = r.icp.condR;
    res.information = r.icp.information;
    res.matched = r.icp.matched;
    res.structureMatched = r.icp.structureMatched;
    res.evalPoints = r.icp.evalPoints;
    res.rotationDeg = r.icp.turnedDeg;
    res.translationM = r.icp.centreShift;
    res.text = r.text;
    res.colour = r.icp.colourAll;
    res.freeSpaceRef = r.freeSpace[1];
    res.freeSpaceSrc = r.freeSpace[2];
    res.freeTestedRef = r.freeTested[0];
    res.freeTestedSrc = r.freeTested[1];
    res.freeSettled = r.freeSettled;
    res.layoutSettled = r.layoutSettled;
    res.violation = std::max(r.freeSpace[1], r.freeSpace[2]);
    return res;
}

// Takes a point from the cloud's search frame to the common frame by adding the frame's origin,
// then into the cloud's own frame by undoing its transform. A missing origin or transform counts
// as identity.
glm::dmat4 searchViewFrame(const GlobalSearchJob& job, size_t p) {
    const glm::dmat4 back = p < job.transforms.size() ? glm::inverse(job.transforms[p]) : glm::dmat4(1.0);
    return p < job.frames.size() ? back * glm::translate(glm::dmat4(1.0), job.frames[p]) : back;
}

// Also checks both indices against the number of clouds, so a caller may index by a and b once
// this is true.
bool isTwinResult(const BlockResult& r, size_t clouds) {
    return !r.ok && r.text == kTwinAmbiguity && r.a >= 0 && r.b >= 0 && size_t(r.a) < clouds && size_t(r.b) < clouds;
}

std::unordered_set<uint64_t> twinAmbiguousClouds(const GlobalSearchJob& job) {
    std::unordered_set<uint64_t> out;
    for (const BlockResult& r : job.results)
        if (isTwinResult(r, job.ids.size())) {
            out.insert(job.ids[size_t(r.a)]);
            out.insert(job.ids[size_t(r.b)]);
        }
    return out;
}

// Lists the placed cloud of each twin pair whose other cloud is not placed, unless it is fixed.
// For twins 2 and 5 with only 2 placed, 2 is listed; with both placed or neither, nothing is.
std::vector<int32_t> unresolvedTwinClouds(const std::vector<std::pair<int32_t, int32_t>>& twins,
                                          const std::vector<uint8_t>& placed, const std::vector<uint8_t>& fixed) {
    std::vector<int32_t> out;
    // A position outside the vector reads as false, so a cloud missing from placed counts as
    // unplaced and one missing from fixed as not fixed.
    auto is = [](const std::vector<uint8_t>& v, int32_t p) { return p >= 0 && size_t(p) < v.size() && v[size_t(p)]; };
    for (const auto& [a, b] : twins) {
        if (is(placed, a) && !is(placed, b) && !is(fixed, a)) out.push_back(a);
        if (is(placed, b) && !is(placed, a) && !is(fixed, b)) out.push_back(b);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool tightGateRefused(const GlobalSearchJob& job, const BlockResult& r) {
    if (r.ok || !r.icp.ok || r.text != "free space" || !job.args.indoorJob) return false;
    auto kind = [&](int32_t p) { return p >= 0 && size_t(p) < job.kinds.size() ? job.kinds[size_t(p)] : 0; };
    const SearchParams p = searchParamsFor(0);
    // Judges the stored free space figures again under the gates requested with false; true means
    // the pair passes those, so the stricter gates of the indoor job alone refused it.
    return !freeSpaceViolated(p, freeSpaceGates(p, false, kind(r.a), kind(r.b)), r.freeSpace[1], r.freeSpace[2]);
}

// Finds pairs refused by the tight gates alone that would put an unplaced cloud's scanner closer
// than the station gap to another cloud of the same part. Each such pair is listed once, at the
// first cloud found.
std::vector<std::pair<int32_t, int32_t>> alikePlacePairs(const GlobalSearchJob& job, const std::vector<int32_t>& part,
                                                         const std::vector<glm::dmat4>& world) {
    std::vector<std::pair<int32_t, int32_t>> out;
    const size_t n = job.ids.size();
    auto placedAt = [&](size_t p) { return part[p] >= 0; };
    // The four vectors are indexed by job position below, so a size mismatch returns an empty list
    // before any lookup.
    if (part.size() != n || world.size() != n || job.transforms.size() != n || job.stations.size() != n) return out;
    auto known = [&](size_t p) {
        const std::array<double, 3>& s = job.stations[p];
        return std::isfinite(s[0]) && std::isfinite(s[1]) && std::isfinite(s[2]);
    };
    auto station = [&](size_t p) { return glm::dvec4(job.stations[p][0], job.stations[p][1], job.stations[p][2], 1.0); };
    const double gap = searchParamsFor(0).stationGap;
    for (const BlockResult& r : job.results) {
        if (r.a < 0 || r.b < 0 || size_t(r.a) >= n || size_t(r.b) >= n || placedAt(size_t(r.a)) == placedAt(size_t(r.b)) ||
            !tightGateRefused(job, r))
            continue;
        // Just one of the two clouds is placed at this point; x is that one and y the other.
        const size_t x = placedAt(size_t(r.a)) ? size_t(r.a) : size_t(r.b), y = x == size_t(r.a) ? size_t(r.b) : size_t(r.a);
        if (!known(y)) continue;
        // y's scanner where the pair puts it against x as x stands now.
        const glm::dmat4 pose = x == size_t(r.a) ? r.pose : glm::inverse(r.pose);
        // Read from the right: y's station goes through the pair's pose to x, then x's old
        // transform is undone and its present one applied, so the point follows wherever x has
        // been moved.
        const glm::dvec3 at(world[x] * glm::inverse(job.transforms[x]) * pose * station(y));
        for (size_t c = 0; c < n; ++c) {
            // Since x is placed, comparing parts also leaves out every unplaced cloud.
            if (c == x || c == y || part[c] != part[x] || !known(c)) continue;
            const glm::dvec3 there(world[c] * glm::inverse(job.transforms[c]) * station(c));
            if (glm::length(at - there) < gap) {
                out.emplace_back(r.a, r.b);
                break;
            }
        }
    }
    return out;
}

}  // namespace tolm
