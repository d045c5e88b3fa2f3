// The global search on ray-cast scans of an L-shaped room: the gates of the pair search, the
// driver's pair choice and failures, and the block placement's use of the pair results.

#include "global_search_rig.h"


TEST(GlobalSearch, StartGatesNameTheirFailure) {
    GsScene scene = gsTwo();
    // A third cloud whose station sits where b truly lands, in a frame of its own.
    scene.points.push_back(scene.points[0]);
    scene.stations.push_back(glm::dvec3(10.0, 2.0, 1.5));
    scene.link(true);
    GsState g(scene.clouds, SearchParams());
    SearchPair pair;
    pair.b = 1;
    const glm::dmat4 truth = scene.truth(0, 1);
    struct GateCase {
        const char* name;
        void (*change)(SearchParams&, std::vector<char>&);
        glm::dmat4 start;
        const char* reason;
    };
    const glm::dmat4 nudged = testscene::rigid(0.0, {0.05, 0.0, 0.0}) * truth;
    const GateCase cases[] = {
        {"passes", [](SearchParams&, std::vector<char>&) {}, truth, ""},
        {"overlap", [](SearchParams& p, std::vector<char>&) { p.minOverlap = 1.1; }, truth, "overlap"},
        {"structure", [](SearchParams& p, std::vector<char>&) { p.minStructureOverlap = 1.1; }, truth,
         "structure overlap"},
        {"points", [](SearchParams& p, std::vector<char>&) { p.minStructurePoints = 1 << 30; }, truth,
         "structure points"},
        {"rmse",
         [](SearchParams& p, std::vector<char>&) {
             p.maxRmse = 1e-6;
             p.noiseRmseFactor = 0.0;
         },
         truth, "rmse"},
        // A right pose fits within a few times its scanners' own noise, whatever the gate.
        {"rmse within the scanners' noise", [](SearchParams& p, std::vector<char>&) { p.maxRmse = 1e-6; }, truth, ""},
        {"near pair",
         [](SearchParams& p, std::vector<char>&) {
             p.setups = {0, 1, 5};
             p.nearGates = {0.9, 1.1, 0.1, 0.3};
         },
         truth, "near pair"},
        {"far pair",
         [](SearchParams& p, std::vector<char>&) {
             p.setups = {0, 5, 1};
             p.farPairGates = true;
             p.farGates = {0.75, 1.1, 0.2, 0.45};
         },
         truth, "far pair"},
        {"shift", [](SearchParams& p, std::vector<char>&) { p.maxIcpShift = 0.001; }, nudged,
         "the ICP left the hypothesis"},
        {"station", [](SearchParams& p, std::vector<char>&) { p.stationGap = 100.0; }, truth,
         "landed on another station"},
        // The third station lies in a frame of its own: no gate unless b is being added to it.
        {"station of a cloud not placed", [](SearchParams&, std::vector<char>&) {}, truth, ""},
        {"station of a placed cloud",
         [](SearchParams& p, std::vector<char>& isNew) {
             p.newClouds = {1};
             isNew = {0, 1, 0};
         },
         truth, "landed on another station"},
    };
    for (const GateCase& c : cases) {
        g.params = SearchParams();
        g.s.newCloud.assign(3, 0);
        c.change(g.params, g.s.newCloud);
        IcpResult icp;
        glm::dmat4 pose;
        double nearest = 0.0;
        std::string reason = "unset";
        std::array<double, 4> fs{};
        const bool ok = scoreHypothesis(g.s, pair, gsStart(c.start, 1.0, 0.0, 0), icp, pose, nearest, reason, fs);
        EXPECT_EQ(reason, c.reason) << c.name;
        EXPECT_EQ(ok, std::string(c.reason).empty()) << c.name;
        if (ok) {
            EXPECT_LT(testscene::angleBetweenDeg(pose, truth), 0.1) << c.name;
            EXPECT_LT(testscene::shiftBetween(pose, truth), 0.02) << c.name;
            EXPECT_GE(fs[1], 0.0) << c.name;
            EXPECT_NEAR(nearest, glm::length(scene.stations[0] - glm::dvec3(10.0, 2.0, 1.5)), 0.05) << c.name;
        }
    }
    EXPECT_EQ(g.s.nearRejects.load(), 1);
    EXPECT_EQ(g.s.farRejects.load(), 1);

    // Without stations there are no panoramas: the free-space figures stay -1.
    scene.link(false);
    GsState bare(scene.clouds, SearchParams());
    IcpResult icp;
    glm::dmat4 pose;
    double nearest = 0.0;
    std::string reason;
    std::array<double, 4> fs{};
    EXPECT_TRUE(scoreHypothesis(bare.s, pair, gsStart(truth, 1.0, 0.0, 0), icp, pose, nearest, reason, fs)) << reason;
    EXPECT_EQ(fs, (std::array<double, 4>{-1.0, -1.0, -1.0, -1.0}));
    EXPECT_EQ(nearest, 1e9);
}

