// The feature match's search threads running out of memory: the failure has to come back to
// the caller after every thread has joined, and out of the pairwise job as its error, never end
// the program. This test program's operator new fails on demand for every thread but the ones
// allowed, so a worker's first allocation throws.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "analysis/kd_tree.h"
#include "registration/engines/match_support.h"
#include "registration/engines/ransac_poses.h"
#include "registration/engines/reg_job.h"
#include "synthetic_scene.h"

namespace {

std::atomic<bool> afArmed{false};
std::atomic<std::thread::id> afMain{}, afJob{};

bool afRefused() {
    if (!afArmed.load(std::memory_order_acquire)) return false;
    const std::thread::id me = std::this_thread::get_id();
    return me != afMain.load() && me != afJob.load();
}

void* afAllocate(std::size_t n) {
    if (afRefused()) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void* afAllocateNothrow(std::size_t n) noexcept { return afRefused() ? nullptr : std::malloc(n ? n : 1); }

// Allocation fails on every other thread while it lives.
struct AfArm {
    explicit AfArm(std::thread::id job = {}) {
        afMain = std::this_thread::get_id();
        afJob = job;
        afArmed.store(true, std::memory_order_release);
    }
    ~AfArm() { afArmed.store(false, std::memory_order_release); }
};

}  // namespace

void* operator new(std::size_t n) { return afAllocate(n); }
void* operator new[](std::size_t n) { return afAllocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return afAllocateNothrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return afAllocateNothrow(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace tolm;

TEST(MatchOutOfMemory, ASearchThreadsFailureReachesTheCaller) {
    // Keypoints of a room and an exact, shifted copy: every hypothesis finds inliers, so each
    // search thread stores a candidate and so allocates.
    const testscene::Room room = testscene::furnishedRoom();
    const std::vector<float> world = testscene::scan(room, glm::dvec3(3.0, 2.5, 1.5), 120, 60, 0.0, 1);
    std::vector<float> ref;
    voxelCentroids(world, 0.3, ref);
    RigidPose shift;
    shift.t[0] = 0.4;
    std::vector<float> src;
    transformPoints(ref, shift, src);
    std::vector<int32_t> si, ri;
    for (int32_t i = 0; i < int32_t(ref.size() / 3); ++i) si.push_back(i), ri.push_back(i);
    KdTree tree;
    kdTreeBuild(tree, ref.data(), int32_t(ref.size() / 3));
    RansacInputs in;
    in.refKeys = &ref;
    in.srcKeys = &src;
    in.refTree = &tree;
    in.srcIdx = &si;
    in.refIdx = &ri;
    in.inlierDistance = 0.05;
    in.hypotheses = 2000;
    in.threads = 3;
    std::vector<MatchCandidate> cands;
    CloudMatchResult res;
    {
        AfArm arm;
        EXPECT_THROW(ransacPoses(in, cands, res), std::bad_alloc);
    }
    // Nothing was left broken: the same search runs once memory is there again.
    EXPECT_TRUE(ransacPoses(in, cands, res));
}

TEST(MatchOutOfMemory, ThePairwiseJobEndsWithAClearError) {
    // Under 4096 points a cloud's measures run on the job's own thread, so the search threads
    // are the first the match starts.
    const testscene::Room room = testscene::furnishedRoom();
    const std::vector<float> a = testscene::scan(room, glm::dvec3(3.0, 2.5, 1.5), 64, 48, 0.0, 1);
    const std::vector<float> b =
        testscene::transformed(testscene::scan(room, glm::dvec3(4.5, 3.0, 1.5), 64, 48, 0.0, 2),
                               testscene::rigid(25.0, glm::dvec3(0.3, -0.2, 0.0)));
    ASSERT_LT(a.size() / 3, 4096u);
    ASSERT_LT(b.size() / 3, 4096u);
    const PointRecords ref{a.data(), a.size() / 3, 12}, src{b.data(), b.size() / 3, 12};
    RegJob job;
    RegResult r;
    {
        ASSERT_TRUE(job.start(ref, src, RegParams()));
        AfArm arm(job.thread.get_id());
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (!job.resultReady && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(job.resultReady.load());
    }
    r = job.takeResult();
    job.joinIfDone();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "registration failed: out of memory");
    // It failed in the search: after the correspondences, before the search's summary.
    bool matched = false, searched = false;
    for (const std::string& line : job.takeLog()) {
        matched = matched || line.find("feature correspondences") != std::string::npos;
        searched = searched || line.find("[coarse] RANSAC:") != std::string::npos;
    }
    EXPECT_TRUE(matched);
    EXPECT_FALSE(searched);
}
