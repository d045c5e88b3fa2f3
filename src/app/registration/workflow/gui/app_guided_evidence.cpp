// The whole job's evidence for a Guided run: Global register's search started on the run's
// clouds as the run starts (it reads copies and moves nothing; what it reads of the scans first is
// read beside the window), taken once done, the pose list ordered by the layout it gives, and its
// word on the pose on show.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "registration/workflow/guided_layout.h"
#include "registration/workflow/guided_start_job.h"
#include "registration/workflow/reg_pairs.h"
#include "registration/workflow/reg_solve.h"
#include "registration/workflow/survey_order.h"
#include "registration/workflow/gui/guided_run.h"
#include "shell/gui/cloud_slot.h"

namespace {

const tolm::ScanFactsRead* esFactsOf(const tolm::GuidedStartJob& read, uint64_t id) {
    for (const tolm::ScanFactsRead& f : read.facts)
        if (f.id == id) return &f;
    return nullptr;
}

}  // namespace

bool tolm::guidedStartReadsBeside(GuidedRunState& gs, AppServices& sv, uint64_t idA, uint64_t idB) {
    RegRunState& wf = *gs.regRun;
    tolm::syncRegPicked(wf, sv);
    std::vector<uint64_t> held;
    for (size_t k = 0; k < sv.clouds.size(); ++k)
        if (tolm::regHeldToLevel(wf, sv, k)) held.push_back(sv.clouds[k].id);
    auto job = std::make_shared<tolm::GuidedStartJob>();
    job->levels = tolm::ownLevelsJobFor(wf, sv, held);
    // No held scan's level to fit: what is left is short, read here.
    if (job->levels->ids.empty()) return false;
    for (CloudSlot& s : sv.clouds) {
        if (!gs.guided->clouds.count(s.id) || !s.cloud || s.cloud->points.empty()) continue;
        tolm::ScanFactsRead r;
        if (tolm::regScanFactsRead(wf, sv, s, r)) job->facts.push_back(std::move(r));
    }
    job->findReads = wf.regFindReads;
    job->levelReads = wf.regLevelReads;
    job->idA = idA;
    job->idB = idB;
    std::string why;
    if (!job->start(&why)) return false;  // read here, as before
    gs.guidedStartJob = std::move(job);
    return true;
}

void tolm::guidedEvidenceStart(GuidedRunState& gs, AppServices& sv, const GuidedStartJob* read) {
    auto& guidedEvidenceJob = gs.guidedEvidenceJob;
    auto& guidedEvidenceState = gs.guidedEvidenceState;
    auto& guidedEvidenceBody = gs.guidedEvidenceBody;
    auto& guided = *gs.guided;
    auto& clouds = sv.clouds;
    tolm::GuidedEvidenceJob& job = guidedEvidenceJob;
    job.halt();
    job.done = false;
    guidedEvidenceState = 0;
    job.search.clear();
    std::vector<tolm::SurveyEntry> entries;
    for (const CloudSlot& s : clouds)
        if (guided.clouds.count(s.id)) entries.push_back({s.id, s.scanTime, std::filesystem::path(s.path).stem().string()});
    bool allTimed = false;
    const std::unordered_map<uint64_t, int> order = tolm::surveyOrder(entries, &allTimed);
    auto take = [&](size_t k) { return guided.clouds.count(clouds[k].id) > 0; };
    // Each scan stands where Global register's search stands it: without a station file above
    // its floor spot (the search's maps and gates were made on that estimate), what it saw looked
    // at from the file's origin where its points show the scanner there. The scene verdicts are
    // the search's too: whether the job is indoors sets its free-space gate.
    std::unordered_map<uint64_t, glm::dvec3> stations, scanners;
    int indoor = 0, judged = 0;
    for (CloudSlot& s : clouds) {
        if (!guided.clouds.count(s.id) || !s.cloud || s.cloud->points.empty()) continue;
        glm::dvec3 station, scanner;
        const ScanFactsRead* seen = read ? esFactsOf(*read, s.id) : nullptr;
        const int kind = seen ? tolm::regScanFactsTaken(*gs.regRun, sv, s, *seen, station, scanner)
                              : tolm::regScanFacts(*gs.regRun, sv, s, station, scanner);
        judged += kind == 1 || kind == 2 ? 1 : 0;
        indoor += kind == 1 ? 1 : 0;
        if (std::isfinite(station.x)) stations[s.id] = station;
        if (std::isfinite(scanner.x)) scanners[s.id] = scanner;
    }
    auto stationOf = [&](const CloudSlot& s) {
        const auto it = stations.find(s.id);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return it == stations.end() ? std::array<double, 3>{nan, nan, nan}
                                    : std::array<double, 3>{it->second.x, it->second.y, it->second.z};
    };
    // A held scan off level is read levelled, as Global register's gather reads it.
    const auto held = read && read->levels ? tolm::levelHeldScansBy(*gs.regRun, sv, tolm::heldLevellingMovesMeasured(*gs.regRun, sv, *read->levels))
                                           : tolm::levelHeldScansForSearch(*gs.regRun, sv);
    tolm::globalSearchGather(*gs.regRun, sv, job.search, take, stationOf, {}, order, scanners);
    tolm::readHeldScansNow(sv, job.search, held);
    tolm::putBackHeldScans(*gs.regRun, sv, held);
    if (job.search.ids.size() < 2) {
        guidedEvidenceState = 2;
        job.failed = "fewer than two clouds";
        return;
    }
    job.args = tolm::globalSearchArgs(*gs.regRun, sv, job.search);
    job.args.allTimed = allTimed;
    job.args.indoorJob = tolm::indoorJobVerdict(indoor, judged);
    job.args.retrySlidStarts = false;
    job.search.args = job.args;
    job.graph = tolm::poseGraphOptions(*gs.regRun, sv);
    std::string error;
    if (!tolm::startGuidedEvidence(job, guidedEvidenceBody, &error)) {
        guidedEvidenceState = 2;
        job.failed = error;
    }
}

