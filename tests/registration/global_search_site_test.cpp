// The global search on a simulated job searched in each scan's own frame, and the site's
// checks of the pair results: loop confirmation, the site free-space and RMSE filters, the
// pre-score and the free space read from the scanner.

#include "global_search_rig.h"

// A two-room job with every scan in its own frame (its scanner at its origin), block searched.
struct OwnFrameJob {
    std::vector<testscene::JobStation> stations;
    std::vector<BlockResult> results;
    BlockReport rep;
};

void searchOwnFrameJob(uint32_t seed, OwnFrameJob& job) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("nirpo-global-job-" +
                         std::to_string(uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())));
    ScanJobParams jp;
    jp.roomsX = 2;
    jp.roomsY = 1;
    jp.stationsOutside = false;
    jp.pointsPerScan = 150000;
    jp.writeReference = false;
    jp.writeObj = false;
    jp.outputFrame = 1;
    jp.walkOrder = false;  // the stations in their placement order, as the test was read
    jp.seed = seed;
    jp.furnitureMin = 5;
    jp.furnitureMax = 8;
    std::string error;
    std::vector<std::string> files;
    ASSERT_TRUE(runSynthScanJob(folder.string(), jp, SynthHooks(), nullptr, &error, &files, 2)) << error;
    job.stations = testscene::readJobJson((folder / "job.json").string());
    std::vector<std::vector<float>> points(job.stations.size());
    for (size_t i = 0; i < job.stations.size(); ++i)
        ASSERT_TRUE(testscene::readLasXyz((folder / job.stations[i].file).string(), points[i]))
            << job.stations[i].file;
    test_support::removeTestTree(folder);
    ASSERT_GE(job.stations.size(), 3u);
    std::vector<BlockCloud> clouds(job.stations.size());
    for (size_t i = 0; i < job.stations.size(); ++i) {
        clouds[i].points = &points[i];
        clouds[i].station = {0.0, 0.0, 0.0};
    }
    SearchParams p;
    p.placeBlock = true;
    ASSERT_TRUE(blockSearch(clouds, p, nullptr, nullptr, &job.results, &job.rep)) << job.rep.error;
}

// Each used placement against the truth: degrees and metres (each station has its own
// range-scale error, which no rigid pose takes out).
struct PlacementError {
    int32_t cloud = 0;
    double deg = 0.0, shift = 0.0;
};

std::vector<PlacementError> placementErrors(const OwnFrameJob& job) {
    std::vector<PlacementError> out;
    const glm::dmat4 anchorInv = glm::inverse(job.stations[size_t(job.rep.anchor)].worldFromLocalTrue);
    for (const BlockPair& bp : job.rep.blockPairs) {
        if (!bp.used) continue;
        const glm::dmat4 truth = anchorInv * job.stations[size_t(bp.cloud)].worldFromLocalTrue;
        out.push_back({bp.cloud, testscene::angleBetweenDeg(bp.pose, truth), testscene::shiftBetween(bp.pose, truth)});
    }
    return out;
}

// Scans in their own frames are searched to a block: an anchor, every other station placed or
// left out, every usable pair agreeing with the block. Where the block puts them is not held
// here: the search alone lays a room of such a job turned a quarter or half a turn in most jobs
// (the sweep below), which the passes after it are there to catch.
TEST(GlobalSearch, SearchesEveryStationOfASimulatedJobInItsOwnFrame) {
    OwnFrameJob job;
    searchOwnFrameJob(3, job);
    if (HasFatalFailure()) return;
    const BlockReport& rep = job.rep;
    ASSERT_GE(rep.anchor, 0);
    EXPECT_EQ(rep.placed + rep.unplaced, int32_t(job.stations.size()) - 1);
    EXPECT_EQ(rep.placementOrder.size(), size_t(rep.placed));
    EXPECT_EQ(placementErrors(job).size(), size_t(rep.placed));
    for (const BlockResult& r : job.results) {
        if (!r.ok) continue;
        EXPECT_TRUE(r.agreesWithBlock) << r.a << "-" << r.b;
    }
}

