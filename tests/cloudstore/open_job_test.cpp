/*
 * Runs the background job that prepares a batch of cloud files, and checks what it reports. A job
 * is started on a shared state, works through the paths, and its outcome is taken once by polling
 * that state. Bad files end up in a refused list with a reason while the others are still built.
 * The ordering by scan time is tested apart from the job, with a table in place of real files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "cloudstore/file_helpers.h"
#include "cloudstore/open_job.h"
#include "cloudstore/open_routing.h"
#include "common/derived_place.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace tolm;

namespace {

// Polls until the outcome can be taken, giving up the processor between tries. The loop has no
// time limit, so the job must be idle on entry and must come to an end by itself.
OpenJobOutcome runJobToEnd(OpenJobState& job, std::vector<std::string> paths) {
    EXPECT_TRUE(startOpenJob(job, std::move(paths)));
    OpenJobOutcome out;
    while (!takeOpenJobOutcome(job, &out)) std::this_thread::yield();
    return out;
}

// The shift is added to the stored integer X of each point, not to metres: with 1 mm units,
// 5000000 moves the cloud by 5000 m.
std::string writeBatchLas(const cstest::TempDir& tmp, const std::string& name, int32_t shiftX) {
    cstest::TestLasFile spec;
    auto pts = cstest::surfaceCloud(300, static_cast<uint64_t>(shiftX) + 1);
    for (auto& p : pts) p.X += shiftX;
    cstest::writeBytes(tmp.file(name), cstest::makeLas(spec, pts));
    return tmp.file(name);
}

}  // namespace

TEST(OpenJob, PreparesEveryFileAndMeasuresTheBatch) {
    cstest::TempDir tmp;
    const std::string a = writeBatchLas(tmp, "a.las", 0);
    // The name carries two extensions but the content is a plain LAS. It must be built as one and
    // come back under its full name.
    const std::string b = writeBatchLas(tmp, "b.laz.las", 5000000);
    const std::string ply = tmp.file("c.ply");
    fs::copy_file(cstest::testdata("ply/pdal_simple_text.ply"), ply);
    OpenJobState job;
    const OpenJobOutcome out = runJobToEnd(job, {a, b, ply});
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.results, (std::vector<std::string>{a, b, ply}));  // the inputs, undated
    EXPECT_FALSE(out.orderedByScanTime);
    EXPECT_FALSE(octreeNeedsBuild(a));
    EXPECT_FALSE(octreeNeedsBuild(b));
    EXPECT_TRUE(fs::exists(octreeDirFor(a)));
    ASSERT_TRUE(out.boundsValid);
    // File a lies near x = 0 and file b 5000 m further on, so these two checks together hold only
    // if the bounds span both files.
    EXPECT_LT(out.boundsMin[0], 100.0);
    EXPECT_GT(out.boundsMax[0], 5000.0);  // 5,000,000 stored units of 1 mm
    // Taking the outcome clears the flag, so the same state can serve for another job.
    EXPECT_FALSE(job.done.load());
    EXPECT_FALSE(takeOpenJobOutcome(job, nullptr));  // taken once
}

// A bad file is refused with its reason, as a single open would word it, and every good file of
// the batch is prepared; nothing is left beside the bad ones.
TEST(OpenJob, RefusesBadFilesAndPreparesTheRest) {
    cstest::TempDir tmp;
    const std::string good = writeBatchLas(tmp, "good.las", 0);
    const std::string noPoints = tmp.file("bad.las");
    fs::copy_file(cstest::testdata("las/pdal_1.2-no-points.las"), noPoints);
    const std::string ply = tmp.file("broken.ply");
    fs::copy_file(cstest::testdata("ply/pdal_unsized_dims.ply"), ply);
    const std::string laz = tmp.file("good.laz");
    fs::copy_file(cstest::testdata("laz/pdal_simple.laz"), laz);
    const std::string gone = tmp.file("gone.las");
    const std::string later = writeBatchLas(tmp, "later.las", 0);
    OpenJobState job;
    // The bad files stand between good ones, so stopping at the first failure would lose good.laz
    // and later.las. Results and refusals both keep the order of the input.
    OpenJobOutcome out = runJobToEnd(job, {good, ply, noPoints, laz, gone, later});
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.results, (std::vector<std::string>{good, laz, later}));
    ASSERT_EQ(out.refused.size(), 3u);
    EXPECT_EQ(out.refused[0].path, ply);
    EXPECT_EQ(out.refused[0].reason, octreeQuestionFor(ply).error);  // the single open's words
    // The line above would still pass if both wordings changed together, so the text itself is
    // pinned here as well.
    EXPECT_EQ(out.refused[0].reason, "the PLY vertex element has no x/y/z properties");
    EXPECT_EQ(out.refused[1].path, noPoints);
    EXPECT_FALSE(out.refused[1].reason.empty());
    EXPECT_EQ(out.refused[2].reason, "not found: " + gone);
    for (const std::string& p : {good, laz, later}) EXPECT_FALSE(octreeNeedsBuild(p)) << p;
    for (const std::string& p : {ply, noPoints}) EXPECT_FALSE(fs::exists(octreeFolderOfOpen(p))) << p;

    // runOpenJob is called directly, on this thread, with the cancel flag already set. No race
    // decides whether the flag is seen in time, and the file must stay unbuilt.
    job.cancel = true;
    const std::string fresh = writeBatchLas(tmp, "fresh.las", 0);
    runOpenJob(&job, {fresh});
    EXPECT_EQ(job.error, "cancelled");
    EXPECT_TRUE(octreeNeedsBuild(fresh));

    // The state still carries the cancel flag and the error of the run before. A fresh start with
    // no files has to report neither of them, nor the three earlier refusals.
    out = runJobToEnd(job, {});
    EXPECT_EQ(out.error, "");
    EXPECT_TRUE(out.results.empty());
    EXPECT_TRUE(out.refused.empty());
}

TEST(OpenJob, OneJobAtATime) {
    OpenJobState job;
    // The flag is set by hand, so no thread is running and the answers do not depend on timing. A
    // busy job turns down a second start, and with nothing finished there is no outcome to take.
    job.busy = true;
    EXPECT_FALSE(startOpenJob(job, {"x.las"}));
    OpenJobOutcome out;
    EXPECT_FALSE(takeOpenJobOutcome(job, &out));
    job.busy = false;
}

TEST(OpenJob, ScanTimeOrder) {
    const std::map<std::string, double> times = {
        {"s12.e57", 1200}, {"s10.e57", 1000}, {"s11.e57", 1100}, {"t1.e57", 500}, {"t2.e57", 500}};
    // Returns false for a name without a time, which is how a source with no scan date looks to
    // orderByScanTime.
    auto timeOf = [&](const std::string& p, double* t) {
        auto it = times.find(p);
        if (it == times.end()) return false;
        *t = it->second;
        return true;
    };
    bool dated = false;
    // Times 1200, 1000, none and 1100 sort to s10, s11, s12, and the undated site.las goes last.
    EXPECT_EQ(orderByScanTime({"s12.e57", "s10.e57", "site.las", "s11.e57"}, timeOf, &dated),
              (std::vector<std::string>{"s10.e57", "s11.e57", "s12.e57", "site.las"}));
    EXPECT_TRUE(dated);
    // Both have time 500, so they must keep the order given. They are passed as t2, t1 because a
    // sort by name would turn them round.
    EXPECT_EQ(orderByScanTime({"t2.e57", "t1.e57"}, timeOf, &dated),
              (std::vector<std::string>{"t2.e57", "t1.e57"}));
    // The flag is still true from the first call here, so the function has to write false and not
    // just leave it alone.
    EXPECT_EQ(orderByScanTime({"a.las", "b.las"}, timeOf, &dated),
              (std::vector<std::string>{"a.las", "b.las"}));
    EXPECT_FALSE(dated);
}

// A batch from a folder that cannot be written: every kind is converted and built in the
// default place, noted once for the folder, and found there by the next open; nothing is
// written beside the files.
TEST(OpenJob, ABatchFromAFolderThatCannotBeWrittenBuildsInTheCache) {
    cstest::TempDir tmp;
    const cstest::ReadOnlyFolder ro(tmp, "dvd");
    const std::vector<std::string> files{
        ro.copy("las/pdal_simple.las", "a.las"),           ro.copy("laz/pdal_simple.laz", "b.laz"),
        ro.copy("e57/pdal_A_B.e57", "c.e57"),             ro.copy("ply/pdal_simple_text.ply", "d.ply"),
        ro.copy("pts/pdal_bunny_8.pts", "e.pts"),         ro.copy("ptx/pdal_no-color.ptx", "f.ptx")};
    OpenJobState job;
    const OpenJobOutcome out = runJobToEnd(job, files);
    EXPECT_EQ(out.error, "");
    // Reports every refusal with its reason before the count below fails, which would not say
    // which format broke.
    for (const RefusedFile& r : out.refused) ADD_FAILURE() << r.path << ": " << r.reason;
    EXPECT_EQ(out.results.size(), files.size());
    const std::string place = defaultPlaceFor(ro.dir);
    EXPECT_EQ(notedPlaceOf(ro.dir), place);
    for (const std::string& f : files) {
        // rfind with position 0 can match only at the start, so this asks whether the folder
        // begins with the noted place. The added slash keeps a sibling with a longer name from
        // matching.
        EXPECT_EQ(octreeFolderOfOpen(f).rfind(place + "/", 0), 0u) << f << ": " << octreeFolderOfOpen(f);
        EXPECT_FALSE(cloudNeedsBuild(f)) << f;
    }
    // An octree folder or a converted file left beside the sources would add an entry to this
    // count.
    const auto inFolder = std::distance(fs::directory_iterator(ro.dir), fs::directory_iterator());
    EXPECT_EQ(static_cast<size_t>(inFolder), files.size()) << "only the files themselves are in their folder";
}