namespace {

// What the job says of clouds a and b, and where b's scanner stands in b's frame: a relative
// pose of b in a is measured against the job's there.
struct GeView {
    tolm::GuidedJobPair pair;
    glm::dmat4 aInverse{1.0};
    glm::dvec3 at{0.0};
};

bool geView(tolm::GuidedRunState& gs, tolm::AppServices& sv, uint64_t idA, uint64_t idB, GeView& v) {
    v.pair = tolm::guidedJobPair(gs.guidedEvidenceJob.layout, idA, idB);
    const int ka = sv.cloudSlotById(idA), kb = sv.cloudSlotById(idB);
    if (!v.pair.known || ka < 0 || kb < 0) return false;
    v.aInverse = glm::inverse(sv.clouds[size_t(ka)].transform);
    v.at = glm::dvec3(glm::inverse(sv.clouds[size_t(kb)].transform) * glm::dvec4(tolm::cloudStationOrCentre(gs, sv, idB), 1.0));
    return true;
}

// Whether relative (b in a) agrees with the job; its turn and shift off it when asked.
bool geAgrees(const GeView& v, const glm::dmat4& relative, double* deg = nullptr, double* m = nullptr) {
    double d = 0.0, s = 0.0;
    tolm::guidedOffJob(v.pair.relative, relative, v.at, &d, &s);
    if (deg) *deg = d;
    if (m) *m = s;
    return tolm::guidedAgreesWithJob(d, s);
}

// A hand link (no figures) is the user's word.
bool geHandLink(const tolm::CloudLink& l) { return !(l.overlap > 0.0) && !(l.rmse > 0.0); }

}  // namespace

void tolm::guidedEvidencePump(GuidedRunState& gs, AppServices& sv) {
    auto& guidedEvidenceJob = gs.guidedEvidenceJob;
    auto& guidedPairJob = gs.guidedPairJob;
    auto& guidedAheadJob = gs.guidedAheadJob;
    auto& guidedEvidenceState = gs.guidedEvidenceState;
    auto& guided = *gs.guided;
    tolm::GuidedEvidenceJob& job = guidedEvidenceJob;
    if (!job.done.load() || job.running.load()) return;
    job.done = false;
    job.join();
    // The machine is the pose searches' again.
    guidedPairJob.machineShared = false;
    guidedAheadJob.machineShared = false;
    if (guided.solveStage == tolm::kGuidedSolveAwaitsEvidence) {
        // The run's end waited for it.
        guidedEvidenceState = job.failed.empty() ? 1 : 2;
        guided.solveStage = 0;
        tolm::guidedClose(gs, sv, true);
        return;
    }
    if (!guided.active) return;
    guidedEvidenceState = job.failed.empty() ? 1 : 2;
    tolm::guidedOrderByJob(gs, sv);
    tolm::guidedSettleTwinsByJob(gs, sv);
    tolm::guidedDoubtJoinsByJob(gs, sv);
}

bool tolm::guidedAwaitsEvidence(GuidedRunState& gs, AppServices&) {
    const tolm::GuidedEvidenceJob& job = gs.guidedEvidenceJob;
    return gs.guided->active && !gs.guided->judgeWithoutEvidence && gs.guidedEvidenceState == 0 &&
           (job.running.load() || job.done.load());
}