// Not a CI test: such jobs over seeds, each placement against the truth (0.1 deg, 0.02 m).
// Run with --gtest_also_run_disabled_tests; NIRPO_GS_SEEDS="1,2,3" picks the seeds.
TEST(GlobalSearch, DISABLED_OwnFrameJobSweep) {
    std::vector<uint32_t> seeds = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    if (const char* e = std::getenv("NIRPO_GS_SEEDS")) {
        seeds.clear();
        for (const char* c = e; *c;) {
            char* end = nullptr;
            seeds.push_back(uint32_t(std::strtoul(c, &end, 10)));
            c = *end ? end + 1 : end;
        }
    }
    std::string table;
    for (uint32_t seed : seeds) {
        OwnFrameJob job;
        searchOwnFrameJob(seed, job);
        if (HasFatalFailure()) return;
        int wrong = 0;
        std::string worst;
        for (const PlacementError& e : placementErrors(job))
            if (e.deg >= 0.1 || e.shift >= 0.02) {
                ++wrong;
                char w[80];
                std::snprintf(w, sizeof w, " cloud %d %.2f deg %.3f m;", e.cloud, e.deg, e.shift);
                worst += w;
            }
        char line[240];
        std::snprintf(line, sizeof line, "seed %2u: placed %d unplaced %d wrong %d%s\n", seed, job.rep.placed,
                      job.rep.unplaced, wrong, worst.c_str());
        table += line;
    }
    std::printf("%s", table.c_str());
}