TEST(GlobalSearch, PairSearchKeepsTheBestAndSpotsTwins) {
    const GsScene& scene = gsTwo();
    GsScene copy = scene;
    copy.link(true);
    GsState g(copy.clouds, SearchParams());
    const glm::dmat4 truth = copy.truth(0, 1);
    const glm::dmat4 near = testscene::rigid(1.0, {0.2, -0.1, 0.0}) * truth;

    // A listed pair goes on past startsTried until a start passes and no start left is strong
    // enough for the twin test to run; an unlisted one stops at startsTried.
    const glm::dmat4 away = testscene::rigid(40.0, {6.0, 4.0, 0.0}) * truth;
    struct Listed {
        const char* name;
        bool listed;
        bool twinTest;
        std::vector<WallStart> starts;
        std::vector<bool> tried;
        bool ok;
    };
    const std::vector<Listed> listedCases = {
        {"unlisted: the cap", false, false, {gsStart(away, 1.0, 0, 0), gsStart(truth, 0.5, 0, 10)}, {true, false}, false},
        {"listed, the first passes", true, false,
         {gsStart(near, 1.0, 0, 0), gsStart(truth, 0.5, 0, 10), gsStart(near, 0.4, 0, 20)}, {true, false, false}, true},
        {"listed, on until one passes", true, false,
         {gsStart(away, 1.0, 0, 0), gsStart(truth, 0.5, 0, 10), gsStart(near, 0.4, 0, 20)}, {true, true, false}, true},
        {"listed, a strong start left", true, true,
         {gsStart(near, 1.0, 0, 0), gsStart(truth, 0.9, 40, 10), gsStart(near, 0.4, 80, 20)}, {true, true, false}, true},
    };
    for (const Listed& c : listedCases) {
        g.params = SearchParams();
        g.params.startsTried = 1;
        if (!c.twinTest) g.params.twinFitShare = 0.0;
        g.s.pairs.assign(1, SearchPair());
        SearchPair& sp = g.s.pairs[0];
        sp.b = 1;
        sp.listed = c.listed;
        sp.starts = c.starts;
        BlockResult r;
        searchPair(g.s, 0, r);
        ASSERT_EQ(r.starts.size(), c.tried.size()) << c.name;
        EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.text;
        for (size_t k = 0; k < c.tried.size(); ++k) EXPECT_EQ(r.starts[k].tried, c.tried[k]) << c.name << " start " << k;
        if (c.ok) {
            EXPECT_LT(testscene::shiftBetween(r.pose, truth), 0.02) << c.name;
        }
        EXPECT_TRUE(g.s.pairs[0].searched);
    }

    // While the search holds the listed pairs without a pose, one none of whose starts up to
    // startsTried passed stops there, held for the block to search on where nothing else joins
    // its clouds; searched on, it runs only the starts it had not, and ends as one search would.
    g.params = SearchParams();
    g.params.startsTried = 1;
    g.params.twinFitShare = 0.0;
    g.s.pairs.assign(1, SearchPair());
    g.s.pairs[0].b = 1;
    g.s.pairs[0].listed = true;
    g.s.pairs[0].starts = {gsStart(away, 1.0, 0, 0), gsStart(truth, 0.5, 0, 10), gsStart(near, 0.4, 0, 20)};
    std::vector<int32_t> runs;
    BlockResult whole;
    for (const bool hold : {true, false, false}) {
        g.s.stopPoselessListed = hold;
        const int32_t before = g.s.icpRuns.load();
        BlockResult r;
        searchPair(g.s, 0, r);
        runs.push_back(g.s.icpRuns.load() - before);
        EXPECT_EQ(r.ok, !hold);
        ASSERT_EQ(r.starts.size(), 3u);
        EXPECT_TRUE(r.starts[0].tried);
        EXPECT_EQ(r.starts[1].tried, !hold);
        EXPECT_EQ(g.s.pairs[0].heldAtCap, hold);
        whole = r;
    }
    EXPECT_EQ(runs[0] + runs[1], runs[2]);
    EXPECT_LT(testscene::shiftBetween(whole.pose, truth), 0.02);

    // Equal RMSE (the same start twice): the first trial stays the best.
    g.params = SearchParams();
    g.params.twinFitShare = 0.0;
    g.s.pairs[0].listed = false;
    g.s.pairs[0].starts = {gsStart(truth, 0.9, 0, 0), gsStart(truth, 1.0, 0, 0)};
    BlockResult same;
    searchPair(g.s, 0, same);
    EXPECT_EQ(same.startIndex, 0);
    EXPECT_EQ(same.startScore, 0.9);

    // Twins: a rival start on another cell offset that ends on the same pose keeps the pair usable.
    g.params = SearchParams();
    g.s.pairs[0].starts = {gsStart(truth, 1.0, 0, 0), gsStart(near, 0.9, 0, 8)};
    BlockResult twinSame;
    searchPair(g.s, 0, twinSame);
    EXPECT_TRUE(twinSame.ok) << twinSame.text;
    EXPECT_TRUE(twinSame.starts[1].tried);
}

