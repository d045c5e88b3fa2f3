// The synthetic-data jobs: what the start rules make of the pop-ups' fields, and the scan
// worker's progress, octree stage, cancel and failures, with the generator and the builder
// replaced by recorders so the stages can be driven one by one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "project/synth_jobs.h"
#include "project_test_util.h"

using namespace tolm;

TEST(SynthJobs, StartRulesTable) {
    struct FolderCase {
        const char* field;
        const char* folder;
    };
    // Spaces, slashes and backslashes are stripped from the end in any mixture, while a leading
    // space stays as part of the path. A field made of nothing else becomes empty.
    const FolderCase folders[] = {
        {"/tmp/out", "/tmp/out"},      {"/tmp/out/ ", "/tmp/out"}, {"/tmp/out\\\\  / ", "/tmp/out"},
        {" /tmp/a b", " /tmp/a b"},     {"  / \\", ""},             {"", ""},
    };
    for (const auto& c : folders) EXPECT_EQ(trimSynthFolder(c.field), c.folder) << c.field;

    struct NameCase {
        const char* field;
        int kind;
        const char* name;
    };
    // An empty field takes a default that depends on the kind. Otherwise ".las" is added unless
    // the name already ends in it, in upper or lower case: "las" lacks the dot and becomes
    // "las.las", and "cloud.laz" keeps its own ending in front of the new one.
    const NameCase names[] = {
        {"", 1, "synth_dam.las"},   {"", 3, "helix.las"},          {"", 4, "height_field.las"},
        {"A.LAS", 3, "A.LAS"},      {"cloud", 2, "cloud.las"},     {"cloud.laz", 3, "cloud.laz.las"},
        {"las", 3, "las.las"},      {".las", 4, ".las"},           {"x.Las", 2, "x.Las"},
    };
    for (const auto& c : names) EXPECT_EQ(synthOutputFileName(c.field, c.kind), c.name) << c.field;

    SynthCloudsInput in;
    in.kind = 3;
    in.folder = "/tmp/x//";
    // Both counts are raised to the minimum of 100, including the one that belongs to another kind
    // than the chosen helix.
    in.helixPoints = 7;
    in.heightPoints = -5;
    ASSERT_TRUE(prepareSynthClouds(in));
    EXPECT_EQ(in.folder, "/tmp/x");
    EXPECT_EQ(in.fileName, "helix.las");
    EXPECT_EQ(in.helixPoints, 100);
    EXPECT_EQ(in.heightPoints, 100);
    // This trims to nothing, and a job without a folder is refused.
    in.folder = " / ";
    EXPECT_FALSE(prepareSynthClouds(in));
    SynthCloudsInput lessons;
    lessons.folder = "/tmp/l";
    ASSERT_TRUE(prepareSynthClouds(lessons));
    EXPECT_EQ(lessons.fileName, "");  // the lessons name their own files
}

namespace {

// The scan step adds two progress entries and each octree call adds one, so progress[2] belongs to
// the first octree. The statuses come from octree calls alone, and there index 0 is the first.
struct Recorder {
    std::vector<std::string> statuses;
    std::vector<float> progress;
    std::vector<std::string> octreeSources, octreeDirs;
};

// A scan stage that reports twice and lists n station files; an octree stage that records
// each call, cancels the job at call cancelAt and fails at call failAt.
ScanJobSteps fakeSteps(SynthJob& job, Recorder& rec, int n, int cancelAt = -1, int failAt = -1) {
    ScanJobSteps s;
    // The job and the recorder are held by reference and must outlive the returned steps; n,
    // cancelAt and failAt are copied, since they end with this function.
    s.scan = [&, n](const std::string& folder, const ScanJobParams&, const SynthHooks& hooks, std::string* msg,
                    std::string*, std::vector<std::string>* files) {
        hooks.report(0.5f, "Scanning...");
        // Read back from the job rather than taken from the reported figure, so it shows how the
        // worker scales the generator's share.
        rec.progress.push_back(job.progress.load());
        hooks.report(1.0f, "Written.");
        rec.progress.push_back(job.progress.load());
        for (int i = 0; i < n; ++i) files->push_back(folder + "/scan_00" + std::to_string(i) + "_S.las");
        *msg = "Scan job written.";
        return true;
    };
    s.octree = [&, cancelAt, failAt](const std::string& src, const std::string& dir, std::string* error) {
        // Counted before the push, so the first call is number 0.
        int call = static_cast<int>(rec.octreeSources.size());
        rec.octreeSources.push_back(src);
        rec.octreeDirs.push_back(dir);
        {
            // The status is a string and needs the job's mutex; progress is atomic and is read
            // without it.
            std::lock_guard<std::mutex> g(job.mutex);
            rec.statuses.push_back(job.status);
        }
        rec.progress.push_back(job.progress.load());
        // The cancelled call still succeeds, so the worker has to notice the flag by itself before
        // the next file.
        if (call == cancelAt) job.cancel.store(true);
        if (call == failAt) {
            *error = "disk full";
            return false;
        }
        return true;
    };
    return s;
}

}  // namespace