// Loop confirmation picks, for each pair, the hypothesis that closes a triangle with the
// others, even when a turned twin fits with a lower RMSE; a pair outside every triangle stays
// usable only when its colour agrees or was not measured.
TEST(GlobalSearch, LoopsConfirmHypothesesAndTheSiteRmseFilterRefusesOutliers) {
    const std::vector<glm::dmat4> world = {glm::dmat4(1.0), testscene::rigid(30.0, {4.0, 1.0, 0.0}),
                                           testscene::rigid(-50.0, {2.0, 6.0, 0.0}),
                                           testscene::rigid(10.0, {-3.0, 2.0, 0.0})};
    auto truth = [&](int a, int b) { return glm::inverse(world[size_t(a)]) * world[size_t(b)]; };
    const glm::dmat4 half = testscene::rigid(180.0, {0.0, 0.0, 0.0});
    auto hyp = [](const glm::dmat4& pose, double rmse, double colour) {
        PoseHypothesis h;
        h.pose = pose;
        h.icp.rmse = rmse;
        h.icp.colourAll = colour;
        return h;
    };
    auto result = [](int a, int b, std::vector<PoseHypothesis> hs) {
        BlockResult r;
        r.a = a;
        r.b = b;
        r.hypotheses = std::move(hs);
        return r;
    };
    SearchParams params;
    SearchState s;
    s.params = &params;
    s.stations.assign(4, glm::dvec3(3.0, 2.0, 1.5));
    s.results = {
        result(0, 1, {hyp(truth(0, 1) * half, 0.010, -2.0), hyp(truth(0, 1), 0.012, -2.0)}),
        result(2, 1, {hyp(truth(2, 1), 0.011, -2.0)}),  // stored the other way round
        result(0, 2, {hyp(truth(0, 2), 0.013, -2.0), hyp(truth(0, 2) * half, 0.009, -2.0)}),
        result(0, 3, {hyp(truth(0, 3) * testscene::rigid(0.0, {40.0, 0.0, 0.0}), 0.01, 0.1)}),
        result(1, 3, {hyp(truth(1, 3), 0.01, -2.0)}),
    };
    BlockReport rep;
    confirmByLoops(s, rep);
    EXPECT_EQ(rep.loopTriangles, 2);  // (0, 1, 2) and (0, 1, 3)
    EXPECT_EQ(rep.loopConfirmed, 3);
    EXPECT_EQ(rep.keptUnconfirmed, 1);
    EXPECT_EQ(rep.unconfirmed, 1);
    EXPECT_EQ(s.usable.load(), 4);
    for (size_t k = 0; k < 3; ++k) {
        const BlockResult& r = s.results[k];
        EXPECT_TRUE(r.ok && r.confirmed) << k;
        EXPECT_EQ(r.support, 1) << k;
        EXPECT_LT(testscene::angleBetweenDeg(r.pose, truth(r.a, r.b)), 1e-6) << k;
    }
    EXPECT_FALSE(s.results[3].ok);
    EXPECT_EQ(s.results[3].text, "unconfirmed");
    EXPECT_TRUE(s.results[4].ok);
    EXPECT_FALSE(s.results[4].confirmed);

    // The site RMSE filter: against the tenth percentile of the usable RMSEs times the factor.
    struct Case {
        double factor;
        std::vector<double> rmses;
        int refused;
    };
    for (const Case& c : {Case{2.0, {0.010, 0.011, 0.012, 0.013, 0.021, 0.05}, 2}, Case{0.0, {0.01, 0.01, 0.01, 0.01, 0.5}, 0},
                          Case{2.0, {0.01, 0.01, 0.01, 0.5}, 0}, Case{2.0, {0.01, 0.01, 0.01, 0.01, 0.02}, 0}}) {
        SearchParams p;
        p.siteRmseFactor = c.factor;
        SearchState f;
        f.params = &p;
        for (double e : c.rmses) {
            BlockResult r;
            r.ok = true;
            r.icp.rmse = e;
            f.results.push_back(r);
        }
        f.usable = int32_t(c.rmses.size());
        siteRmseFilter(f);
        int refused = 0;
        for (const BlockResult& r : f.results) {
            refused += !r.ok;
            if (!r.ok) {
                EXPECT_EQ(r.text, "rmse above the site's");
            }
        }
        EXPECT_EQ(refused, c.refused) << c.factor << " " << c.rmses.size();
        EXPECT_EQ(f.usable.load(), int32_t(c.rmses.size()) - c.refused);
    }

    // The site free-space filter: a pair whose better way contradicts the scanners clearly more
    // than the middle pair's worse way is refused (a room turned onto its alike neighbour); a few
    // stray points more, a pair not measured, or fewer than three measured, refuse nothing.
    // Where alike rooms make half the pairs wrong, the middle cloud's cleanest pair refuses them,
    // and a yard pair that reads more than the rooms' stands against its own clouds.
    struct FreeCase {
        const char* name;
        std::vector<std::array<double, 2>> shares;  // -1: not measured
        std::vector<int> refused;
        std::vector<std::array<int32_t, 2>> clouds = {};  // each pair's two clouds; none: all cloud 0
    };
    const std::vector<std::array<double, 2>> halfWrong = {
        {0.001, 0.002}, {0.002, 0.001}, {0.001, 0.001}, {0.001, 0.002}, {0.004, 0.005},
        {0.03, 0.04},   {0.035, 0.03},  {0.03, 0.045},  {0.04, 0.03},   {0.03, 0.04}};
    const std::vector<std::array<int32_t, 2>> halfWrongClouds = {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5},
                                                                 {0, 2}, {1, 3}, {0, 2}, {1, 3}, {0, 2}};
    // A room whose only right pair reads a few in a thousand, against cleanest pairs of less than
    // one (built-in job 3 at 120,000 points a scan, 20,000 tested a way): held, where the wrong
    // pairs of its alike rooms are refused.
    const std::vector<std::array<double, 2>> fewInAThousand = {
        {0.0024, 0.0022}, {0.029, 0.018},   {0.0008, 0.0006}, {0.0016, 0.0010}, {0.0009, 0.0007},
        {0.0003, 0.0002}, {0.074, 0.028},   {0.0007, 0.0006}, {0.0006, 0.0005}, {0.027, 0.014},
        {0.012, 0.013},   {0.140, 0.023},   {0.0007, 0.0004}, {0.005, 0.033}};
    const std::vector<std::array<int32_t, 2>> fewInAThousandClouds = {
        {0, 1}, {1, 3}, {2, 3}, {3, 4}, {2, 5}, {3, 5}, {0, 5}, {1, 5}, {1, 2}, {1, 4}, {0, 3}, {0, 2}, {2, 4}, {4, 5}};
    // A house of alike rooms whose doorway scan reads clean one way turned about (fresh 10704's
    // house, room_4_1 - door_main 0.004 / 0.110): refused above the clouds' cleanest pairs all the same.
    const std::vector<std::array<double, 2>> cleanOneWay = {
        {0.001, 0.001}, {0.002, 0.001}, {0.001, 0.002}, {0.036, 0.058}, {0.016, 0.011}, {0.049, 0.080},
        {0.001, 0.001}, {0.028, 0.006}, {0.001, 0.001}, {0.240, 0.031}, {0.001, 0.002}, {0.007, 0.105},
        {0.002, 0.001}, {0.009, 0.107}, {0.040, 0.238}, {0.056, 0.048}, {0.041, 0.241}, {0.004, 0.110}};
    const std::vector<std::array<int32_t, 2>> cleanOneWayClouds = {
        {0, 1}, {5, 6}, {4, 7}, {2, 6}, {3, 5}, {1, 5}, {2, 3}, {3, 6}, {3, 4},
        {0, 3}, {4, 5}, {0, 7}, {1, 2}, {2, 7}, {1, 7}, {0, 2}, {5, 7}, {6, 7}};
    const FreeCase freeCases[] = {
        {"an alike room among true pairs", {{0.001, 0.002}, {0.0015, 0.001}, {0.007, 0.11}, {0.002, 0.0}}, {2}},
        {"two turned, three true", {{0.001, 0.002}, {0.02, 0.035}, {0.001, 0.001}, {0.026, 0.114}, {0.0, 0.002}}, {1, 3}},
        {"within the noise", {{0.001, 0.002}, {0.0015, 0.001}, {0.0025, 0.003}}, {}},
        {"not measured", {{0.001, 0.002}, {0.0015, 0.001}, {-1.0, -1.0}, {0.002, 0.001}}, {}},
        {"two measured", {{0.001, 0.002}, {0.05, 0.2}}, {}},
        {"half the pairs on alike rooms, a yard pair", halfWrong, {5, 6, 7, 8, 9}, halfWrongClouds},
        {"a room's only right pair at a few in a thousand", fewInAThousand, {1, 6, 9, 10, 11, 13}, fewInAThousandClouds},
        {"a turned room clean one way", cleanOneWay, {3, 4, 5, 7, 9, 11, 13, 14, 15, 16, 17}, cleanOneWayClouds},
    };
    for (const FreeCase& c : freeCases) {
        SearchParams p;
        p.cloudFreeReference = true;
        SearchState f;
        f.params = &p;
        for (size_t k = 0; k < c.shares.size(); ++k) {
            f.results.push_back(gsFreeResult(c.shares[k], true));
            if (k < c.clouds.size()) f.results.back().a = c.clouds[k][0], f.results.back().b = c.clouds[k][1];
        }
        f.usable = int32_t(c.shares.size());
        siteFreeSpaceFilter(f);
        std::vector<int> refused;
        for (size_t k = 0; k < f.results.size(); ++k)
            if (!f.results[k].ok) {
                refused.push_back(int(k));
                EXPECT_EQ(f.results[k].text, "free space above the site's") << c.name;
            }
        EXPECT_EQ(refused, c.refused) << c.name;
        EXPECT_EQ(f.usable.load(), int32_t(c.shares.size() - c.refused.size())) << c.name;
    }
    {
        // Without the clouds' reference (Guided's whole-job search) the middle pair, a wrong one,
        // refuses none of them.
        SearchParams p;
        SearchState f;
        f.params = &p;
        for (size_t k = 0; k < halfWrong.size(); ++k) {
            f.results.push_back(gsFreeResult(halfWrong[k], true));
            f.results.back().a = halfWrongClouds[k][0], f.results.back().b = halfWrongClouds[k][1];
        }
        f.usable = int32_t(halfWrong.size());
        siteFreeSpaceFilter(f);
        EXPECT_EQ(f.usable.load(), int32_t(halfWrong.size()));
    }

    // A twin (two poses the search could not tell apart) among three true pairs: it is no pair
    // at all when the site's filter would refuse both its poses, and stays a twin while either
    // pose is as clean as the site's pairs or not measured. Its figures from a doorway scan
    // searched against an alike room it never saw.
    struct TwinCase {
        const char* name;
        std::array<double, 2> best, rival;
        bool refused;
    };
    const TwinCase twinCases[] = {
        {"both poses dirty", {0.166, 0.041}, {0.010, 0.042}, true},
        {"the rival clean", {0.166, 0.041}, {0.001, 0.002}, false},
        {"the best clean", {0.002, 0.001}, {0.025, 0.113}, false},
        {"the rival not measured", {0.166, 0.041}, {-1.0, -1.0}, false},
    };
    for (const TwinCase& c : twinCases) {
        SearchParams p;
        SearchState f;
        f.params = &p;
        for (const std::array<double, 2>& sh : {std::array<double, 2>{0.001, 0.002}, {0.0015, 0.001}, {0.002, 0.0}})
            f.results.push_back(gsFreeResult(sh, true));
        BlockResult twin = gsFreeResult(c.best, false);
        twin.text = kTwinAmbiguity;
        const BlockResult rival = gsFreeResult(c.rival, false);
        twin.rivalFreeSpace = {rival.freeSpace[1], rival.freeSpace[2]};
        twin.rivalFreeTested = rival.freeTested;
        f.results.push_back(twin);
        f.usable = 3;
        siteFreeSpaceFilter(f);
        EXPECT_FALSE(f.results[3].ok) << c.name;
        EXPECT_EQ(f.results[3].text, c.refused ? "free space above the site's" : kTwinAmbiguity) << c.name;
        EXPECT_EQ(f.usable.load(), 3) << c.name;
    }
}

