// Guided registration in the App without a window, with the pose search replaced by a table
// of answers: the order of the pairs, rounds, the loose ones and the NoPair review, accept,
// refuse and undo, the provisional row, hand-made connections, set beside, and the run saved
// in the project lines and restored from them.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>

#include "app/app_rig.h"
#include "app/app_scan_job.h"
#include "common/text.h"
#include "platform/atomic_file.h"
#include "registration/room_scan.h"
#include "registration/scan_job_files.h"
#include "synth/scan_job.h"

namespace {

// A flat square of points centred on (cx, cy), side metres wide, n x n points.
std::shared_ptr<tolm::LoadedOctree> squareCloud(float cx, float cy, float side = 4.0f, int n = 20) {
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

tolm::GuidedPose goodPose(double dx = 0.0, double rmse = 0.01) {
    tolm::GuidedPose p;
    p.delta = glm::translate(glm::dmat4(1.0), glm::dvec3(dx, 0.0, 0.0));
    p.fit = 0.5;
    p.structure = 0.4;
    p.rmse = rmse;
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

    GuidedRig() : AppRig("guided") {
        app->installCallbacks();
        app->guidedWorker = [this](tolm::GuidedSearchJob* j, int) {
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
        app->guidedPairJob.stop();
        app->guidedAheadJob.stop();
    }
    App& a() { return *app; }
    uint64_t land(const std::string& name, double scanTime, float cx = 0.0f, float cy = 0.0f, int n = 20) {
        app->cloudLands(squareCloud(cx, cy, 4.0f, n), path(name));
        App::CloudSlot& s = app->clouds.back();
        s.pose.transformLocked = false;
        s.scanTime = scanTime;
        app->shiftAskCloud = -1;
        app->shiftAskShow = false;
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
    // Pumps until neither search runs nor a result waits (generous limit).
    bool settle() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            app->guidedPump();
            if (!app->guidedPairJob.running.load() && !app->guidedPairJob.done.load() &&
                !app->guidedAheadJob.running.load())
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
        for (const auto& r : app->regPairs)
            if ((r.idA == x && r.idB == y) || (r.idA == y && r.idB == x)) return &r;
        return nullptr;
    }
    glm::dvec3 where(uint64_t id) { return glm::dvec3(app->clouds[size_t(app->cloudSlotById(id))].transform[3]); }
};

}  // namespace

TEST(GuidedApp, StartRefusedWithClearMessages) {
    GuidedRig rig;
    App& a = rig.a();
    a.guidedStart(0, 0);
    EXPECT_FALSE(a.guided.active);
    EXPECT_EQ(rig.status(), "Guided registration: open (and pick) at least two clouds.");
    const uint64_t s1 = rig.land("s1.las", 1.0), s2 = rig.land("s2.las", 2.0);
    a.bundleLinks.push_back({s1, s2});
    a.guidedStart(0, 0);
    EXPECT_FALSE(a.guided.active);
    EXPECT_EQ(rig.status(), "Guided registration: every picked cloud is already in one bundle.");
    EXPECT_TRUE(a.regPairs.empty());
    // A pair in one bundle starts by the clock, with a third cloud to pair.
    rig.land("s3.las", 3.0, 20.0f);
    a.guidedStart(s1, s2);
    EXPECT_TRUE(a.guided.active);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(a.guided.sideA.ids, (std::vector<uint64_t>{s1, s2}));
}

TEST(GuidedApp, RoundsByTheClockAcceptUndoAndFinish) {
    GuidedRig rig;
    App& a = rig.a();
    // File order 4 1 3 2 by names; times make the survey order s1 s2 s3, s4 has none (last).
    const uint64_t s4 = rig.land("s4.las", std::nan(""), 30.0f);
    const uint64_t s1 = rig.land("s1.las", 10.0, 0.0f);
    const uint64_t s3 = rig.land("s3.las", 30.0, 20.0f);
    const uint64_t s2 = rig.land("s2.las", 20.0, 10.0f);
    rig.answer(s1, s2, {goodPose(0.5), goodPose(0.2, 0.02)});
    rig.answer(s3, s4, {goodPose()});
    // A row of the first pair from an earlier batch: overwritten while the pair is on show.
    App::RegPair old;
    old.idA = s2;
    old.idB = s1;
    old.overlap = 0.123;
    a.regPairs.push_back(old);
    const glm::dvec3 s2Start = rig.where(s2);

    a.guidedStart(0, 0);
    ASSERT_TRUE(a.guided.active);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(a.guided.idA, s1);
    EXPECT_EQ(a.guided.idB, s2);
    EXPECT_TRUE(a.guided.poseOnShow);
    ASSERT_EQ(a.guided.poses.size(), 2u);
    EXPECT_NEAR(rig.where(s2).x - s2Start.x, 0.5, 1e-9);  // pose 0 applied
    ASSERT_NE(rig.row(s1, s2), nullptr);
    EXPECT_EQ(rig.row(s1, s2)->hand, 1);
    EXPECT_EQ(a.regPairs.size(), 1u);
    EXPECT_NE(a.guided.message.find("s2 onto s1: fit 50%"), std::string::npos) << a.guided.message;
    // Only the pair is shown, A in Jet and B in Hot at half opacity.
    const App::CloudSlot& c4 = a.clouds[size_t(a.cloudSlotById(s4))];
    const bool s4Visible = a.cloudSlotById(s4) == a.activeCloud ? a.viewCloudStyle.visible : c4.style.visible;
    EXPECT_FALSE(s4Visible);
    const App::CloudSlot& c2 = a.clouds[size_t(a.cloudSlotById(s2))];
    const tolm::CloudStyle& st2 = a.cloudSlotById(s2) == a.activeCloud ? a.viewCloudStyle : c2.style;
    EXPECT_EQ(st2.intensityScale, 4);
    EXPECT_FLOAT_EQ(st2.opacity, 0.5f);

    // Next pose wraps; the guided line marks the pair.
    a.guidedNextPose();
    EXPECT_EQ(a.guided.poseIndex, 1);
    EXPECT_NEAR(rig.where(s2).x - s2Start.x, 0.2, 1e-9);
    EXPECT_EQ(a.guided.message.rfind("Pose 2 of 2: ", 0), 0u) << a.guided.message;
    a.guidedNextPose();
    EXPECT_EQ(a.guided.poseIndex, 0);
    EXPECT_EQ(a.guidedLineTail(s2), " guided 0 1 0 0 pairB 0 1");
    EXPECT_EQ(a.guidedLineTail(s3), " guided 0 1 0 0 queue 0 0");

    a.guidedAccept(nullptr);
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(rig.linked(s1, s2));
    ASSERT_EQ(a.guided.log.size(), 1u);
    EXPECT_EQ(a.guided.log[0], "R1 s2 -> s1: fit 50%, structure 40%, RMSE 1.0 cm; 2 poses passed, the runner-up 100% "
                               "worse in RMSE");
    EXPECT_EQ(a.guided.idA, s3);
    EXPECT_EQ(a.guided.idB, s4);
    ASSERT_EQ(a.guided.done.size(), 1u);

    // Undo: the link goes, the pair is back on show, looks and log stay.
    a.guidedUndoAccept();
    EXPECT_FALSE(rig.linked(s1, s2));
    EXPECT_EQ(a.guided.idA, s1);
    EXPECT_EQ(a.guided.idB, s2);
    EXPECT_EQ(a.guided.log.back(), a.guided.log.back().substr(0, a.guided.log.back().size() - 10) + "  (undone)");
    EXPECT_EQ(rig.status(), "The last accept is undone: the pair is back on show, its bundle link removed.");
    EXPECT_FALSE(a.guided.undo);
    ASSERT_NE(rig.row(s1, s2), nullptr);

    // Ending here puts the batch's row back and every look.
    a.guidedFinish(false);
    ASSERT_NE(rig.row(s1, s2), nullptr);
    EXPECT_DOUBLE_EQ(rig.row(s1, s2)->overlap, 0.123);
    EXPECT_EQ(rig.row(s1, s2)->hand, -1);
    EXPECT_EQ(rig.status(), "Guided registration ended after round 1 (0 NoPair).");
    EXPECT_TRUE(a.clouds[size_t(a.cloudSlotById(s4))].style.visible || a.viewCloudStyle.visible);
    for (const auto& s : a.clouds) {
        const tolm::CloudStyle& st = a.cloudSlotById(s.id) == a.activeCloud ? a.viewCloudStyle : s.style;
        EXPECT_TRUE(st.visible);
        EXPECT_FLOAT_EQ(st.opacity, 1.0f);
    }
    EXPECT_EQ(a.guidedLineTail(s1), "");

    // A whole run: two pairs, then the two bundles (seam refinement finds too few points and
    // the pair's own alignment stands), then done.
    rig.answer(s2, s3, {goodPose()});
    a.guidedStart(0, 0);
    ASSERT_TRUE(rig.settle());
    a.guidedAccept(nullptr);
    ASSERT_TRUE(rig.settle());
    a.guidedAccept(nullptr);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(a.guided.round, 2u);
    ASSERT_TRUE(a.guided.sideA.ids.size() == 2 && a.guided.sideB.ids.size() == 2);
    EXPECT_EQ(a.guided.idA, s2);  // the closest in time of the two bundles
    EXPECT_EQ(a.guided.idB, s3);
    EXPECT_NE(a.guided.message.find("The merged refinement found no fit (too few points near the seam)"),
              std::string::npos)
        << a.guided.message;
    EXPECT_TRUE(a.guided.poseOnShow);
    a.guidedAccept(nullptr);
    ASSERT_TRUE(rig.settle());
    EXPECT_FALSE(a.guided.active);
    EXPECT_EQ(rig.status(), "Guided registration done: every cloud but 0 NoPair in one bundle.");
    EXPECT_EQ(a.guided.log.size(), 3u);
}

TEST(GuidedApp, RefusalsLooseSidesNoPairAndSureAccepts) {
    GuidedRig rig;
    App& a = rig.a();
    const uint64_t s1 = rig.land("s1.las", 1.0, 0.0f);
    const uint64_t s2 = rig.land("s2.las", 2.0, 10.0f);
    const uint64_t s3 = rig.land("s3.las", 3.0, 20.0f);
    const uint64_t s4 = rig.land("s4.las", 4.0, 40.0f);
    rig.answer(s1, s2, {goodPose(1.0)});
    rig.answer(s2, s3, {goodPose()});
    const glm::dvec3 s2Start = rig.where(s2);
    a.guidedStart(0, 0);
    ASSERT_TRUE(rig.settle());
    EXPECT_NEAR(rig.where(s2).x - s2Start.x, 1.0, 1e-9);
    // Refused: the pose comes off; s1 against s3 finds nothing, s2 against s3 matches; s1 waits.
    a.guidedRefuse();
    ASSERT_TRUE(rig.settle());
    EXPECT_NEAR(rig.where(s2).x - s2Start.x, 0.0, 1e-9);
    EXPECT_EQ(a.guided.sideA.ids, (std::vector<uint64_t>{s2}));
    EXPECT_EQ(a.guided.sideB.ids, (std::vector<uint64_t>{s3}));
    EXPECT_EQ(a.guided.idB, s3);
    ASSERT_EQ(a.guided.loose.size(), 1u);
    EXPECT_EQ(a.guided.loose[0].ids, (std::vector<uint64_t>{s1}));
    // Accept: s4 alone goes loose; the loose round tests s1 then s4 against the bundle.
    rig.answer(s2, s1, {goodPose()});
    a.guidedAccept(nullptr);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(a.guided.phase, 1u);
    EXPECT_EQ(a.guided.tested.ids, (std::vector<uint64_t>{s1}));
    EXPECT_EQ(a.guided.idB, s1);
    a.guidedAccept(nullptr);
    ASSERT_TRUE(rig.settle());
    // s4 matches nothing: NoPair, then the review against the bundle, where it is set beside.
    EXPECT_EQ(a.guided.phase, 2u);
    EXPECT_TRUE(a.guided.noPair.count(s4));
    EXPECT_EQ(a.guided.idB, s4);
    EXPECT_NE(a.guided.message.find("s4 matches nothing on its own"), std::string::npos) << a.guided.message;
    // Refused in the review: it stays NoPair and the run ends.
    a.guidedRefuse();
    ASSERT_TRUE(rig.settle());
    EXPECT_FALSE(a.guided.active);
    EXPECT_EQ(rig.status(), "Guided registration done: every cloud but 1 NoPair in one bundle.");

    // Sure pairs accepted on their own, marked in the log; a pair's cloud closed before Accept
    // adds no link and says nothing went wrong.
    a.bundleLinks.clear();
    a.regPairs.clear();
    a.guided.acceptSure = true;
    rig.answer(s3, s4, {goodPose()});
    a.guidedStart(0, 0);
    ASSERT_TRUE(rig.settle());
    ASSERT_GE(a.guided.log.size(), 2u);
    EXPECT_EQ(a.guided.log[0].rfind("(sure) R1 s2 -> s1: ", 0), 0u) << a.guided.log[0];
    EXPECT_EQ(a.guided.log[1].rfind("(sure) R1 s4 -> s3: ", 0), 0u) << a.guided.log[1];
    EXPECT_TRUE(a.guided.active);  // the two bundles wait: the seam refinement left no pose to be sure of
    a.guidedFinish(false);
}

TEST(GuidedApp, HandMadeConnectionsDuringARun) {
    struct Case {
        const char* what;
        int linkA, linkB;  // indices of the clouds the user links (0..3: s1..s4)
        const char* tail;
        std::vector<int> sideA, sideB;
        std::vector<int> queueFront;
    } cases[] = {
        {"the pair on show", 0, 1, "Accept and next keeps it and moves on; Break the connection in Layers to undo.",
         {0}, {1}, {2}},
        {"side A with the next queue side", 0, 2, "That is this step's pair: Accept and next keeps it; s2 is back at the "
                                                  "front of the queue.",
         {0}, {2}, {1}},
    };
    for (const Case& c : cases) {
        GuidedRig rig;
        App& a = rig.a();
        uint64_t id[4];
        for (int i = 0; i < 4; ++i) id[i] = rig.land("s" + std::to_string(i + 1) + ".las", 1.0 + i, 10.0f * float(i));
        a.guidedStart(0, 0);
        ASSERT_TRUE(rig.settle()) << c.what;
        a.bundleLinks.push_back({id[c.linkA], id[c.linkB]});
        a.guidedPump();
        ASSERT_TRUE(rig.settle()) << c.what;
        EXPECT_NE(a.guided.message.find(c.tail), std::string::npos) << c.what << ": " << a.guided.message;
        std::vector<uint64_t> wantA, wantB;
        for (int i : c.sideA) wantA.push_back(id[i]);
        for (int i : c.sideB) wantB.push_back(id[i]);
        EXPECT_EQ(a.guided.sideA.ids, wantA) << c.what;
        EXPECT_EQ(a.guided.sideB.ids, wantB) << c.what;
        ASSERT_FALSE(a.guided.queue.empty()) << c.what;
        EXPECT_EQ(a.guided.queue[0].ids[0], id[c.queueFront[0]]) << c.what;
        EXPECT_TRUE(a.guided.poseOnShow) << c.what;
        EXPECT_NE(a.guided.handA, 0u) << c.what;
        // Accept keeps the user's link (no second one); Undo removes exactly that link.
        a.guidedAccept(nullptr);
        ASSERT_TRUE(rig.settle()) << c.what;
        EXPECT_EQ(a.guided.log.back().rfind("(connected by you) R1 ", 0), 0u) << a.guided.log.back();
        EXPECT_NE(a.guided.log.back().find(": by hand"), std::string::npos) << a.guided.log.back();
        EXPECT_EQ(a.bundleLinks.size(), 1u) << c.what;
        a.guidedUndoAccept();
        EXPECT_TRUE(a.bundleLinks.empty()) << c.what;
        a.guidedFinish(false);
    }
    // Two queue sides linked by hand become one queue side.
    GuidedRig rig;
    App& a = rig.a();
    uint64_t id[4];
    for (int i = 0; i < 4; ++i) id[i] = rig.land("s" + std::to_string(i + 1) + ".las", 1.0 + i, 10.0f * float(i));
    a.guidedStart(0, 0);
    ASSERT_TRUE(rig.settle());
    a.bundleLinks.push_back({id[2], id[3]});
    a.guidedPump();
    ASSERT_EQ(a.guided.queue.size(), 1u);
    EXPECT_TRUE(tolm::sameIdSet(a.guided.queue[0].ids, {id[2], id[3]}));
    EXPECT_EQ(a.guided.sideA.ids, (std::vector<uint64_t>{id[0]}));
}

TEST(GuidedApp, SetBesideMovesTheSmallerSide) {
    GuidedRig rig;
    App& a = rig.a();
    const uint64_t small = rig.land("small.las", 1.0, 0.0f, 0.0f, 10);
    const uint64_t big = rig.land("big.las", 2.0, 1.0f, 0.0f, 30);
    a.guidedStart(0, 0);  // no answers: the pair gets no pose and is set side by side
    ASSERT_TRUE(rig.settle());
    EXPECT_FALSE(a.guided.poseOnShow);
    EXPECT_EQ(a.guided.idA, big);
    EXPECT_EQ(a.guided.idB, small);
    EXPECT_NEAR(rig.where(big).x, 0.0, 1e-9);
    // The small square (4 m wide) now stands 5 m beyond the big one's far edge.
    EXPECT_NEAR(rig.where(small).x, -8.0, 1e-5);
    EXPECT_NE(a.guided.message.find("no match (no pose passed the gates)"), std::string::npos) << a.guided.message;
    // Accept with no pose links them where they stand, "by hand".
    a.guidedAccept(nullptr);
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(rig.linked(big, small));
    EXPECT_NE(a.guided.log[0].find(": by hand"), std::string::npos) << a.guided.log[0];
    EXPECT_FALSE(a.guided.active);
}

// A locked scan is not the one set aside, however small.
TEST(GuidedApp, SetBesideLeavesALockedScanWhereItIs) {
    GuidedRig rig;
    App& a = rig.a();
    const uint64_t small = rig.land("small.las", 1.0, 0.0f, 0.0f, 10);
    const uint64_t big = rig.land("big.las", 2.0, 1.0f, 0.0f, 30);
    a.clouds[size_t(a.cloudSlotById(small))].pose.transformLocked = true;
    a.guidedStart(0, 0);
    ASSERT_TRUE(rig.settle());
    EXPECT_FALSE(a.guided.poseOnShow);
    EXPECT_EQ(a.guided.idA, small);
    EXPECT_EQ(a.guided.idB, big);
    EXPECT_NEAR(rig.where(small).x, 0.0, 1e-9);
    EXPECT_GT(std::fabs(rig.where(big).x), 5.0);
    a.guidedFinish(false);
}

TEST(GuidedApp, RestoreFromProjectLines) {
    struct Case {
        const char* what;
        std::vector<std::string> parts;  // per cloud s1..s4; empty: no line
        bool active;
        uint64_t idA, idB;  // 1-based cloud numbers, 0 any
        const char* message;
        uint32_t phase;
    } cases[] = {
        {"pair on show",
         {"0 2 0 0 pairA 0 1", "0 2 0 0 pairB 0 1", "0 2 0 0 queue 0 0", "0 2 0 0 done 0 0"},
         true, 1, 2,
         "Guided registration restored from the project: the pair is where it was left. Accept, refuse, or refine.", 0},
        {"between pairs",
         {"0 1 0 0 queue 0 0", "0 1 0 0 queue 1 0", "0 1 0 0 queue 2 0", "0 1 0 0 queue 999 0"},
         true, 1, 2, "s1 and s2: no match", 0},
        {"phase 1", {"1 1 0 0 done 0 0", "1 1 0 0 pairB 0 1", "1 1 0 0 pairA 0 1", ""}, true, 3, 2,
         "Guided registration restored from the project: the pair is where it was left. Accept, refuse, or refine.", 1},
        {"phase 2", {"2 3 0 0 pairA 0 1", "2 3 0 0 pairA 0 0", "2 3 0 0 nopair 0 0", "2 3 0 0 pairB 0 1"}, true, 1, 4,
         "Guided registration restored from the project: the pair is where it was left. Accept, refuse, or refine.", 2},
        {"side B without its pair flag", {"0 1 0 0 pairA 0 1", "0 1 0 0 pairB 0 0", "", ""}, true, 1, 2,
         "Guided registration restored from the project: the pair is where it was left.", 0},
        {"one cloud", {"0 1 0 0 pairA 0 1", "", "", ""}, false, 0, 0, "", 0},
        {"odd values skipped", {"0 1 0 0 queue 0 0", "7 1 0 0 queue 1 0", "", ""}, false, 0, 0, "", 0},
    };
    for (const Case& c : cases) {
        GuidedRig rig;
        App& a = rig.a();
        uint64_t id[4];
        for (int i = 0; i < 4; ++i) id[i] = rig.land("s" + std::to_string(i + 1) + ".las", 1.0 + i, 10.0f * float(i));
        for (int i = 0; i < 4; ++i)
            if (!c.parts[size_t(i)].empty()) a.guidedLines[a.clouds[size_t(i)].path] = c.parts[size_t(i)];
        a.guidedRestore();
        ASSERT_TRUE(rig.settle()) << c.what;
        EXPECT_TRUE(a.guidedLines.empty()) << c.what;
        EXPECT_EQ(a.guided.active, c.active) << c.what;
        if (!c.active) continue;
        EXPECT_EQ(a.guided.phase, c.phase) << c.what;
        EXPECT_EQ(a.guided.idA, id[c.idA - 1]) << c.what;
        EXPECT_EQ(a.guided.idB, id[c.idB - 1]) << c.what;
        EXPECT_NE(a.guided.message.find(c.message), std::string::npos) << c.what << ": " << a.guided.message;
    }
    // A saved cloud that never opened: once the clouds have landed its line goes with a note,
    // and the rest comes back.
    GuidedRig rig;
    App& a = rig.a();
    const uint64_t s1 = rig.land("s1.las", 1.0), s2 = rig.land("s2.las", 2.0, 10.0f);
    a.guidedLines[a.clouds[0].path] = "0 1 0 0 pairA 0 1";
    a.guidedLines[a.clouds[1].path] = "0 1 0 0 pairB 0 1";
    a.guidedLines[rig.path("gone.las")] = "0 1 0 0 queue 0 0";
    a.guidedRestore();
    EXPECT_TRUE(a.guidedLines.empty());
    EXPECT_TRUE(a.guided.active);
    EXPECT_EQ(a.guided.idA, s1);
    EXPECT_EQ(a.guided.idB, s2);
    // The project lines written now carry the run, and read back into the map.
    const std::string line = a.writeCloudLine(a.clouds[1], true);
    EXPECT_NE(line.find(" guided 0 1 0 0 pairB 0 1"), std::string::npos) << line;
    App::CloudSlot probe;
    probe.path = a.clouds[1].path;
    a.guidedLines.clear();
    ASSERT_TRUE(a.parseCloudLine(line, probe, nullptr));
    EXPECT_EQ(a.guidedLines[probe.path], "0 1 0 0 pairB 0 1");
}

TEST(GuidedApp, AcceptWithAClosedCloudLinksNothing) {
    GuidedRig rig;
    App& a = rig.a();
    const uint64_t s1 = rig.land("s1.las", 1.0, 0.0f), s2 = rig.land("s2.las", 2.0, 10.0f);
    rig.land("s3.las", 3.0, 20.0f);
    rig.answer(s1, s2, {goodPose()});
    a.guidedStart(0, 0);
    ASSERT_TRUE(rig.settle());
    ASSERT_EQ(a.guided.idB, s2);
    a.unloadCloud(a.cloudSlotById(s2));
    a.guidedAccept(nullptr);
    EXPECT_EQ(rig.status(), "Guided registration: the Hot cloud of the pair is no longer open -- no connection was made.");
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(a.bundleLinks.empty());
    EXPECT_EQ(a.guided.log.back().rfind("R1 ? -> s1: ", 0), 0u) << a.guided.log.back();
    a.guidedFinish(false);
}

TEST(GuidedApp, HorizontalPointsHiddenDuringTheRunAndShownAfter) {
    GuidedRig rig;
    App& a = rig.a();
    const uint64_t s1 = rig.land("s1.las", 1.0, 0.0f), s2 = rig.land("s2.las", 2.0, 10.0f);
    // s1 has normals: every second point faces up (a floor), the others sideways.
    tolm::LoadedOctree& c1 = *a.clouds[size_t(a.cloudSlotById(s1))].cloud;
    c1.normals.resize(c1.points.size());
    for (size_t i = 0; i < c1.normals.size(); ++i)
        c1.normals[i] = i % 2 ? tolm::PackedNormal{127, 0, 0, 1} : tolm::PackedNormal{0, 0, 127, 1};
    a.guidedStart(0, 0);
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(c1.horizontalFilter);
    EXPECT_EQ(c1.horizontalHidden.size(), c1.points.size() / 2);
    EXPECT_FALSE(a.clouds[size_t(a.cloudSlotById(s2))].cloud->horizontalFilter);  // no normals: its own
    EXPECT_EQ(a.guidedHideHorizontal(),
              "Guided registration: horizontal points hidden (" + tolm::pointCountText(c1.horizontalHidden.size()) +
                  "); 1 cloud carry no normals and keep theirs");
    a.guidedHideFlat = false;
    EXPECT_EQ(a.guidedHideHorizontal(), "Guided registration: horizontal points shown in every cloud");
    EXPECT_TRUE(c1.horizontalHidden.empty());
    a.guidedHideFlat = true;
    a.guidedHideHorizontal();
    a.guidedFinish(false);
    EXPECT_FALSE(c1.horizontalFilter);
    EXPECT_TRUE(c1.horizontalHidden.empty());
    for (const auto& p : c1.points) EXPECT_FALSE(std::isnan(p.x));
}

TEST(GuidedApp, APoseTheSearchDoubtsIsNeverSure) {
    GuidedRig rig;
    App& a = rig.a();
    const uint64_t s1 = rig.land("s1.las", 1.0, 0.0f), s2 = rig.land("s2.las", 2.0, 10.0f);
    rig.answer(s1, s2, {goodPose()});
    rig.tag = "twin ambiguity";
    a.guided.acceptSure = true;
    a.guidedStart(0, 0);
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(a.guided.active);  // waits for the user
    EXPECT_TRUE(a.guided.log.empty());
    EXPECT_NE(a.guided.message.find("; the search doubts it: twin ambiguity"), std::string::npos) << a.guided.message;
    a.guidedFinish(false);
}

// A pose the search doubts -- by its own tag, or by a runner-up as good by RMSE -- keeps the
// doubt through the seam refinement that follows it between bundles: never accepted on its own,
// never shown with a confidence, its row not confident, and the run's closing line says the
// join it made is no placement.
TEST(GuidedApp, ADoubtOutlivesTheSeamRefinement) {
    auto clashing = [](tolm::GuidedPose p) {
        p.clash = true;
        return p;
    };
    auto inEmptySpace = [](tolm::GuidedPose p) {
        p.freeSpaceA = 0.036;
        p.freeSpaceB = 0.078;
        return p;
    };
    struct Case {
        const char* what;
        std::string tag;
        std::vector<tolm::GuidedPose> poses;
        std::string doubt;
        std::string notPlaced;  // a twin doubt says s2 and s3 are alike: s2 is no surer than s3
    } cases[] = {
        {"the search's tag", "twin ambiguity", {goodPose()}, "twin ambiguity", "s2, s3, s4"},
        {"a twin by RMSE", "", {goodPose(0.0, 0.010), goodPose(3.0, 0.011)}, "a second pose fits as well", "s2, s3, s4"},
        {"a clash with what a scanner saw", "", {clashing(goodPose())}, "it puts surfaces where a scanner saw through",
         "s3, s4"},
        {"seen empty space beyond the tight gates", "", {inEmptySpace(goodPose())},
         "more of it stands in seen empty space than the tight gates allow", "s3, s4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuidedRig rig;
        App& a = rig.a();
        const std::array<uint64_t, 4> id = rig.twoSurePairs();
        rig.answer(id[1], id[2], c.poses);
        rig.doubts[{id[1], id[2]}] = c.tag;
        a.guided.acceptSure = true;
        a.guidedStart(0, 0);
        ASSERT_TRUE(rig.settle());
        // The two sure pairs joined on their own; the doubted pair between the bundles waits.
        ASSERT_TRUE(a.guided.active);
        EXPECT_EQ(a.guided.log.size(), 2u);
        EXPECT_EQ(a.guided.idA, id[1]);
        EXPECT_EQ(a.guided.idB, id[2]);
        EXPECT_TRUE(a.guided.poseOnShow);
        EXPECT_EQ(a.guidedDoubt(), c.doubt);
        // Said while the user judges, not only at the end (a twin by the runner-up the pair's
        // search found, which follows the refined pose to be checked).
        EXPECT_TRUE(a.guided.message.find("the search doubts it: " + c.doubt) != std::string::npos ||
                    a.guided.message.find("(a TWIN: check the next pose)") != std::string::npos)
            << a.guided.message;
        const tolm::GuidedPairLabel label = tolm::guidedPairLabel(a.guided.poses, a.guided.poseIndex, a.guidedDoubt());
        EXPECT_FALSE(label.confident);
        EXPECT_EQ(label.text, "doubted: " + c.doubt + "  (not accepted yet)");
        ASSERT_NE(rig.row(id[1], id[2]), nullptr);
        EXPECT_FALSE(rig.row(id[1], id[2])->result.confident);
        // The user accepts it: the run ends, and says the join is not a placement.
        a.guidedAccept(nullptr);
        ASSERT_TRUE(rig.settle());
        EXPECT_FALSE(a.guided.active);
        EXPECT_EQ(rig.status(), "Guided registration done: every cloud but 0 NoPair joined, but 1 join rests on a pose "
                                "the search doubted -- not placed until you check it: s3 onto s2 (" +
                                    c.doubt + "). Not placed until then: " + c.notPlaced + ".");
    }
}

// A scan the user locked stays where it is: when only the moving side holds one, the other side
// moves onto it; when both do, the moving side moves whole. Either way no link is left torn
// (its two scans standing otherwise than it joined them).
TEST(GuidedApp, ALockedScanIsNeverLeftBehindItsBundle) {
    struct Case {
        const char* what;
        std::vector<int> locked;  // of s1..s4 (0-based)
        std::vector<int> stay;    // scans that must not move
    } cases[] = {
        {"nothing locked: s3's side moves onto s2's", {}, {0, 1}},
        {"a scan of the moving side locked: s1's side moves onto it", {3}, {2, 3}},
        {"a scan of each side locked: the moving side moves whole", {0, 3}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuidedRig rig;
        App& a = rig.a();
        const std::array<uint64_t, 4> id = rig.twoSurePairs();
        rig.answer(id[1], id[2], {goodPose(1.0)});
        rig.seamAnswers[{id[1], id[2]}] = {goodPose()};
        rig.seamAnswers[{id[2], id[1]}] = {goodPose()};
        for (int k : c.locked) a.clouds[size_t(a.cloudSlotById(id[size_t(k)]))].pose.transformLocked = true;
        std::array<glm::dvec3, 4> before;
        for (size_t k = 0; k < 4; ++k) before[k] = rig.where(id[k]);
        a.guidedStart(0, 0);
        for (int pair = 0; pair < 2; ++pair) {  // s1-s2, then s3-s4
            ASSERT_TRUE(rig.settle());
            a.guidedAccept(nullptr);
        }
        ASSERT_TRUE(rig.settle());
        ASSERT_TRUE(a.guided.active);
        ASSERT_EQ(a.guided.log.size(), 2u);
        a.guidedAccept(nullptr);
        ASSERT_TRUE(rig.settle());
        EXPECT_FALSE(a.guided.active);
        for (int k : c.stay) EXPECT_EQ(rig.where(id[size_t(k)]), before[size_t(k)]) << "s" << k + 1;
        // s3 one metre further from s2 than it stood, whichever side moved.
        EXPECT_NEAR(rig.where(id[2]).x - rig.where(id[1]).x, before[2].x - before[1].x + 1.0, 1e-9);
        for (const tolm::CloudLink& l : a.bundleLinks) {
            const glm::dmat4 now = glm::inverse(a.clouds[size_t(a.cloudSlotById(l.idA))].transform) *
                                   a.clouds[size_t(a.cloudSlotById(l.idB))].transform;
            EXPECT_TRUE(tolm::matricesNear(now, l.relative, 1e-9)) << a.cloudNameById(l.idA) << " - "
                                                                   << a.cloudNameById(l.idB);
        }
    }
}

// The summary asks the user to check a twin's next pose. A user who had every pose on show and
// then accepted one has made that check: the join is theirs, not doubted. A user who accepted
// without looking, or a pose doubted for what it is (a clash), leaves the doubt standing.
TEST(GuidedApp, ATwinTheUserLookedAtIsTheirs) {
    auto clashing = [](tolm::GuidedPose p) {
        p.clash = true;
        return p;
    };
    struct Case {
        const char* what;
        std::string tag;
        std::vector<tolm::GuidedPose> poses;
        int nextPoses;      // presses of Next pose before Accept and next
        std::string doubt;  // of the join; empty when the join is not doubted
    } cases[] = {
        {"a twin by RMSE, not looked at", "", {goodPose(0.0, 0.010), goodPose(3.0, 0.011)}, 0,
         "a second pose fits as well"},
        {"a twin by RMSE, both looked at", "", {goodPose(0.0, 0.010), goodPose(3.0, 0.011)}, 2, ""},
        {"the runner-up chosen", "", {goodPose(0.0, 0.010), goodPose(3.0, 0.011)}, 1, ""},
        {"the search's twin, one of three not looked at", "twin ambiguity",
         {goodPose(0.0, 0.010), goodPose(3.0, 0.020), goodPose(6.0, 0.030)}, 1, "twin ambiguity"},
        {"the search's twin, all three looked at", "twin ambiguity",
         {goodPose(0.0, 0.010), goodPose(3.0, 0.020), goodPose(6.0, 0.030)}, 3, ""},
        {"a clash, every pose looked at", "", {clashing(goodPose(0.0, 0.010)), clashing(goodPose(3.0, 0.011))}, 2,
         "it puts surfaces where a scanner saw through"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuidedRig rig;
        App& a = rig.a();
        const uint64_t s1 = rig.land("s1.las", 1.0, 0.0f), s2 = rig.land("s2.las", 2.0, 10.0f);
        rig.answer(s1, s2, c.poses);
        rig.tag = c.tag;
        a.guided.acceptSure = true;
        a.guidedStart(0, 0);
        ASSERT_TRUE(rig.settle());
        ASSERT_TRUE(a.guided.active);
        for (int k = 0; k < c.nextPoses; ++k) a.guidedNextPose();
        const glm::dvec3 at = rig.where(s2);
        a.guidedAccept(nullptr);
        ASSERT_TRUE(rig.settle());
        EXPECT_FALSE(a.guided.active);
        EXPECT_EQ(rig.where(s2), at);  // joined where the user left it
        if (c.doubt.empty()) {
            EXPECT_TRUE(a.guided.doubtedJoins.empty());
            EXPECT_EQ(rig.status(), "Guided registration done: every cloud but 0 NoPair in one bundle.");
            ASSERT_FALSE(a.guided.log.empty());
            EXPECT_NE(a.guided.log.back().find("; you had every pose on show before this one"), std::string::npos)
                << a.guided.log.back();
        } else {
            ASSERT_EQ(a.guided.doubtedJoins.size(), 1u);
            EXPECT_EQ(a.guided.doubtedJoins[0].text, "s2 onto s1 (" + c.doubt + ")");
        }
    }
    // Between two bundles the refinement near the seam keeps one pose; the pair's runner-up
    // follows it, so the twin can still be looked at.
    GuidedRig rig;
    App& a = rig.a();
    const std::array<uint64_t, 4> id = rig.twoSurePairs();
    rig.answer(id[1], id[2], {goodPose(0.0, 0.010), goodPose(3.0, 0.011)});
    rig.seamAnswers[{id[1], id[2]}] = {goodPose()};
    a.guided.acceptSure = true;
    a.guidedStart(0, 0);
    ASSERT_TRUE(rig.settle());
    ASSERT_TRUE(a.guided.active);
    ASSERT_EQ(a.guided.poses.size(), 2u);
    const glm::dvec3 at = rig.where(id[2]);
    a.guidedNextPose();
    EXPECT_NEAR(rig.where(id[2]).x, at.x + 3.0, 1e-9);  // the runner-up, where the pair's search put it
    a.guidedNextPose();
    EXPECT_EQ(rig.where(id[2]), at);
    a.guidedAccept(nullptr);
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(a.guided.doubtedJoins.empty());
    EXPECT_EQ(rig.status(), "Guided registration done: every cloud but 0 NoPair in one bundle.");
}

// The refinement of two bundles near their seam reads their points without the scanners, so it
// can slide the pair onto another scan's surface (a wall's far side, 190 mm on a simulated
// house, called placed): a move past the pair's evaluation gate leaves the pair's own alignment
// standing and says so; a smaller one is the refinement it is meant to be.
TEST(GuidedApp, ASeamRefinementThatSlidesOffThePairIsNotTaken) {
    struct Case {
        double seamMove;
        double bMoves;
        bool said;
    } cases[] = {{0.19, 0.0, true}, {0.02, 0.02, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seamMove);
        GuidedRig rig;
        App& a = rig.a();
        const std::array<uint64_t, 4> id = rig.twoSurePairs();
        rig.answer(id[1], id[2], {goodPose()});
        rig.seamAnswers[{id[1], id[2]}] = {goodPose(c.seamMove)};
        const glm::dvec3 before = rig.where(id[2]);
        a.guidedStart(0, 0);
        // The user accepts the two pairs by the clock, then the pair between the bundles.
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(rig.settle());
            ASSERT_TRUE(a.guided.poseOnShow) << a.guided.message;
            a.guidedAccept(nullptr);
        }
        ASSERT_TRUE(rig.settle());
        ASSERT_EQ(a.guided.idB, id[2]);
        EXPECT_NEAR(rig.where(id[2]).x - before.x, c.bMoves, 1e-9);
        EXPECT_EQ(a.guided.message.find("The merged refinement moved the pair 190 mm off its own alignment") !=
                      std::string::npos,
                  c.said)
            << a.guided.message;
        ASSERT_TRUE(a.guided.poseOnShow);
        a.guidedAccept(nullptr);
        ASSERT_TRUE(rig.settle());
        EXPECT_FALSE(a.guided.active);
        EXPECT_NEAR(rig.where(id[2]).x - before.x, c.bMoves, 1e-9);
    }
}

namespace {

// The rotation in degrees and the shift at the origin of got against want.
void gjPoseError(const glm::dmat4& want, const glm::dmat4& got, double* deg, double* shift) {
    const glm::dmat4 e = glm::inverse(want) * got;
    *deg = std::acos(std::clamp((e[0][0] + e[1][1] + e[2][2] - 1.0) / 2.0, -1.0, 1.0)) * 57.29577951308232;
    *shift = glm::length(glm::dvec3(e[3]));
}

// What a guided run over a simulated job left: per station, whether the run calls it placed
// (joined to the largest part without a doubted join) and how far it is from job.json there.
struct GjOutcome {
    size_t stations = 0, placed = 0, right = 0, wrongCalledPlaced = 0, leftOutNamed = 0;
    size_t wrongJoined = 0;  // beyond 0.1 deg or 50 mm in the largest part all links make
    size_t doubted = 0, doubtedNamed = 0;  // joins on doubted poses, and those the closing line names
    double worstDeg = 0.0, worstMm = 0.0;
    std::string status, log;
};

// A scanner-local job of rooms in a row and their doorways, opened as a folder laid out in rows,
// run through guided registration with the real pose search, sure pairs accepted on their own
// and every other pose proposed accepted by the user (a pair with no pose refused).
void gjRunJob(uint32_t seed, int roomsX, GjOutcome& out) {
    app_test::AppRig rig("guided_job");
    App& a = *rig.app;
    a.installCallbacks();
    const std::string jobDir = rig.path("job");
    const tolm::ScanJobParams jp = app_test::rowOfRoomsJob(roomsX, 1, seed);
    std::string error;
    ASSERT_TRUE(tolm::runSynthScanJob(jobDir, jp, tolm::SynthHooks(), nullptr, &error, nullptr, 2)) << error;
    const std::vector<testscene::JobStation> st = testscene::readJobJson(jobDir + "/job.json");
    ASSERT_GE(st.size(), 2u);
    std::vector<std::string> paths;
    for (const testscene::JobStation& s : st) paths.push_back(jobDir + "/" + s.file);
    app_test::askLayOutFolder(a, paths);
    for (size_t i = 0; i < st.size(); ++i) {
        ASSERT_TRUE(tolm::writeFileAtomic(paths[i] + ".station.txt", "0 0 0\n"));
        const double start = 1.3e9 + 600.0 * double(i);
        char text[96];
        std::snprintf(text, sizeof text, "%.1f %.1f 0 gps\n", start, start + 300.0);
        ASSERT_TRUE(tolm::writeFileAtomic(paths[i] + ".time.txt", text));
        auto c = app_test::memoryCloudOfLas(paths[i]);
        ASSERT_TRUE(c) << paths[i];
        app_test::landUnlocked(a, c, paths[i]);
    }
    a.guided.acceptSure = true;
    a.guidedStart(0, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1200);
    while (a.guided.active && std::chrono::steady_clock::now() < until) {
        a.guidedPump();
        const bool busy = a.guidedPairJob.running.load() || a.guidedPairJob.done.load() || a.guided.pendingKind >= 0;
        if (!busy) {
            if (a.guided.poseOnShow)
                a.guidedAccept(nullptr);
            else
                a.guidedRefuse();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    a.guidedPairJob.stop();
    a.guidedAheadJob.stop();
    ASSERT_FALSE(a.guided.active) << "the run did not end";
    out.status = rig.app->shared.statusText();
    for (const std::string& l : a.guided.log) out.log += "  " + l + "\n";
    for (const tolm::GuidedDoubtedJoin& d : a.guided.doubtedJoins) {
        ++out.doubted;
        out.doubtedNamed += out.status.find(d.text) != std::string::npos;
    }
    // The part the run calls placed, and the largest part all its links make.
    const std::vector<uint64_t> placed = app_test::guidedPlacedPart(a);
    std::vector<uint64_t> joined;
    {
        tolm::CloudBundles b;
        tolm::computeBundles(a.bundleLinks, b);
        for (const auto& list : b.lists)
            if (list.size() > joined.size()) joined = list;
    }
    out.stations = st.size();
    out.placed = placed.size();
    const size_t ref = placed.empty() ? 0 : size_t(a.cloudSlotById(placed[0]));
    for (size_t i = 0; i < st.size(); ++i) {
        double deg = 0.0, shift = 0.0;
        gjPoseError(glm::inverse(st[ref].worldFromLocalTrue) * st[i].worldFromLocalTrue,
                    glm::inverse(a.clouds[ref].transform) * a.clouds[i].transform, &deg, &shift);
        const bool isPlaced = std::find(placed.begin(), placed.end(), a.clouds[i].id) != placed.end();
        const bool right = deg < 0.02 && shift < 0.010;
        char row[200];
        std::snprintf(row, sizeof row, "    %s: %.3f deg %.1f mm%s\n", a.clouds[i].name.c_str(), deg, shift * 1000.0,
                      isPlaced ? " placed" : "");
        out.log += row;
        out.right += isPlaced && right;
        if (isPlaced) {
            out.worstDeg = std::max(out.worstDeg, deg);
            out.worstMm = std::max(out.worstMm, shift * 1000.0);
        }
        if (isPlaced && (deg > 0.1 || shift > 0.05)) ++out.wrongCalledPlaced;
        if (!placed.empty() && std::find(joined.begin(), joined.end(), a.clouds[i].id) != joined.end() &&
            std::find(joined.begin(), joined.end(), placed[0]) != joined.end() && (deg > 0.1 || shift > 0.05))
            ++out.wrongJoined;
        if (!isPlaced && (a.guided.noPair.count(a.clouds[i].id) ||
                          out.status.find(a.clouds[i].name) != std::string::npos))
            ++out.leftOutNamed;
    }
}

}  // namespace

// A job nobody picked for it, run with the real search and every proposal accepted: each join
// made on a pose the search doubted is named in the closing line as not placed, and the line
// never calls such a bundle done. The figures printed are per station against job.json: a pose
// the search is sure of and gets wrong (alike rooms laid on each other) shows there as a wrong
// station called placed, which only a better search can mend.
// Each join passes as a pair, but the third scan joined on a pose turned about its station
// stands where the second scan's scanner saw through, a pair the run never searched: at the end
// both joins between them are named and neither scan is called placed.
TEST(GuidedApp, JoinsThatContradictEachOtherAreNamedAtTheEnd) {
    GuidedRig rig;
    App& a = rig.a();
    const std::vector<glm::dvec3> stations{{1.5, 1.2, 1.6}, {3.2, 2.4, 1.6}, {4.0, 1.0, 1.6}};
    std::vector<uint64_t> id;
    for (size_t i = 0; i < stations.size(); ++i) {
        // Each scan already where the room has it; the search's answers move only the third.
        auto c = std::make_shared<tolm::LoadedOctree>();
        const std::vector<float> local = test_scenes::furnishedRoomScan(stations[i]);
        for (size_t k = 0; k + 2 < local.size(); k += 3) {
            tolm::OctreePoint p;
            p.x = float(local[k] + stations[i].x);
            p.y = float(local[k + 1] + stations[i].y);
            p.z = float(local[k + 2] + stations[i].z);
            c->points.push_back(p);
        }
        c->boundsMin = glm::vec3(0.0f);
        c->boundsMax = glm::vec3(6.0f, 4.0f, 2.8f);
        c->centre = (c->boundsMin + c->boundsMax) * 0.5f;
        c->totalPoints = c->points.size();
        a.cloudLands(c, rig.path("s" + std::to_string(i + 1) + ".las"));
        App::CloudSlot& s = a.clouds.back();
        s.pose.transformLocked = false;
        s.scanTime = 1.0 + double(i);
        a.shiftAskCloud = -1;
        a.shiftAskShow = false;
        id.push_back(s.id);
    }
    rig.answer(id[0], id[1], {goodPose(0.0)});
    tolm::GuidedPose turned = goodPose(0.0);
    turned.delta = glm::translate(glm::dmat4(1.0), stations[2]) *
                   glm::rotate(glm::dmat4(1.0), glm::radians(180.0), glm::dvec3(0.0, 0.0, 1.0)) *
                   glm::translate(glm::dmat4(1.0), -stations[2]);
    for (uint64_t k : {id[0], id[1]}) rig.answer(k, id[2], {turned});
    a.guided.acceptSure = true;
    a.guidedStart(0, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (a.guided.active && std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(rig.settle());
        if (a.guided.active && a.guided.poseOnShow) a.guidedAccept(nullptr);
    }
    ASSERT_FALSE(a.guided.active) << a.guided.message;
    EXPECT_TRUE(rig.linked(id[2], id[0]) || rig.linked(id[2], id[1]));
    const std::string done = rig.status();
    // The third joined onto one of the two; the other and it contradict, and the chain between
    // them is both joins.
    const std::string other = rig.linked(id[2], id[0]) ? "s2" : "s1";
    const std::string why = " (" + std::string(other == "s1" ? "s1 and s3" : "s2 and s3") +
                            " then stand where the other's scanner saw through)";
    EXPECT_NE(done.find("2 joins rest on"), std::string::npos) << done;
    EXPECT_NE(done.find("s2 onto s1" + why), std::string::npos) << done;
    EXPECT_NE(done.find("Not placed until then: s2, s3."), std::string::npos) << done;
    EXPECT_EQ(done.find("in one bundle"), std::string::npos) << done;
}

TEST(GuidedApp, ASimulatedJobWithEveryProposalAcceptedNamesEveryDoubtedJoin) {
    for (uint32_t seed : {45083u}) {
        GjOutcome o;
        gjRunJob(seed, 3, o);
        if (HasFatalFailure()) return;
        std::printf("seed %u: stations %zu placed %zu right %zu wrong_called_placed %zu wrong_joined %zu "
                    "left_out_named %zu worst %.3f deg %.1f mm\n  %s\n",
                    seed, o.stations, o.placed, o.right, o.wrongCalledPlaced, o.wrongJoined, o.leftOutNamed,
                    o.worstDeg, o.worstMm, o.status.c_str());
        std::printf("%s", o.log.c_str());
        EXPECT_EQ(o.doubtedNamed, o.doubted) << "seed " << seed << ": " << o.status;
        if (o.doubted > 0) {
            EXPECT_EQ(o.status.find("in one bundle"), std::string::npos) << "seed " << seed << ": " << o.status;
        }
    }
}
