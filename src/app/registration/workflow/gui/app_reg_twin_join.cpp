// The joins the passes after Global register's search made between parts the search left apart,
// read against their half-turned twins (twin_join.h): a join the block hangs on that what the
// scans show cannot tell from the twin holds its clouds moved but not placed, named with it.
#include <algorithm>
#include <cmath>

#include "registration/engines/reg_job.h"
#include "registration/workflow/reg_pairs.h"
#include "registration/workflow/twin_join.h"
#include "registration/workflow/gui/reg_run.h"
#include "shell/gui/cloud_slot.h"

namespace {

// The points a twin reading works on, a cloud's view thinned as a pass row's.
constexpr int32_t kTwinReadPoints = 40000;
// A join read again within these of where it was last read keeps that verdict.
constexpr double kTwinSameM = 0.01;
constexpr double kTwinSameDeg = 0.05;

std::vector<float> tjPoints(const tolm::CloudSlot& s, const glm::dmat4& move) {
    std::vector<float> xyz;
    tolm::cloudFromOctree(tolm::pointRecordsOf(*s.cloud), kTwinReadPoints, xyz);
    tolm::movePoints(xyz, move);
    return xyz;
}

glm::dvec3 tjScanner(tolm::RegRunState& wf, tolm::AppServices& sv, const tolm::CloudSlot& s, const glm::dmat4& move) {
    glm::dvec3 at;
    if (!tolm::regStationNow(wf, sv, s, at)) return glm::dvec3(std::nan(""));
    return glm::dvec3(move * glm::dvec4(at, 1.0));
}

bool tjSamePose(const glm::dmat4& a, const glm::dmat4& b) {
    const glm::dmat4 d = glm::inverse(a) * b;
    return glm::length(glm::dvec3(d[3])) <= kTwinSameM && tolm::rotationAngleDeg(d) <= kTwinSameDeg;
}

// The verdict on row r as a join of near's side to far's: read, or the last reading's.
bool tjTold(tolm::RegRunState& wf, tolm::AppServices& sv, const tolm::RegPair& r, bool nearIsA) {
    const std::pair<uint64_t, uint64_t> key{r.idA, r.idB};
    const auto kept = wf.regTwinJoins.find(key);
    if (kept != wf.regTwinJoins.end() && tjSamePose(kept->second.measured, r.measured)) return kept->second.told;
    const tolm::CloudSlot& a = sv.clouds[size_t(sv.cloudSlotById(r.idA))];
    const tolm::CloudSlot& b = sv.clouds[size_t(sv.cloudSlotById(r.idB))];
    const tolm::CloudSlot& near = nearIsA ? a : b;
    const tolm::CloudSlot& far = nearIsA ? b : a;
    // The far cloud moved from where it stands to where the row puts it against the near one.
    const glm::dmat4 move = nearIsA ? a.transform * r.measured * glm::inverse(b.transform)
                                    : b.transform * glm::inverse(r.measured) * glm::inverse(a.transform);
    const std::vector<float> ref = tjPoints(near, glm::dmat4(1.0));
    const std::vector<float> src = tjPoints(far, move);
    const tolm::TwinJoinReading reading =
        tolm::readHalfTurnedTwin(ref, src, tjScanner(wf, sv, near, glm::dmat4(1.0)), tjScanner(wf, sv, far, move));
    tolm::TwinJoinKept k;
    k.measured = r.measured;
    k.told = tolm::joinToldFromTwin(reading);
    k.why = tolm::twinJoinWhy(reading);
    wf.regTwinJoins[key] = k;
    return k.told;
}

}  // namespace

std::vector<char> tolm::twinJoinsNotTold(RegRunState& wf, AppServices& sv,
                                         const std::vector<std::pair<uint64_t, uint64_t>>& edges,
                                         const std::vector<size_t>& rows, const std::vector<char>& doubted,
                                         const std::unordered_set<uint64_t>& anchors) {
    std::vector<char> out(edges.size(), 0);
    if (wf.regGlobalStage != 2 || wf.regSearchParts.empty()) return out;
    for (size_t e = 0; e < edges.size() && e < rows.size(); ++e) {
        if (e < doubted.size() && doubted[e]) continue;
        const auto pa = wf.regSearchParts.find(edges[e].first), pb = wf.regSearchParts.find(edges[e].second);
        if (pa != wf.regSearchParts.end() && pb != wf.regSearchParts.end() && pa->second == pb->second) continue;
        // Only a join the block hangs on: its far side is what it alone holds.
        std::vector<char> one(edges.size(), 0);
        one[e] = 1;
        const std::vector<uint64_t> far = tolm::cloudsBehindDoubtedBridges(edges, one, anchors, nullptr);
        if (far.empty()) continue;
        const bool nearIsA = !std::binary_search(far.begin(), far.end(), edges[e].first);
        const RegPair& r = wf.regPairs[rows[e]];
        // A pair the user took by hand is the user's say on which way round.
        if (r.hand == 1 || sv.cloudSlotById(r.idA) < 0 || sv.cloudSlotById(r.idB) < 0) continue;
        out[e] = tjTold(wf, sv, r, nearIsA) ? 0 : 1;
    }
    return out;
}

std::string tolm::twinJoinWhyOf(RegRunState& wf, const std::pair<uint64_t, uint64_t>& pair) {
    const auto it = wf.regTwinJoins.find(pair);
    return it == wf.regTwinJoins.end() ? std::string() : it->second.why;
}
