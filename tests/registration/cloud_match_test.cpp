// The feature-based match end to end on ray-cast scans of an L-shaped room: the pose from no
// start in the scans' own frames and through the job in a common frame, and the log of the
// runs that switch stages off, lack a floor, do not look scanner-centred or are cancelled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "registration/engines/cloud_match.h"
#include "registration/engines/reg_job.h"
#include "registration/engines/reg_roads.h"
#include "synthetic_scene.h"

using namespace tolm;

namespace {

// An L-shaped room (one corner filled) with a pillar and a table: no symmetry.
testscene::Room lRoom() {
    testscene::Room r;
    r.shell = {glm::dvec3(0, 0, 0), glm::dvec3(10, 8, 3)};
    r.solids = {{glm::dvec3(6.5, 5, -0.1), glm::dvec3(10.1, 8.1, 3.1)},
                {glm::dvec3(2.0, 5.6, -0.1), glm::dvec3(2.5, 6.1, 3.1)},
                {glm::dvec3(4.0, 1.0, -0.1), glm::dvec3(5.3, 1.7, 0.8)},
                {glm::dvec3(0.0, 2.0, 1.0), glm::dvec3(0.3, 3.5, 2.2)}};
    return r;
}

const glm::dvec3 kStationA(2.5, 3.0, 1.5);
const glm::dvec3 kStationB(4.8, 2.6, 1.4);
constexpr double kTurnDeg = 40.0;

// World point of a source-local point: turned by kTurnDeg about z, then moved to station B.
glm::dmat4 trueWorldFromSource() { return testscene::rigid(kTurnDeg, kStationB); }

struct Pair {
    std::vector<float> refLocal, srcLocal, refWorld, srcWorld;
};

const Pair& scans() {
    static const Pair p = [] {
        Pair s;
        const testscene::Room room = lRoom();
        s.refWorld = testscene::scan(room, kStationA, 600, 240, 0.002, 1);
        s.srcWorld = testscene::scan(room, kStationB, 600, 240, 0.002, 2);
        s.refLocal = testscene::transformed(s.refWorld, testscene::rigid(0.0, -kStationA));
        s.srcLocal = testscene::transformed(s.srcWorld, glm::inverse(trueWorldFromSource()));
        return s;
    }();
    return p;
}

Cloud cloudOf(const std::vector<float>& xyz) {
    Cloud c;
    c.xyz = xyz;
    return c;
}

glm::dmat4 matOf(const RigidPose& p) {
    glm::dmat4 m(1.0);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m[c][r] = p.r[r * 3 + c];
        m[3][r] = p.t[r];
    }
    return m;
}

glm::dmat4 matOf(const RegResult& res) {
    glm::dmat4 m(1.0);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m[c][r] = res.rotation[size_t(r * 3 + c)];
        m[3][r] = res.translation[size_t(r)];
    }
    return m;
}

CloudMatchOptions quickOptions() {
    CloudMatchOptions o;
    o.ransacIterations = 40000;
    o.targetKeypoints = 2500;
    o.levelled = true;
    return o;
}

