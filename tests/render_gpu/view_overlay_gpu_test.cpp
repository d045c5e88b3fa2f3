/*
 * Renders a small grey point cloud together with drawing geometry and reads the image back to
 * check which of them is seen. One test adds a line, a selected line, a face and a highlight point
 * in turn and samples the pixel where orthoPixel puts each. The other switches many effects on
 * together, at one and four samples per pixel, and checks counts and sizes more than colours. Both
 * put their geometry into a VrShared and render through renderAndRead.
 */
#include <gtest/gtest.h>

#include "view_fixture.h"

namespace {

constexpr int kOverW = 80, kOverH = 60;

// A 9 by 7 grid of points 1 apart in the plane y = 0, so a test can sample on a point or in the
// gap between four of them.
std::shared_ptr<tolm::LoadedOctree> flatCloud() {
    std::vector<tolm::OctreePoint> pts;
    for (int x = -4; x <= 4; ++x)
        for (int z = -3; z <= 3; ++z) pts.push_back(cloudPoint(float(x), 0, float(z), 60, 60, 60));
    return makeCloud(pts);
}

// Puts the line in layer "0". The first test recolours layers.items[0] and expects the line to
// take that colour.
tolm::LineSeg worldLine(glm::dvec3 a, glm::dvec3 b) {
    tolm::LineSeg l;
    for (int i = 0; i < 3; ++i) {
        l.a[i] = a[i];
        l.b[i] = b[i];
    }
    tolm::setFixedText(l.layer, "0");
    return l;
}

}  // namespace

TEST_F(ViewGpuTest, LinesFacesAndHighlightsAreDrawnOverTheCloud) {
    auto cloud = flatCloud();
    cloud->origin = glm::dvec3(1000.0, 2000.0, 30.0);  // the drawing is in world coordinates
    auto view = plainView();
    view->settings.pointSize = 12.0f;
    tolm::VrShared shared;
    // A horizontal line across the view at cloud z = 2, in the layer's colour.
    shared.lines.replace({worldLine({1000.0 - 4, 2000.0 - 1, 32.0}, {1000.0 + 4, 2000.0 - 1, 32.0})});
    {
        // The layer table is changed under its own mutex, and the block ends the lock before the
        // frame is rendered.
        std::lock_guard<tolm::RankedMutex> g(shared.layers.mutex);
        shared.layers.items[0].rgba[0] = 10;
        shared.layers.items[0].rgba[1] = 200;
        shared.layers.items[0].rgba[2] = 30;
    }
    std::vector<uint8_t> img = renderAndRead(*view, shared, *cloud, kOverW, kOverH);
    // World (1000.5, 1999, 32) less the cloud's origin (1000, 2000, 30) is (0.5, -1, 2), a spot on
    // the line and midway between two columns of points.
    Pixel onLine = orthoPixel(*cloud, *view, {0.5f, -1, 2}, kOverW, kOverH);
    EXPECT_TRUE(near(pixelAt(img, kOverW, onLine.x, onLine.y), 10, 200, 30, 6));

    // A selected line is cyan whatever its layer says.
    shared.selection.replace({0});
    img = renderAndRead(*view, shared, *cloud, kOverW, kOverH);
    EXPECT_TRUE(near(pixelAt(img, kOverW, onLine.x, onLine.y), 0, 230, 255, 6));

    // A face in front of the cloud hides it, shaded in the layer's colour.
    shared.lines.replace({});
    tolm::Face face;
    // Less the cloud's origin, the corners span x and z from -1 to 1 at y = -2, so the sample at
    // (0.5, -2, -0.5) lies inside the face.
    face.v = {1000.0 - 1, 2000.0 - 2, 29.0, 1000.0 + 1, 2000.0 - 2, 29.0,
              1000.0 + 1, 2000.0 - 2, 31.0, 1000.0 - 1, 2000.0 - 2, 31.0};
    tolm::setFixedText(face.layer, "0");
    shared.faces.replace({face});
    img = renderAndRead(*view, shared, *cloud, kOverW, kOverH);
    Pixel onFace = orthoPixel(*cloud, *view, {0.5f, -2, -0.5f}, kOverW, kOverH);
    Rgba f = pixelAt(img, kOverW, onFace.x, onFace.y);
    // Shading changes the brightness, so bounds are tested instead of the exact (10, 200, 30):
    // plenty of green and little red.
    EXPECT_GT(f.g, 100);
    EXPECT_LT(f.r, 40);

    // The selection highlight is drawn in cyan (between the points here: at a point it would
    // show as a rim around it).
    shared.faces.replace({});
    // The nearest cloud points, such as (0, 0, 0) and (1, 0, 1), are about 0.71 away from the
    // highlight. Large dots could reach over the sampled pixel.
    view->settings.pointSize = 2.0f;
    tolm::PointVertex sel;
    sel.x = 0.5f;
    sel.y = 0.0f;
    sel.z = 0.5f;
    ASSERT_TRUE(view->setHighlightPoints(view->selectionHighlight, &sel, 1));
    img = renderAndRead(*view, shared, *cloud, kOverW, kOverH);
    Pixel centre = orthoPixel(*cloud, *view, {0.5f, 0, 0.5f}, kOverW, kOverH);
    EXPECT_TRUE(near(pixelAt(img, kOverW, centre.x, centre.y), 0, 230, 255, 4));
}

