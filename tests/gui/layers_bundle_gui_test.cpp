// The Layers panel's cloud side on the running program, in one start: two room scans with their
// stations, linked into one bundle by the project, a person standing in the first scan only.
// The bundle row and its clouds are listed, a Ctrl+click selects both clouds so one checkbox
// hides both, the connections list shows the link, and the bundle's menu runs "Detect moving
// objects": its progress row shows, the new cloud opens on its own layer.
#include <gtest/gtest.h>

#include <fstream>

#include "cloudstore/project_cloud_line.h"
#include "common/json_flat.h"
#include "gui/synthetic_las.h"
#include "gui/ui_session.h"
#include "synth/scan_model.h"
#include "synth/scan_simulation.h"
#include "synth/tri_bvh.h"

namespace {

using nirpo_test::Json;

// A closed room scanned from a station; with the person, a standing cylinder in it.
std::vector<gui::SynthPoint> lbRoomScan(bool person, double sx, double sy, double sz, uint64_t seed) {
    std::vector<tolm::ScanTriangle> t;
    tolm::meshBox(t, {-4, -3, -0.2}, {4, 3, 0}, tolm::kMatFloor);
    tolm::meshBox(t, {-4, -3, 3}, {4, 3, 3.2}, tolm::kMatCeiling);
    tolm::meshBox(t, {-4.2, -3, 0}, {-4, 3, 3}, tolm::kMatWallInterior);
    tolm::meshBox(t, {4, -3, 0}, {4.2, 3, 3}, tolm::kMatWallInterior);
    tolm::meshBox(t, {-4, -3.2, 0}, {4, -3, 3}, tolm::kMatWallInterior);
    tolm::meshBox(t, {-4, 3, 0}, {4, 3.2, 3}, tolm::kMatWallInterior);
    if (person) tolm::meshCylinder(t, {0.0, 1.5, 0.0}, 0.25, 1.75, 16, tolm::kMatFabric, true);
    tolm::TriBvh tree;
    tolm::buildTriBvh(tree, t);
    tolm::ScanJobParams p;
    p.outlierFrac = 0.0;
    tolm::ScanStation st;
    st.x = sx, st.y = sy, st.z = sz;
    std::vector<tolm::ScanPoint> pts;
    tolm::ScanCounters counters;
    tolm::scanStation(tree, p, st, 600, 300, 1.0, seed, pts, counters, 2);
    std::vector<gui::SynthPoint> out;
    out.reserve(pts.size());
    for (const tolm::ScanPoint& q : pts)
        out.push_back({q.x, q.y, q.z, uint16_t(q.r * 257), uint16_t(q.g * 257), uint16_t(q.b * 257)});
    return out;
}

// Items of a window whose label contains the text.
Json lbFindContaining(gui::Session& s, const std::string& text, const std::string& window) {
    std::string req = R"({"cmd":"find","visible_only":true,"contains":true,"nth":0,"label":)";
    tolm::jsonAppendString(req, text);
    req += R"(,"window":)";
    tolm::jsonAppendString(req, window);
    req += "}";
    Json r = s.request(req);
    return r["found"].boolean() ? r["item"] : Json{};
}

// The labels of a window's items, for a failure message.
std::string lbLabels(gui::Session& s, const std::string& window) {
    std::string req = R"({"cmd":"list","labeled_only":true,"window":)";
    tolm::jsonAppendString(req, window);
    const Json r = s.request(req + "}");
    std::string out;
    for (const Json& it : r["items"].a) out += "[" + it["label"].str() + "] ";
    return out;
}

bool lbClickItem(gui::Session& s, const Json& item, int button = 1) {
    int x = 0, y = 0;
    return item.type == Json::Object && gui::Session::centre(item, x, y) && s.clickAt(x, y, button);
}

}  // namespace

