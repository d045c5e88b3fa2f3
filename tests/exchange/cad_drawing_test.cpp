/*
 * Checks how a shared scene becomes a CAD drawing and how a placement maps between world and CAD
 * coordinates. The drawing tests fill a VrShared with one line, one layer and chosen dimensions,
 * collect it, and look at the resulting lines, layers and texts. The placement tests set the
 * values by hand or read them from the shared settings, then send single points, a whole drawing
 * or a list of lines through them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "exchange/cad_drawing.h"
#include "shell/vr_shared.h"

using namespace tolm;

namespace {

Dimension dimension(double ax, double ay, double az, double bx, double by, double bz, double ox = 0,
                    double oy = 0, double oz = 0) {
    Dimension d;
    d.a[0] = ax, d.a[1] = ay, d.a[2] = az;
    d.b[0] = bx, d.b[1] = by, d.b[2] = bz;
    d.off[0] = ox, d.off[1] = oy, d.off[2] = oz;
    return d;
}

// The scene has one line of its own on a locked, invisible layer, so the expected line totals
// start from 1. The count pointer is handed straight on, and some tests pass null for it.
CadDrawing collectWith(std::vector<Dimension> dims, bool include, double h, size_t* count) {
    auto shared = std::make_unique<VrShared>();
    LineSeg l;
    setFixedText(l.layer, "Walls");
    shared->lines.replace({l});
    Layer layer;
    setFixedText(layer.name, "Walls");
    layer.locked = 1;
    layer.visible = 0;
    shared->layers.replace({layer});
    shared->dimensions.replace(std::move(dims));
    return collectCadDrawing(*shared, include, h, count);
}

}  // namespace

TEST(CadDrawing, DimensionsLeftOutCountZero) {
    // Starts at 99 so that the zero below shows the collector wrote it.
    size_t count = 99;
    CadDrawing d = collectWith({dimension(0, 0, 0, 2, 0, 0)}, false, 1.0, &count);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(d.lines.size(), 1u);  // hidden and locked layers are collected too
    EXPECT_EQ(d.layers.size(), 1u);
    EXPECT_TRUE(d.texts.empty());
}

TEST(CadDrawing, DimensionAlongXMakesLineTicksAndText) {
    size_t count = 0;
    // The first dimension adds its own line and two ticks to the scene's line: 1 + 1 + 2 = 4. The
    // second is 1e-10 long, so it raises the count but draws nothing.
    CadDrawing d =
        collectWith({dimension(0, 0, 0, 2, 0, 0), dimension(1, 1, 1, 1, 1, 1 + 1e-10)}, true, 1.0, &count);
    EXPECT_EQ(count, 2u);  // the degenerate one is counted, makes nothing
    ASSERT_EQ(d.lines.size(), 4u);
    const LineSeg& tick = d.lines[2];
    EXPECT_NEAR(tick.a[1], 0.5, 1e-12);
    EXPECT_NEAR(tick.b[1], -0.5, 1e-12);
    EXPECT_EQ(fixedText(tick.layer), "DIM");
    EXPECT_EQ(tick.rgba[0], 255);
    EXPECT_EQ(tick.rgba[1], 64);
    ASSERT_EQ(d.texts.size(), 1u);
    // The label is the measured length with three decimals. It sits at the middle of the span, x =
    // (0 + 2) / 2 = 1, and 0.35 to the side of the line.
    EXPECT_EQ(d.texts[0].text, "2.000 m");
    EXPECT_NEAR(d.texts[0].position[0], 1.0, 1e-12);
    EXPECT_NEAR(d.texts[0].position[1], -0.35, 1e-12);
    EXPECT_EQ(d.texts[0].rotation, 0.0);
    EXPECT_EQ(d.texts[0].layer, "DIM");
}

TEST(CadDrawing, OffsetAddsExtensionLinesAndTextStaysUpright) {
    // Without an offset the total is the scene's line, the dimension line and two ticks, 4 in all;
    // the offset in the first case brings two extension lines more.
    struct Case {
        Dimension dim;
        size_t lines;
        double rotation;
    } cases[] = {
        {dimension(0, 0, 0, 2, 0, 0, 0, 1, 0), 6, 0.0},  // 1 existing + 5
        {dimension(2, 0, 0, 0, 0, 0), 4, 0.0},           // 180 turns to 0
        {dimension(0, 0, 0, 0, -3, 0), 4, 90.0},         // -90 turns to 90
        {dimension(0, 0, 0, 0, 0, 5), 4, 0.0},           // vertical: p = +x
    };
    for (const Case& c : cases) {
        CadDrawing d = collectWith({c.dim}, true, 1.0, nullptr);
        EXPECT_EQ(d.lines.size(), c.lines);
        ASSERT_EQ(d.texts.size(), 1u);
        EXPECT_NEAR(d.texts[0].rotation, c.rotation, 1e-9);
    }
    CadDrawing v = collectWith({dimension(0, 0, 0, 0, 0, 5)}, true, 1.0, nullptr);
    EXPECT_NEAR(v.lines[2].a[0], -0.5, 1e-12);  // tick along x
}

TEST(CadPlacement, MapsRotatesScalesAndInverts) {
    CadPlacement p;
    p.on = true;
    p.rotationDeg = 90;
    double w[3] = {1, 0, 0}, c[3], back[3];
    cadFromWorld(p, w, c);
    EXPECT_NEAR(c[0], 0, 1e-12);
    EXPECT_NEAR(c[1], 1, 1e-12);
    worldFromCad(p, c, back);
    EXPECT_NEAR(back[0], 1, 1e-12);
    EXPECT_NEAR(back[1], 0, 1e-12);
    double same[3] = {1, 0, 0};
    // Input and output are the same array here. A map that stored x before computing y would use
    // the new x = 0 and give y = 0 instead of 1.
    cadFromWorld(p, same, same);  // in place
    EXPECT_NEAR(same[1], 1, 1e-12);
}

TEST(CadPlacement, InvalidScaleActsAsOne) {
    // Zero, negative, NaN and infinite scales must leave sizes and positions as they are, as a
    // scale of 1 does.
    for (double s :
         {0.0, -2.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        CadPlacement p;
        p.on = true;
        p.scale = s;
        CadDrawing d;
        d.texts.push_back(CadText{{1, 2, 3}, 0.5, 10, "12.5", "T"});
        placeCadDrawing(d, p);
        EXPECT_EQ(d.texts[0].height, 0.5);
        EXPECT_EQ(d.texts[0].position[0], 1.0);
        EXPECT_EQ(d.texts[0].rotation, 10.0);
    }
}

TEST(CadPlacement, WholeDrawingPlacedGeometryOnly) {
    CadPlacement p;
    p.on = true;
    p.base[2] = 2;
    p.insertion[2] = 10;
    p.scale = 2;
    p.rotationDeg = 30;
    CadDrawing d;
    CadPolyline pl;
    pl.vertices = {0, 0, 2, 1, 0, 2, 7};  // trailing partial triple ignored
    // Elevation goes through the same z mapping as a vertex: (5 - 2) * 2 + 10 = 16, while the
    // vertices at z = 2 land on (2 - 2) * 2 + 10 = 10.
    pl.elevation = 5;
    d.polylines.push_back(pl);
    d.texts.push_back(CadText{{0, 0, 0}, 1.0, 0, "3.200 m", "DIM"});
    d.pointSets.push_back(CadPointSet{{1, 0, 2}, "P"});
    placeCadDrawing(d, p);
    EXPECT_EQ(d.polylines[0].elevation, 16.0);
    EXPECT_EQ(d.polylines[0].vertices[6], 7.0);
    EXPECT_NEAR(d.polylines[0].vertices[2], 10.0, 1e-12);
    EXPECT_EQ(d.texts[0].text, "3.200 m");
    EXPECT_EQ(d.texts[0].height, 2.0);
    EXPECT_EQ(d.texts[0].rotation, 30.0);
    // The factor is 30 degrees in radians: x = 1 turned by 30 degrees and doubled is about 1.732.
    EXPECT_NEAR(d.pointSets[0].points[0], 2 * std::cos(0.5235987755982988), 1e-12);

    // The copy is already placed and p still holds scale 2, so a map that ignored the switch would
    // give height 4.
    CadDrawing off = d;
    p.on = false;
    placeCadDrawing(off, p);
    EXPECT_EQ(off.texts[0].height, 2.0);
    std::vector<LineSeg> lines(1);
    lines[0].a[0] = 5;
    placeLinesFromCad(lines, p);
    EXPECT_EQ(lines[0].a[0], 5.0);
}

TEST(CadPlacement, ReadFromSharedSettings) {
    auto shared = std::make_unique<VrShared>();
    shared->acSyncOn = true;
    shared->acInsY = 7.5;
    shared->acScale = -1;  // stored as is, the maps replace it
    CadPlacement p = cadPlacementFromShared(*shared);
    EXPECT_TRUE(p.on);
    EXPECT_EQ(p.insertion[1], 7.5);
    EXPECT_EQ(p.scale, -1.0);
    EXPECT_EQ(effectiveCadScale(p), 1.0);
}
