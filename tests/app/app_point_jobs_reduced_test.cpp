// Noise removal and Subsample on a scan the view holds as a reduced overview, through the view's
// start and the frame's pumps as the cards' buttons run them: both judge every point of the
// scan's folder, and the delete takes the points found that the view does not hold with those it
// does, in one undo step. Each result is checked record for record against the same job on the
// same folder loaded whole, both as Save Point Cloud writes them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "app/app_fine_octree.h"
#include "app_record_files.h"
#include "app_rig.h"
#include "app_role_step.h"
#include "app_saved_records.h"
#include "cloudstore/gui/cloud_open_state.h"
#include "cloudstore/octree_loader.h"
#include "cloudstore/whole_cloud.h"
#include "edit/gui/point_edits.h"
#include "edit/hide_stack.h"
#include "surfaces/resample_job.h"

namespace fs = std::filesystem;

namespace {

// A ground sheet 16 m square (a point every 5 cm, gently rolling) with returns in the air
// (birds, dust) and below it (multipath), at site coordinates far from the origin.
std::vector<app_test::SitePoint> groundWithNoise() {
    std::vector<app_test::SitePoint> pts;
    uint64_t s = 77;
    auto next = [&s] { return s = s * 6364136223846793005ull + 1442695040888963407ull, double(s >> 11) * 0x1.0p-53; };
    for (int i = 0; i < 320; ++i)
        for (int j = 0; j < 320; ++j) {
            const double x = i * 0.05, y = j * 0.05;
            const double z = 0.3 * std::sin(x * 0.4) + 0.2 * std::cos(y * 0.3) + 0.004 * (next() - 0.5);
            pts.push_back({1000.0 + x, 2000.0 + y, 50.0 + z, uint8_t(90 + i % 60), 120, uint8_t(60 + j % 90)});
        }
    // In clumps of 12 within a few centimetres (a lone return sits in the overview's coarse nodes;
    // most of a clump does not).
    for (int k = 0; k < 60; ++k) {
        const bool air = k % 3 != 0;
        const double x = next() * 16.0, y = next() * 16.0;
        const double z = air ? 1.5 + 4.0 * next() : -0.9 - next();
        for (int m = 0; m < 12; ++m)
            pts.push_back({1000.0 + x + 0.04 * next(), 2000.0 + y + 0.04 * next(), 50.0 + z + 0.04 * next(), 250, 250,
                           250});
    }
    return pts;
}

// What a job reads of the slot's scan, held by name: a range-for over a member of the returned
// pointer's cloud would walk it after the last owner let it go.
std::shared_ptr<tolm::LoadedOctree> wholeRead(App& a, int slot) {
    return tolm::wholeCloudOf(a.clouds[size_t(slot)].cloud);
}

struct PointJobRig : app_test::AppRig {
    std::string las, dir;
    PointJobRig() : AppRig("point_jobs_reduced") {
        fs::create_directories(path("scans"));
        las = path("scans/ground.las");
        const double offset[3] = {1000, 2000, 50};
        const std::vector<app_test::SitePoint> pts = groundWithNoise();
        app_test::writeSiteLas(las, pts, 3, 0.001, offset, 23);
        dir = app_test::buildFineOctree(las);
        std::string err;
        auto view = std::make_shared<tolm::LoadedOctree>();
        EXPECT_TRUE(tolm::loadOctree(dir, 20, pts.size() / 6, view.get(), &err)) << err;
        auto whole = std::make_shared<tolm::LoadedOctree>();
        EXPECT_TRUE(tolm::loadOctree(dir, 99, 1u << 30, whole.get(), &err)) << err;
        app->cloudLands(view, las);
        app->cloudLands(whole, path("scans/ground_whole.las"));
        app->cloudOpen->shiftAskCloud = -1;
        app->cloudOpen->shiftAskShow = false;
    }
    App& a() { return *app; }
    // The frame's steps that take a job's result in and serve the delete it or a button asks for.
    void frame() {
        app->pumpViewJobs();
        app_test::roleStep(*app, *app->pointEdits, tolm::servePointRequests);
    }
    // The job started as its card's button starts it, pumped until its result is taken in.
    void run(bool noise, int slot) {
        App& A = *app;
        A.setActiveCloud(slot);
        frame();
        if (noise) {
            A.view.noiseLive = false;
            A.view.noiseMessage.clear();
            A.view.startNoise(A.shared, A.cloud, true);
        } else {
            A.view.subsampleParams.minDistance = 0.12f;
            A.view.startSubsample(A.shared, A.cloud);
        }
        for (int i = 0; i < 6000; ++i) {
            frame();
            const bool busy = noise ? A.view.noiseJob.running.load() || A.view.noiseJob.done.load() ||
                                          A.view.noiseMessage.empty()
                                    : A.view.subsampleJob.running.load() || A.view.subsampleJob.done.load();
            if (!busy) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        frame();  // the delete a subsample asked for
    }
    std::multiset<std::string> saved(int slot, const std::string& name) {
        return app_test::savedSlotRecords(*app, slot, path(name));
    }
};

TEST(AppPointJobs, AReducedScanIsJudgedOnItsWholeFolderAndGivesUpWhatIsFound) {
    PointJobRig rig;
    App& a = rig.a();
    ASSERT_EQ(a.clouds.size(), 2u);
    ASSERT_TRUE(tolm::cloudIsReduced(*a.clouds[0].cloud));
    ASSERT_FALSE(tolm::cloudIsReduced(*a.clouds[1].cloud));
    const std::multiset<std::string> source = app_test::recordSet(rig.las);
    ASSERT_EQ(a.clouds[1].cloud->points.size(), source.size());

    for (const bool noise : {true, false}) {
        SCOPED_TRACE(noise ? "noise removal" : "subsample");
        // The same job on the folder loaded whole: what the reduced view must give.
        rig.run(noise, 1);
        if (noise) a.shared.pointDeleteRequests.fetch_add(1), rig.frame();  // Delete noise
        const std::multiset<std::string> whole = rig.saved(1, "whole.las");
        const size_t gone = source.size() - whole.size();
        ASSERT_GT(gone, 100u) << a.shared.statusText();
        a.view.undoDelete(a.shared, *a.cloud);

        rig.run(noise, 0);
        const std::string said = noise ? a.view.noiseMessage : a.view.subsampleMessage;
        EXPECT_NE(said.find("of every point of its folder (" + std::to_string(source.size()) + "; the view holds "),
                  std::string::npos)
            << said;
        const tolm::FolderTake* unheld = a.view.selectionFolderFor(a.shared, *a.cloud);
        const size_t held = size_t(a.shared.selectedPointCount.load());
        if (noise) {
            // The held noise is selected; the rest rides with the selection to Delete noise.
            ASSERT_NE(unheld, nullptr) << said;
            EXPECT_EQ(held + unheld->size(), gone) << said;
            EXPECT_NE(said.find(std::to_string(unheld->size()) + " of them lie in the scan's folder"), std::string::npos);
            a.shared.pointDeleteRequests.fetch_add(1);
            rig.frame();
        }
        EXPECT_EQ(a.view.selectionFolderFor(a.shared, *a.cloud), nullptr);
        ASSERT_EQ(a.view.edits.del.batches.size(), 1u) << "one undo step";
        EXPECT_GT(a.view.edits.del.folderCount(0), 50u) << "what is found lies partly outside the overview";
        EXPECT_TRUE(rig.saved(0, "reduced.las") == whole) << "the saved scan is the whole load's, record for record";
        size_t read = 0;  // what every job reads of the scan now
        const std::shared_ptr<tolm::LoadedOctree> jobRead = wholeRead(a, 0);
        ASSERT_NE(jobRead, nullptr);
        for (const tolm::OctreePoint& p : jobRead->points) read += !tolm::pointHidden(p);
        EXPECT_EQ(read, whole.size());

        a.view.undoDelete(a.shared, *a.cloud);
        EXPECT_TRUE(rig.saved(0, "undone.las") == source);
        a.view.redoDelete(a.shared, *a.cloud);
        EXPECT_TRUE(rig.saved(0, "redone.las") == whole);
        a.view.undoDelete(a.shared, *a.cloud);
    }

    // A selection changed after the detection is the view's points only: its delete leaves the
    // folder's noise where it is.
    rig.run(true, 0);
    const size_t held = size_t(a.shared.selectedPointCount.load());
    ASSERT_NE(a.view.selectionFolderFor(a.shared, *a.cloud), nullptr);
    a.shared.pointFlags.edit([](std::vector<uint8_t>& f) {
        for (size_t i = 0; i < f.size(); ++i)
            if (!f[i]) {
                f[i] = 1;
                break;
            }
    });
    a.shared.selectedPointCount.store(int32_t(held + 1));
    EXPECT_EQ(a.view.selectionFolderFor(a.shared, *a.cloud), nullptr);
    a.shared.pointDeleteRequests.fetch_add(1);
    rig.frame();
    EXPECT_EQ(source.size() - rig.saved(0, "changed.las").size(), held + 1);
    EXPECT_EQ(a.view.edits.del.folderCount(a.view.edits.del.batches.size() - 1), 0u);
}

}  // namespace

namespace {

// A class given to the noise Noise removal found, as the VR class menu and the card's Assign ask
// for it (the request the frame serves); the slot's class history's depth after it.
size_t classifyFound(PointJobRig& rig, int slot, int cls) {
    App& a = rig.a();
    rig.run(true, slot);
    EXPECT_GT(a.shared.selectedPointCount.load(), 0) << a.view.noiseMessage;
    a.shared.classifyClass.store(cls);
    a.shared.classifyRequests.fetch_add(1);
    rig.frame();
    EXPECT_EQ(a.shared.selectedPointCount.load(), 0);
    return a.view.edits.classEdits.undo.batches.size();
}

TEST(AppPointJobs, AClassGivenToAReducedScansFoundPointsReachesEveryOneOfThem) {
    constexpr int kGiven = 25;  // a class no record of the scan holds
    PointJobRig rig;
    App& a = rig.a();
    const std::multiset<std::string> source = app_test::recordSet(rig.las);
    ASSERT_EQ(classifyFound(rig, 1, kGiven), 1u);
    const std::multiset<std::string> whole = rig.saved(1, "whole.las");
    ASSERT_EQ(whole.size(), source.size());
    const size_t changed = app_test::without(source, whole).size();
    ASSERT_GT(changed, 100u) << "the found points' records carry the class";
    a.view.undoClass(a.shared, *a.cloud, a.activeCloudId());
    ASSERT_TRUE(rig.saved(1, "whole_undone.las") == source);

    ASSERT_EQ(classifyFound(rig, 0, kGiven), 1u) << "one undo step";
    const tolm::ClassStack& done = a.view.edits.classEdits.undo;
    EXPECT_GT(done.folderBatches[0], 50u) << "what is found lies partly outside the overview";
    EXPECT_EQ(done.batches[0] + done.folderBatches[0], changed);
    EXPECT_TRUE(rig.saved(0, "reduced.las") == whole) << "the saved scan is the whole load's, record for record";
    size_t given = 0;  // what every job reads of the scan now
    const std::shared_ptr<tolm::LoadedOctree> jobRead = wholeRead(a, 0);
    ASSERT_NE(jobRead, nullptr);
    for (uint8_t c : jobRead->classes) given += c == kGiven;
    EXPECT_EQ(given, changed);

    a.view.undoClass(a.shared, *a.cloud, a.activeCloudId());
    EXPECT_TRUE(rig.saved(0, "undone.las") == source);
    EXPECT_EQ(a.cloud->folderClasses, nullptr);
    a.view.redoClass(a.shared, *a.cloud, a.activeCloudId());
    EXPECT_TRUE(rig.saved(0, "redone.las") == whole);

    // A newer class over part of them wins there; undoing it gives the older one back.
    ASSERT_EQ(classifyFound(rig, 0, kGiven + 1), 2u);
    size_t older = 0;
    const std::shared_ptr<tolm::LoadedOctree> newer = wholeRead(a, 0);
    ASSERT_NE(newer, nullptr);
    for (uint8_t c : newer->classes) older += c == kGiven;
    EXPECT_EQ(older, 0u);
    a.view.undoClass(a.shared, *a.cloud, a.activeCloudId());
    EXPECT_TRUE(rig.saved(0, "older.las") == whole);

    // A selection changed after the detection is the view's points only.
    rig.run(true, 0);
    const int held = a.shared.selectedPointCount.load();
    a.shared.pointFlags.revision.fetch_add(1);
    a.shared.classifyClass.store(2);
    a.shared.classifyRequests.fetch_add(1);
    rig.frame();
    const tolm::ClassStack& now = a.view.edits.classEdits.undo;
    ASSERT_EQ(now.batches.size(), 2u);
    EXPECT_EQ(now.batches[1], size_t(held));
    EXPECT_EQ(now.folderBatches[1], 0u);
}

}  // namespace

// Subsample's delete takes the undo its thread wrote (the frame only hides the points): the
// delete stack and the points are those the frame's own delete of the same selection writes, byte
// for byte, and undo and redo give the scan back and take it again exactly, on the reduced view
// and on the whole load. A cloud moved after the job started takes the frame's road.
TEST(AppPointJobs, ASubsamplesUndoWrittenOnItsThreadIsTheFramesOwn) {
    PointJobRig rig;
    App& a = rig.a();
    for (const int slot : {1, 0}) {
        SCOPED_TRACE(slot == 0 ? "reduced view" : "whole load");
        a.setActiveCloud(slot);
        rig.frame();
        const std::vector<tolm::OctreePoint> before = a.cloud->points;
        const uint64_t taken = a.view.preparedDeletesTaken;
        rig.run(false, slot);
        ASSERT_EQ(a.view.preparedDeletesTaken, taken + 1) << a.view.subsampleMessage;
        ASSERT_EQ(a.view.edits.del.batches.size(), 1u);
        // The frame's delete of the same points on a copy of the cloud as it was.
        std::vector<tolm::OctreePoint> copy = before;
        std::vector<uint8_t> flags(copy.size(), 0);
        for (size_t i = 0; i < copy.size(); ++i) flags[i] = !tolm::pointHidden(before[i]) && tolm::pointHidden(a.cloud->points[i]);
        tolm::PointEdits own;
        const size_t n = tolm::deleteFlagged(own, copy, flags);
        ASSERT_GT(n, 100u);
        EXPECT_EQ(own.del.idx, a.view.edits.del.idx);
        EXPECT_EQ(own.del.batches[0] + 0, a.view.edits.del.batches[0]);
        ASSERT_EQ(own.del.pos.size(), a.view.edits.del.pos.size());
        EXPECT_EQ(std::memcmp(own.del.pos.data(), a.view.edits.del.pos.data(), own.del.pos.size() * sizeof(float)), 0);
        const std::vector<tolm::OctreePoint> deleted = a.cloud->points;
        EXPECT_EQ(std::memcmp(copy.data(), deleted.data(), copy.size() * sizeof(tolm::OctreePoint)), 0);
        a.view.undoDelete(a.shared, *a.cloud);
        EXPECT_EQ(std::memcmp(before.data(), a.cloud->points.data(), before.size() * sizeof(tolm::OctreePoint)), 0);
        a.view.redoDelete(a.shared, *a.cloud);
        EXPECT_EQ(std::memcmp(deleted.data(), a.cloud->points.data(), deleted.size() * sizeof(tolm::OctreePoint)), 0);
        a.view.undoDelete(a.shared, *a.cloud);
        a.view.edits.clear();
    }
    // Moved while the job ran: its positions are stale, so the frame writes the undo itself.
    a.setActiveCloud(1);
    rig.frame();
    const std::vector<tolm::OctreePoint> before = a.cloud->points;
    const uint64_t taken = a.view.preparedDeletesTaken;
    a.view.subsampleParams.minDistance = 0.12f;
    a.view.startSubsample(a.shared, a.cloud);
    a.clouds[1].pose.tx += 1.0;
    a.retransformCloud(1, false);
    for (int i = 0; i < 6000 && (a.view.subsampleJob.running.load() || a.view.subsampleJob.done.load()); ++i) {
        rig.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    rig.frame();
    EXPECT_EQ(a.view.preparedDeletesTaken, taken);
    ASSERT_EQ(a.view.edits.del.batches.size(), 1u) << a.view.subsampleMessage;
    a.view.undoDelete(a.shared, *a.cloud);
    for (size_t i = 0; i < before.size(); i += 97)
        if (!tolm::pointHidden(before[i])) {
            EXPECT_NEAR(a.cloud->points[i].x, before[i].x + 1.0f, 1e-3f) << i;
        }
}

namespace {

// Selects the slot's visible points whose site x lies in [x0, x1), as a box drawn over the view.
size_t selectStrip(PointJobRig& rig, int slot, double x0, double x1) {
    App& a = rig.a();
    a.setActiveCloud(slot);
    rig.frame();
    const tolm::LoadedOctree& c = *a.cloud;
    size_t n = 0;
    a.shared.pointFlags.edit([&](std::vector<uint8_t>& f) {
        f.assign(c.points.size(), 0);
        for (size_t i = 0; i < c.points.size(); ++i) {
            const double x = c.origin.x + double(c.points[i].x);
            if (!tolm::pointHidden(c.points[i]) && x >= x0 && x < x1) f[i] = 1, ++n;
        }
    });
    a.shared.selectedPointCount.store(int32_t(n));
    return n;
}

// The points of the whole load (slot) at the places of those flagged in a whole read of the
// same folder, selected: the selection a reduced view's box covers, drawn on the whole load.
size_t selectAt(PointJobRig& rig, int slot, const tolm::LoadedOctree& read, const std::vector<uint8_t>& flags) {
    App& a = rig.a();
    a.setActiveCloud(slot);
    rig.frame();
    auto key = [](const tolm::OctreePoint& p) {
        std::string k(12, '\0');
        std::memcpy(k.data(), &p.x, 12);
        return k;
    };
    std::set<std::string> at;
    for (size_t k = 0; k < flags.size() && k < read.points.size(); ++k)
        if (flags[k] && !tolm::pointHidden(read.points[k])) at.insert(key(read.points[k]));
    const tolm::LoadedOctree& c = *a.cloud;
    size_t n = 0;
    a.shared.pointFlags.edit([&](std::vector<uint8_t>& f) {
        f.assign(c.points.size(), 0);
        for (size_t i = 0; i < c.points.size(); ++i)
            if (!tolm::pointHidden(c.points[i]) && at.count(key(c.points[i]))) f[i] = 1, ++n;
    });
    a.shared.selectedPointCount.store(int32_t(n));
    return n;
}

}  // namespace

// Resample selected on a reduced view thins its region from every point of the folder: the
// samples go into the held points there and the region's other records leave the saved scan in
// the same step, so the saved file is the whole load's (the same region selected on it), record
// for record; a job reads the scan as saved; its undo gives the scan back. More samples than the
// view holds points there: refused, nothing changed.
TEST(AppPointJobs, AResampleOnAReducedScanThinsItsWholeRegion) {
    PointJobRig rig;
    App& a = rig.a();
    const std::multiset<std::string> source = app_test::recordSet(rig.las);
    a.view.settings.resSpacing = 0.25f;

    const size_t held = selectStrip(rig, 0, 1004.0, 1008.0);
    ASSERT_GT(held, 1000u);
    const std::shared_ptr<tolm::LoadedOctree> before = wholeRead(a, 0);
    ASSERT_NE(before, nullptr);
    const std::vector<uint8_t> spread = tolm::wholeFlagsOf(*a.cloud, *before, tolm::copySelectionFlags(a.shared));
    a.view.resampleSelected(a.shared, *a.cloud, a.activeCloudId());
    EXPECT_GT(a.view.edits.resample.folder.size(), 10000u) << "the region's records the view does not hold";
    const std::multiset<std::string> reduced = rig.saved(0, "reduced.las");
    ASSERT_LT(reduced.size() + 15000, source.size()) << a.shared.statusText();
    std::string why;
    const std::shared_ptr<tolm::LoadedOctree> after = tolm::wholeCloudOf(a.clouds[0].cloud, &why);
    ASSERT_NE(after, nullptr) << why;
    size_t read = 0;
    for (const tolm::OctreePoint& p : after->points) read += !tolm::pointHidden(p);
    EXPECT_EQ(read, reduced.size()) << "what every job reads of the scan now";
    a.view.undoResample(a.shared, *a.cloud, a.activeCloudId());
    EXPECT_EQ(a.view.edits.resample.folder.size(), 0u);
    EXPECT_EQ(a.cloud->heldRewritten, nullptr);
    EXPECT_TRUE(rig.saved(0, "reduced_undone.las") == source);

    ASSERT_GT(selectAt(rig, 1, *before, spread), held + 10000);
    a.view.resampleSelected(a.shared, *a.cloud, a.activeCloudId());
    EXPECT_TRUE(rig.saved(1, "whole.las") == reduced) << "the saved scan is the whole load's, record for record; "
                                                     << a.shared.statusText();
    a.view.undoResample(a.shared, *a.cloud, a.activeCloudId());
    ASSERT_TRUE(rig.saved(1, "whole_undone.las") == source);

    // Finer than the overview holds points: nothing changes, and it says why.
    a.view.settings.resSpacing = 0.05f;
    selectStrip(rig, 0, 1004.0, 1008.0);
    a.view.resampleSelected(a.shared, *a.cloud, a.activeCloudId());
    EXPECT_NE(a.shared.statusText().find("the view holds only"), std::string::npos) << a.shared.statusText();
    EXPECT_TRUE(rig.saved(0, "refused.las") == source);

    // Moved after a resample: its undo puts the points back where the move took them, and every
    // job reads the scan again.
    a.view.settings.resSpacing = 0.25f;
    selectStrip(rig, 0, 1004.0, 1008.0);
    const std::vector<tolm::OctreePoint> unmoved = a.cloud->points;
    a.view.resampleSelected(a.shared, *a.cloud, a.activeCloudId());
    ASSERT_NE(a.cloud->heldRewritten, nullptr);
    a.clouds[0].pose.tx += 1.0;
    a.retransformCloud(0, false);
    rig.frame();
    a.view.undoResample(a.shared, *a.cloud, a.activeCloudId());
    EXPECT_EQ(a.cloud->heldRewritten, nullptr);
    size_t off = 0;
    for (size_t i = 0; i < unmoved.size(); ++i)
        off += !tolm::pointHidden(unmoved[i]) && std::fabs(a.cloud->points[i].x - (unmoved[i].x + 1.0f)) > 1e-3f;
    EXPECT_EQ(off, 0u);
    EXPECT_NE(tolm::wholeCloudOf(a.clouds[0].cloud, &why), nullptr) << why;
}
