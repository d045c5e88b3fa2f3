// The App without a window for Guided registration tests, its pose search replaced by a table
// of answers, and the small clouds and poses they are built from.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "app/app_rig.h"
#include "app/app_role_step.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "registration/workflow/gui/guided_run_state.h"
#include "registration/workflow/gui/reg_run.h"
#include "registration/workflow/gui/reg_run_state.h"
#include "registration/workflow/guided_state.h"

namespace guided_test {

// A flat square of points centred on (cx, cy), side metres wide, n x n points.
inline std::shared_ptr<tolm::LoadedOctree> squareCloud(float cx, float cy, float side = 4.0f, int n = 20) {
    auto c = std::make_shared<tolm::LoadedOctree>();
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            tolm::OctreePoint p;
            p.x = cx - side / 2 + side * float(i) / float(n - 1);
            p.y = cy - side / 2 + side * float(j) / float(n - 1);
            p.z = 0.1f * float((i + j) % 5);
            c->points.push_back(p);
        }
    c->boundsMin = glm::vec3(cx - side / 2, cy - side / 2, 0.0f);
    c->boundsMax = glm::vec3(cx + side / 2, cy + side / 2, 0.4f);
    c->centre = (c->boundsMin + c->boundsMax) * 0.5f;
    c->totalPoints = c->points.size();
    return c;
}

inline tolm::GuidedPose goodPose(double dx = 0.0, double rmse = 0.01) {
    tolm::GuidedPose p;
    p.delta = glm::translate(glm::dmat4(1.0), glm::dvec3(dx, 0.0, 0.0));
    p.fit = 0.5;
    p.structure = 0.4;
    p.rmse = rmse;
    return p;
}

// The same pose, putting surfaces where a scanner saw through.
inline tolm::GuidedPose clashing(tolm::GuidedPose p) {
    p.clash = true;
    return p;
}

struct GuidedRig : app_test::AppRig {
    // The search's answers by (idA, idB); a pair without one finds no pose.
    std::map<std::pair<uint64_t, uint64_t>, std::vector<tolm::GuidedPose>> answers;
    std::mutex answersLock;
    std::vector<std::pair<uint64_t, uint64_t>> asked;
    std::string tag;  // the search's doubt about the poses it finds ("" when confident)
    std::map<std::pair<uint64_t, uint64_t>, std::string> doubts;  // a doubt of one pair's pose search
    // The refinement of two bundles near their seam, by (idA, idB); else the pair's own answer.
    std::map<std::pair<uint64_t, uint64_t>, std::vector<tolm::GuidedPose>> seamAnswers;
    // The walls two scans share (idA, idB), for the ranking of a pair's other pairs; else none.
    std::map<std::pair<uint64_t, uint64_t>, double> wallScores;

    // The whole job's layout the background search yields: by default each answered pair laid
    // as its first pose lays it from where the clouds stood at the run's start, none trusted by
    // the layout check (so it settles no twin); layout replaces it when not empty. While evidenceHeld, the evidence is not ready.
    tolm::GuidedJobLayout layout;
    std::atomic<bool> evidenceHeld{false};
    // While set, the search made ahead for the next pair does not end.
    std::atomic<bool> aheadHeld{false};