TEST(SynthJobs, ScanWorkerStagesTable) {
    struct Case {
        const char* name;
        bool octrees, reference;
        int cancelAt, failAt;
        bool ok;
        const char* result;
        size_t octreeCalls, files;
        bool octreesBuilt;
    };
    // Three stations plus the reference make four octree calls. Cancelling at call 1 lets two
    // calls happen, and failing at call 2 names the third file, scan_002_S.las. Both leave the
    // job's file list empty, although the scan step had listed three files.
    const Case cases[] = {
        {"scan only", false, true, -1, -1, true, "Scan job written.", 0, 3, false},
        {"octrees with reference", true, true, -1, -1, true, "Scan job written.", 4, 3, true},
        {"octrees without reference", true, false, -1, -1, true, "Scan job written.", 3, 3, true},
        {"cancel in the octree stage", true, true, 1, -1, false, "Failed: cancelled", 2, 0, false},
        {"failed octree", true, true, -1, 2, false, "Failed: octree for scan_002_S.las: disk full", 3, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SynthJob job;
        Recorder rec;
        ScanJobInput in;
        in.folder = "/tmp/job";
        in.octrees = c.octrees;
        in.params.writeReference = c.reference;
        // Called directly, without the job's own thread, so the outcome can be checked as soon as
        // it returns. Failed runs must also end with done set and a full bar.
        scanJobWork(job, in, fakeSteps(job, rec, 3, c.cancelAt, c.failAt));
        EXPECT_TRUE(job.done.load());
        EXPECT_FLOAT_EQ(job.progress.load(), 1.0f);
        EXPECT_EQ(job.ok, c.ok);
        EXPECT_EQ(job.result, c.result);
        EXPECT_EQ(rec.octreeSources.size(), c.octreeCalls);
        EXPECT_EQ(job.files.size(), c.files);
        EXPECT_EQ(job.octreesBuilt, c.octreesBuilt);
        // The generator's share of the bar: 0.6 before octrees, all of it without.
        ASSERT_GE(rec.progress.size(), 2u);
        EXPECT_FLOAT_EQ(rec.progress[1], c.octrees ? 0.6f : 1.0f);
    }
}

TEST(SynthJobs, OctreeStageNamesEachFileAndItsFolder) {
    SynthJob job;
    Recorder rec;
    ScanJobInput in;
    in.folder = "/tmp/job";
    in.octrees = true;
    in.params.writeReference = true;
    scanJobWork(job, in, fakeSteps(job, rec, 2));
    // Two stations, then the reference as the last file.
    ASSERT_EQ(rec.statuses.size(), 3u);
    EXPECT_EQ(rec.statuses[0], "Octree 1 / 3: scan_000_S.las");
    EXPECT_EQ(rec.statuses[2], "Octree 3 / 3: world_reference.las");
    EXPECT_EQ(rec.octreeSources[2], "/tmp/job/world_reference.las");
    EXPECT_EQ(rec.octreeDirs[2], "/tmp/job/world_reference.octree");
    EXPECT_FLOAT_EQ(rec.progress[2], 0.6f);
    // The third call starts with two of three octrees finished: 0.6 + 0.4 * 2 / 3, about 0.867.
    EXPECT_NEAR(rec.progress[4], 0.6f + 0.4f * 2 / 3, 1e-6f);
}

TEST(SynthJobs, ThrowingStepsEndTheJobWithTheReason) {
    // One case for each way to fail: running out of memory gets fixed words, a standard exception
    // passes on its own text, and a thrown int, which carries no text, gets the general message.
    const std::pair<const char*, std::function<void()>> throws[] = {
        {"Failed: not enough memory", [] { throw std::bad_alloc(); }},
        {"Failed: broken mesh", [] { throw std::runtime_error("broken mesh"); }},
        {"Failed: unexpected error", [] { throw 42; }},
    };
    for (const auto& [result, thrower] : throws) {
        SCOPED_TRACE(result);
        SynthJob job;
        // The octree step stays unset, because the scan step throws first.
        ScanJobSteps steps;
        steps.scan = [&](const std::string&, const ScanJobParams&, const SynthHooks&, std::string*, std::string*,
                         std::vector<std::string>*) -> bool {
            thrower();
            return true;
        };
        ScanJobInput in;
        in.folder = "/tmp/job";
        scanJobWork(job, in, steps);
        EXPECT_TRUE(job.done.load());
        EXPECT_FALSE(job.ok);
        EXPECT_EQ(job.result, result);
    }
}

// The real generators through the job's own thread: a helix into a folder that does not exist
// yet, then the same into a path blocked by a file (the generator's failure is shown).
TEST(SynthJobs, CloudsJobWritesAndReportsFailure) {
    // Declared before the job, so it is destroyed after it and the folder goes last.
    ProjectTempDir tmp;
    SynthJob job;
    SynthCloudsInput in;
    in.kind = 3;
    in.helixPoints = 5;
    in.folder = tmp.path("new/sub") + "/ ";
    startSynthCloudsJob(job, in);
    EXPECT_TRUE(job.busy.load());
    // Gives up after 6000 waits of 10 ms, about a minute, so a stuck job fails the checks below
    // instead of looping forever.
    for (int i = 0; i < 6000 && !finishSynthJob(job); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(job.busy.load());
    EXPECT_TRUE(job.ok) << job.result;
    EXPECT_EQ(job.folder, tmp.path("new/sub"));
    EXPECT_TRUE(std::filesystem::exists(tmp.path("new/sub/helix.las")));
    EXPECT_FALSE(job.result.empty());

    // A plain file stands where a folder would be needed, so nothing can be created beneath it.
    // The same job object is started again, which relies on the first run having been finished
    // above.
    writeTextFile(tmp.path("blocker"), "x");
    in.folder = tmp.path("blocker/inside");
    startSynthCloudsJob(job, in);
    for (int i = 0; i < 6000 && !finishSynthJob(job); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(job.ok);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check.
    EXPECT_EQ(job.result.rfind("Failed: ", 0), 0u) << job.result;
    stopSynthJob(job);
}