void tolm::guidedJudgeWithoutEvidence(GuidedRunState& gs, AppServices& sv) {
    if (!tolm::guidedAwaitsEvidence(gs, sv)) return;
    gs.guided->judgeWithoutEvidence = true;
}

bool tolm::guidedCheckedJoin(GuidedRunState& gs, AppServices&, uint64_t a, uint64_t b) {
    auto& guided = *gs.guided;
    const auto& c = guided.checkedJoins;
    return std::find(c.begin(), c.end(), std::make_pair(a, b)) != c.end() ||
           std::find(c.begin(), c.end(), std::make_pair(b, a)) != c.end();
}

void tolm::guidedDoubtJoinsByJob(GuidedRunState& gs, AppServices& sv) {
    auto& guidedEvidenceState = gs.guidedEvidenceState;
    auto& guided = *gs.guided;
    auto& bundleLinks = sv.bundleLinks;
    GuidedState& g = guided;
    if (guidedEvidenceState != 1) return;
    // A join doubted only for its loose fit is weighed too: laid elsewhere, it is held apart.
    for (const tolm::CloudLink& l :
         tolm::guidedSureLinks(bundleLinks, tolm::guidedJoinsHeldApart(g.doubtedJoins))) {
        if (!g.clouds.count(l.idA) || !g.clouds.count(l.idB) || geHandLink(l) || tolm::guidedCheckedJoin(gs, sv, l.idA, l.idB)) continue;
        tolm::GuidedJobWord w;
        GeView v;
        if (!geView(gs, sv, l.idA, l.idB, v)) continue;
        w.state = 1;
        w.pair = v.pair;
        w.agrees = geAgrees(v, l.relative, &w.offDeg, &w.offM);
        const std::string doubt = tolm::guidedJobDoubt(w);
        if (doubt.empty()) continue;
        std::erase_if(g.doubtedJoins, [&](const tolm::GuidedDoubtedJoin& d) {
            return d.looseFit && ((d.idA == l.idA && d.idB == l.idB) || (d.idA == l.idB && d.idB == l.idA));
        });
        tolm::guidedDoubtJoin(gs, sv, l.idA, l.idB, doubt);
        g.log.push_back(tolm::guidedName(gs, sv, l.idB) + " -> " + tolm::guidedName(gs, sv, l.idA) + ": joined before the whole job's evidence was ready; " +
                        doubt);
    }
}

// The contradiction a doubted join meets rests on the joins between its scans and the scan it
// meets. Where the whole job lays the doubted join as it was made, and the contradiction goes
// with exactly one join the job does not lay (a first pair taken on its own word before the
// evidence was ready: a row of alike rooms turned half round), the job is the better word.
void tolm::guidedDoubtTheUnlaidJoin(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& run, tolm::GuidedRunScans& s) {
    auto& guidedEvidenceState = gs.guidedEvidenceState;
    auto& guided = *gs.guided;
    auto& bundleLinks = sv.bundleLinks;
    GuidedState& g = guided;
    if (guidedEvidenceState != 1) return;
    auto inRun = [&](uint64_t id) { return std::find(run.begin(), run.end(), id) != run.end(); };
    const tolm::SearchParams params;
    auto clean = [&](const std::vector<tolm::CloudLink>& links) {
        tolm::guidedGatherRunScans(gs, sv, run, s);
        return tolm::guidedLayoutClashes(s.scans, links, params).empty();
    };
    for (size_t moves = g.doubtedJoins.size(), i = 0; i < g.doubtedJoins.size() && moves > 0; ++i) {
        const tolm::GuidedDoubtedJoin d = g.doubtedJoins[i];
        const auto link = std::find_if(bundleLinks.begin(), bundleLinks.end(), [&](const tolm::CloudLink& l) {
            return l.idA == d.idA && l.idB == d.idB;
        });
        GeView v;
        if (d.text.find(tolm::kGuidedBundleClashDoubt) == std::string::npos || link == bundleLinks.end() ||
            !inRun(d.idA) || !inRun(d.idB) || !geView(gs, sv, d.idA, d.idB, v) || !v.pair.trusted ||
            !geAgrees(v, link->relative))
            continue;
        std::vector<tolm::CloudLink> sure;
        std::vector<size_t> unlaid;
        for (const tolm::CloudLink& l : tolm::guidedSureLinks(bundleLinks, g.doubtedJoins)) {
            if (!inRun(l.idA) || !inRun(l.idB)) continue;
            GeView u;
            if (!geHandLink(l) && (!geView(gs, sv, l.idA, l.idB, u) || !u.pair.trusted)) unlaid.push_back(sure.size());
            sure.push_back(l);
        }
        // The sure part stands clean on its own and the doubted join brings the contradiction.
        std::vector<tolm::CloudLink> with = sure;
        with.push_back(*link);
        if (unlaid.empty() || !clean(sure) || clean(with)) continue;
        std::vector<size_t> culprits;
        for (size_t k : unlaid) {
            std::vector<tolm::CloudLink> trial = with;
            trial.erase(trial.begin() + std::ptrdiff_t(k));
            if (clean(trial)) culprits.push_back(k);
        }
        if (culprits.size() != 1) continue;
        const tolm::CloudLink u = sure[culprits[0]];
        const std::string laid = tolm::guidedName(gs, sv, d.idB) + " onto " + tolm::guidedName(gs, sv, d.idA);
        g.log.push_back(laid + ": the whole job lays it as it was joined; the join it contradicts is doubted instead");
        g.doubtedJoins.erase(g.doubtedJoins.begin() + std::ptrdiff_t(i));
        tolm::guidedDoubtJoin(gs, sv, u.idA, u.idB, "the whole job lays " + laid + ", which it contradicts, and does not lay this pair");
        i = size_t(-1);  // the list changed: look again from its start
        --moves;
    }
}

