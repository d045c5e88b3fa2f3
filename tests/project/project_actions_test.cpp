// The rules behind the project commands: texts at their boundaries, the join shift, where a
// cloud's octree folder is, the exit question, the batch queue and the DXF import's effect on
// the drawing and its undo history.
#include <gtest/gtest.h>

#include <filesystem>

#include "drawing/drawing_undo.h"
#include "project/project_actions.h"
#include "project_test_util.h"

using namespace tolm;

TEST(ProjectTexts, WorktimeAtMinuteAndHourBoundaries) {
    // Seconds are cut, not rounded, so 59.9 stays at 59, and negative times read as zero. The hour
    // part appears from 3600 on: 3725 is 1 h, 2 min and 5 s. Huge values are capped before the
    // conversion to whole seconds: 596523h 14m 07s is 2147483647 seconds, the largest 32-bit
    // signed integer.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{-5, "0m 00s"},         {0, "0m 00s"},         {59, "0m 59s"},           {59.9, "0m 59s"},
                 {60, "1m 00s"},         {3599, "59m 59s"},     {3600, "1h 00m 00s"},     {3725, "1h 02m 05s"},
                 {360000, "100h 00m 00s"}, {1e300, "596523h 14m 07s"}};
    for (const auto& c : cases) EXPECT_EQ(formatWorktime(c.seconds), c.text) << c.seconds;
}

TEST(ProjectTexts, SizesAtThresholds) {
    // The unit is chosen before rounding: 1048575 bytes is still below the MB threshold and prints
    // as 1024.0 KB, and one byte more gives 1.00 MB. A negative size means it is not known.
    const struct {
        long long bytes;
        const char* text;
    } files[] = {{-1, "unknown"}, {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1048575, "1024.0 KB"},
                 {1048576, "1.00 MB"}};
    for (const auto& c : files) EXPECT_EQ(projectFileSizeText(c.bytes), c.text) << c.bytes;
}

TEST(ProjectTexts, SummaryJoinAndBatchTexts) {
    SaveSummaryInputs in;
    in.savedPath = "/jobs/site.nirpo";
    in.fileBytes = 2048;
    in.lines = 3;
    in.cloudPath = "/jobs/scans/hall.las";
    in.cloudPoints = 42;
    in.worktime = 3725;
    EXPECT_EQ(saveSummaryText(in),
              "Saved to: site.nirpo\nFile size: 2.0 KB\n\nGeometry: 3 lines, 0 faces, 0 surfaces, 0 dimensions\n"
              "Point cloud: hall.las (42 points)\n\nProject worktime: 1h 02m 05s\nVR session time: 0m 00s");
    // With 47 clouds open the summary counts them: one cloud's name would read as all that
    // was saved.
    in.clouds = 47;
    in.allPoints = 94000000;
    EXPECT_NE(saveSummaryText(in).find("\nPoint clouds: 47 (94000000 points in all)\n"), std::string::npos);
    EXPECT_EQ(saveSummaryText(in).find("hall.las"), std::string::npos);
    EXPECT_EQ(projectSavedStatus("/jobs/site.nirpo", 47), "Project saved: site.nirpo (47 point clouds)");
    EXPECT_EQ(projectSavedStatus("/jobs/site.nirpo", 1), "Project saved: site.nirpo (1 point cloud)");
    EXPECT_EQ(projectSavedStatus("site.nirpo", 0), "Project saved: site.nirpo (no point cloud)");
    in.clouds = 1;
    in.cloudPath.clear();
    // A file name of 2000 characters overfills the summary, which is then cut to 767 characters.
    in.savedPath = "/" + std::string(2000, 'x');
    const std::string cut = saveSummaryText(in);
    EXPECT_EQ(cut.size(), 767u);

    EXPECT_EQ(joinMessage("/a/b.nirpo", 1, 1, false, false), "Joined b.nirpo: 1 drawn item, 1 cloud opening.");
    EXPECT_EQ(joinMessage("b.nirpo", 5, 0, true, true),
              "Joined b.nirpo: 5 drawn items, 0 clouds opening, all of it shifted (the ones already open were left "
              "as they are).");
    EXPECT_EQ(batchDoneText(1), "1 point cloud saved and its octree rebuilt.");
    EXPECT_EQ(batchDoneText(3), "3 point clouds saved and their octrees rebuilt.");
    EXPECT_EQ(batchFailedText(1), "1 octree FAILED to rebuild.");
    EXPECT_EQ(dxfImportMessage(true, 120, 1, false), "Appended 120 line(s) (+1 layer(s))");
    EXPECT_EQ(dxfImportMessage(false, 0, 0, true), "Imported 0 line(s), converted from AutoCAD placement");
    // What the reader left out follows the count.
    EXPECT_EQ(dxfImportMessage(false, 10, 0, false, "not imported: 32 CIRCLE, 16 TEXT -- lines and polylines only"),
              "Imported 10 line(s); not imported: 32 CIRCLE, 16 TEXT -- lines and polylines only");
}