struct Logged {
    std::vector<std::string> lines;
    bool has(const char* text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Index of the first line holding text, or -1.
    int first(const char* text) const {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return int(i);
        return -1;
    }
    std::string all() const {
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        return s;
    }
};

CloudMatchResult run(const std::vector<float>& ref, const std::vector<float>& src, const CloudMatchOptions& o,
                     Logged& log, std::atomic<bool>* cancel = nullptr, const char* cancelAt = nullptr) {
    CloudMatchOptions opt = o;
    if (cancel) opt.cancelFlag = cancel;
    return cloudMatch(cloudOf(ref), cloudOf(src), opt, [&](const char* line) {
        log.lines.emplace_back(line);
        if (cancel && cancelAt && std::strstr(line, cancelAt)) *cancel = true;
    });
}

RegResult runJob(const std::vector<float>& ref, const std::vector<float>& src, const RegParams& p,
                 std::vector<std::string>* log = nullptr) {
    RegJob job;
    EXPECT_TRUE(job.start(PointRecords{ref.data(), ref.size() / 3, 12}, PointRecords{src.data(), src.size() / 3, 12}, p));
    for (int i = 0; i < 30000 && !job.resultReady; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(job.resultReady);
    job.joinIfDone();
    if (log) *log = job.takeLog();
    return job.takeResult();
}

}  // namespace

TEST(CloudMatch, TurnedScanInItsOwnFrame) {
    Logged log;
    const CloudMatchResult r = run(scans().refLocal, scans().srcLocal, quickOptions(), log);
    ASSERT_TRUE(r.done) << log.all();
    EXPECT_TRUE(r.confident) << log.all();
    const glm::dmat4 truth = testscene::rigid(0.0, -kStationA) * trueWorldFromSource();
    EXPECT_LT(testscene::angleBetweenDeg(matOf(r.pose), truth), 0.3) << log.all();
    EXPECT_LT(testscene::shiftBetween(matOf(r.pose), truth), 0.03) << log.all();
    int last = -1;
    for (const char* stage : {"visibility: on", "gravity: levelling plane found", "[coarse] chose", "[fine] level 1",
                              "[eval]", "[eval] free-space violation"}) {
        const int at = log.first(stage);
        EXPECT_GT(at, last) << stage << "\n" << log.all();
        last = std::max(last, at);
    }
}

TEST(CloudMatch, EitherScanMayBeTheReference) {
    // The source scanned at twice the reference's density: matched either way round, the
    // sparser scan's spacing sets the measures (and so the denoising and the voxels), and both
    // runs find the pose.
    const std::vector<float> dense =
        testscene::transformed(testscene::scan(lRoom(), kStationB, 1200, 480, 0.002, 5), glm::inverse(trueWorldFromSource()));
    const glm::dmat4 truth = testscene::rigid(0.0, -kStationA) * trueWorldFromSource();
    std::string spacing[2];
    for (int way = 0; way < 2; ++way) {
        Logged log;
        const CloudMatchResult r = way == 0 ? run(scans().refLocal, dense, quickOptions(), log)
                                            : run(dense, scans().refLocal, quickOptions(), log);
        ASSERT_TRUE(r.done) << log.all();
        const glm::dmat4 want = way == 0 ? truth : glm::inverse(truth);
        EXPECT_LT(testscene::angleBetweenDeg(matOf(r.pose), want), 0.3) << way << "\n" << log.all();
        EXPECT_LT(testscene::shiftBetween(matOf(r.pose), want), 0.03) << way << "\n" << log.all();
        const int at = log.first("point spacing");
        ASSERT_GE(at, 0) << log.all();
        spacing[way] = log.lines[size_t(at)];
    }
    EXPECT_EQ(spacing[0], spacing[1]);
}

TEST(CloudMatch, StretchedRangesLeaveThePoseTrue) {
    // The source scanner's ranges read 0.2 % long: the fine stage fits the stretch, the
    // rotation stays true and the shift takes half the stretch (the reference's scale being
    // no surer than the source's); a rigid fit was 0.01 degrees and 2.9 mm off. A 1 % stretch
    // is no scanner's error: fitted rigid. Without visibility there is no scanner to stretch
    // about.
    struct Case {
        double stretch;
        bool visibility;
        double rangeScale;
        const char* line;
    };
    const glm::dmat4 truth = testscene::rigid(0.0, -kStationA) * trueWorldFromSource();
    for (const Case& c : {Case{1.002, true, 1.0 / 1.002, "ppm against the reference's"},
                          Case{1.01, true, 1.0, "beyond any scanner's error - fitted rigid"},
                          Case{1.002, false, 1.0, nullptr}}) {
        std::vector<float> stretched = scans().srcLocal;
        for (float& v : stretched) v = float(double(v) * c.stretch);
        CloudMatchOptions o = quickOptions();
        o.freeSpaceCheck = c.visibility;
        Logged log;
        const CloudMatchResult r = run(scans().refLocal, stretched, o, log);
        ASSERT_TRUE(r.done) << log.all();
        EXPECT_NEAR(r.rangeScale, c.rangeScale, 5e-5) << c.stretch << "\n" << log.all();
        EXPECT_EQ(log.has("ppm against the reference's"), c.rangeScale != 1.0) << log.all();
        if (c.line) {
            EXPECT_TRUE(log.has(c.line)) << log.all();
        }
        EXPECT_EQ(r.stretchBeyond, c.rangeScale == 1.0 && c.visibility) << log.all();
        if (c.rangeScale == 1.0) continue;
        EXPECT_TRUE(r.confident) << log.all();
        glm::dmat4 split = truth;
        split[3] = glm::dvec4(glm::dvec3(truth[3]) * std::sqrt(c.stretch), 1.0);
        EXPECT_LT(testscene::angleBetweenDeg(matOf(r.pose), truth), 0.01) << log.all();
        EXPECT_LT(testscene::shiftBetween(matOf(r.pose), split), 0.001) << log.all();
        EXPECT_GT(log.first("ppm against the reference's"), log.first("[fine] from the reference's side")) << log.all();
    }
}

TEST(CloudMatch, JobRoadInTheCommonFrame) {
    // The source stands where its station was guessed, unturned; the job knows both stations.
    const glm::dvec3 guess(5.3, 2.1, 1.4);
    const glm::dmat4 placed = testscene::rigid(0.0, guess);
    const std::vector<float> srcCommon = testscene::transformed(scans().srcLocal, placed);
    const glm::dmat4 truth = trueWorldFromSource() * glm::inverse(placed);
    RegParams p;
    p.hasStationRef = p.hasStationSrc = true;
    p.stationRef = kStationA;
    p.stationSrc = guess;
    std::vector<std::string> log;
    const RegResult r = runJob(scans().refWorld, srcCommon, p, &log);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.confident);
    EXPECT_LT(testscene::angleBetweenDeg(matOf(r), truth), 0.3);
    EXPECT_LT(testscene::shiftBetween(matOf(r), truth), 0.03);
    EXPECT_NEAR(r.rotationDeg, kTurnDeg, 0.3);

