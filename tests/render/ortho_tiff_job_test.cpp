// The BigTIFF orthophoto export driven frame by frame with a tile renderer that paints known
// colours by world position: the file, its world file, chips across band borders, and
// everything that must end it without losing an existing file.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <fstream>
#include <sstream>

#include "cloudstore/loaded_octree.h"
#include "render/ortho_tiff_job.h"
#include "render_test_util.h"
#include "shell/vr_shared.h"

using namespace tolm;

namespace {

// Colour of a world position: a checker of 10 m squares with the column and row in r and g.
void worldColour(double x, double y, uint8_t* px) {
    const long cx = long(std::floor(x / 10.0)), cy = long(std::floor(y / 10.0));
    px[0] = uint8_t(cx * 37);
    px[1] = uint8_t(cy * 53);
    px[2] = uint8_t(((cx + cy) & 1) ? 200 : 40);
    px[3] = 255;
}

// What the GPU would render: every pixel coloured by its centre's world position.
bool paintTile(OrthoTiffJob& job, std::string*) {
    const OrthoTileRect t = orthoTileRect(job.width, job.height, job.tileColumn, job.tileRow);
    for (int i = 0; i < t.th; ++i)
        for (int k = 0; k < t.tw; ++k) {
            const int row = t.oy + i - job.bandFirstRow;
            worldColour(job.x0 + (t.ox + k + 0.5) * job.mpp, job.y1 - (t.oy + i + 0.5) * job.mpp,
                        &job.bandPixels[(size_t(row) * job.width + t.ox + k) * 4]);
        }
    return true;
}

double fakeClock = 0.0;

struct Pumped {
    int frames = 0;
};

// Pumps until the job ends (or a frame limit), the clock moving 10 ms a call.
Pumped pumpToEnd(OrthoTiffJob& job, const LoadedOctree* cloud, const OrthoPumpHooks& hooks) {
    Pumped p;
    while (job.active && p.frames < 100000) {
        pumpOrthoTiffJob(job, cloud, hooks);
        ++p.frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the writer's turn, as between frames
    }
    return p;
}

OrthoPumpHooks fakeHooks(VrShared* shared) {
    OrthoPumpHooks h;
    h.renderTile = paintTile;
    h.clock = [] { return fakeClock += 0.01; };
    if (shared)
        h.burnBand = [shared](OrthoTiffJob& job) {
            burnOrthoBand(job, [&](const RasterRgba8& band, const WorldToPixel& toPixel, float top, float height) {
                BurnSwitches sw;
                sw.dimensions = job.dimensions;
                sw.labelSize = job.labelSize;
                sw.imageTop = top;
                sw.imageHeight = height;
                burnDrawing(*shared, band, toPixel, sw, {}, nullptr, glm::dvec3(0.0));
            });
        };
    return h;
}

bool readTiffRgb(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgb, bool* big) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return false;
    uint32_t tw = 0, th = 0;
    uint16_t spp = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &th);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    *big = TIFFIsBigTIFF(t);
    *w = int(tw);
    *h = int(th);
    rgb->assign(size_t(tw) * th * 3, 0);
    bool ok = spp == 3;
    for (uint32_t y = 0; ok && y < th; ++y) ok = TIFFReadScanline(t, rgb->data() + size_t(y) * tw * 3, y) == 1;
    TIFFClose(t);
    return ok;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

OrthoTiffRequest request(const std::string& path) {
    OrthoTiffRequest q;
    q.x0 = 512300.0;
    q.y0 = 5412000.0;
    q.mpp = 0.25;
    q.x1 = q.x0 + 300 * q.mpp;
    q.y1 = q.y0 + 2088 * q.mpp;  // two bands, the second 40 rows high
    q.path = path;
    q.worldFile = true;
    return q;
}

}  // namespace

TEST(OrthoTiffJob, PumpedToItsEndMatchesTheWholeImageWithChipsAcrossBands) {
    rtest::TempDir dir("ortho_tiff");
    VrShared shared;
    // A dimension crossing the band border at image row 2048.
    shared.dimensions.edit([](std::vector<Dimension>& d) {
        Dimension x;
        x.a[0] = 512310.0;
        x.a[1] = 5412000.0 + 2088 * 0.25 - 2040 * 0.25;
        x.b[0] = 512340.0;
        x.b[1] = 5412000.0 + 2088 * 0.25 - 2060 * 0.25;
        d.push_back(x);
    });
    auto cloud = std::make_shared<LoadedOctree>();
    OrthoTiffRequest q = request(dir.str() + "/ortho.tif");
    q.dimensions = true;
    q.scaleBar = q.northArrow = true;
    q.labelSize = 60.0f;  // the scale bar's chip spans rows 1884..2080, across the border
    q.title = "SITE 2026-12-14";
    std::string e;
    auto job = startOrthoTiffJob(q, cloud, 0, &e);
    ASSERT_TRUE(job) << e;
    EXPECT_EQ(job->tilesTotal, 2u);
    Pumped p = pumpToEnd(*job, cloud.get(), fakeHooks(&shared));
    EXPECT_GT(p.frames, 1);
    ASSERT_FALSE(job->active);
    EXPECT_EQ(job->result, "300 x 2088 px -> " + q.path + " (+ .tfw)");
    EXPECT_FLOAT_EQ(orthoProgressFraction(job->tilesDone, job->tilesTotal, job->rowsOnDisk, job->height), 1.0f);

    // The same image drawn whole, as the PNG path does.
    const int W = 300, H = 2088;
    std::vector<uint8_t> whole(size_t(W) * H * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) worldColour(q.x0 + (x + 0.5) * q.mpp, q.y1 - (y + 0.5) * q.mpp, &whole[(size_t(y) * W + x) * 4]);
    const RasterRgba8 r{whole.data(), W, H};
    BurnSwitches sw;
    sw.dimensions = true;
    sw.labelSize = q.labelSize;
    burnDrawing(shared, r, [&](const glm::dvec3& w, float* x, float* y) {
        *x = float((w.x - q.x0) / q.mpp);
        *y = float((q.y1 - w.y) / q.mpp);
        return true;
    }, sw, {}, nullptr, glm::dvec3(0.0));
    drawOrthoChips(r, orthoCornerChips(W, H, q.mpp, q.labelSize, q.title, true, true), 0.0f);

    int w = 0, h = 0;
    bool big = false;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(readTiffRgb(q.path, &w, &h, &rgb, &big));
    EXPECT_TRUE(big);
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    size_t differ = 0;
    for (size_t i = 0; i < size_t(W) * H; ++i)
        for (int c = 0; c < 3; ++c) differ += std::abs(int(rgb[i * 3 + c]) - int(whole[i * 4 + c])) > 1;
    EXPECT_EQ(differ, 0u);
    // The chip really reaches both bands.
    EXPECT_NE(whole[(size_t(2047) * W + 12) * 4], whole[(size_t(2047) * W + 299) * 4]);

    EXPECT_EQ(slurp(dir.str() + "/ortho.tfw"),
              "0.250000000\n0.0\n0.0\n-0.250000000\n512300.125000000\n5412521.875000000\n");
}