TEST(GlobalSearch, FindsTheTurnedFarScanOfAnLShapedRoom) {
    GsScene scene = gsTwo();
    scene.link(true);
    std::vector<BlockResult> results;
    BlockReport rep;
    std::atomic<float> progress{0.f};
    ASSERT_TRUE(blockSearch(scene.clouds, SearchParams(), nullptr, &progress, &results, &rep)) << rep.error;
    EXPECT_EQ(progress.load(), 1.0f);
    EXPECT_EQ(rep.clouds, 2);
    EXPECT_EQ(rep.cloudsWithWalls, 2);
    EXPECT_EQ(rep.pairs, 1);
    ASSERT_EQ(results.size(), 1u);
    const BlockResult& r = results[0];
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_EQ(rep.usable, 1);
    EXPECT_GE(rep.icpRuns, 1);
    EXPECT_LT(testscene::angleBetweenDeg(r.pose, scene.truth(0, 1)), 0.1);
    EXPECT_LT(testscene::shiftBetween(r.pose, scene.truth(0, 1)), 0.02);
    EXPECT_GE(r.freeSpace[0], 0.0);
}

// A single pair's starts run side by side on the workers the pass leaves idle: the same trials
// in the same order as one after another (another search sharing the machine all along), so
// the same result to the last bit. So too when that search ends part way through (the starts
// left then run side by side).
TEST(GlobalSearch, StartsSideBySideGiveWhatOneAfterAnotherGives) {
    GsScene scene = gsTwo();
    scene.link(true);
    enum Way { kOneAfterAnother, kSideBySide, kSharedUntilPartWay, kWays };
    std::vector<BlockResult> got[kWays];
    for (int way = 0; way < kWays; ++way) {
        SearchParams p;
        p.threads = 4;
        std::atomic<bool> shared{way != kSideBySide};
        p.machineShared = &shared;
        std::thread ends;
        if (way == kSharedUntilPartWay)
            ends = std::thread([&shared] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                shared = false;
            });
        BlockReport rep;
        const bool ran = blockSearch(scene.clouds, p, nullptr, nullptr, &got[way], &rep);
        if (ends.joinable()) ends.join();
        ASSERT_TRUE(ran) << rep.error;
        ASSERT_EQ(got[way].size(), 1u);
    }
    const BlockResult& one = got[kOneAfterAnother][0];
    for (int way = kSideBySide; way < kWays; ++way) {
        const BlockResult& two = got[way][0];
        EXPECT_EQ(one.ok, two.ok) << way;
        EXPECT_EQ(one.text, two.text) << way;
        EXPECT_EQ(one.pose, two.pose) << way;
        ASSERT_EQ(one.hypotheses.size(), two.hypotheses.size()) << way;
        for (size_t k = 0; k < one.hypotheses.size(); ++k) {
            EXPECT_EQ(one.hypotheses[k].startIndex, two.hypotheses[k].startIndex) << way << " " << k;
            EXPECT_EQ(one.hypotheses[k].pose, two.hypotheses[k].pose) << way << " " << k;
            EXPECT_EQ(one.hypotheses[k].icp.rmse, two.hypotheses[k].icp.rmse) << way << " " << k;
        }
    }
}

