// A solved layout against what every scanner saw, on the App: after Global register's search
// (its views come with the search) and at the end of a Register and solve of its own (the
// views are made from the clouds as the solve left them). While two clouds the solve placed
// together contradict each other, the pair to blame is left out and the solve runs again.
#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "registration/workflow/layout_check.h"
#include "registration/workflow/layout_views_job.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/gui/reg_run.h"
#include "render/gui/spectator_view.h"
#include "shell/gui/cloud_slot.h"

namespace {

// The check's input for the solve as it stands: each cloud's move from where its view was
// made, which were placed and in which part, the fixed one, and the used pairs as links.
struct RlRound {
    tolm::LayoutCheckIn in;
    int32_t fixedPosition = -1;
    std::vector<tolm::LayoutLink> links;
    std::vector<size_t> linkRow;
};

RlRound rlRound(tolm::RegRunState& wf, tolm::AppServices& sv, const tolm::RegLayoutViews& v) {
    RlRound r;
    const size_t n = v.ids.size();
    std::map<uint64_t, int32_t> position;
    for (size_t p = 0; p < n; ++p) position[v.ids[p]] = int32_t(p);
    r.in.views = v.views;
    r.in.params = tolm::searchParamsFor(0);
    r.in.params.freeSpaceTest = v.freeSpace;
    r.in.estimatedStations = v.estimatedStations;
    r.in.held = v.held;
    r.in.moves.assign(n, glm::dmat4(1.0));
    r.in.placed.assign(n, 0);
    r.in.component.assign(n, -1);
    for (size_t p = 0; p < n; ++p) {
        const int k = sv.cloudSlotById(v.ids[p]);
        const auto state = wf.regSolveStates.find(v.ids[p]);
        if (k < 0 || !sv.clouds[size_t(k)].cloud || state == wf.regSolveStates.end() ||
            (state->second & 15) == 3)
            continue;
        r.in.placed[p] = 1;
        r.in.component[p] = state->second >> 4;
        r.in.moves[p] = sv.clouds[size_t(k)].transform * v.fromViews[p];
        if ((state->second & 15) == 1 && (r.fixedPosition < 0 || v.ids[p] == wf.regFixedCloud))
            r.fixedPosition = int32_t(p);
    }
    for (size_t i = 0; i < wf.regPairs.size(); ++i) {
        const tolm::RegPair& row = wf.regPairs[i];
        const auto pa = position.find(row.idA), pb = position.find(row.idB);
        if (!row.used || !tolm::pairAccepted(wf, sv, row) || pa == position.end() || pb == position.end()) continue;
        r.links.push_back({pa->second, pb->second, tolm::pairEdgeWeight(row.result)});
        r.linkRow.push_back(i);
        r.in.skip.emplace_back(pa->second, pb->second);
    }
    if (v.moreSkips) v.moreSkips(r.in);
    return r;
}

// A rival of the pair a round leaves out, left out instead: the layout that reading solves to,
// its clashes, and the two pairs' names.
struct RlRival {
    tolm::LayoutCheckIn in;
    int32_t fixedPosition = -1;
    int clashes = 0;
    std::string pairs;
};

std::string rlRowName(tolm::AppServices& sv, const tolm::RegPair& row) {
    const char* na = sv.cloudNameById(row.idA);
    const char* nb = sv.cloudNameById(row.idB);
    return std::string(na ? na : "?") + " - " + (nb ? nb : "?");
}

// Each rival of link k (layoutRivalLinks) left out in a solve of its own and checked. The clouds
// are left as before the round's solve, as the round's own leaving out starts from them.
std::vector<RlRival> rlReadRivals(tolm::RegRunState& wf, tolm::AppServices& sv, const tolm::RegLayoutViews& v,
                                  const RlRound& r, const std::vector<tolm::LayoutMeeting>& meetings, int32_t k) {
    std::vector<RlRival> out;
    const std::vector<int32_t> rivals = tolm::layoutRivalLinks(int32_t(v.ids.size()), r.links, meetings,
                                                               r.fixedPosition, k, tolm::kLayoutRivalTrials);
    for (int32_t j : rivals) {
        tolm::RegPair& row = wf.regPairs[r.linkRow[size_t(j)]];
        const int32_t hand = row.hand;
        const uint8_t dropped = row.graphDropped;
        tolm::dropLastSolve(wf, sv);
        row.hand = 0;
        tolm::solvePoseGraph(wf, sv);
        const RlRound rj = rlRound(wf, sv, v);
        const std::vector<tolm::LayoutMeeting> mj = tolm::layoutMeetings(rj.in);
        RlRival rival;
        rival.in = rj.in;
        rival.in.views = nullptr;
        rival.fixedPosition = rj.fixedPosition;
        rival.clashes = int(std::count_if(mj.begin(), mj.end(), [](const tolm::LayoutMeeting& m) { return m.clash; }));
        rival.pairs = rlRowName(sv, wf.regPairs[r.linkRow[size_t(k)]]) + " or " + rlRowName(sv, row);
        out.push_back(std::move(rival));
        tolm::dropLastSolve(wf, sv);
        row.hand = hand;
        row.graphDropped = dropped;
    }
    return out;
}

// The round after a pair was left out against the rivals read for it: a rival reading as clean
// as this one (no more clashes) that places clouds elsewhere leaves those clouds in doubt.
void rlWeighRivals(tolm::RegRunState& wf, const tolm::RegLayoutViews& v, const RlRound& r, int clashes,
                   const std::vector<RlRival>& rivals) {
    for (const RlRival& rival : rivals) {
        if (rival.clashes > clashes) continue;
        const std::vector<int32_t> apart = tolm::layoutCloudsPlacedApart(r.in, r.fixedPosition, rival.in, rival.fixedPosition);
        for (int32_t c : apart) wf.regLayoutRivalClouds.insert(v.ids[size_t(c)]);
        if (!apart.empty() &&
            std::find(wf.regLayoutRivalPairs.begin(), wf.regLayoutRivalPairs.end(), rival.pairs) == wf.regLayoutRivalPairs.end())
            wf.regLayoutRivalPairs.push_back(rival.pairs);
    }
}

// The round reads what the meetings made beforehand read: the same moves, parts and skips.
bool rlSameRound(const tolm::LayoutCheckIn& a, const tolm::LayoutCheckIn& b) {
    return a.moves == b.moves && a.placed == b.placed && a.component == b.component && a.skip == b.skip &&
           a.held == b.held && a.sides == b.sides && a.params.freeSpaceTest == b.params.freeSpaceTest &&
           a.estimatedStations == b.estimatedStations;
}

std::string rlNote(const std::vector<std::string>& names, int unresolved) {
    std::string note;
    if (!names.empty()) {
        std::string list;
        for (size_t i = 0; i < names.size() && i < 4; ++i) list += (i ? ", " : "") + names[i];
        if (names.size() > 4) list += ", ...";
        note = std::to_string(names.size()) + (names.size() == 1 ? " pair" : " pairs") + " left out (" +
               list + "): with " + (names.size() == 1 ? "it" : "them") +
               " the placed clouds put walls where another scanner saw through empty space; a cloud only " +
               (names.size() == 1 ? "it" : "they") +
               " held stays where it was -- place it roughly by hand and use Register and solve.";
    }
    if (unresolved != 0) {
        if (!note.empty()) note += " ";
        note += unresolved > 0 ? std::to_string(unresolved) + " pair(s) of placed clouds"
                               : std::string("Placed clouds");
        note +=
            " still contradict each other (walls where the other scanner saw empty space) -- check the "
            "placement before relying on it.";
    }
    return note;
}

// What the check of a Register and solve of its own reads of its views' job.
tolm::RegLayoutViews rlViewsOf(const tolm::RegRunState& wf, tolm::LayoutViewsJob& job) {
    tolm::RegLayoutViews v;
    v.ids = job.ids;
    v.fromViews = job.fromViews;
    v.held = job.held;
    v.views = &job.views;
    v.freeSpace = wf.reg.freeSpaceGate;
    v.retryLater = true;
    // Find pairs' stations are read or estimated from each scan's floor.
    v.estimatedStations = true;
    return v;
}

}  // namespace

