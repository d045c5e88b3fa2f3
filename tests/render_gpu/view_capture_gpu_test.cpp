// Captures, readback and orthophotos through the real frame on lavapipe: sizes, where points
// land, failures that leave the outputs alone, and a BigTIFF pumped to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <fstream>
#include <memory>

#include "exchange/image_io.h"
#include "render/ortho_layout.h"
#include "surfaces/surface_model.h"
#include "view_fixture.h"

namespace {

constexpr int kViewW = 96, kViewH = 64;

std::shared_ptr<tolm::LoadedOctree> threeColours() {
    return makeCloud({cloudPoint(-2, 0, -1, 255, 0, 0), cloudPoint(0, 0, 0, 0, 255, 0), cloudPoint(2, 0, 1, 0, 0, 255)});
}

struct TempFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("nirpo_capture_" + std::to_string(::getpid()));
    TempFolder() { std::filesystem::create_directories(path); }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// Squares of points 1 m wide, every 5 cm, at survey coordinates (origin far from zero).
struct Square {
    double x, y;  // world centre
    uint8_t r, g, b;
};
std::shared_ptr<tolm::LoadedOctree> squaresCloud(const glm::dvec3& origin, const std::vector<Square>& squares) {
    std::vector<tolm::OctreePoint> pts;
    for (const Square& s : squares)
        for (int i = -10; i <= 10; ++i)
            for (int k = -10; k <= 10; ++k)
                pts.push_back(cloudPoint(float(s.x - origin.x + i * 0.05), float(s.y - origin.y + k * 0.05),
                                         float(1.0 + 0.01 * i), s.r, s.g, s.b));
    auto c = makeCloud(pts);
    c->origin = origin;
    return c;
}

}  // namespace

TEST_F(ViewGpuTest, CaptureScalesTheViewAndFailsCleanly) {
    auto cloud = threeColours();
    auto view = plainView();
    tolm::VrShared shared;
    ASSERT_TRUE(view->ensurePipelines()) << view->lastError;
    std::vector<uint8_t> out = {1, 2, 3};
    uint32_t w = 7, h = 9;
    std::string e;
    auto unchanged = [&] {
        EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(w, 7u);
        EXPECT_EQ(h, 9u);
    };
    // Before the first frame.
    EXPECT_FALSE(view->captureView(shared, cloud.get(), 2, out, w, h, &e));
    EXPECT_EQ(e, "no spectator view yet");
    EXPECT_FALSE(view->readbackImage(out, w, h));
    EXPECT_FALSE(view->readbackImage(out, w, h, &e));
    EXPECT_EQ(e, "no rendered image");
    unchanged();

    renderAndRead(*view, shared, *cloud, kViewW, kViewH);
    const float point = view->settings.pointSize, line = view->settings.lineThickness;
    const float shared0 = shared.pointSize.load(), shared1 = shared.spec2dPointSize.load(),
                shared2 = shared.lineMinPx.load();
    auto sizesBack = [&] {
        EXPECT_EQ(view->settings.pointSize, point);
        EXPECT_EQ(view->settings.lineThickness, line);
        EXPECT_EQ(shared.pointSize.load(), shared0);
        EXPECT_EQ(shared.spec2dPointSize.load(), shared1);
        EXPECT_EQ(shared.lineMinPx.load(), shared2);
        EXPECT_FALSE(view->exportMode);
    };
    // Past the size limit, and past what the GPU takes on one side.
    EXPECT_FALSE(view->captureView(shared, cloud.get(), 400, out, w, h, &e));
    EXPECT_EQ(e, "capture larger than 16k x 16k");
    unchanged();
    sizesBack();

    // Twice the view: points where the projection puts them in the larger image.
    for (int round = 0; round < 2; ++round) {  // a second capture scales the window, not the first capture
        ASSERT_TRUE(view->captureView(shared, cloud.get(), 2, out, w, h, &e)) << e;
        ASSERT_EQ(w, uint32_t(2 * kViewW));
        ASSERT_EQ(h, uint32_t(2 * kViewH));
        ASSERT_EQ(out.size(), size_t(w) * h * 4);
        const int W = int(w), H = int(h);
        EXPECT_TRUE(near(pixelAt(out, W, orthoPixel(*cloud, *view, {-2, 0, -1}, W, H).x,
                                 orthoPixel(*cloud, *view, {-2, 0, -1}, W, H).y), 255, 0, 0));
        EXPECT_TRUE(near(pixelAt(out, W, orthoPixel(*cloud, *view, {2, 0, 1}, W, H).x,
                                 orthoPixel(*cloud, *view, {2, 0, 1}, W, H).y), 0, 0, 255));
        sizesBack();
    }

    // A window whose capture is under the pixel cap but wider than the GPU's largest image.
    renderAndRead(*view, shared, *cloud, 2048, 8);
    out = {1, 2, 3};
    w = 7;
    h = 9;
    EXPECT_FALSE(view->captureView(shared, cloud.get(), 9, out, w, h, &e));
    EXPECT_NE(e.find("larger than the GPU allows"), std::string::npos) << e;
    unchanged();
    sizesBack();
}

