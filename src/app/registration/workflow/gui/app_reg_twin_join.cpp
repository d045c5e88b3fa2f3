// The joins the passes after Global register's search made between parts the search left apart,
// read against their half-turned twins (twin_join.h): a join the block hangs on that what the
// scans show cannot tell from the twin holds its clouds moved but not placed, named with it.
// The passes' solve has its joins read on a thread first (startTwinJoinReads) and solves again
// once they have landed, so the window never waits for a reading there; the run's end has every
// join its solves may take read on a thread before it starts (startRunEndTwinReads).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "registration/workflow/reg_pairs.h"
#include "registration/workflow/reg_passes.h"
#include "registration/workflow/twin_join.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/reg_solve.h"
#include "shell/gui/cloud_slot.h"
#include "shell/status_pills.h"

namespace {

// A join read again within these of where it was last read keeps that verdict.
constexpr double kTwinSameM = 0.01;
constexpr double kTwinSameDeg = 0.05;

glm::dvec3 tjScanner(tolm::RegRunState& wf, tolm::AppServices& sv, const tolm::CloudSlot& s, const glm::dmat4& move) {
    glm::dvec3 at;
    if (!tolm::regStationNow(wf, sv, s, at)) return glm::dvec3(std::nan(""));
    return glm::dvec3(move * glm::dvec4(at, 1.0));
}

bool tjSamePose(const glm::dmat4& a, const glm::dmat4& b) {
    const glm::dmat4 d = glm::inverse(a) * b;
    return glm::length(glm::dvec3(d[3])) <= kTwinSameM && tolm::rotationAngleDeg(d) <= kTwinSameDeg;
}

// The last verdict on row r, while its pose has not moved since; null when it is to be read.
const tolm::TwinJoinKept* tjKept(tolm::RegRunState& wf, const tolm::RegPair& r) {
    const auto kept = wf.regTwinJoins.find({r.idA, r.idB});
    return kept != wf.regTwinJoins.end() && tjSamePose(kept->second.measured, r.measured) ? &kept->second : nullptr;
}

// Row r as a reading takes it: the near cloud where it stands, the far one where the row puts it.
// Their samples are read as how says (by the job's thread), or here without it.
tolm::TwinJoinInput tjInput(tolm::RegRunState& wf, tolm::AppServices& sv, const tolm::RegPair& r, bool nearIsA,
                            tolm::TwinJoinReads* how = nullptr) {
    const tolm::CloudSlot& a = sv.clouds[size_t(sv.cloudSlotById(r.idA))];
    const tolm::CloudSlot& b = sv.clouds[size_t(sv.cloudSlotById(r.idB))];
    const tolm::CloudSlot& near = nearIsA ? a : b;
    const tolm::CloudSlot& far = nearIsA ? b : a;
    const glm::dmat4 move = nearIsA ? a.transform * r.measured * glm::inverse(b.transform)
                                    : b.transform * glm::inverse(r.measured) * glm::inverse(a.transform);
    tolm::TwinJoinInput in;
    in.refScanner = tjScanner(wf, sv, near, glm::dmat4(1.0));
    in.srcScanner = tjScanner(wf, sv, far, move);
    tolm::TwinJoinReads here;
    tolm::TwinJoinReads& reads = how ? *how : here;
    reads.ref = tolm::scanSampleReader(near.cloud, tolm::kTwinReadPoints);
    reads.src = tolm::scanSampleReader(far.cloud, tolm::kTwinReadPoints);
    reads.srcMove = move;
    if (!how) tolm::readTwinJoinPoints(in, here);
    return in;
}

const tolm::TwinJoinKept& tjLand(tolm::RegRunState& wf, const std::pair<uint64_t, uint64_t>& row,
                                 const glm::dmat4& measured, const tolm::TwinJoinReading& reading) {
    tolm::TwinJoinKept& k = wf.regTwinJoins[row];
    k.measured = measured;
    k.told = tolm::joinToldFromTwin(reading);
    k.why = tolm::twinJoinWhy(reading);
    return k;
}

// Each used pair of a solve that joins two parts the search laid apart, that the block hangs on
// (no other pair joins its two sides) and that the user did not take by hand: fn(edge, row, whether
// its a side is the block's).
void tjEachJoin(tolm::RegRunState& wf, tolm::AppServices& sv, const std::vector<std::pair<uint64_t, uint64_t>>& edges,
                const std::vector<size_t>& rows, const std::vector<char>& doubted,
                const std::unordered_set<uint64_t>& anchors,
                const std::function<void(size_t, const tolm::RegPair&, bool)>& fn) {
    if (wf.regGlobalStage != 2 || wf.regSearchParts.empty()) return;
    for (size_t e = 0; e < edges.size() && e < rows.size(); ++e) {
        if (e < doubted.size() && doubted[e]) continue;
        const auto pa = wf.regSearchParts.find(edges[e].first), pb = wf.regSearchParts.find(edges[e].second);
        if (pa != wf.regSearchParts.end() && pb != wf.regSearchParts.end() && pa->second == pb->second) continue;
        std::vector<char> one(edges.size(), 0);
        one[e] = 1;
        const std::vector<uint64_t> far = tolm::cloudsBehindDoubtedBridges(edges, one, anchors, nullptr);
        if (far.empty()) continue;
        const bool nearIsA = !std::binary_search(far.begin(), far.end(), edges[e].first);
        const tolm::RegPair& r = wf.regPairs[rows[e]];
        // A pair the user took by hand is the user's say on which way round.
        if (r.hand == 1 || sv.cloudSlotById(r.idA) < 0 || sv.cloudSlotById(r.idB) < 0) continue;
        fn(e, r, nearIsA);
    }
}

// The verdict on row r: the last reading's at its pose, else read here (a solve whose joins were
// not read on a thread before it: one of the run's end, or where the thread could not start).
const tolm::TwinJoinKept& tjVerdict(tolm::RegRunState& wf, tolm::AppServices& sv, const tolm::RegPair& r, bool nearIsA) {
    if (const tolm::TwinJoinKept* k = tjKept(wf, r)) return *k;
    const tolm::TwinJoinInput in = tjInput(wf, sv, r, nearIsA);
    return tjLand(wf, {r.idA, r.idB}, r.measured, tolm::readHalfTurnedTwin(in.ref, in.src, in.refScanner, in.srcScanner));
}

}  // namespace