// The pre-score of a start: most of the wall samples land on the other scan's walls under the
// true pose, few under one that is a few metres off.
TEST(GlobalSearch, PreScoreFavoursTheTruePose) {
    GsScene scene = gsTwo();
    scene.link(true);
    GsState st(scene.clouds, SearchParams());
    buildWallSamples(st.s, 0);
    buildWallSamples(st.s, 1);
    ASSERT_FALSE(st.s.data[1].walls.samples.empty());
    const double right = preScoreStart(st.s, 0, 1, scene.truth(0, 1));
    const double off = preScoreStart(st.s, 0, 1, glm::translate(glm::dmat4(1.0), glm::dvec3(2.5, -1.5, 0.0)) * scene.truth(0, 1));
    EXPECT_GT(right, 0.3);
    EXPECT_LT(off, right * 0.5);
    // No wall samples in b: no score.
    st.s.data[1].walls = WallSamples();
    EXPECT_EQ(preScoreStart(st.s, 0, 1, scene.truth(0, 1)), 0.0);
}

// What a scanner saw is looked at from the scanner where the file showed it, not from the
// station estimate: two rooms joined by a doorway, each scan seeing a strip of the other room
// through it, the estimate a tenth of a metre low and a quarter metre aside. From the estimate
// the doorway's edges put the other scan's points of the true pose where the scanner saw through.
// A scan coarser than the panorama's cells leaves most of them empty in a fixed pattern: the
// other scan's points were tested against the holes, and the true pose of two 40,000-point
// scans read 5-11 % of them where a scanner saw through. The cells follow the scan's spacing.
TEST(GlobalSearch, ACoarseScanReadsTheTruePoseAsSeen) {
    testscene::Room rooms;
    rooms.shell = testscene::Box{{0, 0, 0}, {12, 6, 3}};
    rooms.solids = {testscene::Box{{6, 0, 0}, {6.2, 2.5, 3}}, testscene::Box{{6, 3.5, 0}, {6.2, 6, 3}},
                    testscene::Box{{6, 2.5, 2.1}, {6.2, 3.5, 3}}, testscene::Box{{1, 4.5, 0}, {2, 5.5, 0.9}}};
    const std::vector<glm::dvec3> at = {{2.5, 3.6, 1.6}, {9.5, 2.4, 1.6}};
    struct Grid {
        int columns, rows;
    };
    for (const Grid g : {Grid{720, 300}, Grid{240, 100}, Grid{160, 66}}) {
        GsScene scene = gsScene(rooms, at, {glm::dmat4(1.0), glm::dmat4(1.0)}, g.columns, g.rows);
        scene.link(true);
        SearchParams p;
        GsState st(scene.clouds, p);
        for (size_t a = 0; a < 2; ++a) {
            const SearchCloud& from = st.s.data[a];
            const SearchCloud& other = st.s.data[1 - a];
            const FreeSpaceFigure f = from.panorama.freeSpaceViolation(
                other.freeSample, glm::dmat4(1.0), p.freeSpaceAbsMargin, p.freeSpaceRelMargin, other.freeSample.size() / 3 + 1);
            ASSERT_GT(f.tested, 1000) << g.columns;
            EXPECT_LE(f.fraction, 0.005) << g.columns << " columns, seen from scan " << a;
        }
    }
}