TEST_F(ViewGpuTest, OrthophotoPutsSurveyPointsOnTheirPixelsWithoutSeams) {
    const glm::dvec3 origin(512000.0, 5412000.0, 120.0);
    const double x0 = 511950.0, y1 = 5412040.0, mpp = 0.1;
    // Columns 100, 2048 (on the tile border) and 2090, rows 50 and 150.
    auto at = [&](double px, double py) { return std::pair{x0 + px * mpp, y1 - py * mpp}; };
    const auto [ax, ay] = at(100, 50);
    const auto [bx, by] = at(2048, 50);
    const auto [cx, cy] = at(2090, 150);
    auto cloud = squaresCloud(origin, {{ax, ay, 255, 0, 0}, {bx, by, 0, 255, 0}, {cx, cy, 0, 0, 255}});
    auto view = plainView();
    view->settings.pointSize = 3.0f;
    tolm::VrShared shared;
    ASSERT_TRUE(view->ensurePipelines());
    std::vector<uint8_t> img;
    uint32_t w = 0, h = 0;
    std::string e;
    ASSERT_TRUE(view->renderOrthoImage(shared, cloud.get(), x0, y1 - 200 * mpp, x0 + 2100.5 * mpp, y1, mpp, img, w, h, &e))
        << e;
    ASSERT_EQ(w, 2101u);  // the ceil rule
    ASSERT_EQ(h, 200u);
    EXPECT_TRUE(near(pixelAt(img, 2101, 100, 50), 255, 0, 0));
    EXPECT_TRUE(near(pixelAt(img, 2101, 2090, 150), 0, 0, 255));
    // The square across the tile border: whole on both sides, 10 px wide.
    for (int x = 2044; x <= 2052; ++x) EXPECT_TRUE(near(pixelAt(img, 2101, x, 50), 0, 255, 0)) << x;
    EXPECT_FALSE(near(pixelAt(img, 2101, 2048, 60), 0, 255, 0));
    // North is up: nothing red where the square would be mirrored.
    EXPECT_FALSE(near(pixelAt(img, 2101, 100, 150), 255, 0, 0));

    // Refusals leave the outputs alone.
    struct Bad {
        double x0, y0, x1, y1, mpp;
        const char* error;
    };
    const Bad bad[] = {
        {x0 + 10, y1 - 10, x0, y1, mpp, "empty ortho extent"},
        {x0, y1 - 10, x0 + 10, y1, std::nan(""), "empty ortho extent"},
        {x0, y1 - 1700, x0 + 1700, y1, 0.1, "ortho larger than 16k x 16k -- raise the m/px"},
        {-1.7e308, 0, 1.7e308, 1, 1e-3, "empty ortho extent"},
    };
    for (const Bad& b : bad) {
        std::vector<uint8_t> keep = {9};
        uint32_t kw = 3, kh = 4;
        EXPECT_FALSE(view->renderOrthoImage(shared, cloud.get(), b.x0, b.y0, b.x1, b.y1, b.mpp, keep, kw, kh, &e));
        EXPECT_EQ(e, b.error);
        EXPECT_EQ(keep.size(), 1u);
        EXPECT_EQ(kw, 3u);
    }
}