std::vector<char> tolm::twinJoinsNotTold(RegRunState& wf, AppServices& sv,
                                         const std::vector<std::pair<uint64_t, uint64_t>>& edges,
                                         const std::vector<size_t>& rows, const std::vector<char>& doubted,
                                         const std::unordered_set<uint64_t>& anchors) {
    std::vector<char> out(edges.size(), 0);
    tjEachJoin(wf, sv, edges, rows, doubted, anchors,
               [&](size_t e, const RegPair& r, bool nearIsA) { out[e] = tjVerdict(wf, sv, r, nearIsA).told ? 0 : 1; });
    return out;
}

bool tolm::startTwinJoinReads(RegRunState& wf, AppServices& sv, const std::vector<std::pair<uint64_t, uint64_t>>& edges,
                              const std::vector<size_t>& rows, const std::vector<char>& doubted,
                              const std::unordered_set<uint64_t>& anchors) {
    auto job = std::make_shared<TwinJoinsJob>();
    tjEachJoin(wf, sv, edges, rows, doubted, anchors, [&](size_t, const RegPair& r, bool nearIsA) {
        if (tjKept(wf, r)) return;
        job->inputs.push_back(tjInput(wf, sv, r, nearIsA, &job->reads.emplace_back()));
        job->rows.emplace_back(r.idA, r.idB);
        job->measured.push_back(r.measured);
    });
    std::string why;
    if (job->inputs.empty() || !job->start(&why)) return false;  // read in the solve, as before
    wf.regTwinJob = std::move(job);
    return true;
}

bool tolm::startRunEndTwinReads(RegRunState& wf, AppServices& sv) {
    if (wf.regGlobalStage != 2 || wf.regSearchParts.empty()) return false;
    auto inBlock = [&](uint64_t id) { return tolm::placedWithFixedCloud(wf.regSolveStates, wf.regFixedCloud, id); };
    auto job = std::make_shared<TwinJoinsJob>();
    for (const RegPair& r : wf.regPairs) {
        // The end's solves take the accepted rows and those refused only for their share (its bridges).
        if (r.state != kPairPose || r.hand == 1 || sv.cloudSlotById(r.idA) < 0 || sv.cloudSlotById(r.idB) < 0 ||
            tjKept(wf, r) || (!tolm::pairAccepted(wf, sv, r) && !tolm::pairRefusedOnShare(wf, sv, r, false)))
            continue;
        const auto pa = wf.regSearchParts.find(r.idA), pb = wf.regSearchParts.find(r.idB);
        if (pa == wf.regSearchParts.end() || pb == wf.regSearchParts.end() || pa->second == pb->second) continue;
        // Read from the block's side, as the solve reads a join the block hangs on.
        job->inputs.push_back(tjInput(wf, sv, r, inBlock(r.idA) || !inBlock(r.idB), &job->reads.emplace_back()));
        job->rows.emplace_back(r.idA, r.idB);
        job->measured.push_back(r.measured);
    }
    std::string why;
    if (job->inputs.empty() || !job->start(&why)) return false;  // read in the end's solves, as before
    wf.regTwinJob = std::move(job);
    return true;
}

bool tolm::twinJoinReadsPending(RegRunState& wf, AppServices& sv) {
    TwinJoinsJob* job = wf.regTwinJob.get();
    if (!job) return false;
    if (job->running.load()) {
        char text[96];
        std::snprintf(text, sizeof text, "reading %zu %s against the half-turned twin", job->inputs.size(),
                      job->inputs.size() == 1 ? "join" : "joins");
        sv.progressRows.push_back({"Global register", job->progress.load(), text});
        return true;
    }
    job->join();
    // A failed thread lands nothing: the solve reads them itself.
    if (job->readings.size() == job->inputs.size() && job->failure.empty())
        for (size_t k = 0; k < job->readings.size(); ++k) tjLand(wf, job->rows[k], job->measured[k], job->readings[k]);
    wf.regTwinFailed = job->readings.size() != job->inputs.size();
    wf.regTwinJob.reset();
    return false;
}

std::string tolm::twinJoinWhyOf(RegRunState& wf, const std::pair<uint64_t, uint64_t>& pair) {
    const auto it = wf.regTwinJoins.find(pair);
    return it == wf.regTwinJoins.end() ? std::string() : it->second.why;
}
