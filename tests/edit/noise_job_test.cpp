// The noise job against scenes whose answer is known: the synthetic ground sheet (planted air
// and low points carry their own classes) and the birds-over-terrain lesson; the ground cache's
// reuse rules; and the parameter and extent errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <random>
#include <set>
#include <unistd.h>

#include "edit/noise_job.h"
#include "edit_test_clouds.h"
#include "synth/ground_sheet.h"
#include "synth/lessons.h"

namespace fs = std::filesystem;

namespace {

struct NoiseRun {
    tolm::NoiseResult result;
    bool ok = false;
};

NoiseRun detect(const tolm::LoadedOctree& c, const tolm::NoiseParams& p, tolm::NoiseGround* cache = nullptr,
                const std::vector<tolm::SectionSlab>& slabs = {}, uint64_t revision = 0) {
    std::atomic<int32_t> cancel{0};
    std::atomic<float> progress{0.0f};
    NoiseRun r;
    r.ok = tolm::NoiseJob::run(c, slabs, p, revision, cancel, progress, cache, r.result);
    return r;
}

std::shared_ptr<tolm::LoadedOctree> groundSheet() {
    const fs::path path = fs::temp_directory_path() / ("nirpo_noise_sheet_" + std::to_string(::getpid()) + ".las");
    tolm::GroundSheetParams gp;
    std::string error;
    EXPECT_TRUE(tolm::synthGroundSheet(path.string(), gp, nullptr, nullptr, &error)) << error;
    auto c = edit_test::cloudFromPts(edit_test::readLasPts(path.string()), glm::dvec3(0.0));
    fs::remove(path);
    return c;
}

}  // namespace

// Every planted air (18) and low (7) point of the ground sheet is selected, no ground point is,
// and the side counts match the classes.
TEST(NoiseJob, GroundSheetFindsThePlantedPointsAndNoGround) {
    auto c = groundSheet();
    ASSERT_GT(c->points.size(), 14000u);
    NoiseRun r = detect(*c, tolm::NoiseParams{});
    ASSERT_TRUE(r.ok) << r.result.error;
    uint32_t air = 0, low = 0;
    for (uint8_t k : c->classes) air += k == 18, low += k == 7;
    std::set<uint32_t> found(r.result.indices.begin(), r.result.indices.end());
    EXPECT_TRUE(std::is_sorted(r.result.indices.begin(), r.result.indices.end()));
    for (uint32_t i = 0; i < c->points.size(); ++i)
        EXPECT_EQ(found.count(i) > 0, c->classes[i] != 2) << "point " << i << " class " << int(c->classes[i]);
    EXPECT_EQ(r.result.above, air);
    EXPECT_EQ(r.result.below, low);
    EXPECT_EQ(r.result.visible, c->points.size());
    EXPECT_FALSE(r.result.reused);
}

// The birds lesson: its flocks and the sheet of strays are dense enough to own a small cell, so
// the cell is made large enough for the terrain to own every cell; then every bird and stray is
// found and of the terrain and fence only fence posts (which stand above the ground) are taken.
TEST(NoiseJob, BirdsLessonFindsTheBirdsAndNoGround) {
    std::mt19937 e(tolm::lessonEngineSeed(42, 10));
    tolm::PtList dirty, clean;
    tolm::gen11(e, dirty, clean);
    ASSERT_GT(dirty.size(), clean.size());
    auto c = edit_test::cloudFromPts(dirty);
    tolm::NoiseParams p;
    p.cellSize = 14.0f;
    p.above = 1.0f;
    p.below = 1.0f;
    NoiseRun r = detect(*c, p);
    ASSERT_TRUE(r.ok) << r.result.error;
    std::set<uint32_t> found(r.result.indices.begin(), r.result.indices.end());
    // The dirt is what the clean scene does not hold: its points are class 7.
    size_t birds = 0, birdsFound = 0, groundTaken = 0;
    for (uint32_t i = 0; i < dirty.size(); ++i) {
        const bool bird = dirty[i].cls == 7;
        birds += bird;
        if (bird) birdsFound += found.count(i);
        const bool post = std::fabs(dirty[i].y + 20.0) < 0.2;
        if (!bird && !post && found.count(i)) ++groundTaken;
    }
    ASSERT_GT(birds, 10000u);
    EXPECT_GE(double(birdsFound), 0.999 * double(birds));
    EXPECT_EQ(groundTaken, 0u);
}

