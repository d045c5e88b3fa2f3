// The sweep's table: a row per job with the stations behind its failures, the road's totals and
// its median error, and the refines' rows; and what the sweep's parts share.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "app_registration/sweep.h"

namespace sweep {

const char* roadName(Road r) {
    switch (r) {
        case Road::RegisterAndSolve: return "register-and-solve";
        case Road::GlobalRegister: return "global-register";
        case Road::Guided: return "guided";
        case Road::RegisterAndSolveThenGlobal: return "register-and-solve-then-global-register";
        case Road::GlobalThenRegisterAndSolve: return "global-register-then-register-and-solve";
    }
    return "?";
}

int roadFrame(Road r) { return r == Road::RegisterAndSolve || r == Road::RegisterAndSolveThenGlobal ? 0 : 1; }

int pairsLevel() {
    const char* e = std::getenv("NIRPO_SWEEP_PAIRS");
    return e && *e >= '1' && *e <= '3' && e[1] == '\0' ? *e - '0' : 0;
}

double seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

namespace {

struct Totals {
    int stations = 0, reference = 0, right = 0, middle = 0, wrong = 0, wrongJoined = 0, named = 0, silent = 0;
    double worstDeg = 0.0, worstMm = 0.0, seconds = 0.0;
    std::vector<double> degs, mms;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The counts of one job or a whole road: the reference apart, right, middle (placed between
// right and wrong), wrong and called placed, (Guided) wrong and joined on a doubted pose, left
// out named and silent.
std::string countsText(Road road, const Totals& t) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "stations=%d reference=%d right=%d middle=%d wrong_called_placed=%d%s left_out_named=%d "
                  "left_out_silent=%d worst_deg=%.4f worst_mm=%.1f",
                  t.stations, t.reference, t.right, t.middle, t.wrong,
                  road == Road::Guided ? (" wrong_joined=" + std::to_string(t.wrongJoined)).c_str() : "", t.named,
                  t.silent, t.worstDeg, t.worstMm);
    return text;
}

// One refine's stations before -> after, for a job row or a road's total.
std::string refineText(const RefineRun& r) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "placed=%d right=%d->%d middle=%d->%d wrong=%d->%d right_lost=%d worst_mm=%.1f->%.1f "
                  "median_mm=%.2f->%.2f",
                  r.placed, r.right[0], r.right[1], r.middle[0], r.middle[1], r.wrong[0], r.wrong[1], r.worse,
                  r.worstMm[0], r.worstMm[1], median(r.mms[0]), median(r.mms[1]));
    return text;
}

// One station into its job's counts (the road's errors too); a line for bad when it failed.
void tallyStation(const Station& s, size_t number, Totals& jt, Totals& t, std::string& bad) {
    // The reference is the frame the others are judged in, counted apart; a station the
    // road left out is not right however near it happens to lie (a doubted pose may put
    // it there).
    if (s.reference) {
        ++jt.reference;
        return;
    }
    if (s.placed) {
        jt.right += s.right();
        jt.wrong += s.wrong();
        jt.middle += !s.right() && !s.wrong();
        jt.worstDeg = std::max(jt.worstDeg, s.deg);
        jt.worstMm = std::max(jt.worstMm, s.mm);
        t.degs.push_back(s.deg);
        t.mms.push_back(s.mm);
        if (pairsLevel() > 0)
            std::printf("PLACED deg %.4f mm %.2f | job %zu %s | shift %+.1f %+.1f %+.1f yaw %+.4f tilt %.4f\n",
                        s.deg, s.mm, number, s.name.c_str(), s.shiftMm.x, s.shiftMm.y, s.shiftMm.z, s.yawDeg,
                        s.tiltDeg);
    } else {
        jt.wrongJoined += s.joined && s.wrong();
        jt.named += s.named;
        jt.silent += !s.named;
        // Where a station left out lies: what calling it placed would have given.
        if (pairsLevel() > 0)
            std::printf("LEFTOUT deg %.4f mm %.2f | job %zu %s | %s\n", s.deg, s.mm, number, s.name.c_str(),
                        s.named ? "named" : "not named");
    }
    if ((s.placed && s.wrong()) || !s.placed) {
        char line[200];
        std::snprintf(line, sizeof line, "    %-24s %-22s %9.3f deg %10.1f mm%s\n", s.name.c_str(),
                      s.placed ? "WRONG, called placed" : s.named ? "left out, named" : "left out, NOT named",
                      s.deg, s.mm, s.joined ? " (joined on a doubted pose)" : "");
        bad += line;
    }
}

