// An orthophoto of a cloud the view holds as a reduced overview (the memory guard): its tiles
// read the finer nodes of the octree folder their camera needs before they draw, so the image is
// that of the folder, not of whatever the live frames happened to load.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <random>
#include <thread>

#include "cloudstore/file_helpers.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_loader.h"
#include "cloudstore/visible_las_writer.h"
#include "cloudstore/whole_cloud.h"
#include "render/ortho_tiff_job.h"
#include "support/fine_octree.h"
#include "support/test_tree.h"
#include "view_fixture.h"

namespace {

// A level sheet 20 m square at survey coordinates, in 1 m squares of red and blue.
std::shared_ptr<tolm::LoadedOctree> checkerSheet(size_t n) {
    std::vector<tolm::OctreePoint> pts;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 20.0f);
    for (size_t i = 0; i < n; ++i) {
        const float x = u(rng), y = u(rng);
        const bool red = (int(x) + int(y)) % 2 == 0;
        pts.push_back(cloudPoint(x, y, 0.01f * x, red ? 230 : 20, 30, red ? 20 : 230));
    }
    auto c = makeCloud(pts);
    c->origin = glm::dvec3(512000.0, 5412000.0, 120.0);
    return c;
}

// Pixels whose colours differ by more than a tenth of the range, as a share of the image.
double differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 1.0;
    size_t n = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4)
        n += std::max({std::abs(a[i] - b[i]), std::abs(a[i + 1] - b[i + 1]), std::abs(a[i + 2] - b[i + 2])}) > 25;
    return double(n) / double(a.size() / 4);
}

// The sheet of n points written as a scan in a folder of its own (prefix and the process), its
// octree folder built, and loaded twice: as a reduced overview (the memory guard) and whole.
struct SheetLoads {
    std::filesystem::path dir;
    std::shared_ptr<tolm::LoadedOctree> reduced, whole;
};
bool loadSheet(const std::string& prefix, size_t n, SheetLoads& out) {
    out.dir = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
    std::filesystem::create_directories(out.dir);
    const std::string las = (out.dir / "sheet.las").string();
    std::string err;
    EXPECT_TRUE(tolm::writeVisibleLas(las, *checkerSheet(n), &err)) << err;
    const std::string folder = test_support::buildFineOctree(las);
    out.reduced = std::make_shared<tolm::LoadedOctree>();
    out.whole = std::make_shared<tolm::LoadedOctree>();
    EXPECT_TRUE(tolm::loadOctree(folder, 20, n / 16, out.reduced.get(), &err)) << err;
    EXPECT_TRUE(tolm::loadOctree(folder, 99, ~uint64_t(0), out.whole.get(), &err)) << err;
    EXPECT_TRUE(tolm::cloudIsReduced(*out.reduced));
    return !::testing::Test::HasFailure();
}