void tolm::dropLastSolve(RegRunState& wf, AppServices& sv) {
    auto& regPreSolvePoses = wf.regPreSolvePoses;
    auto& regSolveRejected = wf.regSolveRejected;
    auto& regPairs = wf.regPairs;
    auto& view = sv.view;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    const auto& setCloudPoseFromMatrix = sv.setCloudPoseFromMatrix;
    const auto& retransformCloud = sv.retransformCloud;
    tolm::DrawingUndo& u = view.drawingUndo;
    const int32_t group = u.undoGroupCounter;
    while (group != 0 && !u.undoStack.empty() && u.undoStack.back().kind == tolm::kUndoCloud &&
           u.undoStack.back().gestureId == group)
        u.undoStack.pop_back();
    for (const auto& [id, pose] : regPreSolvePoses) {
        const int k = cloudSlotById(id);
        if (k < 0 || !clouds[size_t(k)].cloud) continue;
        setCloudPoseFromMatrix(clouds[size_t(k)], pose);
        retransformCloud(k, false);
    }
    regPreSolvePoses.clear();
    for (const auto& [key, hand] : regSolveRejected)
        for (RegPair& r : regPairs)
            if (r.hand == 0 && r.graphDropped && std::min(r.idA, r.idB) == key.first &&
                std::max(r.idA, r.idB) == key.second) {
                r.hand = hand;
                r.graphDropped = 0;
            }
    regSolveRejected.clear();
}