// A job's refine rows, printed and added to the road's.
void addRefines(Road road, size_t number, const JobRun& run, std::vector<RefineRun>& totals) {
    for (const RefineRun& r : run.refines) {
        std::printf("refine=%s road=%s job=%zu %s | %s\n", r.engine.c_str(), roadName(road), number,
                    refineText(r).c_str(), r.summary.c_str());
        auto it = std::find_if(totals.begin(), totals.end(), [&](const RefineRun& x) { return x.engine == r.engine; });
        if (it == totals.end()) {
            totals.push_back(RefineRun{});
            it = totals.end() - 1;
            it->engine = r.engine;
        }
        it->placed += r.placed;
        it->worse += r.worse;
        for (int k = 0; k < 2; ++k) {
            it->right[k] += r.right[k];
            it->middle[k] += r.middle[k];
            it->wrong[k] += r.wrong[k];
            it->worstMm[k] = std::max(it->worstMm[k], r.worstMm[k]);
            it->mms[k].insert(it->mms[k].end(), r.mms[k].begin(), r.mms[k].end());
        }
    }
}

void addCounts(Totals& t, const Totals& jt, double seconds) {
    t.stations += jt.stations;
    t.reference += jt.reference;
    t.right += jt.right;
    t.middle += jt.middle;
    t.wrong += jt.wrong;
    t.wrongJoined += jt.wrongJoined;
    t.named += jt.named;
    t.silent += jt.silent;
    t.worstDeg = std::max(t.worstDeg, jt.worstDeg);
    t.worstMm = std::max(t.worstMm, jt.worstMm);
    t.seconds += seconds;
}

// One job's row and its lines; what it adds to failures when it failed.
void jobRow(Road road, size_t number, const std::string& job, const JobRun& run, Totals& t,
            std::vector<RefineRun>& refineTotals, std::string& failures) {
    Totals jt;
    std::string bad;
    for (const Station& s : run.stations) {
        ++jt.stations;
        tallyStation(s, number, jt, t, bad);
    }
    std::printf("road=%s job=%zu %s seconds=%.1f%s | %s\n", roadName(road), number, countsText(road, jt).c_str(),
                run.seconds, run.ended ? "" : " DID-NOT-END", job.c_str());
    // Scans the road turned level by their floors first, named.
    if (const size_t at = run.note.find("Levelled first: "); at != std::string::npos)
        std::printf("LEVELLED job=%zu %s\n", number, run.note.substr(at, run.note.find(';', at) - at).c_str());
    addRefines(road, number, run, refineTotals);
    std::fflush(stdout);
    // Printed as the job ends too, so a long sweep cut short still tells why.
    if (jt.wrong > 0 || jt.silent > 0 || !run.ended || pairsLevel() >= 2) {
        const std::string why =
            "  job " + std::to_string(number) + " (" + job + "):\n" + bad + "    note: " + run.note + "\n";
        std::printf("%s", why.c_str());
        std::fflush(stdout);
        failures += why;
    }
    addCounts(t, jt, run.seconds);
}

}  // namespace

void runRoad(Road road, const std::vector<std::string>& jobs, size_t firstNumber, long long points) {
    Totals t;
    std::vector<RefineRun> refineTotals;
    std::string failures;
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("nirpo-sweep-" + std::to_string(::getpid()))).string();
    for (size_t j = 0; j < jobs.size(); ++j) {
        tolm::ScanJobParams params;
        std::string why;
        if (!parseJobOptions(jobs[j], points, params, why)) {
            std::fprintf(stderr, "job %zu: %s\n", firstNumber + j, why.c_str());
            std::exit(2);
        }
        const JobRun run = runJob(road, params, folder);
        jobRow(road, firstNumber + j, jobs[j], run, t, refineTotals, failures);
    }
    if (!failures.empty()) std::printf("failures, road=%s:\n%s", roadName(road), failures.c_str());
    std::printf("road=%s %s seconds=%.0f\n", roadName(road), countsText(road, t).c_str(), t.seconds);
    std::printf("road=%s median_deg=%.4f median_mm=%.2f (over %zu placed stations, the reference left out)\n",
                roadName(road), median(t.degs), median(t.mms), t.degs.size());
    for (const RefineRun& r : refineTotals)
        std::printf("refine=%s road=%s %s\n", r.engine.c_str(), roadName(road), refineText(r).c_str());
    std::fflush(stdout);
}

}  // namespace sweep