    // Fine only, from a few decimetres off: it converges where the clouds stand.
    const glm::dmat4 near = testscene::rigid(kTurnDeg + 1.0, kStationB + glm::dvec3(0.2, -0.15, 0.05));
    const std::vector<float> srcNear = testscene::transformed(scans().srcLocal, near);
    p.coarse = false;
    p.stationSrc = kStationB + glm::dvec3(0.2, -0.15, 0.05);
    const RegResult f = runJob(scans().refWorld, srcNear, p);
    ASSERT_TRUE(f.ok) << f.error;
    const glm::dmat4 fineTruth = trueWorldFromSource() * glm::inverse(near);
    EXPECT_LT(testscene::angleBetweenDeg(matOf(f), fineTruth), 0.2);
    EXPECT_LT(testscene::shiftBetween(matOf(f), fineTruth), 0.02);
}

TEST(CloudMatch, FineLevelsKeepSparseFarSurfaces) {
    // Mid-corridor stations: floor, ceiling and side walls leave the run along the corridor
    // free; only the two end walls, 19 m off and sampled some 20 cm apart, hold it. The
    // denoising drops them, so the fine levels must thin the clouds as given.
    testscene::Room corridor;
    corridor.shell = {glm::dvec3(0, 0, 0), glm::dvec3(40, 2, 2.6)};
    const glm::dvec3 a(19.0, 1.0, 1.5), b(21.5, 0.9, 1.4);
    const glm::dmat4 worldFromSrc = testscene::rigid(30.0, b), refFromWorld = testscene::rigid(0.0, -a);
    const glm::dmat4 truth = refFromWorld * worldFromSrc;
    const std::vector<float> ref = testscene::transformed(testscene::scan(corridor, a, 600, 240, 0.002, 3), refFromWorld);
    const std::vector<float> src =
        testscene::transformed(testscene::scan(corridor, b, 600, 240, 0.002, 4), glm::inverse(worldFromSrc));
    CloudMatchOptions o = quickOptions();
    o.runCoarse = false;
    o.freeSpaceCheck = false;
    const glm::dmat4 start = testscene::rigid(0.0, glm::dvec3(0.05, 0, 0)) * truth;  // 5 cm along
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) o.initialPose.r[r * 3 + c] = start[c][r];
        o.initialPose.t[r] = start[3][r];
    }
    Logged log;
    const CloudMatchResult r = run(ref, src, o, log);
    ASSERT_TRUE(r.done) << log.all();
    EXPECT_TRUE(log.has("denoise: dropped")) << log.all();
    EXPECT_LT(testscene::angleBetweenDeg(matOf(r.pose), truth), 0.05) << log.all();
    EXPECT_LT(testscene::shiftBetween(matOf(r.pose), truth), 0.01) << log.all();
}