// The cached ground is reused when only the tolerances change, and measured anew after a change
// of cell, slabs, points (revision) or point storage.
TEST(NoiseJob, GroundModelIsReusedOnlyForTheSameCloudState) {
    auto c = groundSheet();
    tolm::NoiseGround cache;
    tolm::NoiseParams p;
    EXPECT_FALSE(detect(*c, p, &cache).result.reused);
    p.above = 0.8f;
    NoiseRun again = detect(*c, p, &cache);
    EXPECT_TRUE(again.result.reused);
    EXPECT_TRUE(again.ok);
    struct Case {
        const char* what;
        float cell;
        std::vector<tolm::SectionSlab> slabs;
        uint64_t revision;
    };
    tolm::SectionSlab slab;
    slab.d = 3.0f;
    slab.half = 20.0f;
    const Case cases[] = {{"cell", 1.5f, {}, 0}, {"slab", 1.0f, {slab}, 0}, {"revision", 1.0f, {}, 7}};
    for (const Case& k : cases) {
        tolm::NoiseGround g;
        tolm::NoiseParams q;
        detect(*c, q, &g);
        q.cellSize = k.cell;
        EXPECT_FALSE(detect(*c, q, &g, k.slabs, k.revision).result.reused) << k.what;
    }
    // A copy of the cloud has its own storage.
    tolm::NoiseGround g;
    detect(*c, p, &g);
    tolm::LoadedOctree copy = *c;
    EXPECT_FALSE(detect(copy, p, &g).result.reused);
}

TEST(NoiseJob, ParameterErrorsInTheirOrder) {
    auto c = groundSheet();
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        tolm::NoiseParams p;
        const char* error;
    };
    const Case cases[] = {
        {{1, 1.0f, 0.5f, 0.3f}, "unknown algorithm"},
        {{0, 0.0f, 0.5f, 0.3f}, "the cell size must be positive"},
        {{0, -1.0f, 0.5f, 0.3f}, "the cell size must be positive"},
        {{0, inf, 0.5f, 0.3f}, "the cell size must be positive"},
        {{0, nan, 0.5f, 0.3f}, "the cell size must be positive"},
        {{0, 1.0f, -0.1f, 0.3f}, "tolerances cannot be negative"},
        {{0, 1.0f, 0.5f, nan}, "tolerances cannot be negative"},
        {{0, 1.0f, 0.0f, 0.0f}, "both tolerances are off -- set Above and/or Below"},
    };
    for (const Case& k : cases) {
        NoiseRun r = detect(*c, k.p);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.result.error, k.error);
        EXPECT_TRUE(r.result.indices.empty());
    }
    tolm::LoadedOctree empty;
    EXPECT_EQ(detect(empty, tolm::NoiseParams{}).result.error, "no point cloud");
}

TEST(NoiseJob, SmallAndOversizedScenesAreRefused) {
    std::vector<tolm::Pt> nine(9);
    for (int i = 0; i < 9; ++i) nine[size_t(i)].x = i;
    EXPECT_EQ(detect(*edit_test::cloudFromPts(nine), tolm::NoiseParams{}).result.error,
              "fewer than 10 visible points");
    std::vector<tolm::Pt> wide(20);
    for (int i = 0; i < 20; ++i) wide[size_t(i)].x = wide[size_t(i)].y = (i % 2) * 10000.0;
    tolm::NoiseParams p;
    p.cellSize = 0.5f;
    EXPECT_EQ(detect(*edit_test::cloudFromPts(wide), p).result.error,
              "cell size 0.5 m is too small for this extent (the grid would have 400 million cells); it must be at "
              "least 2.52 m here");
}

// One side off selects only the other; a point exactly Above over a flat ground is kept.
TEST(NoiseJob, SidesAndStrictTolerance) {
    std::vector<tolm::Pt> pts;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) pts.push_back(tolm::makePt(x * 0.25, y * 0.25, 0.0, {}, 2));
    pts.push_back(tolm::makePt(2.1, 2.1, 0.5, {}, 18));   // exactly Above: kept
    pts.push_back(tolm::makePt(2.6, 2.6, 2.0, {}, 18));   // above
    pts.push_back(tolm::makePt(3.1, 3.1, -2.0, {}, 7));   // below
    auto c = edit_test::cloudFromPts(pts);
    const uint32_t n = uint32_t(pts.size());
    tolm::NoiseParams p;
    EXPECT_EQ(detect(*c, p).result.indices, (std::vector<uint32_t>{n - 2, n - 1}));
    p.above = 0.0f;
    EXPECT_EQ(detect(*c, p).result.indices, (std::vector<uint32_t>{n - 1}));
    p.above = 0.5f, p.below = 0.0f;
    EXPECT_EQ(detect(*c, p).result.indices, (std::vector<uint32_t>{n - 2}));
}

// The job on its own thread: a result when done, and a cancelled run leaves none.
TEST(NoiseJob, ThreadedRunAndCancel) {
    auto c = groundSheet();
    tolm::NoiseJob job;
    job.start(c, tolm::NoiseParams{}, {}, 0);
    while (!job.done.load()) std::this_thread::yield();
    tolm::NoiseResult r = job.takeResult();
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.indices.size(), 180u);
    job.start(c, tolm::NoiseParams{}, {}, 0);
    job.cancel();
    EXPECT_FALSE(job.done.load());
    EXPECT_TRUE(job.cache.height.empty());
}