TEST(JoinShift, RoundedAndAskedOnlyBeyondTenKilometres) {
    // The shift is the opposite of the offset, rounded to tens on each axis: 12345 / 10 is 1234.5,
    // which goes to 1235 and gives -12350. Whether to ask depends on the straight distance, not on
    // single axes. In the last row neither 6000 nor 8000.5 passes the limit, but together they are
    // about 10000.4 m apart. When no question is needed the proposed shift stays zero.
    const struct {
        double there[3];
        bool ask;
        double shift[3];
    } cases[] = {
        {{12345, 0, 0}, true, {-12350, 0, 0}},  // a half rounds away from zero
        {{-12344, 6, 0}, true, {12340, -10, 0}},
        {{9900, 0, 0}, false, {0, 0, 0}},
        {{10000, 0, 0}, false, {0, 0, 0}},  // exactly the limit joins at once
        {{10000.001, 0, 0}, true, {-10000, 0, 0}},
        {{6000, 8000.5, 0}, true, {-6000, -8000, 0}},
    };
    const double here[3] = {0, 0, 0};
    for (const auto& c : cases) {
        const JoinShiftProposal p = proposeJoinShift(here, c.there);
        EXPECT_EQ(p.ask, c.ask) << c.there[0];
        // Negating a zero offset may give -0, which compares equal to 0 here.
        for (int a = 0; a < 3; ++a) EXPECT_DOUBLE_EQ(p.shift[a], c.shift[a]) << c.there[0] << " axis " << a;
    }
}

TEST(JoinShift, DrawingCentreOfLinesFacesAndSurfaces) {
    double c[3];
    EXPECT_FALSE(drawingCentre({}, {}, {}, c));
    LineSeg l;
    // The centre is the middle of the bounding box, not an average of the points. The x values run
    // from 0 to 20 and give 10, y from -6 to 0 gives -3, and z from 0 to 4 gives 2. Counting the
    // incomplete face vertex would raise the top y to 1 and move the centre to -2.5.
    l.a[0] = 10, l.b[0] = 20;
    Face f;
    f.v = {0, 0, 4, 1, 1};  // the incomplete second vertex is left out
    Surface3D s;
    s.vertices = {0, -6, 0};
    ASSERT_TRUE(drawingCentre({l}, {f}, {s}, c));
    EXPECT_DOUBLE_EQ(c[0], 10);
    EXPECT_DOUBLE_EQ(c[1], -3);
    EXPECT_DOUBLE_EQ(c[2], 2);
}

TEST(OctreeFolder, PerExtensionAndBoundsFile) {
    ProjectTempDir t;
    const std::string d = t.dir.string();
    // Converted kinds go through the folder of the LAS their converter writes.
    const struct {
        // Extensions match in either case, and the folder name gets the lower-case form, so
        // hall.E57 and hall.e57 share one folder. A path that is the octree folder, or lies in it,
        // leads to that folder.
        std::string path, folder;
    } cases[] = {
        {d + "/a.las", d + "/a.octree"},
        {d + "/a.LAZ", d + "/a.octree"},
        {d + "/hall.e57", d + "/hall.e57.octree"},
        {d + "/hall.E57", d + "/hall.e57.octree"},
        {d + "/m.ply", d + "/m.ply.octree"},
        {d + "/p.pts", d + "/p.pts.octree"},
        {d + "/p.ptx", d + "/p.ptx.octree"},
        {d + "/t.xyz", d + "/t.xyz.ascii.octree"},
        {d + "/site.rcp", d + "/site.recap.octree"},
        {d + "/x.octree", d + "/x.octree"},
        {d + "/x.octree/metadata.json", d + "/x.octree"},
    };
    // None of these octree folders exists yet, so the answer has to come from the path text alone.
    for (const auto& c : cases) EXPECT_EQ(findOctreeFolder(c.path), c.folder) << c.path;

    std::filesystem::create_directories(d + "/a.octree");
    double centre[3];
    EXPECT_FALSE(readCloudBounds(d + "/a.las", centre));  // no metadata.json
    // The uneven spaces are deliberate. Each centre value is the mean of both corners, for example
    // (4.5 + 5.5) / 2 = 5.
    writeTextFile(d + "/a.octree/metadata.json",
                  "{\"version\": 2, \"cloudMin\": [ -2 , 4.5 ,10], \"cloudMax\": [2, 5.5, 30]}");
    ASSERT_TRUE(readCloudBounds(d + "/a.las", centre));
    EXPECT_DOUBLE_EQ(centre[0], 0);
    EXPECT_DOUBLE_EQ(centre[1], 5);
    EXPECT_DOUBLE_EQ(centre[2], 20);
    for (const char* broken : {"{\"cloudMin\": [1, 2], \"cloudMax\": [1, 2, 3]}", "{\"cloudMin\": [1, 2, 3]}", "{}"}) {
        writeTextFile(d + "/a.octree/metadata.json", broken);
        EXPECT_FALSE(readCloudBounds(d + "/a.las", centre)) << broken;
    }
}