TEST(OrthoTiffJob, EndingsLoseNothing) {
    rtest::TempDir dir("ortho_tiff_end");
    auto cloud = std::make_shared<LoadedOctree>();
    const std::string path = dir.str() + "/old.tif";
    { std::ofstream(path) << "an earlier export"; }
    OrthoPumpHooks hooks = fakeHooks(nullptr);
    std::string e;

    // The cloud switched: cancelled, the old file untouched, no temporary left.
    auto job = startOrthoTiffJob(request(path), cloud, 0, &e);
    ASSERT_TRUE(job) << e;
    auto other = std::make_shared<LoadedOctree>();
    pumpOrthoTiffJob(*job, other.get(), hooks);
    EXPECT_FALSE(job->active);
    EXPECT_EQ(job->result, "Orthophoto export cancelled: the cloud changed");
    EXPECT_EQ(slurp(path), "an earlier export");

    // The cloud closed (no current cloud), and a freed cloud whose address comes back.
    job = startOrthoTiffJob(request(path), cloud, 0, &e);
    ASSERT_TRUE(job);
    pumpOrthoTiffJob(*job, nullptr, hooks);
    EXPECT_EQ(job->result, "Orthophoto export cancelled: the cloud changed");
    {
        auto gone = std::make_shared<LoadedOctree>();
        const LoadedOctree* address = gone.get();
        job = startOrthoTiffJob(request(path), gone, 0, &e);
        ASSERT_TRUE(job);
        gone.reset();
        pumpOrthoTiffJob(*job, address, hooks);  // same address, the cloud is gone
        EXPECT_EQ(job->result, "Orthophoto export cancelled: the cloud changed");
    }

    // The user's cancel half way.
    job = startOrthoTiffJob(request(path), cloud, 0, &e);
    ASSERT_TRUE(job);
    pumpOrthoTiffJob(*job, cloud.get(), hooks);
    cancelOrthoTiffJob(*job, nullptr);
    EXPECT_EQ(job->result, "Orthophoto export cancelled");

    // A failing tile.
    job = startOrthoTiffJob(request(path), cloud, 0, &e);
    ASSERT_TRUE(job);
    OrthoPumpHooks failing = hooks;
    failing.renderTile = [](OrthoTiffJob&, std::string* err) {
        *err = "tile size mismatch";
        return false;
    };
    pumpOrthoTiffJob(*job, cloud.get(), failing);
    EXPECT_EQ(job->result, "Orthophoto render failed: tile size mismatch");
    job.reset();
    EXPECT_EQ(slurp(path), "an earlier export");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);

    // Refusals before anything is written.
    struct Refusal {
        double x1, mpp;
        uint64_t ram;
        std::string path, error;
    };
    const Refusal refusals[] = {
        {512300.0, 0.25, 0, path, "empty ortho extent"},
        {std::nan(""), 0.25, 0, path, "empty ortho extent"},
        {512400.0, 0.25, 1000, path, "a 400 px wide row needs 0.0 GB in flight -- raise the m/px or shrink the extent"},
    };
    for (const Refusal& r : refusals) {
        OrthoTiffRequest q = request(r.path);
        q.x1 = r.x1;
        q.mpp = r.mpp;
        e.clear();
        EXPECT_FALSE(startOrthoTiffJob(q, cloud, r.ram, &e));
        EXPECT_EQ(e, r.error);
    }
    EXPECT_EQ(slurp(path), "an earlier export");
}

TEST(OrthoTiffJob, UnwritableFolderIsRefusedWithNoFile) {
    // A "folder" that is a file: no one can write in it, root included.
    rtest::TempDir dir("ortho_tiff_ro");
    const std::string notDir = dir.str() + "/plain";
    { std::ofstream(notDir) << "x"; }
    auto cloud = std::make_shared<LoadedOctree>();
    std::string e;
    EXPECT_FALSE(startOrthoTiffJob(request(notDir + "/x.tif"), cloud, 0, &e));
    EXPECT_FALSE(e.empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}