// The search sees the scans' points, not their order: the two scans in file, sorted, reversed
// and shuffled order give the same pose.
TEST(GlobalSearch, PoseDoesNotDependOnPointOrder) {
    const GsScene& base = gsTwo();
    std::vector<glm::dmat4> poses;
    const char* names[] = {"file", "sorted", "reversed", "shuffled"};
    for (int order = 0; order < 4; ++order) {
        GsScene scene = base;
        std::mt19937 rng(3);
        for (std::vector<float>& pts : scene.points) {
            std::vector<std::array<float, 3>> p(pts.size() / 3);
            std::memcpy(p.data(), pts.data(), pts.size() * sizeof(float));
            if (order == 1) std::sort(p.begin(), p.end());
            if (order == 2) std::reverse(p.begin(), p.end());
            if (order == 3) std::shuffle(p.begin(), p.end(), rng);
            std::memcpy(pts.data(), p.data(), pts.size() * sizeof(float));
        }
        scene.link(true);
        std::vector<BlockResult> results;
        BlockReport rep;
        ASSERT_TRUE(blockSearch(scene.clouds, SearchParams(), nullptr, nullptr, &results, &rep)) << rep.error;
        ASSERT_EQ(results.size(), 1u) << names[order];
        EXPECT_TRUE(results[0].ok) << names[order] << ": " << results[0].text;
        poses.push_back(results[0].pose);
    }
    for (int order = 1; order < 4; ++order) {
        EXPECT_LT(testscene::angleBetweenDeg(poses[size_t(order)], poses[0]), 1e-6) << names[order];
        EXPECT_LT(testscene::shiftBetween(poses[size_t(order)], poses[0]), 1e-6) << names[order];
    }
}

// The pairwise job's global-search road on two scans of a furnished room, the second turned
// and far away in its own frame: the source lands on the reference from no start at all.
TEST(GlobalSearch, PairwiseJobRoadRegistersTheTurnedScan) {
    const GsScene scene = gsScene(testscene::furnishedRoom(), {{2.5, 2.5, 1.5}, {5.0, 3.0, 1.6}},
                                  {glm::dmat4(1.0), testscene::rigid(70.0, {60.0, -35.0, 0.4})});
    Cloud reference, source;
    reference.xyz = scene.points[0];
    source.xyz = scene.points[1];
    RegParams p;
    p.globalSearch = true;
    p.hasStationRef = p.hasStationSrc = true;
    p.stationRef = scene.stations[0];
    p.stationSrc = scene.stations[1];
    RegJob job;
    job.running = true;
    runRegJob(job, reference, source, p, chooseRoad(p));
    const RegResult r = job.takeResult();
    const std::vector<std::string> log = job.takeLog();
    std::string logText;
    for (const std::string& l : log) logText += l + "\n";
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.confident) << logText;
    glm::dmat4 pose(1.0);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) pose[col][row] = r.rotation[size_t(row * 3 + col)];
        pose[3][row] = r.translation[size_t(row)];
    }
    EXPECT_LT(testscene::angleBetweenDeg(pose, scene.truth(0, 1)), 0.1) << logText;
    EXPECT_LT(testscene::shiftBetween(pose, scene.truth(0, 1)), 0.02);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].rfind("global search: ", 0), 0u) << log[0];
    EXPECT_EQ(job.progress.load(), 1.0f);
}