TEST_F(ViewGpuTest, AnOrthophotoOfAReducedViewReadsTheFolderDetailItsTilesNeed) {
    const size_t n = 240000;
    SheetLoads sheet;
    ASSERT_TRUE(loadSheet("nirpo_detail_export_", n, sheet));
    const std::filesystem::path& dir = sheet.dir;
    auto& reduced = sheet.reduced;
    auto& whole = sheet.whole;
    ASSERT_EQ(whole->points.size(), n);

    auto view = plainView();
    view->settings.pointSize = 2.0f;
    tolm::VrShared shared;
    ASSERT_TRUE(view->ensurePipelines());
    const glm::dvec3 o = whole->origin;
    auto ortho = [&](const tolm::LoadedOctree& c, std::vector<uint8_t>& img) {
        uint32_t w = 0, h = 0;
        std::string e;
        EXPECT_TRUE(view->renderOrthoImage(shared, &c, o.x + 1.0, o.y + 1.0, o.x + 19.0, o.y + 19.0, 0.04, img, w, h, &e))
            << e;
        EXPECT_EQ(w, 450u);
        return view->detailPointsDrawn;
    };
    std::vector<uint8_t> fromWhole, fromReduced;
    ortho(*whole, fromWhole);
    view->releaseCloud(whole.get());
    const uint64_t detail = ortho(*reduced, fromReduced);
    EXPECT_GT(detail, n / 2) << "the tiles drew the folder's finer nodes";
    EXPECT_LT(differing(fromReduced, fromWhole), 0.01) << "the orthophoto is the folder's, pixel for pixel";

    // The same orthophoto as a BigTIFF, pumped a share a frame: its tiles ask the reader thread
    // for their pieces and wait for them, frames going on meanwhile; the picture is the folder's.
    {
        view->releaseCloud(reduced.get());
        tolm::OrthoTiffRequest q;
        q.x0 = o.x + 1.0, q.y0 = o.y + 1.0, q.x1 = o.x + 19.0, q.y1 = o.y + 19.0, q.mpp = 0.04;
        q.path = (dir / "reduced.tif").string();
        std::string e;
        ASSERT_TRUE(view->startOrthoTiff(shared, reduced, q, &e)) << e;
        for (int frames = 0; view->orthoTiffActive() && frames < 20000; ++frames) {
            view->orthoTiffPump(shared, reduced.get());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(view->orthoTiffActive());
        EXPECT_EQ(view->orthoTiffMessage(), "450 x 450 px -> " + q.path);
        EXPECT_GT(view->orthoJob->tileWaits, 0u) << "its tiles waited for the reader";
        const std::string rgb = runText("convert '" + q.path + "' -depth 8 rgb:- 2>/dev/null");
        ASSERT_EQ(rgb.size(), size_t(450) * 450 * 3);
        std::vector<uint8_t> tiff(size_t(450) * 450 * 4, 255);
        for (size_t k = 0; k < size_t(450) * 450; ++k)
            for (int c = 0; c < 3; ++c) tiff[4 * k + size_t(c)] = uint8_t(rgb[3 * k + size_t(c)]);
        std::vector<uint8_t> wholeRgb = fromWhole;
        for (size_t k = 3; k < wholeRgb.size(); k += 4) wholeRgb[k] = 255;
        EXPECT_LT(differing(tiff, wholeRgb), 0.01) << "the BigTIFF is the folder's, pixel for pixel";
    }

    // The PNG orthophoto and a capture as the card's buttons start them, drawn a tile a frame: their
    // tiles wait for the reader, frames going on meanwhile, and the pictures are the folder's. A
    // capture keeps the camera it was asked with while the view turns.
    auto pumpImage = [&](const tolm::LoadedOctree& c, bool turn) {
        const float yaw = view->live.camera.yaw;
        for (int frames = 0; view->imageJobActive() && frames < 20000; ++frames) {
            view->imageJobPump(shared, &c);
            if (turn) view->live.camera.yaw = yaw + 0.7f;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        view->live.camera.yaw = yaw;
        EXPECT_FALSE(view->imageJobActive());
        EXPECT_TRUE(view->imageJob.ended && view->imageJob.ok) << view->imageJob.error;
        EXPECT_GT(view->imageJob.tileWaits, 0u) << "its tiles waited for the reader";
    };
    {
        view->releaseCloud(reduced.get());
        std::string e;
        ASSERT_TRUE(view->startOrthoImage(reduced.get(), o.x + 1.0, o.y + 1.0, o.x + 19.0, o.y + 19.0, 0.04, &e)) << e;
        EXPECT_FALSE(view->startCapture(reduced.get(), 1, &e));
        EXPECT_EQ(e, "an image is already being drawn");
        pumpImage(*reduced, false);
        EXPECT_EQ(view->imageJob.width, 450);
        EXPECT_LT(differing(view->imageJob.rgba, fromWhole), 0.01) << "the PNG is the folder's, pixel for pixel";

        view->live.camera.pitch = 1.5f;  // from above
        view->live.camera.distance = 24.0f;
        view->releaseCloud(reduced.get());
        renderAndRead(*view, shared, *reduced, 300, 240);
        std::vector<uint8_t> shot;  // the capture that reads its pieces in place
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(view->captureView(shared, reduced.get(), 1, shot, w, h, &e)) << e;
        view->releaseCloud(reduced.get());
        ASSERT_TRUE(view->startCapture(reduced.get(), 1, &e)) << e;
        pumpImage(*reduced, true);
        EXPECT_EQ(view->imageJob.width, int32_t(w));
        EXPECT_EQ(view->imageJob.height, int32_t(h));
        EXPECT_LT(differing(view->imageJob.rgba, shot), 0.001) << "the capture is the one read in place, at its own camera";
        EXPECT_GT(differing(shot, std::vector<uint8_t>(shot.size(), 0)), 0.3) << "it shows the sheet";
        view->live.camera.pitch = 0.0f;
        view->live.camera.distance = 10.0f;
    }

    // Finer, in 2 x 2 tiles of 2048 px, with room for fewer pieces than the picture holds: each tile lets go
    // of what it does not see, so the last tile is as whole as the first.
    view->exportDetailBudget = n * 3 / 8;
    auto fine = [&](const tolm::LoadedOctree& c, std::vector<uint8_t>& img) {
        uint32_t w = 0, h = 0;
        std::string e;
        EXPECT_TRUE(view->renderOrthoImage(shared, &c, o.x + 1.0, o.y + 1.0, o.x + 19.0, o.y + 19.0, 18.0 / 4096, img, w, h,
                                           &e))
            << e;
        EXPECT_EQ(w, 4096u);
    };
    view->releaseCloud(reduced.get());
    fine(*whole, fromWhole);
    view->releaseCloud(whole.get());
    fine(*reduced, fromReduced);
    EXPECT_LT(differing(fromReduced, fromWhole), 0.01) << "every tile drew what it needs";
    view->releaseCloud(reduced.get());
    view.reset();
    test_support::removeTestTree(dir);
}

// A capture of a reduced view draws every point of the folder in view, as a capture of the whole
// load draws every held point in view: near and far, from above and at a slant. Its finer points
// were the ones a live frame of its camera would want, which left the far ones coarse (at 24 m
// from above, 22 of 240 thousand points drawn and 17 % of the pixels off). With room for fewer
// pieces than the view holds, the capture says how many points it left out.
TEST_F(ViewGpuTest, ACaptureOfAReducedViewDrawsEveryPointInViewAsAWholeLoadsDoes) {
    const size_t n = 240000;
    SheetLoads sheet;
    ASSERT_TRUE(loadSheet("nirpo_detail_capture_", n, sheet));
    const std::filesystem::path& dir = sheet.dir;
    auto& reduced = sheet.reduced;
    auto& whole = sheet.whole;
    auto view = plainView();
    view->settings.pointSize = 2.0f;
    tolm::VrShared shared;
    ASSERT_TRUE(view->ensurePipelines());
    // The capture of c as the card starts it, pumped to its end: its image and its points drawn.
    auto capture = [&](const tolm::LoadedOctree& c, std::vector<uint8_t>& img) {
        view->releaseCloud(&c);
        renderAndRead(*view, shared, c, 300, 240);
        std::string e;
        EXPECT_TRUE(view->startCapture(&c, 1, &e)) << e;
        for (int frames = 0; view->imageJobActive() && frames < 20000; ++frames) {
            view->imageJobPump(shared, &c);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(view->imageJob.ended && view->imageJob.ok) << view->imageJob.error;
        img = view->imageJob.rgba;
        return view->pointsDrawn;
    };
    const struct {
        float pitch, distance;
    } cameras[] = {{1.5f, 24.0f}, {1.5f, 10.0f}, {0.6f, 24.0f}, {0.6f, 10.0f}};
    for (const auto& cam : cameras) {
        SCOPED_TRACE("pitch " + std::to_string(cam.pitch) + ", " + std::to_string(cam.distance) + " m");
        view->live.camera.pitch = cam.pitch;
        view->live.camera.distance = cam.distance;
        std::vector<uint8_t> fromWhole, fromReduced;
        const uint64_t wholeDrawn = capture(*whole, fromWhole);
        const uint64_t reducedDrawn = capture(*reduced, fromReduced);
        EXPECT_EQ(reducedDrawn, wholeDrawn) << "every point in view, held or read from the folder";
        // The same points in another order (the held ones, then the folder's pieces): 0.5-1.2 % of
        // the pixels differ, most of them on the squares' borders.
        EXPECT_LT(differing(fromReduced, fromWhole), 0.02);
        EXPECT_EQ(view->imageJob.pointsLeftOut, 0u);
        EXPECT_EQ(tolm::viewImageLeftOutNote(view->imageJob), "");
    }
    // Room for a third of the sheet's finer points: the capture draws the largest on screen and
    // says how many it left out.
    view->live.camera.pitch = 1.5f;
    view->live.camera.distance = 24.0f;
    view->exportDetailBudget = n / 3;
    std::vector<uint8_t> cut;
    const uint64_t drawn = capture(*reduced, cut);
    EXPECT_LT(drawn, n);
    EXPECT_GT(view->imageJob.pointsLeftOut, 0u);
    EXPECT_LE(view->imageJob.pointsLeftOut, n - drawn);
    EXPECT_EQ(tolm::viewImageLeftOutNote(view->imageJob).find(" -- at least " + std::to_string(view->imageJob.pointsLeftOut) +
                                                              " points in view left out"),
              0u);
    view->releaseCloud(reduced.get());
    view.reset();
    test_support::removeTestTree(dir);
}

}  // namespace

namespace {

// How the view shows classes goes to the headset's pieces of its current cloud: published when it
// changes (the same pointer while it does not), null once classes show no more.
TEST_F(ViewGpuTest, TheClassesTheViewShowsArePublishedForTheHeadsetsPieces) {
    auto cloud = checkerSheet(2000);
    cloud->classes.assign(cloud->points.size(), 2);
    ASSERT_TRUE(cloud->hasClasses());
    auto view = plainView();
    tolm::VrShared shared;
    renderAndRead(*view, shared, *cloud, 64, 64);
    EXPECT_EQ(shared.detailClasses.view, nullptr) << "no class hidden or coloured";
    view->classState.hidden[6] = 1;
    renderAndRead(*view, shared, *cloud, 64, 64);
    ASSERT_NE(shared.detailClasses.view, nullptr);
    EXPECT_EQ(shared.detailClasses.cloudSerial, cloud->loadSerial);
    EXPECT_TRUE(shared.detailClasses.view->anyHidden && shared.detailClasses.view->hidden[6]);
    const auto first = shared.detailClasses.view;
    renderAndRead(*view, shared, *cloud, 64, 64);
    EXPECT_EQ(shared.detailClasses.view, first) << "unchanged: the headset reads nothing again";
    view->classState.hidden[6] = 0;
    renderAndRead(*view, shared, *cloud, 64, 64);
    EXPECT_EQ(shared.detailClasses.view, nullptr);
    view->releaseCloud(cloud.get());
}

}  // namespace