TEST(ProjectExit, AsksForChangedProjectOrAnyEditedCloud) {
    // The first two numbers are compared for equality: when they match, the project is unchanged
    // and just the edited-cloud flag can still force the question.
    EXPECT_FALSE(exitMustAsk(7, 7, false));
    EXPECT_TRUE(exitMustAsk(8, 7, false));
    EXPECT_TRUE(exitMustAsk(7, 7, true));
}

// A close over a running modal job always asks (quitting cancels the job), even for a saved
// project.
TEST(ProjectExit, CloseStepOverJobs) {
    EXPECT_EQ(closeStep(false, false), CloseStep::quit);
    EXPECT_EQ(closeStep(true, false), CloseStep::ask);
    EXPECT_EQ(closeStep(false, true), CloseStep::ask);
    EXPECT_EQ(closeStep(true, true), CloseStep::ask);
}

TEST(CloudBatch, QueueKeepsTickedIdsInListOrder) {
    CloudBatch b;
    // The second value of each pair is the tick. Cloud 7 is left out, and 31 stays ahead of 12
    // because the list order counts, not the id.
    startCloudBatch(b, {{31, 1}, {7, 0}, {12, 1}});
    EXPECT_EQ(b.queue, (std::vector<uint64_t>{31, 12}));
    EXPECT_TRUE(b.running);
    CloudBatch none;
    startCloudBatch(none, {{31, 0}});
    EXPECT_FALSE(none.running);
    // Only the last extension is taken off, so a converted cloud keeps its .e57 in the name of the
    // LAS file inside the folder.
    EXPECT_EQ(batchSaveTarget("/jobs/hall.e57.octree"), "/jobs/hall.e57.octree/hall.e57.las");
    EXPECT_EQ(batchSaveTarget("/jobs/a.octree"), "/jobs/a.octree/a.las");
    EXPECT_EQ(batchSaveTarget(""), "");
}

namespace {
LineSeg lineOn(const char* layer, uint8_t red, double x) {
    LineSeg l;
    l.a[0] = x;
    l.rgba[0] = red;
    setFixedText(l.layer, layer);
    return l;
}
}  // namespace

TEST(DxfImport, AppendAddsMissingLayersReplaceClearsSelectionOneUndo) {
    VrShared shared;
    Layer existing;
    setFixedText(existing.name, "WALLS");
    shared.layers.replace({existing});
    shared.lines.replace({lineOn("WALLS", 1, -1)});
    shared.selection.replace({0});
    shared.selectedLineCount.store(1);

    std::vector<LineSeg> read;
    for (int i = 0; i < 120; ++i) read.push_back(lineOn(i % 2 ? "WALLS" : "DOORS", i % 2 ? 9 : static_cast<uint8_t>(40 + i), i));
    DrawingUndo undo;
    DrawingSelection sel;
    DxfImportResult r = applyDxfImport(shared, read, true);
    EXPECT_EQ(r.layersAdded, 1u);
    EXPECT_EQ(shared.lines.copy().size(), 121u);
    const std::vector<Layer> layers = shared.layers.copy();
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(fixedText(layers[1].name), "DOORS");
    EXPECT_EQ(layers[1].rgba[0], 40);  // the colour of the first line naming it
    EXPECT_EQ(shared.selection.copy().size(), 1u);  // appending keeps the selection
    pushLinesUndo(undo, shared, std::move(r.linesBefore));

    r = applyDxfImport(shared, {lineOn("WALLS", 1, 5)}, false);
    EXPECT_EQ(r.layersAdded, 0u);
    EXPECT_EQ(shared.lines.copy().size(), 1u);
    // A replace discards the lines the selected index pointed at, so keeping the selection would
    // mark an unrelated line.
    EXPECT_TRUE(shared.selection.copy().empty());
    pushLinesUndo(undo, shared, std::move(r.linesBefore));

    // Undo runs backwards through the two pushed states: first the 121 lines from before the
    // replace, then the single line from before the append. Its x of -1 tells it from the imported
    // line at x = 5.
    undoStep(undo, shared, sel);
    EXPECT_EQ(shared.lines.copy().size(), 121u);
    undoStep(undo, shared, sel);
    ASSERT_EQ(shared.lines.copy().size(), 1u);
    EXPECT_EQ(shared.lines.copy()[0].a[0], -1);
}

TEST(DeleteQuestion, CountsOnlySurfacesStillPresent) {
    VrShared shared;
    Surface3D a;
    a.vertices.assign(30, 0.0);  // 10 points
    a.breakLines.assign(12, 0.0);  // 2 links
    shared.surfaces.replace({a});
    // Of the three indices only 0 names a surface; 1 lies past the end and -1 is negative, and
    // both are skipped. Its 30 coordinates make 10 points, and its 12 break-line values make 2
    // links of six each.
    const SurfaceDeleteCounts c = countSelectedSurfaces(shared, {0, 1, -1});
    EXPECT_EQ(c.points, 10u);
    EXPECT_EQ(c.links, 2u);
}