    GuidedRig() : AppRig("guided") {
        app->installCallbacks();
        app->guidedRun->guidedEvidenceBody = [this](tolm::GuidedEvidenceJob& j) {
            while (evidenceHeld.load() && !j.cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard<std::mutex> lock(answersLock);
            if (!layout.pose.empty()) {
                j.layout = layout;
                return;
            }
            // Each answered pair laid as its first pose lays it, from where the clouds stood.
            std::map<uint64_t, glm::dmat4> start;
            for (size_t p = 0; p < j.search.ids.size(); ++p) start[j.search.ids[p]] = j.search.transforms[p];
            for (const auto& [id, t] : start) {
                if (j.layout.pose.count(id)) continue;
                j.layout.pose[id] = t;
                j.layout.part[id] = int32_t(j.layout.part.size());
                for (bool grew = true; grew;) {
                    grew = false;
                    for (const auto& [ab, poses] : answers) {
                        const auto [x, y] = ab;
                        if (poses.empty() || !start.count(x) || !start.count(y)) continue;
                        const glm::dmat4 rel = glm::inverse(start[x]) * poses[0].delta * start[y];
                        const bool hasX = j.layout.pose.count(x) > 0, hasY = j.layout.pose.count(y) > 0;
                        if (hasX == hasY) continue;
                        const uint64_t to = hasX ? y : x;
                        j.layout.pose[to] = hasX ? j.layout.pose[x] * rel : j.layout.pose[y] * glm::inverse(rel);
                        j.layout.part[to] = j.layout.part[hasX ? x : y];
                        grew = true;
                    }
                }
            }
            for (const auto& [id, t] : start) j.layout.untrusted.insert(id);
        };
        app->guidedRun->guidedWorker = [this](tolm::GuidedSearchJob* j, int) {
            if (j->mode == 4) {  // the answers already listed are all there is
                j->running.store(false);
                j->done.store(true);
                return;
            }
            if (j->mode == 3) {
                std::lock_guard<std::mutex> lock(answersLock);
                j->rankScores.clear();
                for (const auto& [x, y] : j->rankPairs) {
                    auto it = wallScores.find({j->bundleScans[x].id, j->bundleScans[y].id});
                    j->rankScores.push_back(it != wallScores.end() ? it->second : 0.0);
                }
                j->ok = true;
                j->running.store(false);
                j->done.store(true);
                return;
            }
            while (j == &app->guidedRun->guidedAheadJob && aheadHeld.load() && !j->cancel.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The job's evidence is ready before the pair's answer, unless held back.
            while (!evidenceHeld.load() && app->guidedRun->guidedEvidenceJob.running.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            {
                std::lock_guard<std::mutex> lock(answersLock);
                asked.emplace_back(j->idA, j->idB);
                auto it = answers.find({j->idA, j->idB});
                if (it != answers.end()) j->poses = it->second;
                if (auto seam = seamAnswers.find({j->idA, j->idB}); j->mode == 2 && seam != seamAnswers.end())
                    j->poses = seam->second;
                // A refinement keeps one pose and has no doubt of its own, as the aligner does.
                if (j->mode != 0 && j->poses.size() > 1) j->poses.resize(1);
                auto d = doubts.find({j->idA, j->idB});
                j->text = j->mode != 0 ? "" : d != doubts.end() ? d->second : tag;
            }
            j->ok = !j->poses.empty();
            if (!j->ok) j->text = "no pose passed the gates";
            j->running.store(false);
            j->done.store(true);
        };
    }
    // The searches end before the answers they read go.
    ~GuidedRig() {
        evidenceHeld = false;
        aheadHeld = false;
        app->guidedRun->guidedEvidenceJob.halt();
        app->guidedRun->guidedPairJob.stop();
        app->guidedRun->guidedAheadJob.stop();
    }
    App& a() { return *app; }
    uint64_t land(const std::string& name, double scanTime, float cx = 0.0f, float cy = 0.0f, int n = 20) {
        app->cloudLands(squareCloud(cx, cy, 4.0f, n), path(name));
        App::CloudSlot& s = app->clouds.back();
        s.pose.transformLocked = false;
        s.scanTime = scanTime;
        app->cloudOpen->shiftAskCloud = -1;
        app->cloudOpen->shiftAskShow = false;
        return s.id;
    }
    void answer(uint64_t idA, uint64_t idB, std::vector<tolm::GuidedPose> poses) {
        std::lock_guard<std::mutex> lock(answersLock);
        answers[{idA, idB}] = std::move(poses);
    }
    // s1..s4 in a row, the two pairs by the clock (s1-s2, s3-s4) found on one pose each; enough
    // points near the seam for the refinement between their bundles to run.
    std::array<uint64_t, 4> twoSurePairs() {
        std::array<uint64_t, 4> id{};
        for (int i = 0; i < 4; ++i)
            id[size_t(i)] = land("s" + std::to_string(i + 1) + ".las", 1.0 + i, 10.0f * float(i), 0.0f, 60);
        answer(id[0], id[1], {goodPose()});
        answer(id[2], id[3], {goodPose()});
        return id;
    }
    // Pumps until neither search runs nor a result waits, and a run's joint solve has ended, as
    // the frame loop pumps them (generous limit).
    bool settle() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            app->overlayRows.clear();
            app->batchPump();
            app_test::roleStep(*app, *app->regRun, tolm::finalRefineV3Pump);
            app->guidedPump();
            if (!app->guidedRun->guidedStartJob && !app->guidedRun->guidedPairJob.running.load() && !app->guidedRun->guidedPairJob.done.load() &&
                !app->guidedRun->guidedAheadJob.running.load() && app->guided->aheadKind < 0 &&
                app->guided->solveStage == 0 && !app->regRun->regBatchActive)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    std::string status() { return app->shared.statusText(); }
    bool linked(uint64_t x, uint64_t y) {
        for (const auto& l : app->bundleLinks)
            if ((l.idA == x && l.idB == y) || (l.idA == y && l.idB == x)) return true;
        return false;
    }
    const App::RegPair* row(uint64_t x, uint64_t y) {
        for (const auto& r : app->regRun->regPairs)
            if ((r.idA == x && r.idB == y) || (r.idA == y && r.idB == x)) return &r;
        return nullptr;
    }
    glm::dvec3 where(uint64_t id) { return glm::dvec3(app->clouds[size_t(app->cloudSlotById(id))].transform[3]); }
};


}  // namespace guided_test