TEST_F(ViewGpuTest, OrthophotoDrawsTheDrawingInItsOwnColoursWhateverIsSelected) {
    const glm::dvec3 origin(512000.0, 5412000.0, 120.0);
    const double x0 = 511995.0, y1 = 5412005.0, mpp = 0.1;
    auto cloud = squaresCloud(origin, {{x0 + 3.0, y1 - 3.0, 90, 90, 90}, {x0 + 7.0, y1 - 7.0, 90, 90, 90}});
    auto view = plainView();
    view->settings.pointSize = 3.0f;
    tolm::VrShared shared;
    ASSERT_TRUE(view->ensurePipelines());
    // A surface 2 m square over the first square, a vertex every 0.5 m (5 px apart: the 8 px
    // markers of a selected surface would cover it), and a line across the second square.
    tolm::Surface3D surf;
    const int n = 5;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) surf.vertices.insert(surf.vertices.end(), {x0 + 2.0 + 0.5 * i, y1 - 4.0 + 0.5 * j, 125.0});
    for (uint32_t j = 0; j + 1 < uint32_t(n); ++j)
        for (uint32_t i = 0; i + 1 < uint32_t(n); ++i) {
            const uint32_t k = j * n + i;
            surf.triangles.insert(surf.triangles.end(), {k, k + 1, k + n + 1, k, k + n + 1, k + n});
        }
    tolm::setFixedText(surf.layer, "0");
    shared.surfaces.replace({surf});
    tolm::LineSeg line;
    const double ends[6] = {x0 + 6.0, y1 - 7.0, 126.0, x0 + 8.0, y1 - 7.0, 126.0};
    std::copy(ends, ends + 3, line.a);
    std::copy(ends + 3, ends + 6, line.b);
    tolm::setFixedText(line.layer, "0");
    shared.lines.replace({line});
    std::string e;
    auto render = [&](std::vector<uint8_t>& img) {
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(view->renderOrthoImage(shared, cloud.get(), x0, y1 - 10.0, x0 + 10.0, y1, mpp, img, w, h, &e))
            << e;
        ASSERT_EQ(w, 100u);
    };
    std::vector<uint8_t> plain, selected;
    render(plain);
    // The surface and the line selected, a cloud point highlighted: the orthophoto stays the same.
    view->drawingSelection.selectedSurfaces = {0};
    shared.selection.replace({0});
    tolm::PointVertex hi;
    hi.x = float(x0 + 3.0 - origin.x);
    hi.y = float(y1 - 3.0 - origin.y);
    hi.z = 1.0f;
    ASSERT_TRUE(view->setHighlightPoints(view->selectionHighlight, &hi, 1));
    render(selected);
    size_t differ = 0;
    for (size_t k = 0; k < plain.size(); ++k) differ += std::abs(int(plain[k]) - int(selected[k])) > 1;
    EXPECT_EQ(differ, 0u);
    // The line is there, in its layer's colour, not the selection's cyan.
    EXPECT_FALSE(near(pixelAt(selected, 100, 70, 70), 0, 230, 255, 6));
    EXPECT_FALSE(near(pixelAt(selected, 100, 70, 70), 90, 90, 90, 6));
    // The live view shows the selection again once the export is done.
    EXPECT_FALSE(view->hideSelection);
}

