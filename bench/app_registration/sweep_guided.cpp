// The sweep's Guided user: Guided registration stepped through the card's buttons as a user
// presses them (one who takes what it proposes, or NIRPO_SWEEP_GUIDED_USER's other users), the
// joint solve that ends the run pumped as the frame loop pumps it, and where its time went.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_role_step.h"
#include "app/app_scan_job.h"
#include "app_registration/sweep.h"
#include "registration/adjust/gui/refine.h"
#include "registration/workflow/gui/guided_run.h"
#include "registration/workflow/gui/guided_run_state.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/guided_evidence.h"
#include "registration/workflow/guided_search.h"
#include "registration/workflow/guided_state.h"

namespace sweep {

namespace {

// What a Guided user returns having pressed Refine from current pose.
constexpr int kRefined = -2;

// Next pose until pose k of the list is on show.
void guidedShowPose(App& a, int k) {
    for (size_t turns = 0; a.guided->poseIndex != k && turns < a.guided->poses.size(); ++turns) a.guidedNextPose();
}

// Where a Guided run's pair searches went, phase by phase (0 pairing, 1 the loose ones against
// the rest, 2 the NoPair review, 3 the end's second look): wall seconds, and the searches each
// ran (counted by the search's kind as its thread takes it up; 3 and 9 are the loose round's,
// 6 the review's, 8 the second look's, the rest the pairing's).
struct GuidedSteps {
    double seconds[4] = {0.0, 0.0, 0.0, 0.0};
    std::atomic<int> searches[4] = {0, 0, 0, 0};
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    explicit GuidedSteps(App& a) {
        // An App that replaced no worker runs the engines' (an empty worker stands for them).
        const tolm::GuidedWorker inner =
            a.guidedRun->guidedWorker ? a.guidedRun->guidedWorker : tolm::GuidedWorker(tolm::guidedAlignWorker);
        a.guidedRun->guidedWorker = [this, inner](tolm::GuidedSearchJob* j, int threads) {
            const int k = j->kind;
            searches[k == 3 || k == 9 || k == 10 ? 1 : k == 6 ? 2 : k == 8 ? 3 : 0].fetch_add(1);
            inner(j, threads);
        };
    }
    void poll(const App& a) {
        const auto now = std::chrono::steady_clock::now();
        seconds[std::clamp(int(a.guided->phase), 0, 3)] += std::chrono::duration<double>(now - last).count();
        last = now;
    }
    void print() const {
        std::printf("GSTEPS pairing %.1f s %d searches, loose %.1f s %d, review %.1f s %d, second look %.1f s %d\n",
                    seconds[0], searches[0].load(), seconds[1], searches[1].load(), seconds[2], searches[2].load(),
                    seconds[3], searches[3].load());
    }
};

// The user's hands on the card: onAccepted after each join, onShown on each pose list put
// before it, choose (when given) the pose to accept (an index of the list), -1 to refuse the
// pair or kRefined; one who checks (a perfect eye) takes a doubted pose it chose with Accept as
// checked.
struct GuidedUser {
    std::function<void(App&)> onAccepted, onShown;
    std::function<int(App&)> choose;
    bool checks = false;
};

// One Guided run driven to its end within the time limit, and the clock of its phases.
struct GuidedDrive {
    App& a;
    const GuidedUser& user;
    const decltype(std::chrono::steady_clock::now() + std::chrono::duration<double>()) until;
    std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now(), solveFrom = begun;
    double evidenceAt = -1.0;
    size_t logged = 0;
    GuidedSteps steps;
    GuidedDrive(App& app, const GuidedUser& u, double limit)
        : a(app), user(u), until(std::chrono::steady_clock::now() + std::chrono::duration<double>(limit)),
          steps(app) {}