TEST(CloudMatch, LogOfSwitchedAndBrokenRuns) {
    const Pair& s = scans();
    // Tilted 45 degrees, no surface of the source is level enough to be a floor.
    const std::vector<float> srcNoFloor = testscene::transformed(s.srcLocal, testscene::rigid(0.0, glm::dvec3(0.0), 45.0));
    const std::vector<float> farRef = testscene::transformed(s.refLocal, testscene::rigid(0.0, glm::dvec3(60, 0, 0)));
    const std::vector<float> farSrc = testscene::transformed(s.srcLocal, testscene::rigid(0.0, glm::dvec3(0, 60, 0)));
    std::vector<float> tiny(s.refLocal.begin(), s.refLocal.begin() + 99 * 3);

    struct Case {
        const char* name;
        const std::vector<float>* ref;
        const std::vector<float>* src;
        bool coarse, fine, freeSpace;
        const char* cancelAt;
        bool done;
        std::vector<const char*> present, absent;
    };
    const std::vector<Case> cases = {
        {"99 points", &s.refLocal, &tiny, true, true, true, nullptr, false, {"! need at least 100 points"}, {"scale"}},
        {"coarse off", &s.refLocal, &s.srcLocal, false, true, true, nullptr, true, {"[fine] level", "[eval]"},
         {"[coarse]"}},
        {"fine off", &s.refLocal, &s.srcLocal, true, false, true, nullptr, true, {"[coarse] chose", "[eval]"},
         {"[fine]"}},
        {"free space off", &s.refLocal, &s.srcLocal, true, false, false, nullptr, true,
         {"[coarse]   candidate  1:", "[eval]"}, {"visibility", "cand  1:", "[eval] free-space"}},
        {"not centred", &farRef, &farSrc, true, false, true, nullptr, true,
         {"visibility: off - clouds do not look scanner-centred", "[coarse]   candidate"}, {"visibility: on"}},
        {"floor in the reference only", &s.refLocal, &srcNoFloor, true, false, true, nullptr, true,
         {"gravity: no confident floor in the target"}, {"levelling plane found"}},
        {"cancel in the search", &s.refLocal, &s.srcLocal, true, true, true, "RANSAC:", false, {"[coarse] FAILED"},
         {"[fine]", "[eval]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudMatchOptions o = quickOptions();
        o.ransacIterations = 10000;  // the log, not the pose, is checked here
        o.runCoarse = c.coarse;
        o.runFine = c.fine;
        o.freeSpaceCheck = c.freeSpace;
        std::atomic<bool> cancel{false};
        Logged log;
        const CloudMatchResult r = run(*c.ref, *c.src, o, log, &cancel, c.cancelAt);
        EXPECT_EQ(r.done, c.done) << log.all();
        for (const char* t : c.present) EXPECT_TRUE(log.has(t)) << t << "\n" << log.all();
        for (const char* t : c.absent) EXPECT_FALSE(log.has(t)) << t << "\n" << log.all();
        if (!c.coarse) {
            EXPECT_EQ(r.margin, 1.0);
        }
        if (c.ref->size() / 3 < 100 || c.src->size() / 3 < 100) {
            EXPECT_EQ(log.lines.size(), 1u);
        }
    }
}

TEST(CloudMatch, VerdictReasons) {
    struct Case {
        double violation, margin, overlap;
        bool visibility, coarseImpossible;
        bool violated, rival, thin;
    };
    for (const Case& c : {Case{0.0, 0.05, 0.5, false, false, false, true, false},  // no visibility: the margin alone
                          Case{0.02, 0.05, 0.5, true, false, false, false, false},  // seen clean: no rival
                          Case{0.04, 0.05, 0.5, true, false, false, true, false},
                          Case{0.11, 0.5, 0.5, true, false, true, false, false},
                          Case{0.0, 0.1, 0.04, false, false, false, false, true},
                          Case{0.02, 0.5, 0.5, true, true, true, false, false}}) {  // every coarse pose impossible
        const MatchDoubts d = matchDoubts(c.violation, c.margin, c.overlap, c.visibility, 0.1, c.coarseImpossible);
        EXPECT_EQ(d.violated, c.violated);
        EXPECT_EQ(d.rival, c.rival);
        EXPECT_EQ(d.thin, c.thin);
    }
}

TEST(CloudMatch, ProgressKeywordsMoveTheJob) {
    struct Case {
        const char* line;
        float progress;
    };
    RegJob job;
    for (const Case& c : {Case{"[coarse] FPFH descriptors computed (33 bins each)", 0.3f},
                          Case{"[coarse] 812 feature correspondences", 0.3f},
                          Case{"[coarse] RANSAC: 1 hypotheses, 0 rejected on free space, 1 fully evaluated, 1 kept", 0.55f},
                          Case{"[fine] level 2: voxel 40 mm", 0.8f},
                          Case{"  gravity: levelling plane found in both clouds", 0.8f}}) {
        job.progress = 0.0f;
        job.engineLine(c.line);
        EXPECT_EQ(job.progress.load(), c.progress) << c.line;
    }
    EXPECT_EQ(job.takeLog().size(), 5u);
}

TEST(CloudMatch, JobFailuresAreReported) {
    // All points at one spot: a clear failure, never a pose.
    const std::vector<float> spot(3000, 1.25f);
    const RegResult r = runJob(spot, scans().srcLocal, RegParams());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "registration failed: the points of a cloud all lie at one spot");
    EXPECT_EQ(r.rotation[0], 1.0);
}