TEST(LayersBundleGui, BundleRowsSelectionConnectionsAndDetection) {
    gui::TempDir files;
    const gui::fs::path a = files.path / "scans" / "roomA.las", b = files.path / "scans" / "roomB.las";
    gui::fs::create_directories(a.parent_path());
    ASSERT_FALSE(gui::writeLasPoints(a, lbRoomScan(true, -2.0, -1.0, 1.5, 11), 0.0, 0.0).empty());
    ASSERT_FALSE(gui::writeLasPoints(b, lbRoomScan(false, 2.0, -1.0, 1.5, 12), 0.0, 0.0).empty());
    std::ofstream(a.string() + ".station.txt") << "-2.0 -1.0 1.5\n";
    std::ofstream(b.string() + ".station.txt") << "2.0 -1.0 1.5\n";
    std::string list, lines;
    for (const gui::fs::path& p : {a, b}) {
        tolm::CloudLineData d;
        d.path = p.string();
        d.transformLocked = false;
        if (p == a) d.links.push_back({b.string()});
        list += std::string(list.empty() ? "" : ",") + "\"" + p.string() + "\"";
        lines += std::string(lines.empty() ? "" : ",") + "\"" + tolm::writeCloudLine(d, true) + "\"";
    }
    const gui::fs::path project = files.path / "rooms.nirpo";
    std::ofstream(project) << "{\"version\": 1, \"cloudlist\": [" << list << "], \"cloudxf\": [" << lines << "]}\n";

    gui::Session s({project.string()});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    const Json cloud = gui::cloudStateWhen(s, [&](const Json& c) {
        if (s.find("Build octree").type == Json::Object) s.click("Build octree");
        return c["state"].str() == "loaded" && c["open"].num() == 2;
    });
    ASSERT_EQ(cloud["open"].num(), 2) << s.program->err();
    const char* panel = "Layers";
    ASSERT_TRUE(gui::showDockedPanel(s, panel));

    // One bundle of the two clouds, both listed under it.
    const std::string bundle = "Bundle 1  (2 clouds)";
    ASSERT_TRUE(s.waitUntil([&] { return s.find(bundle, panel).type == Json::Object; }, 1200))
        << lbLabels(s, panel) << s.program->err();
    ASSERT_TRUE(s.waitUntil([&] { return lbFindContaining(s, "roomB", panel).type == Json::Object; }, 600));
    EXPECT_EQ(s.findAll("##cvis", panel).size(), 2u);

    // Plain click on roomA, Ctrl+click on roomB: one checkbox now hides both, the bundle's too.
    ASSERT_TRUE(lbClickItem(s, lbFindContaining(s, "roomA", panel)));
    ASSERT_TRUE(s.hold("ctrl", true));
    const bool ctrlClicked = lbClickItem(s, lbFindContaining(s, "roomB", panel));
    ASSERT_TRUE(s.hold("ctrl", false));
    ASSERT_TRUE(ctrlClicked);
    auto checked = [&](const Json& item) { return item["status"]["checked"].boolean(); };
    ASSERT_TRUE(s.waitUntil([&] { return checked(s.find("##bvis", panel)); }, 600));
    ASSERT_TRUE(lbClickItem(s, s.findAll("##cvis", panel).at(1)));
    EXPECT_TRUE(s.waitUntil(
        [&] {
            const std::vector<Json> boxes = s.findAll("##cvis", panel);
            return boxes.size() == 2 && !checked(boxes[0]) && !checked(boxes[1]) && !checked(s.find("##bvis", panel));
        },
        600));
    // The bundle's checkbox shows them again.
    ASSERT_TRUE(lbClickItem(s, s.find("##bvis", panel)));
    ASSERT_TRUE(s.waitUntil([&] { return checked(s.find("##bvis", panel)); }, 600));

    // The connections list: the project's link, made by hand.
    ASSERT_TRUE(gui::clickInSight(s, "Bundle 1  (2 clouds)###bundle0", panel));
    EXPECT_TRUE(s.waitUntil([&] { return lbFindContaining(s, "by hand", panel).type == Json::Object; }, 600) ||
                gui::revealInWindow(s, "Break##link", panel).type == Json::Object);

    // The bundle's menu: Detect moving objects.
    ASSERT_TRUE(s.waitUntil([&] { return s.find(bundle, panel).type == Json::Object; }, 600) ||
                gui::revealInWindow(s, bundle, panel).type == Json::Object);
    ASSERT_TRUE(lbClickItem(s, s.find(bundle, panel), 3));
    ASSERT_TRUE(gui::clickWhenShown(s, "Detect moving objects", ""));
    bool progressSeen = false;
    std::string status;
    // The last message comes once the new cloud is written (after the progress row); the first
    // one, as the job starts, has the same opening words.
    const bool ended = s.waitUntil(
        [&] {
            progressSeen = progressSeen || s.find("Cancel##movcancel", panel).type == Json::Object;
            return s.statusSeen(
                [](const std::string& t) {
                    return t.rfind("Detect moving objects:", 0) == 0 && t.find("writing") == std::string::npos &&
                           t.find("judged by each other") == std::string::npos;
                },
                &status);
        },
        20000);
    ASSERT_TRUE(ended) << s.statusLog();
    EXPECT_TRUE(progressSeen);
    EXPECT_NE(status.find("MOVING_OBJECTS layer"), std::string::npos) << status;
    EXPECT_TRUE(gui::fs::exists(files.path / "scans" / "MOVING_OBJECTS" / "moving_objects.las"));
    // The new cloud opens, on a layer of its own.
    const Json three = gui::cloudStateWhen(s, [&](const Json& c) {
        if (s.find("Build octree").type == Json::Object) s.click("Build octree");
        return c["state"].str() == "loaded" && c["open"].num() == 3;
    });
    EXPECT_EQ(three["open"].num(), 3);
    EXPECT_TRUE(s.waitUntil([&] { return s.findAll("##act", panel).size() == 2; }, 1200));
    EXPECT_TRUE(s.waitUntil(
        [&] {
            return lbFindContaining(s, "moving_objects", panel).type == Json::Object ||
                   gui::revealInWindow(s, [&] { return lbFindContaining(s, "moving_objects", panel); }, panel).type ==
                       Json::Object;
        },
        600));
    EXPECT_EQ(s.close(), 0);
}
