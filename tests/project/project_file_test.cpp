/*
 * Saves sample projects, reads them back and compares the results, mostly as complete file text.
 * Shared state goes through writeProjectFile to a file and through readProjectFile into the same
 * or another VrShared, while the values kept outside that state travel in SaveArgs.
 * composeProjectText builds the text without a file and also serves as a snapshot for showing that
 * a refused load or a join changed nothing. Hand-written project texts then cover the reader's
 * choice between refusing a file, dropping one element and falling back to a default.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "drawing/drawing_snapshots.h"
#include "project/json_scan.h"
#include "project/project_reader.h"
#include "project/project_writer.h"
#include "project_test_util.h"

using namespace tolm;

namespace {
// What the App hands to the writer besides the shared state.
struct SaveArgs {
    // Carries Windows line ends on purpose: the file must contain no carriage return, so this text
    // comes back with plain line feeds.
    std::string layout = "[Window][View 3D]\r\nPos=0,0\r\nSize=800,600\n";
    std::string cloud = "/data/scans/st1 \"a\".las";
    std::string sections = "1:1,2:0,33:1";
    std::string panels = "spectator:1,workplane:0,";
    ProjectMeta meta{"Bridge \"B7\"", "Client\\Co", "Site", "J-7", "Surveyor", "line 1\nline 2"};
    // Clouds and the lines below are parallel lists. The empty entry in the middle checks that a
    // slot without a path keeps its place; dropping it would give the third cloud the wrong line.
    std::vector<std::string> clouds = {"/data/scans/st1 \"a\".las", "", "/data/scans/st]3.las"};
    std::vector<std::string> lines = {"0 0 0 0 0 0 1 1 1", "", "1 2 3 0 0 0 1 0 1"};
    std::vector<uint8_t> thumb = {0x89, 'P', 'N', 'G', 0, 1, 2, 3, 255};
};

bool save(const std::string& path, VrShared& s, const SaveArgs& a, std::string* error = nullptr) {
    return writeProjectFile(path, s, a.layout, a.cloud, error, a.sections, &a.meta, a.panels, &a.clouds,
                            &a.lines, &a.thumb);
}

// Reads path back into s as a load and returns what the App would pass to the next save.
bool load(const std::string& path, VrShared& s, SaveArgs* a, std::string* error = nullptr,
          ProjectReadExtras* extras = nullptr, const ProjectProgress& progress = {}) {
    // Callers that do not need the outer values pass null; the reader then fills a temporary that
    // is thrown away.
    SaveArgs tmp;
    SaveArgs& out = a ? *a : tmp;
    // The false and the null after it select a normal load, which publishes into s, instead of a
    // join.
    return readProjectFile(path, s, &out.layout, &out.cloud, error, &out.sections, &out.meta, &out.panels,
                           progress, &out.clouds, &out.lines, false, nullptr, extras);
}

std::vector<std::string> topLevelKeys(const std::string& text) {
    std::vector<JsonMember> members;
    // EXPECT_TRUE is needed here, because the ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_TRUE(indexJsonObject(text, &members, nullptr));
    std::vector<std::string> keys;
    for (const JsonMember& m : members) keys.emplace_back(m.key);
    return keys;
}

// A minimal valid file around one top-level member text (e.g. "\"lines\": [...]").
std::string projectWith(const std::string& members) {
    // Callers pass their members with indentation but without a comma after the last one.
    return "{\n  \"version\": 1,\n" + members + "\n}\n";
}
}  // namespace

TEST(ProjectFile, EveryKindWritesReadsAndWritesAgainIdentically) {
    ProjectTempDir t;
    const std::string p1 = t.path("a.nirpo"), p2 = t.path("b.nirpo");
    VrShared a;
    fillSampleProject(a);
    SaveArgs args;
    ASSERT_TRUE(save(p1, a, args));
    const std::string first = readTextFile(p1);
    EXPECT_EQ(first.rfind("{\n  \"version\": 1,\n  \"meta\": {\"project\": \"Bridge \\\"B7\\\"\"", 0), 0u);
    EXPECT_EQ(topLevelKeys(first),
              (std::vector<std::string>{
                  "version",       "meta",       "thumb",       "cloud",     "cloudrel", "cloudlist",
                  "cloudlistrel",  "cloudxf",    "layout",      "sections",  "panels",   "layers",
                  "lines",         "workPlanes", "activePlane", "gradStops", "skyStops", "dimensions",
                  "controlpoints", "faces",      "surfaces",    "bookmarks", "view",     "settings"}));
    EXPECT_EQ(first.find('\r'), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(p1 + ".tmp"));

    // Into a second program state, as a load does, then saved again.
    VrShared b;
    SaveArgs back;
    std::string error;
    ASSERT_TRUE(load(p1, b, &back, &error)) << error;
    // A load does not hand back the thumbnail, so it is copied over; without it the second file
    // would lack the thumb key and differ from the first.
    back.thumb = args.thumb;
    ASSERT_TRUE(save(p2, b, back));
    // Equal bytes after a read and a second save show that no written field was lost, reordered or
    // rounded. Both files lie in the same folder, so their relative cloud paths agree too.
    EXPECT_EQ(readTextFile(p2), first);

    // Loaded into the same state and saved again.
    ASSERT_TRUE(load(p1, a, &back, &error)) << error;
    // Loading into a state that already holds the same project must replace its contents. If
    // elements were appended, they would show up twice in this file.
    ASSERT_TRUE(save(p2, a, back));
    EXPECT_EQ(readTextFile(p2), first);

    // The awkward texts came back whole.
    EXPECT_EQ(back.meta.notes, "line 1\nline 2");
    EXPECT_EQ(back.layout, "[Window][View 3D]\nPos=0,0\nSize=800,600\n");
    EXPECT_EQ(back.clouds, args.clouds);
    EXPECT_EQ(back.lines, args.lines);  // still aligned with the clouds
    EXPECT_EQ(b.copyLayers()[2].name, "Roof \"A\"\\B\n{]");
    auto lines = snapshotLines(b);
    EXPECT_EQ(lines[1].rgba[3], 128);
    EXPECT_EQ(fixedText(lines[2].layer), "Roof \"A\"\\B\n{]");
    EXPECT_EQ(b.controlPoints.copy()[0].obs[1].cloud, "/scans/b}\\.las");
}

TEST(ProjectFile, NumbersAreWrittenInFull) {
    ProjectTempDir t;
    VrShared s;
    WorkPlane p;
    p.roll = 0.25f;
    // 0.1f is not exactly 0.1: widened to double it prints as 0.10000000149011612, while the
    // double 0.1 of the line below prints as 0.10000000000000001. The value 0.25 is exact in
    // binary and stays short.
    p.slabThick = 0.1f;
    s.savedPlanes.replace({p});
    LineSeg l;
    l.a[0] = 0.1;
    s.lines.replace({l});
    std::string text =
        composeProjectText(t.path("x.nirpo"), s, "", "", "", nullptr, "", nullptr, nullptr, nullptr);
    EXPECT_NE(text.find("\"roll\":0.25,"), std::string::npos);
    EXPECT_NE(text.find("\"slabThick\":0.10000000149011612,"), std::string::npos);
    EXPECT_NE(text.find("{\"a\":[0.10000000000000001,0,0]"), std::string::npos);
}

TEST(ProjectFile, OptionalKeysAndEmptyDrawing) {
    ProjectTempDir t;
    VrShared s;
    // Clears the layers a new state starts with, so that the empty form of the list is written as
    // well.
    s.layers.replace({});
    ProjectMeta empty;
    std::string text =
        composeProjectText(t.path("x.nirpo"), s, "", "", "", &empty, "", nullptr, nullptr, nullptr);
    // An empty meta block, the thumbnail and the cloud lists leave no key behind, while the
    // remaining keys are written even when they hold nothing. The cloud key, for example, stays as
    // an empty string.
    EXPECT_EQ(
        topLevelKeys(text),
        (std::vector<std::string>{"version", "cloud", "layout", "sections", "panels", "layers", "lines",
                                  "workPlanes", "activePlane", "gradStops", "skyStops", "dimensions",
                                  "controlpoints", "faces", "surfaces", "bookmarks", "view", "settings"}));
    EXPECT_NE(text.find("  \"cloud\": \"\",\n"), std::string::npos);
    EXPECT_NE(text.find("  \"lines\": [\n  ],\n"), std::string::npos);
    EXPECT_NE(text.find("  \"activePlane\": -1,\n"), std::string::npos);
    // With no colour scale left there are no stops to take, and the key must still be written as
    // an empty array.
    s.scales.scales.clear();
    text = composeProjectText(t.path("x.nirpo"), s, "", "", "", nullptr, "", nullptr, nullptr, nullptr);
    EXPECT_NE(text.find("  \"gradStops\": [\n  ],\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 30), "    \"spec2dSnapGrid\": 0\n  }\n}\n");
}

TEST(ProjectFile, ElementsOnAMissingLayerGoToTheFirst) {
    ProjectTempDir t;
    VrShared s;
    LineSeg l;
    // No layer has this name. Lines store their layer as an index in the file, so the writer needs
    // some valid one and takes 0.
    setFixedText(l.layer, "gone");
    s.lines.replace({l});
    std::string text =
        composeProjectText(t.path("x.nirpo"), s, "", "", "", nullptr, "", nullptr, nullptr, nullptr);
    EXPECT_NE(text.find("\"li\":0}"), std::string::npos);
}

TEST(ProjectWriter, FailuresLeaveTheOldFile) {
    ProjectTempDir t;
    VrShared s;
    SaveArgs a;
    std::string error;
    const std::string missing = t.path("no/such/folder/p.nirpo");
    EXPECT_FALSE(save(missing, s, a, &error));
    EXPECT_EQ(error.rfind("cannot write " + missing, 0), 0u) << error;
    // The writer does not create missing parent folders on its own.
    EXPECT_FALSE(std::filesystem::exists(t.path("no")));

    const std::string p = t.path("p.nirpo");
    writeTextFile(p, "old project");
    // A folder with the temporary's name blocks the write before the real file is touched. Once it
    // is removed the same call succeeds, which shows that it was the cause.
    std::filesystem::create_directory(p + ".tmp");  // the temporary cannot be made
    EXPECT_FALSE(save(p, s, a, &error));
    EXPECT_EQ(readTextFile(p), "old project");
    std::filesystem::remove(p + ".tmp");
    EXPECT_TRUE(save(p, s, a, &error)) << error;
    EXPECT_NE(readTextFile(p), "old project");
}

TEST(ProjectReader, RefusedFilesChangeNothing) {
    ProjectTempDir t;
    VrShared good;
    fillSampleProject(good);
    const std::string valid = t.path("valid.nirpo");
    ASSERT_TRUE(save(valid, good, SaveArgs{}));
    // The damaged variants below are cut from this valid text. Taking off the last three
    // characters removes the closing brace of the outer object, so the settings block is complete
    // but the file is not.
    const std::string text = readTextFile(valid);
    struct Case {
        std::string name, content, reason;
    } cases[] = {
        {"empty", "", "empty"},
        {"blank", "  \n\n", "empty"},
        {"truncated", text.substr(0, text.size() / 2), "not a whole project file"},
        {"cut before the end", text.substr(0, text.size() - 3), "not a whole project file"},
        {"not json", "hello world", "not a whole project file"},
        {"json array", "[1, 2, 3]", "not a whole project file"},
        {"no version", "{\"layers\": []}", "format version"},
        {"version 2", "{\n  \"version\": 2,\n  \"layers\": []\n}\n", "version 2"},
        {"version text", "{\"version\": \"1\"}", "not a number"},
        {"trailing text", text + "garbage", "not a whole project file"},
    };
    for (const Case& c : cases) {
        VrShared s;
        fillSampleProject(s);
        // The composed text stands in for the written part of the state, so a single comparison
        // shows whether a refused load altered any of it.
        const std::string before =
            composeProjectText(valid, s, "", "", "", nullptr, "", nullptr, nullptr, nullptr);
        const std::string p = t.path("bad.nirpo");
        writeTextFile(p, c.content);
        SaveArgs out;
        // The output arguments must survive a refusal as well; a marker text makes an early
        // assignment visible.
        out.layout = "untouched";
        std::string error;
        EXPECT_FALSE(load(p, s, &out, &error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find("nothing was changed"), std::string::npos) << c.name;
        EXPECT_EQ(out.layout, "untouched") << c.name;
        EXPECT_EQ(composeProjectText(valid, s, "", "", "", nullptr, "", nullptr, nullptr, nullptr), before)
            << c.name;
    }
    VrShared s;
    std::string error;
    EXPECT_FALSE(load(t.path("missing.nirpo"), s, nullptr, &error));
    // A file that cannot be opened gets this short message alone, without the note that nothing
    // was changed.
    EXPECT_EQ(error, "cannot open " + t.path("missing.nirpo"));
}

TEST(ProjectReader, BadNumbersDropTheirElementOnly) {
    ProjectTempDir t;
    const std::string p = t.path("p.nirpo");
    // Of the five lines, the two with nan or 1e999 in an end point are dropped. An unusable li or
    // a missing colour does not cost a line its place. The faces fail on two vertices, on eight
    // coordinates and on an infinite normal. The surfaces have three vertices, so the valid
    // indices are 0 to 2, and 3, 9 and -2 each drop their surface.
    writeTextFile(
        p,
        projectWith("  \"layers\": [\n    {\"name\":\"0\",\"rgba\":[1,2,3,255],\"visible\":1,\"locked\":0},\n"
                    "    {\"name\":\"B\",\"rgba\":[nan,2,3,255],\"visible\":1,\"locked\":0}\n  ],\n"
                    "  \"lines\": [\n"
                    "    {\"a\":[1,0,0],\"b\":[2,0,0],\"rgba\":[1,2,3,255],\"li\":1},\n"
                    "    {\"a\":[nan,0,0],\"b\":[2,0,0],\"rgba\":[1,2,3,255],\"li\":1},\n"
                    "    {\"a\":[3,0,0],\"b\":[1e999,0,0],\"rgba\":[1,2,3,255],\"li\":1},\n"
                    "    {\"a\":[4,0,0],\"b\":[5,0,0],\"rgba\":[1,2,3,255],\"li\":1e300},\n"
                    "    {\"a\":[6,0,0],\"b\":[7,0,0]}\n  ],\n"
                    "  \"dimensions\": [\n    "
                    "{\"a\":[0,0,0],\"b\":[1,0,0],\"off\":[0,0,0],\"k\":1e20,\"nm\":\"\"}\n  ],\n"
                    "  \"faces\": [\n"
                    "    {\"v\":[0,0,0,1,0,0],\"n\":[0,0,1],\"rgba\":[1,1,1,1],\"li\":0},\n"
                    "    {\"v\":[0,0,0,1,0,0,1,1],\"n\":[0,0,1],\"rgba\":[1,1,1,1],\"li\":0},\n"
                    "    {\"v\":[0,0,0,1,0,0,1,1,0],\"n\":[0,inf,1],\"rgba\":[1,1,1,1],\"li\":0},\n"
                    "    {\"v\":[0,0,0,1,0,0,1,1,0],\"n\":[0,0,1],\"rgba\":[1,1,1,9],\"li\":1}\n  ],\n"
                    "  \"surfaces\": [\n"
                    "    {\"v\":[0,0,0,1,0,0,0,1,0],\"t\":[0,1,3]},\n"
                    "    {\"v\":[0,0,0,1,0,0,0,1,0],\"t\":[0,1,2],\"e\":[0,9]},\n"
                    "    {\"v\":[0,0,0,1,0,0,0,1,0],\"t\":[0,1,-2]},\n"
                    "    {\"v\":[0,0,0,1,0,0,0,1,0],\"t\":[0,1,2],\"ctr\":[1,0,0,2,1]}\n  ]"));
    VrShared s;
    ProjectReadExtras extras;
    std::string error;
    // Unusable elements do not fail the load; each leaves a note in extras instead.
    ASSERT_TRUE(load(p, s, nullptr, &error, &extras)) << error;
    auto layers = s.copyLayers();
    ASSERT_EQ(layers.size(), 2u);  // never dropped: lines refer to layers by position
    // The layer with nan in its colour keeps its name and position, so li 1 still leads to B.
    EXPECT_EQ(layers[1].name, "B");
    auto lines = snapshotLines(s);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].a[0], 1);
    EXPECT_EQ(fixedText(lines[0].layer), "B");
    EXPECT_EQ(lines[1].a[0], 4);
    EXPECT_EQ(fixedText(lines[1].layer), "0");  // an index out of range: the first layer
    EXPECT_EQ(lines[2].a[0], 6);                // end points only: the default colour
    EXPECT_EQ(lines[2].rgba[0], 255);
    EXPECT_EQ(lines[2].rgba[1], 234);
    EXPECT_EQ(lines[2].rgba[2], 0);
    EXPECT_EQ(lines[2].rgba[3], 255);
    EXPECT_TRUE(s.copyDimensions().empty());
    auto faces = snapshotFaces(s);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].rgba[3], 9);
    EXPECT_EQ(fixedText(faces[0].layer), "B");
    auto surfaces = snapshotSurfaces(s);
    ASSERT_EQ(surfaces.size(), 1u);
    EXPECT_EQ(surfaces[0].majorStep, 5.0);  // a major step of 0 reads as 5
    // The minor step was 0 in the file as well and reads as 1. The contour base is taken as
    // stored.
    EXPECT_EQ(surfaces[0].minorStep, 1.0);
    EXPECT_EQ(surfaces[0].contourBaseZ, 2.0);
    EXPECT_EQ(extras.notes.size(), 10u);  // 1 layer colour, 2 lines, 1 dimension, 3 faces, 3 surfaces
}

TEST(ProjectReader, WorkPlanes) {
    ProjectTempDir t;
    const std::string p = t.path("p.nirpo");
    // The three planes test three paths. The first has no point and is dropped. The second has no
    // frame key, so its downward normal is turned up, and the slab offset changes sign with it to
    // keep the slab on the same side. The third says frame 2 and is taken unchanged.
    writeTextFile(p, projectWith("  \"workPlanes\": [\n"
                                 "    {\"name\":\"NoPoint\",\"n\":[0,0,1]},\n"
                                 "    {\"name\":\"Old\",\"n\":[0,0,-1],\"p\":[1,2,3],\"slabOffset\":0.5},\n"
                                 "    {\"n\":[0,0,-1],\"p\":[1,2,3],\"slabOffset\":0.5,\"frame\":2}\n  ],\n"
                                 "  \"activePlane\": 2"));
    VrShared s;
    ASSERT_TRUE(load(p, s, nullptr));
    auto planes = s.savedPlanes.copy();
    ASSERT_EQ(planes.size(), 2u);
    EXPECT_STREQ(planes[0].name, "Old");
    EXPECT_EQ(planes[0].n[2], 1.0f);  // turned up, with its slab
    EXPECT_EQ(planes[0].slabOffset, -0.5f);
    EXPECT_EQ(planes[0].slabThick, 1.0f);
    EXPECT_STREQ(planes[1].name, "Plane");
    EXPECT_EQ(planes[1].n[2], -1.0f);  // frame 2: as stored
    // The file's third plane is active; it is the second one read.
    EXPECT_EQ(s.activeSavedPlane.load(), 1);
    EXPECT_TRUE(s.workPlaneOn.load());
    // Activating a saved plane also copies it to the working plane, here with the third plane's
    // point and its downward normal.
    EXPECT_EQ(s.workPlane.p[2], 3.0f);
    EXPECT_EQ(s.workPlane.handN[2], -1.0f);

    // Each value is unusable for a list of one plane, where 0 is the sole valid index. The entry 0
    // is therefore written to the file as 1, the first index out of range, although the failure
    // message still shows 0.
    for (const char* active : {"3", "0", "\"x\""}) {
        writeTextFile(p, projectWith("  \"workPlanes\": [\n    {\"n\":[0,0,1],\"p\":[0,0,0]}\n  ],\n"
                                     "  \"activePlane\": " +
                                     std::string(active == std::string("0") ? "1" : active)));
        VrShared s2;
        // Switched on beforehand, so the load has to turn the plane off and cannot pass just by
        // leaving the flag alone.
        s2.workPlaneOn = true;
        ASSERT_TRUE(load(p, s2, nullptr));
        EXPECT_EQ(s2.activeSavedPlane.load(), -1) << active;
        EXPECT_FALSE(s2.workPlaneOn.load()) << active;
    }
}

TEST(ProjectReader, GradientsSkyAndControlPoints) {
    ProjectTempDir t;
    const std::string p = t.path("p.nirpo");
    std::string stops;
    // Writes six sky stops, one more than the reader keeps, at positions 0 to 1 in steps of 0.2.
    for (int i = 0; i < 6; ++i) {
        if (i) stops += ",\n";
        stops += "    {\"pos\":" + std::to_string(i * 0.2) + ",\"rgb\":[0.5,0.25,0]}";
    }
    writeTextFile(
        p, projectWith(
               "  \"gradStops\": [\n    {\"pos\":0,\"rgb\":[1,0,0]},\n    {\"pos\":1,\"rgb\":[0,0,1]}\n  ],\n"
               "  \"skyStops\": [\n" +
               stops +
               "\n  ],\n"
               "  \"controlpoints\": [\n"
               "    "
               "{\"w\":[1,2,3],\"hw\":0,\"use\":1,\"obs\":[{\"p\":[1,2],\"c\":\"x\"},{\"p\":[1,2,3],\"c\":"
               "\"y\"}]},\n"
               "    {\"w\":[1,2,3],\"obs\":[],\"nm\":\"Named\"},\n"
               "    {\"w\":[4,5,6]}\n  ]"));
    VrShared s;
    ASSERT_TRUE(load(p, s, nullptr));
    ASSERT_TRUE(load(p, s, nullptr));  // twice: the gradient is added once
    // One scale was there from the start and the file's gradient is the second. The repeated load
    // finds equal stops and does not add them again.
    ASSERT_EQ(s.scales.scales.size(), 2u);
    EXPECT_EQ(s.scales.scales[1].name, "From project");
    EXPECT_EQ(s.scales.sky.size(), 5u);
    auto cps = s.controlPoints.copy();
    ASSERT_EQ(cps.size(), 3u);
    // A control point without a name gets CP and its position in the file, counted from 1. The
    // third becomes CP3 although the second has a name of its own.
    EXPECT_EQ(cps[0].name, "CP1");
    // An hw of 0 marks the world position as not set, even though w is present. Without the key,
    // as in the third point, the position counts as set.
    EXPECT_FALSE(cps[0].hasWorld);
    // The observation with two coordinates is dropped, and the point keeps the complete one.
    ASSERT_EQ(cps[0].obs.size(), 1u);
    EXPECT_EQ(cps[0].obs[0].cloud, "y");
    EXPECT_EQ(cps[1].name, "Named");
    EXPECT_EQ(cps[2].name, "CP3");
    EXPECT_TRUE(cps[2].hasWorld);

    // A single stop adds no scale; a different gradient gets the next free name.
    writeTextFile(p, projectWith("  \"gradStops\": [\n    {\"pos\":0,\"rgb\":[1,0,0]}\n  ]"));
    ASSERT_TRUE(load(p, s, nullptr));
    EXPECT_EQ(s.scales.scales.size(), 2u);
    writeTextFile(
        p, projectWith(
               "  \"gradStops\": [\n    {\"pos\":0,\"rgb\":[0,1,0]},\n    {\"pos\":1,\"rgb\":[0,0,1]}\n  ]"));
    ASSERT_TRUE(load(p, s, nullptr));
    // The first stop is green here and red in the earlier file, so the gradient counts as new.
    ASSERT_EQ(s.scales.scales.size(), 3u);
    EXPECT_EQ(s.scales.scales[2].name, "From project 2");
}

TEST(ProjectReader, JoinLeavesTheOpenProjectAlone) {
    ProjectTempDir t;
    const std::string p = t.path("p.nirpo");
    VrShared other;
    fillSampleProject(other);
    ASSERT_TRUE(save(p, other, SaveArgs{}));

    VrShared s;
    // The snapshot comes from a fresh state with none of the sample's contents, so a single
    // element joined into it would change the text.
    const std::string before = composeProjectText(p, s, "", "", "", nullptr, "", nullptr, nullptr, nullptr);
    ProjectJoinData data;
    std::vector<std::pair<float, std::string>> reports;
    std::string layout;
    // With the join flag set, the drawing goes to data for the caller to place, and s stays as it
    // was. The layout is still handed out, and outputs that are not wanted may be null.
    ASSERT_TRUE(readProjectFile(
        p, s, &layout, nullptr, nullptr, nullptr, nullptr, nullptr,
        [&](float f, const char* text) { reports.emplace_back(f, text); }, nullptr, nullptr, true, &data));
    EXPECT_EQ(composeProjectText(p, s, "", "", "", nullptr, "", nullptr, nullptr, nullptr), before);
    EXPECT_EQ(data.layers.size(), 4u);
    EXPECT_EQ(data.lines.size(), 5u);
    EXPECT_EQ(data.faces.size(), 2u);
    EXPECT_EQ(data.surfaces.size(), 1u);
    EXPECT_EQ(data.dimensions.size(), 2u);
    EXPECT_EQ(data.controlPoints.size(), 2u);
    EXPECT_FALSE(layout.empty());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().second, "Reading the project file...");
    // A join has nothing to publish and ends at 1.0. A normal load reports 0.99 last, because
    // publishing into the state comes after that report.
    EXPECT_EQ(reports.back(), (std::pair<float, std::string>{1.0f, "Read."}));
    bool sawSurface = false;
    // Surfaces are announced one by one, so the report may stand anywhere in the sequence and the
    // whole list is searched.
    for (const auto& r : reports) sawSurface = sawSurface || r.second == "Surface 1 of 1...";
    EXPECT_TRUE(sawSurface);

    reports.clear();
    ASSERT_TRUE(load(p, s, nullptr, nullptr, nullptr,
                     [&](float f, const char* text) { reports.emplace_back(f, text); }));
    EXPECT_EQ(reports.back(), (std::pair<float, std::string>{0.99f, "Publishing..."}));
}

TEST(ProjectReader, LoadPublishesWithRevisionsAndView) {
    ProjectTempDir t;
    const std::string p = t.path("p.nirpo");
    VrShared other;
    fillSampleProject(other);
    ASSERT_TRUE(save(p, other, SaveArgs{}));
    VrShared s;
    ASSERT_TRUE(load(p, s, nullptr));
    // A revision of 1 in a new state means that each of these lists was published once, so
    // anything watching the counters sees one change per load.
    EXPECT_EQ(s.layers.revision.load(), 1u);
    EXPECT_EQ(s.lines.revision.load(), 1u);
    EXPECT_EQ(s.faces.revision.load(), 1u);
    EXPECT_EQ(s.surfaces.revision.load(), 1u);
    EXPECT_EQ(s.dimensions.revision.load(), 1u);
    EXPECT_EQ(s.controlPoints.revision.load(), 1u);
    EXPECT_EQ(s.bookmarkCount.load(), 2);
    // One request asks for the jump to the stored view. Its scale must agree in worldScale and in
    // nav.scale2.
    EXPECT_EQ(s.navRequests.load(), 1u);
    EXPECT_EQ(s.worldScale.load(), 3.25f);
    EXPECT_EQ(s.nav.transform2[3][1], 1.4f);
    EXPECT_EQ(s.nav.scale2, 3.25f);
    // Surfaces keep the measured samples; the displayed ones are smoothed again.
    auto surfaces = snapshotSurfaces(s);
    ASSERT_EQ(surfaces.size(), 1u);
    // No smoothing function was passed here, so the displayed vertices are the measured ones.
    EXPECT_EQ(surfaces[0].baseVertices, surfaces[0].vertices);
    EXPECT_EQ(surfaces[0].baseVertices[2], 0.0);

    VrShared smoothed;
    ProjectReadExtras extras;
    extras.smoothSurface = [](Surface3D& surface) {
        // Starts at index 2 and steps by 3, so it raises the z of each vertex and leaves x and y
        // alone.
        for (size_t i = 2; i < surface.vertices.size(); i += 3) surface.vertices[i] += 1;
    };
    ASSERT_TRUE(load(p, smoothed, nullptr, nullptr, &extras));
    // The displayed z went from 0 to 1 while the measured z stayed 0: the function works on the
    // displayed vertices, and the base copy is kept apart from them.
    EXPECT_EQ(snapshotSurfaces(smoothed)[0].vertices[2], 1.0);
    EXPECT_EQ(snapshotSurfaces(smoothed)[0].baseVertices[2], 0.0);
}

TEST(ProjectReader, RelativeCloudPaths) {
    ProjectTempDir t;
    std::filesystem::create_directories(t.dir / "proj" / "scans");
    std::filesystem::create_directories(t.dir / "elsewhere");
    // One cloud lies below the project's folder and one beside it. No file is made for gone.las,
    // which leaves that entry without a usable relative path.
    writeTextFile(t.path("proj/scans/in.las"), "x");
    writeTextFile(t.path("elsewhere/out.las"), "x");
    const std::string p = t.path("proj/p.nirpo");
    writeTextFile(
        p, projectWith("  \"cloud\": \"/old/in.las\",\n  \"cloudrel\": \"scans/in.las\",\n"
                       "  \"cloudlist\": [\"/old/in.las\", \"/old/out.las\", \"/old/gone.las\"],\n"
                       "  \"cloudlistrel\": [\"scans/in.las\", \"../elsewhere/out.las\", \"gone.las\"],\n"
                       "  \"cloudxf\": [\"a\", \"b\", \"c\"]"));
    VrShared s;
    SaveArgs out;
    ProjectReadExtras extras;
    ASSERT_TRUE(load(p, s, &out, nullptr, &extras));
    // The relative path is resolved against the folder of the project file and wins over the
    // stored absolute one, so a project moved together with its scans still finds them.
    EXPECT_EQ(out.cloud, t.path("proj/scans/in.las"));
    EXPECT_FALSE(extras.cloudLeavesFolder);
    ASSERT_EQ(out.clouds.size(), 3u);
    EXPECT_EQ(out.clouds[0], t.path("proj/scans/in.las"));
    // The step up through .. is resolved, so the result is the plain path of the file.
    EXPECT_EQ(out.clouds[1], t.path("elsewhere/out.las"));
    // Nothing exists at the relative place, so the stored path is kept and a later message can
    // name the original location.
    EXPECT_EQ(out.clouds[2], "/old/gone.las");
    // Just the cloud reached through .. is flagged. The missing one counts as 0, since its
    // relative path was not used.
    EXPECT_EQ(extras.cloudListLeavesFolder, (std::vector<uint8_t>{0, 1, 0}));
    // The lines keep one entry per cloud, including the cloud that was not found.
    EXPECT_EQ(out.lines, (std::vector<std::string>{"a", "b", "c"}));
}