    double sinceBegun() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count(); }
    // Joins the run made on its own (sure pairs) as well as the ones the user accepted.
    void seeJoins() {
        if (user.onAccepted && a.guided->log.size() > logged) user.onAccepted(a);
        logged = a.guided->log.size();
    }
    // The pose the user takes from the list on show, -1 to refuse the pair, or kRefined.
    int pick() {
        if (a.guided->poseOnShow && !a.guided->poses.empty() && user.onShown) user.onShown(a);
        int pick = a.guided->poseOnShow && !a.guided->poses.empty() ? a.guided->poseIndex : -1;
        if (pick >= 0 && user.choose) pick = user.choose(a);
        // The user who takes what the run proposes refuses where it proposes refusing.
        else if (pick >= 0 && app_test::roleStep(a, *a.guidedRun, tolm::guidedProposesRefusal))
            pick = -1;
        return pick;
    }
    void answer(int pick) {
        if (pick < 0) return a.guidedRefuse();
        guidedShowPose(a, pick);
        if (app_test::roleStep(a, *a.guidedRun, tolm::guidedAcceptOff).empty())
            a.guidedRun->guidedAccept(nullptr);
        else if (user.checks)
            a.guidedRun->guidedAccept(tolm::kGuidedCheckedByYou);
        else
            a.guidedRefuse();
        seeJoins();
    }
    bool searching() const {
        return a.guidedRun->guidedStartJob || a.guidedRun->guidedPairJob.running.load() || a.guidedRun->guidedPairJob.done.load() ||
               a.guidedRun->guidedAheadJob.running.load() || a.guided->pendingKind >= 0;
    }
    // The pairs while the run is active; false when it ran out of time (the run finished).
    bool pairs() {
        while (a.guided->active) {
            if (std::chrono::steady_clock::now() > until) {
                steps.print();
                a.guidedFinish(false);
                return false;
            }
            a.guidedPump();
            steps.poll(a);
            if (evidenceAt < 0.0 && a.guidedRun->guidedEvidenceState != 0) evidenceAt = sinceBegun();
            seeJoins();
            if (searching()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if (!a.guided->active) break;
            const int k = pick();
            if (k != kRefined) answer(k);  // kRefined: the user pressed Refine from current pose
        }
        return true;
    }
    // The joint solve that ends the run (after the evidence where it waits), pumped as the frame
    // loop pumps it; false when it ran out of time.
    bool end() {
        bool awaited = false;
        while (a.guided->solveStage != 0) {
            if (std::chrono::steady_clock::now() > until) {
                steps.print();
                std::printf("GCUT in the run's end: %s\n", a.guided->solveStage == tolm::kGuidedSolveAwaitsEvidence
                                                                ? "the whole job's evidence awaited"
                                                                : "the joint solve");
                return false;
            }
            a.overlayRows.clear();
            a.batchPump();
            app_test::roleStep(a, *a.regRun, tolm::finalRefineV3Pump);
            awaited = awaited || a.guided->solveStage == tolm::kGuidedSolveAwaitsEvidence;
            a.guidedPump();
            if (awaited && evidenceAt < 0.0 && a.guided->solveStage != tolm::kGuidedSolveAwaitsEvidence)
                evidenceAt = sinceBegun();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (a.guided->active) break;
        }
        return true;
    }
    // Where the machine's time went: the pairs (the evidence beside them) and the joint solve.
    void printTimes() const {
        const auto done = std::chrono::steady_clock::now();
        std::printf(
            "GTIME pairs %.1f s (the whole job's evidence ready at %.1f s) evidence awaited and joint solve %.1f s\n",
            std::chrono::duration<double>(solveFrom - begun).count(), evidenceAt,
            std::chrono::duration<double>(done - solveFrom).count());
        steps.print();
        std::printf("GSOLVE %s\n", a.regRun->regSolveSummary.c_str());
        // The joins the end found holding scans alone, as its closing line names them.
        if (const size_t at = a.guided->message.find("  Held by "); at != std::string::npos)
            std::printf("GHELD %s\n", a.guided->message.substr(at + 2, a.guided->message.find(" To check one", at) - at - 2).c_str());
        for (const App::CloudSlot& c : a.clouds)
            if (const auto it = a.guided->solveLevelOff.find(c.id); it != a.guided->solveLevelOff.end())
                std::printf("GLEVEL %s %.4f\n", c.name.c_str(), it->second);
    }
};

// Steps Guided registration through the card's buttons as user; false when it did not end
// within the limit.
bool guidedRunsToItsEnd(App& a, double seconds, const GuidedUser& user) {
    a.guided->acceptSure = true;
    // Every cloud of a folder laid out for registration lands locked: the card's start asks.
    for (App::CloudSlot& c : a.clouds) c.pose.transformLocked = true;
    app_test::guidedStartAsAUserDoes(a);
    GuidedDrive drive(a, user, seconds);
    // The end may put joins held apart before the user again once the evidence is in: the run is
    // active once more, and judged as before.
    do {
        if (!drive.pairs()) return false;
        // The run's end stopped its pair searches; the whole job's evidence it may wait for.
        if (drive.solveFrom == drive.begun) drive.solveFrom = std::chrono::steady_clock::now();
        if (!drive.end()) return false;
    } while (a.guided->active);
    drive.printTimes();
    return true;
}

// Each join against the truth, with the line the run logged for it.
std::function<void(App&)> joinLines(const std::vector<testscene::JobStation>& st, int frame) {
    return [&st, frame](App& app) {
        const int ia = app.cloudSlotById(app.guided->acceptedA), ib = app.cloudSlotById(app.guided->acceptedB);
        // Only a line of a join (the rankings' lines name no join).
        if (ia < 0 || ib < 0 || app.guided->log.empty() ||
            app.guided->log.back().find(" refused:") != std::string::npos ||
            app.guided->log.back().find(" -> ") == std::string::npos)
            return;
        double deg = 0.0, mm = 0.0;
        app_test::stationPoseError(app, st, frame, size_t(ia), size_t(ib), &deg, &mm);
        std::printf("GJOIN deg %.3f mm %.1f %s| %s\n", deg, mm,
                    poseRight(deg, mm) ? "right " : poseWrong(deg, mm) ? "WRONG " : "",
                    app.guided->log.back().c_str());
    };
}

// Level 3: every pose put before the user, against the truth, with the run's doubt.
std::function<void(App&)> shownLines(const std::vector<testscene::JobStation>& st, int frame) {
    return [&st, frame](App& app) {
        const App::Guided& g = *app.guided;
        const int ia = app.cloudSlotById(g.idA), ib = app.cloudSlotById(g.idB);
        if (ia < 0 || ib < 0) return;
        const size_t ka = size_t(ia), kb = size_t(ib);
        std::printf("GSHOW %s -> %s phase %d sure %d doubt \"%s\" not sure \"%s\" job %d\n", st[kb].file.c_str(),
                    st[ka].file.c_str(), int(g.phase), int(app.guidedPoseIsSure()),
                    app_test::roleStep(app, *app.guidedRun, tolm::guidedDoubt).c_str(),
                    app_test::roleStep(app, *app.guidedRun, tolm::guidedNotSure).c_str(),
                    app.guidedRun->guidedEvidenceState);
        for (const glm::dmat4& m : app_test::roleStep(app, *app.guidedRun, tolm::guidedJobMoves, g.idA, g.idB)) {
            double deg = 0.0, mm = 0.0;
            app_test::stationPoseErrorWith(app, st, frame, ka, kb, m * app.clouds[kb].transform, &deg, &mm);
            std::printf("  GJOB  %s deg %.3f mm %.0f\n",
                        poseRight(deg, mm) ? "right" : poseWrong(deg, mm) ? "WRONG" : "mid  ", deg, mm);
        }
        for (const auto& q : g.poses) {
            double deg = 0.0, mm = 0.0;
            app_test::stationPoseErrorWith(app, st, frame, ka, kb, q.delta * g.searchStartB, &deg, &mm);
            std::printf("  GPOSE %s deg %.3f mm %.0f rmse %.2f fit %.3f struct %.3f free %.3f/%.3f clash %d "
                        "colour %.2f\n",
                        poseRight(deg, mm) ? "right" : poseWrong(deg, mm) ? "WRONG" : "mid  ", deg, mm,
                        q.rmse * 100.0, q.fit, q.structure, q.freeSpaceA, q.freeSpaceB, int(q.clash), q.colour);
        }
    };
}

// The perfect eye ("truth"): looks at every pose and takes the one nearest the truth unless all
// are wrong; with refine, first presses Refine from current pose on it once a pair.
std::function<int(App&)> truthUser(const std::vector<testscene::JobStation>& st, int frame, bool refine) {
    auto refined = std::make_shared<std::pair<uint64_t, uint64_t>>(0, 0);
    return [&st, frame, refine, refined](App& app) {
        const App::Guided& g = *app.guided;
        const int ia = app.cloudSlotById(g.idA), ib = app.cloudSlotById(g.idB);
        if (ia < 0 || ib < 0) return -1;
        const bool again = *refined == std::make_pair(g.idA, g.idB);
        // Looks at every pose before choosing, as the summary asks of a twin.
        for (size_t k = 1; k < g.poses.size(); ++k) app.guidedNextPose();
        int best = -1;
        double bestErr = 1e300;
        for (size_t k = 0; k < g.poses.size(); ++k) {
            double deg = 0.0, mm = 0.0;
            app_test::stationPoseErrorWith(app, st, frame, size_t(ia), size_t(ib), g.poses[k].delta * g.searchStartB,
                                           &deg, &mm);
            if (!poseWrong(deg, mm) && mm + 100.0 * deg < bestErr) best = int(k), bestErr = mm + 100.0 * deg;
        }
        if (!refine || again || best < 0) return best;
        guidedShowPose(app, best);
        *refined = {g.idA, g.idB};
        app.guidedRefineHere();
        return kRefined;
    };
}

}  // namespace

bool runGuidedUsers(App& a, const std::vector<testscene::JobStation>& st, const tolm::ScanJobParams& p,
                    double limit) {
    GuidedUser user;
    if (pairsLevel() > 0) user.onAccepted = joinLines(st, p.outputFrame);
    if (pairsLevel() == 3) user.onShown = shownLines(st, p.outputFrame);
    // The user (NIRPO_SWEEP_GUIDED_USER, bench_app_registration.cpp's head).
    const char* userEnv = std::getenv("NIRPO_SWEEP_GUIDED_USER");
    const std::string name = userEnv ? userEnv : "";
    if (name == "heed")
        user.choose = [](App& app) {
            const std::string d = app_test::roleStep(app, *app.guidedRun, tolm::guidedDoubt);
            return d.empty() || d == tolm::kGuidedTwinDoubt ? app.guided->poseIndex : -1;
        };
    if (name == "truth" || name == "refine") user.choose = truthUser(st, p.outputFrame, name == "refine");
    user.checks = name == "truth" || name == "refine";
    const bool ended = guidedRunsToItsEnd(a, limit, user);
    // The sides the whole job's evidence reads by one pair of little in common: where none is
    // printed, no search was given such a fit.
    if (pairsLevel() > 0)
        for (const tolm::GuidedJobReading& r : a.guidedRun->guidedEvidenceJob.layout.readings) {
            const int ia = a.cloudSlotById(r.a), ib = a.cloudSlotById(r.b);
            if (ia >= 0 && ib >= 0) std::printf("GREAD %s -> %s\n", st[size_t(ib)].file.c_str(), st[size_t(ia)].file.c_str());
        }
    if (pairsLevel() == 3) {
        printSearchPoses(a, a.guidedRun->guidedEvidenceJob.search, st, "EVIDENCE");
        printEvidenceLayout(a, st, p.outputFrame);
    }
    return ended;
}

}  // namespace sweep