TEST_F(ViewGpuTest, EveryPassRunsWithItsEffectsOn) {
    auto cloud = flatCloud();
    auto view = plainView();
    view->settings.ortho = false;
    view->settings.edl = view->settings.ssao = view->settings.ssne = view->settings.sobel = true;
    view->settings.lineEdl = true;
    view->settings.roundPoints = true;
    view->settings.biggerWhenClose = true;
    tolm::VrShared shared;
    shared.spec2dSkyOn = true;
    shared.gapFill = true;
    shared.gapFillPullPush = true;
    shared.splatDensity = true;
    shared.curvEnabled = true;
    shared.lines.replace({worldLine({-4, -1, 2}, {4, -1, 2})});
    tolm::Seg3d guide{{-4, -1, -2}, {4, -1, -2}};
    shared.guides.replace({guide});
    tolm::CloudBox box;
    view->cloudBoxes.push_back(box);
    tolm::Surface3D s;
    s.vertices = {-3, -1, -3, 3, -1, -3, 0, -1, 3};
    s.triangles = {0, 1, 2};
    shared.surfaces.replace({s});
    view->drawingSelection.selectedSurfaces = {0};
    cloud->nodes[0].spacing = 0.5f;
    // The same view runs both counts, so the second round also covers going from 1 to 4 samples
    // with the effects on.
    for (int msaa : {1, 4}) {
        view->settings.msaa = msaa;
        std::vector<uint8_t> img = renderAndRead(*view, shared, *cloud, kOverW, kOverH);
        // The surface is one triangle and the count is 3, so it counts corners, not triangles.
        EXPECT_EQ(view->meshDrawn, 3u);
        // The sky replaces the plain background.
        const tolm::ViewColour& bg = view->settings.background;
        EXPECT_FALSE(near(pixelAt(img, kOverW, 1, 1), int(bg.r * 255 + 0.5f), int(bg.g * 255 + 0.5f),
                          int(bg.b * 255 + 0.5f)));
    }
    // Translucent points blend with what lies behind them.
    view->settings.pointOpacity = 0.5f;
    view->settings.mixingMode = 2;
    std::vector<uint8_t> img = renderAndRead(*view, shared, *cloud, kOverW, kOverH);
    // Only the size is checked: 80 x 60 pixels of 4 bytes make 19200.
    EXPECT_EQ(img.size(), size_t(kOverW) * kOverH * 4);
}