std::string tolm::checkSolvedLayout(RegRunState& wf, AppServices& sv, const RegLayoutViews& v, std::set<std::pair<uint64_t, uint64_t>>& leftOut,
                                   int& ambiguous) {
    auto& regLayoutDoubted = wf.regLayoutDoubted;
    auto& regPairs = wf.regPairs;
    auto& globalPairMap = wf.globalPairMap;
    auto& regSolveAmbiguous = wf.regSolveAmbiguous;
    const auto& cloudNameById = sv.cloudNameById;
    const size_t n = v.ids.size();
    if (n < 2 || !v.views || v.views->panoramas.size() != n || v.fromViews.size() != n) return {};
    std::vector<std::string> names;
    int unresolved = 0;
    std::vector<RlRival> rivals;  // read for the pair the last round left out
    for (int round = 0; round < tolm::kLayoutCheckRounds; ++round) {
        const RlRound r = rlRound(wf, sv, v);
        const bool made = round == 0 && v.firstIn && v.firstMeetings && rlSameRound(r.in, *v.firstIn);
        const std::vector<tolm::LayoutMeeting> meetings = made ? *v.firstMeetings : tolm::layoutMeetings(r.in);
        const int clashes = int(std::count_if(meetings.begin(), meetings.end(),
                                              [](const tolm::LayoutMeeting& m) { return m.clash; }));
        rlWeighRivals(wf, v, r, clashes, std::exchange(rivals, {}));
        if (clashes == 0) break;
        const int32_t k = tolm::layoutLinkToLeaveOut(int32_t(n), r.links, meetings, r.fixedPosition);
        if (k < 0) {
            unresolved = clashes;
            break;
        }
        if (v.readRivals) rivals = rlReadRivals(wf, sv, v, r, meetings, k);
        for (int32_t c : tolm::layoutCloudsInDoubt(int32_t(n), r.links, meetings, r.fixedPosition, k))
            regLayoutDoubted.insert(v.ids[size_t(c)]);
        // Dropped first: it gives back the rows that solve rejected, and this one stays out.
        tolm::dropLastSolve(wf, sv);
        RegPair& row = regPairs[r.linkRow[size_t(k)]];
        row.hand = 0;
        // The check's word, not the user's: a later run tries the pair again from where it stands.
        row.graphDropped = v.retryLater ? 1 : 0;
        const std::pair<uint64_t, uint64_t> key{std::min(row.idA, row.idB), std::max(row.idA, row.idB)};
        leftOut.insert(key);
        // The pose the search found for it is the one refused: it no longer speaks against the solve.
        globalPairMap.erase(key);
        const char* na = cloudNameById(row.idA);
        const char* nb = cloudNameById(row.idB);
        names.push_back(std::string(na ? na : "?") + " - " + (nb ? nb : "?"));
        tolm::solvePoseGraph(wf, sv);
        ambiguous += regSolveAmbiguous;
        // The last round's solve is not checked again: say so rather than call it sound.
        if (round == tolm::kLayoutCheckRounds - 1) unresolved = -1;
    }
    if (!rivals.empty()) {
        // The last round's rivals, against the solve it left.
        const RlRound r = rlRound(wf, sv, v);
        const std::vector<tolm::LayoutMeeting> meetings = tolm::layoutMeetings(r.in);
        rlWeighRivals(wf, v, r, int(std::count_if(meetings.begin(), meetings.end(), [](const tolm::LayoutMeeting& m) { return m.clash; })),
                      rivals);
    }
    return rlNote(names, unresolved);
}