// Global register's job on the same two scans, both indoor with the kinds kept apart: one
// indoor group, and the pair comes back in the job's positions.
TEST(GlobalSearch, GlobalRegisterJobSearchesTheScansTogether) {
    const GsScene& scene = gsTwo();
    GlobalSearchJob job;
    job.ids = {11, 12};
    job.points = scene.points;
    for (const glm::dvec3& st : scene.stations) job.stations.push_back({st.x, st.y, st.z});
    job.kinds = {1, 1};
    job.surveyOrder = {-1, -1};
    job.transforms.assign(2, glm::dmat4(1.0));
    GlobalSearchArgs args;
    args.threads = 2;
    args.indoorOutdoorApart = true;
    std::string error;
    ASSERT_TRUE(job.start(args, &error)) << error;
    job.join();
    ASSERT_TRUE(job.text.empty()) << job.text;
    ASSERT_EQ(job.results.size(), 1u);
    const BlockResult& r = job.results[0];
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.a, 0);
    EXPECT_EQ(r.b, 1);
    EXPECT_LT(testscene::angleBetweenDeg(r.pose, scene.truth(0, 1)), 0.1);
    EXPECT_EQ(job.report.pairs, 1);
    EXPECT_EQ(job.progress.load(), 1.0f);
}

TEST(GlobalSearch, DriverChoosesPairsAndFailsWithItsReasons) {
    // Quick settings: one start a pair, no twins and no panoramas.
    SearchParams quick;
    quick.startsTried = 1;
    quick.twinFitShare = 0.0;
    quick.freeSpaceTest = false;
    quick.buildPanoramas = false;
    GsScene scene = gsScene(gsLRoom(), {{3.0, 6.5, 1.5}, {3.0, 2.0, 1.5}, {10.0, 2.0, 1.5}, {2.0, 9.0, 1.5}},
                            std::vector<glm::dmat4>(4, glm::dmat4(1.0)), 360, 150);
    scene.link(false);

    struct Failure {
        std::vector<BlockCloud> clouds;
        const char* error;
    };
    std::vector<float> none;
    BlockCloud empty;
    empty.points = &none;
    const Failure failures[] = {{{scene.clouds[0]}, "fewer than two clouds"},
                                {{scene.clouds[0], empty}, "fewer than two clouds with walls in their map"},
                                {{scene.clouds[0], BlockCloud()}, "fewer than two clouds with walls in their map"}};
    for (const Failure& f : failures) {
        std::vector<BlockResult> results(1);
        BlockReport rep;
        EXPECT_FALSE(blockSearch(f.clouds, quick, nullptr, nullptr, &results, &rep));
        EXPECT_EQ(rep.error, f.error);
        EXPECT_EQ(results.size(), 1u);
    }

    using PairSet = std::set<std::pair<int32_t, int32_t>>;
    struct Choice {
        const char* name;
        void (*change)(SearchParams&);
        size_t clouds;
        PairSet pairs;
    };
    const Choice choices[] = {
        {"listed only", [](SearchParams& p) { p.pairList = {3, 1}, p.pairListOnly = true; }, 4, {{1, 3}}},
        {"new clouds", [](SearchParams& p) { p.newClouds = {2}; }, 4, {{0, 2}, {1, 2}, {3, 2}}},
        {"groups", [](SearchParams& p) { p.groups = {0, 0, 1}; }, 3, {{0, 1}}},
        {"groups of the wrong length", [](SearchParams& p) { p.groups = {0, 1}; }, 3, {{0, 1}, {0, 2}, {1, 2}}},
    };
    for (const Choice& c : choices) {
        SearchParams p = quick;
        c.change(p);
        const std::vector<BlockCloud> clouds(scene.clouds.begin(), scene.clouds.begin() + std::ptrdiff_t(c.clouds));
        std::vector<BlockResult> results;
        BlockReport rep;
        ASSERT_TRUE(blockSearch(clouds, p, nullptr, nullptr, &results, &rep)) << c.name << ": " << rep.error;
        EXPECT_EQ(rep.pairs, int32_t(c.pairs.size())) << c.name;
        PairSet got;
        for (const BlockResult& r : results) got.insert({r.a, r.b});
        EXPECT_EQ(got, c.pairs) << c.name;
        for (size_t k = 1; k < results.size(); ++k) EXPECT_GE(results[k - 1].startScore, results[k].startScore) << c.name;
        if (p.pairListOnly) {
            EXPECT_EQ(rep.widenedPairs, 0);
            // A listed pair tries its starts past startsTried until one passes.
            ASSERT_EQ(results.size(), 1u);
            bool passed = false;
            for (const BlockStart& st : results[0].starts) {
                EXPECT_EQ(st.tried, !passed);
                passed = passed || st.passed;
            }
        }
    }

    // Cancelled during the pair search: false, and the caller's list is left as it was.
    std::atomic<bool> cancel{false};
    std::atomic<float> progress{0.f};
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        while (!stop.load() && progress.load() < 0.6f) std::this_thread::sleep_for(std::chrono::microseconds(200));
        cancel.store(true);
    });
    SearchParams slow = quick;
    slow.startsTried = 6;
    std::vector<BlockResult> results(2);
    results[0].text = "kept";
    BlockReport rep;
    const bool ok = blockSearch(scene.clouds, slow, &cancel, &progress, &results, &rep);
    stop.store(true);
    watcher.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(rep.error, "cancelled");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].text, "kept");
}