void tolm::guidedSettleTwinsByJob(GuidedRunState& gs, AppServices& sv) {
    auto& guidedEvidenceState = gs.guidedEvidenceState;
    auto& guided = *gs.guided;
    auto& bundleLinks = sv.bundleLinks;
    GuidedState& g = guided;
    if (guidedEvidenceState != 1) return;
    for (size_t i = g.doubtedJoins.size(); i-- > 0;) {
        const tolm::GuidedDoubtedJoin& d = g.doubtedJoins[i];
        const auto link = std::find_if(bundleLinks.begin(), bundleLinks.end(), [&](const tolm::CloudLink& l) {
            return l.idA == d.idA && l.idB == d.idB;
        });
        GeView v;
        if (!d.alike || link == bundleLinks.end() || !geView(gs, sv, d.idA, d.idB, v) || !v.pair.trusted ||
            !geAgrees(v, link->relative))
            continue;
        g.log.push_back(tolm::guidedName(gs, sv, d.idB) + " -> " + tolm::guidedName(gs, sv, d.idA) + ": the twin is settled by the whole job's layout");
        g.doubtedJoins.erase(g.doubtedJoins.begin() + std::ptrdiff_t(i));
    }
}

std::unordered_set<uint64_t> tolm::guidedJobHeldScans(GuidedRunState& gs, AppServices& sv, const std::vector<uint64_t>& run) {
    std::unordered_set<uint64_t> held;
    if (gs.guidedEvidenceState != 1) return held;
    const std::unordered_set<uint64_t> in(run.begin(), run.end());
    std::unordered_map<uint64_t, int> laid, joins;
    for (const tolm::CloudLink& l :
         tolm::guidedSureLinks(sv.bundleLinks, tolm::guidedJoinsHeldApart(gs.guided->doubtedJoins))) {
        if (!in.count(l.idA) || !in.count(l.idB)) continue;
        GeView v;
        const bool asMade = !geHandLink(l) && geView(gs, sv, l.idA, l.idB, v) && v.pair.trusted && geAgrees(v, l.relative);
        for (uint64_t id : {l.idA, l.idB}) {
            ++joins[id];
            laid[id] += asMade ? 1 : 0;
        }
    }
    for (const auto& [id, n] : joins)
        if (laid[id] == n) held.insert(id);
    return held;
}

void tolm::guidedOrderByJob(GuidedRunState& gs, AppServices& sv) {
    auto& guidedEvidenceState = gs.guidedEvidenceState;
    auto& guided = *gs.guided;
    GuidedState& g = guided;
    GeView v;
    if (guidedEvidenceState != 1 || g.poses.size() < 2 || !geView(gs, sv, g.idA, g.idB, v)) return;
    std::vector<uint8_t> agree;
    for (const GuidedPose& p : g.poses) agree.push_back(geAgrees(v, v.aInverse * p.delta * g.searchStartB) ? 1 : 0);
    const std::vector<size_t> order = tolm::guidedOrderByJob(g.poses, agree);
    // The pose on show stays on show, the poses seen stay seen.
    uint64_t seen = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        if (order[k] < 64 && (g.posesSeen >> order[k]) & 1) seen |= uint64_t(1) << k;
        if (int(order[k]) == g.poseIndex) g.poseIndex = int(k);
    }
    g.posesSeen = seen;
    g.pairBest = int(std::find(order.begin(), order.end(), size_t(g.pairBest)) - order.begin());
}