TEST_F(ViewGpuTest, BigTiffPumpedToItsEndMatchesThePngOrthophoto) {
    TempFolder dir;
    const glm::dvec3 origin(512000.0, 5412000.0, 120.0);
    const double x0 = 511995.0, mpp = 0.1, y1 = 5412000.0 + 2100 * mpp / 2;
    auto cloud = squaresCloud(origin, {{x0 + 50 * mpp, y1 - 2050 * mpp, 255, 200, 0},
                                       {x0 + 20 * mpp, y1 - 300 * mpp, 0, 200, 255}});
    auto view = plainView();
    view->settings.pointSize = 3.0f;
    tolm::VrShared shared;
    ASSERT_TRUE(view->ensurePipelines());
    tolm::OrthoTiffRequest q;
    q.x0 = x0;
    q.x1 = x0 + 100 * mpp;
    q.y1 = y1;
    q.y0 = y1 - 2100 * mpp;
    q.mpp = mpp;
    q.path = (dir.path / "ortho.tif").string();
    q.worldFile = true;
    q.scaleBar = q.northArrow = true;
    q.labelSize = 40.0f;  // the scale bar's chip crosses the band border at row 2048
    std::string e;
    // An injected low free-memory figure refuses the start.
    view->freeRamOverride = 1000;
    EXPECT_FALSE(view->startOrthoTiff(shared, cloud, q, &e));
    EXPECT_EQ(e, "a 100 px wide row needs 0.0 GB in flight -- raise the m/px or shrink the extent");
    view->freeRamOverride = 0;
    ASSERT_TRUE(view->startOrthoTiff(shared, cloud, q, &e)) << e;
    EXPECT_FALSE(view->startOrthoTiff(shared, cloud, q, &e));
    EXPECT_EQ(e, "an export is already running");
    int frames = 0;
    while (view->orthoTiffActive() && frames++ < 20000) {
        view->orthoTiffPump(shared, cloud.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the writer's turn, as between frames
    }
    ASSERT_FALSE(view->orthoTiffActive());
    EXPECT_EQ(view->orthoTiffMessage(), "100 x 2100 px -> " + q.path + " (+ .tfw)");
    EXPECT_FLOAT_EQ(view->orthoTiffProgress(), 1.0f);

    const std::string info = runText("tiffinfo '" + q.path + "' 2>&1");
    // This tiffinfo does not name the variant: the header's version 43 is BigTIFF's.
    std::ifstream head(q.path, std::ios::binary);
    char magic[4] = {};
    head.read(magic, 4);
    EXPECT_EQ(std::string(magic, 4), std::string("II+\0", 4));
    EXPECT_NE(info.find("Image Width: 100 Image Length: 2100"), std::string::npos) << info;
    EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << info;

    // The PNG orthophoto of the same extent with the same chips.
    std::vector<uint8_t> img;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(view->renderOrthoImage(shared, cloud.get(), q.x0, q.y0, q.x1, q.y1, mpp, img, w, h, &e)) << e;
    // Drawn a tile a frame, as the card's PNG button draws it: the same pixels.
    ASSERT_TRUE(view->startOrthoImage(cloud.get(), q.x0, q.y0, q.x1, q.y1, mpp, &e)) << e;
    for (int k = 0; view->imageJobActive() && k < 100; ++k) view->imageJobPump(shared, cloud.get());
    ASSERT_TRUE(view->imageJob.ended && view->imageJob.ok) << view->imageJob.error;
    EXPECT_EQ(view->imageJob.tilesDone, 2u);
    EXPECT_TRUE(view->imageJob.rgba == img);
    tolm::drawOrthoChips({img.data(), int(w), int(h)},
                         tolm::orthoCornerChips(int(w), int(h), mpp, q.labelSize, q.title, true, true), 0.0f);
    const std::string png = (dir.path / "ortho.png").string();
    ASSERT_TRUE(tolm::writePngFile(png, int(w), int(h), img.data(), &e)) << e;
    const std::string tifRgb = runText("convert '" + q.path + "' -depth 8 rgb:- 2>/dev/null");
    const std::string pngRgb = runText("convert '" + png + "' -depth 8 rgb:- 2>/dev/null");
    ASSERT_EQ(tifRgb.size(), size_t(100) * 2100 * 3);
    ASSERT_EQ(pngRgb.size(), tifRgb.size());
    size_t differ = 0;
    for (size_t k = 0; k < tifRgb.size(); ++k) differ += std::abs(int(uint8_t(tifRgb[k])) - int(uint8_t(pngRgb[k]))) > 1;
    EXPECT_EQ(differ, 0u);
    // The square on the second band is there.
    const size_t i = (size_t(2050) * 100 + 50) * 3;
    EXPECT_EQ(uint8_t(tifRgb[i]), 255);

    std::ifstream tfw(dir.path / "ortho.tfw");
    std::string first;
    std::getline(tfw, first);
    EXPECT_EQ(first, "0.100000000");

    // Switching the cloud cancels a running export; the finished file stays as it was.
    ASSERT_TRUE(view->startOrthoTiff(shared, cloud, q, &e)) << e;
    auto other = threeColours();
    view->orthoTiffPump(shared, other.get());
    EXPECT_FALSE(view->orthoTiffActive());
    EXPECT_EQ(view->orthoTiffMessage(), "Orthophoto export cancelled: the cloud changed");
    EXPECT_EQ(runText("convert '" + q.path + "' -depth 8 rgb:- 2>/dev/null"), tifRgb);
}