TEST(GlobalSearch, PlacementRevivesAgreeingPosesAndMakesMissingResults) {
    GsScene scene = gsScene(gsLRoom(), {{3.0, 6.5, 1.5}, {3.0, 2.0, 1.5}, {10.0, 2.0, 1.5}},
                            std::vector<glm::dmat4>(3, glm::dmat4(1.0)));
    scene.link(true);
    SearchParams p;
    p.placeBlock = true;
    p.confidentMembers = 1;
    GsState g(scene.clouds, p);
    // (0, 1): twin-ambiguous, one of its hypotheses true. (1, 2): no hypothesis, but a failed
    // start that ended on the true pose.
    BlockResult r01;
    r01.a = 0;
    r01.b = 1;
    r01.text = "twin ambiguity";
    r01.hypotheses.resize(2);
    r01.hypotheses[0].pose = testscene::rigid(90.0, {2.5, -1.0, 0.0});
    r01.hypotheses[0].startIndex = 0;
    r01.hypotheses[1].startIndex = 1;
    BlockResult r12;
    r12.a = 1;
    r12.b = 2;
    r12.text = "overlap";
    r12.starts.resize(1);
    r12.starts[0].tried = true;
    r12.starts[0].overlap = 0.3;
    g.s.results = {r01, r12};
    BlockReport rep;
    placeBlock(g.s, rep);
    EXPECT_EQ(rep.anchor, 0);
    EXPECT_EQ(rep.placed, 2);
    EXPECT_EQ(rep.unplaced, 0);
    EXPECT_EQ(rep.placementOrder, (std::vector<int32_t>{1, 2}));
    for (const BlockPair& bp : rep.blockPairs) {
        if (!bp.used) continue;
        EXPECT_LT(testscene::angleBetweenDeg(bp.pose, glm::dmat4(1.0)), 0.1) << bp.cloud;
        EXPECT_LT(testscene::shiftBetween(bp.pose, glm::dmat4(1.0)), 0.02) << bp.cloud;
    }
    ASSERT_EQ(g.s.results.size(), 3u);
    EXPECT_TRUE(g.s.results[0].ok);
    EXPECT_TRUE(g.s.results[0].agreesWithBlock);
    EXPECT_EQ(g.s.results[0].startIndex, 1);
    EXPECT_EQ(g.s.results[0].text, "");
    EXPECT_FALSE(g.s.results[1].ok);
    const BlockResult& made = g.s.results[2];
    EXPECT_TRUE(made.madeByBlock && made.ok && made.agreesWithBlock);
    EXPECT_EQ(made.startIndex, -1);
    EXPECT_EQ(made.a, 1);
    EXPECT_EQ(made.b, 2);
    EXPECT_LT(testscene::shiftBetween(made.pose, glm::dmat4(1.0)), 0.02);
    EXPECT_EQ(rep.usable, 2);
}