// The views of a Register and solve of its own: each placed cloud's points as they stand, seen
// from where Find pairs put its scanner. Its starts are the user's, near where the clouds
// belong: a room laid on its twin is the global search's mistake, and what the check finds here
// is a pair slid from its start that no other pair corrects. The start names the clouds; the
// job's thread takes each one's seed of its folder's thinned read (under its lock, the points its
// display filters hide at their saved places) and makes the views; false when there is nothing
// to check.
bool tolm::startRegisterAndSolveLayout(RegRunState& wf, AppServices& sv) {
    auto& regSolveStates = wf.regSolveStates;
    auto& regPicked = wf.regPicked;
    auto& regFixedCloud = wf.regFixedCloud;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    tolm::LayoutViewsJob& job = wf.regLayoutJob;
    tolm::clearLayoutViewsJob(job);
    for (size_t k = 0; k < clouds.size(); ++k) {
        const CloudSlot& s = clouds[k];
        const auto state = regSolveStates.find(s.id);
        glm::dvec3 st;
        if (!s.cloud || k >= regPicked.size() || !regPicked[k] || state == regSolveStates.end() ||
            (state->second & 15) == 3 || !tolm::regStationNow(wf, sv, s, st))
            continue;
        job.ids.push_back(s.id);
        job.fromViews.push_back(glm::inverse(s.transform));
        // Two clouds the solve held were not placed against each other by this run: what they
        // contradict of each other is where the user put them.
        job.held.push_back(s.id == regFixedCloud || s.pose.transformLocked);
        job.stations.push_back({st.x, st.y, st.z});
    }
    if (std::count(job.held.begin(), job.held.end(), 0) == 0) return false;
    for (uint64_t id : job.ids) {
        job.clouds.push_back(clouds[size_t(cloudSlotById(id))].cloud);
        job.probes.push_back(tolm::layoutProbeOf(*job.clouds.back()));
    }
    job.params = tolm::searchParamsFor(0);
    // The check's first round on the solve as it stands is made on the thread too: the window
    // then waits only for a round after a pair is left out.
    job.firstIn = rlRound(wf, sv, rlViewsOf(wf, job)).in;
    job.firstIn.views = nullptr;
    job.firstRound = true;
    if (!tolm::startLayoutViewsJob(job)) {
        tolm::runLayoutViewsJob(job);  // no thread to spare: made here
        job.pending = true;
    }
    return true;
}

// The check on the views the job made; the note to add to the run's summary.
std::string tolm::finishRegisterAndSolveLayout(RegRunState& wf, AppServices& sv) {
    tolm::LayoutViewsJob& job = wf.regLayoutJob;
    tolm::joinLayoutViewsJob(job);
    job.pending = false;
    if (job.cancel.load()) return "The layout check was cancelled.";
    RegLayoutViews v = rlViewsOf(wf, job);
    if (job.firstMet) v.firstIn = &job.firstIn, v.firstMeetings = &job.firstMeetings;
    std::set<std::pair<uint64_t, uint64_t>> leftOut;
    int ambiguous = 0;
    const std::string note = tolm::checkSolvedLayout(wf, sv, v, leftOut, ambiguous);
    tolm::clearLayoutViewsJob(job);
    return note;
}

std::string tolm::checkRegisterAndSolveLayout(RegRunState& wf, AppServices& sv) {
    return startRegisterAndSolveLayout(wf, sv) ? finishRegisterAndSolveLayout(wf, sv) : std::string();
}