TEST(GlobalSearch, FreeSpaceLooksFromTheScannerWhereKnown) {
    testscene::Room rooms;
    rooms.shell = testscene::Box{{0, 0, 0}, {12, 6, 3}};
    rooms.solids = {testscene::Box{{6, 0, 0}, {6.2, 2.5, 3}}, testscene::Box{{6, 3.5, 0}, {6.2, 6, 3}},
                    testscene::Box{{6, 2.5, 2.1}, {6.2, 3.5, 3}}, testscene::Box{{1, 4.5, 0}, {2, 5.5, 0.9}},
                    testscene::Box{{10, 0.5, 0}, {11, 1.2, 1.8}}};
    const std::vector<glm::dvec3> at = {{2.5, 3.6, 1.6}, {9.5, 2.4, 1.6}};
    GsScene scene = gsScene(rooms, at, {glm::dmat4(1.0), glm::dmat4(1.0)});
    std::array<FreeSpaceFigure, 2> seen;  // scan 1 against what scanner 0 saw: from the estimate, the scanner
    for (int known = 0; known < 2; ++known) {
        scene.link(true);
        for (size_t i = 0; i < 2; ++i) {
            scene.clouds[i].station = {at[i].x + 0.25, at[i].y + 0.2, at[i].z - 0.1};
            if (known) scene.clouds[i].scanner = {at[i].x, at[i].y, at[i].z};
        }
        SearchParams p;
        p.freeSpaceTest = true;
        GsState g(scene.clouds, p);
        seen[size_t(known)] = g.s.data[0].panorama.freeSpaceViolation(
            g.s.data[1].freeSample, glm::dmat4(1.0), p.freeSpaceAbsMargin, p.freeSpaceRelMargin,
            g.s.data[1].freeSample.size() / 3 + 1);
        const FreeSpaceFigure other = g.s.data[1].panorama.freeSpaceViolation(
            g.s.data[0].freeSample, glm::dmat4(1.0), p.freeSpaceAbsMargin, p.freeSpaceRelMargin,
            g.s.data[0].freeSample.size() / 3 + 1);
        if (known) {
            EXPECT_LE(other.fraction, 0.001);
        }
    }
    ASSERT_GT(seen[0].tested, 10000);
    ASSERT_GT(seen[1].tested, 10000);
    EXPECT_LE(seen[1].fraction, 0.001);
    EXPECT_TRUE(sharesClearlyApart(seen[1].fraction, seen[1].tested, seen[0].fraction, seen[0].tested))
        << seen[0].fraction << " " << seen[1].fraction;
}