bool tolm::guidedJobLaysOtherwise(GuidedRunState& gs, AppServices& sv, uint64_t idA, uint64_t idB) {
    GeView v;
    const int kb = sv.cloudSlotById(idB);
    if (gs.guidedEvidenceState != 1 || kb < 0 || !geView(gs, sv, idA, idB, v) || !v.pair.trusted) return false;
    return !geAgrees(v, v.aInverse * sv.clouds[size_t(kb)].transform);
}

std::vector<glm::dmat4> tolm::guidedJobMoves(GuidedRunState& gs, AppServices& sv, uint64_t idA, uint64_t idB) {
    auto& guidedEvidenceState = gs.guidedEvidenceState;
    auto& clouds = sv.clouds;
    const auto& cloudSlotById = sv.cloudSlotById;
    GeView v;
    const int kb = cloudSlotById(idB);
    if (guidedEvidenceState != 1 || kb < 0 || !geView(gs, sv, idA, idB, v) || !v.pair.trusted) return {};
    // B's move from where it stands to where the job lays it beside A as A stands.
    return {glm::inverse(v.aInverse) * v.pair.relative * glm::inverse(clouds[size_t(kb)].transform)};
}

std::vector<glm::dmat4> tolm::guidedReadingMoves(GuidedRunState& gs, AppServices& sv, uint64_t idA, uint64_t idB) {
    const int ka = sv.cloudSlotById(idA), kb = sv.cloudSlotById(idB);
    glm::dmat4 relative(1.0);
    if (gs.guidedEvidenceState != 1 || ka < 0 || kb < 0 ||
        !tolm::guidedJobReadingOf(gs.guidedEvidenceJob.layout, idA, idB, relative))
        return {};
    return {sv.clouds[size_t(ka)].transform * relative * glm::inverse(sv.clouds[size_t(kb)].transform)};
}

tolm::GuidedJobWord tolm::guidedJobWord(GuidedRunState& gs, AppServices& sv) {
    auto& guidedEvidenceState = gs.guidedEvidenceState;
    auto& guidedEvidenceJob = gs.guidedEvidenceJob;
    auto& guided = *gs.guided;
    const GuidedState& g = guided;
    tolm::GuidedJobWord w;
    w.state = guidedEvidenceState;
    w.failed = guidedEvidenceJob.failed;
    if (w.state != 1 || g.poses.empty()) return w;
    GeView v;
    const bool viewed = geView(gs, sv, g.idA, g.idB, v);
    w.pair = v.pair;
    if (!viewed) return w;
    auto relative = [&](int i) {
        return v.aInverse * g.poses[size_t(std::clamp(i, 0, int(g.poses.size()) - 1))].delta * g.searchStartB;
    };
    w.agrees = geAgrees(v, relative(g.poseIndex), &w.offDeg, &w.offM);
    w.pairBestAgrees = geAgrees(v, relative(g.pairBest));
    return w;
}

bool tolm::guidedProposesRefusal(GuidedRunState& gs, AppServices& sv) {
    auto& guidedEvidenceState = gs.guidedEvidenceState;
    auto& guided = *gs.guided;
    const GuidedState& g = guided;
    if (!g.poseOnShow || g.poses.empty()) return false;
    std::vector<tolm::GuidedJobSays> says(g.poses.size(), tolm::GuidedJobSays::Nothing);
    GeView v;
    if (guidedEvidenceState == 1 && geView(gs, sv, g.idA, g.idB, v) && v.pair.trusted)
        for (size_t i = 0; i < g.poses.size(); ++i) {
            double deg = 0.0, m = 0.0;
            if (geAgrees(v, v.aInverse * g.poses[i].delta * g.searchStartB, &deg, &m))
                says[i] = tolm::GuidedJobSays::Agrees;
            else if (tolm::guidedElsewhereThanJob(deg, m))
                says[i] = tolm::GuidedJobSays::Elsewhere;
        }
    return tolm::guidedEveryPoseRefuted(g.poses, says);
}

std::string tolm::guidedNotSure(GuidedRunState& gs, AppServices& sv) {
    const std::string alike = tolm::guidedUncheckedAlike(gs, sv), job = tolm::guidedJobNotSure(tolm::guidedJobWord(gs, sv));
    return alike.empty() ? job : job.empty() ? alike : alike + "; " + job;
}
