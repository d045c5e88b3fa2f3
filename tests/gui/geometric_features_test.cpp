// The Geometric features panel on a running program, on a scanned box room: Compute normals,
// both confidences, normal groups (its warning wrapped inside the panel), planes detected and
// cleared, all reported on the status line; a second cloud opened and selected shows none of
// the room's results.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "cloudstore/las12_writer.h"
#include "gui/ui_session.h"

namespace {

using nirpo_test::Json;

const char* kGeoPanel = "Geometric features";
// The docked panels of the left node are reported in the node's host window.

// A box room 4 x 3 x 2.5 m sampled every 5 cm on its six faces, 2 mm of noise.
bool writeRoomLas(const gui::fs::path& path) {
    tolm::Las12Writer w;
    if (!w.open(path.string())) return false;
    tolm::Las12Header h;
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 0.002);
    for (int a = 0; a < 3; ++a) h.min[a] = 1e300, h.max[a] = -1e300;
    const double size[3] = {4.0, 3.0, 2.5};
    for (int axis = 0; axis < 3; ++axis)
        for (double at : {0.0, size[axis]}) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            for (double a = 0.025; a < size[u]; a += 0.05)
                for (double b = 0.025; b < size[v]; b += 0.05) {
                    double p[3];
                    p[axis] = at + noise(rng), p[u] = a, p[v] = b;
                    tolm::Las12Record r;
                    tolm::lasStoredCoordinate(p[0], h.offset[0], h.scale[0], &r.x);
                    tolm::lasStoredCoordinate(p[1], h.offset[1], h.scale[1], &r.y);
                    tolm::lasStoredCoordinate(p[2], h.offset[2], h.scale[2], &r.z);
                    r.red = r.green = r.blue = 40000;
                    w.add(r);
                    for (int k = 0; k < 3; ++k) h.min[k] = std::min(h.min[k], p[k]), h.max[k] = std::max(h.max[k], p[k]);
                }
        }
    return w.finish(h);
}

// Waits for an item of the panel, turning the wheel over the panel to bring it in.
bool geoShown(gui::Session& s, const std::string& label) {
    if (s.waitUntil([&] { return s.find(label).type == Json::Object; }, 60)) return true;
    return gui::revealInWindow(s, label, kGeoPanel).type == Json::Object;
}

// Clicks a panel item once it shows, is enabled and has held its place for three frames (a
// result that lands grows the card around it a frame later).
bool geoClick(gui::Session& s, const std::string& label) {
    if (!geoShown(s, label)) return false;
    double last[2] = {-1e9, -1e9};
    int still = 0;
    const bool settled = s.waitUntil(
        [&] {
            const Json item = s.find(label);
            if (item.type != Json::Object || item["status"]["disabled"].boolean()) return false;
            const double x = item["rect"][0].num(), y = item["rect"][1].num();
            still = (x == last[0] && y == last[1]) ? still + 1 : 0;
            last[0] = x, last[1] = y;
            return still >= 3;
        },
        600);
    return settled && s.click(label);
}

bool statusHas(gui::Session& s, const std::string& text, int frames = 3000) {
    return s.waitForStatus(gui::textHas(text), frames);
}

// The first item whose label holds the text, shown or (visible false) anywhere in the frame,
// scrolled out of sight too; a null value when there is none.
Json geoText(gui::Session& s, const std::string& part, bool visible = true) {
    std::string req = std::string(R"({"cmd":"find","visible_only":)") + (visible ? "true" : "false") +
                      R"(,"contains":true,"label":")" + part + R"("})";
    const Json r = s.request(req);
    return r["found"].boolean() ? r["item"] : Json{};
}

// An item lies across its window no further than the window's visible part.
bool insideItsWindow(gui::Session& s, const Json& item) {
    const Json w = gui::Session::windowNamed(s.windows(), item["window"].str());
    return w.type == Json::Object && item["rect"][0].num() >= w["clip"][0].num() - 1.0 &&
           item["rect"][0].num() + item["rect"][2].num() <= w["clip"][0].num() + w["clip"][2].num() + 1.0;
}

}  // namespace

TEST(GeometricFeatures, MeasuresGroupsAndPlanesOfARoom) {
    gui::TempDir files;
    const gui::fs::path room = files.path / "room.las";
    ASSERT_TRUE(writeRoomLas(room));
    gui::Session s({room.string()});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    ASSERT_TRUE(s.waitUntil([&] { return s.windows()["cloud"]["state"].str() == "loaded"; }, 4000)) << s.program->err();
    // View > Geometric features opens the panel as a tab of the left dock node; its node's tab
    // list brings it to the front (the tab itself is past the end of the bar).
    ASSERT_TRUE(gui::clickWhenShown(s, "View", ""));
    Json item;
    ASSERT_TRUE(s.waitUntil(
        [&] {
            for (const Json& it : s.findAll(kGeoPanel))
                if (it["window"].str().find("Menu") != std::string::npos) item = it;
            return item.type == Json::Object;
        },
        600));
    int mx = 0, my = 0;
    ASSERT_TRUE(gui::Session::centre(item, mx, my));
    ASSERT_TRUE(s.clickAt(mx, my));
    ASSERT_TRUE(gui::showDockedPanel(s, kGeoPanel));
    ASSERT_TRUE(geoShown(s, "Compute density confidence##geocalc")) << "the panel did not come to the front";

    ASSERT_TRUE(geoClick(s, "Compute normals##geonrmcalc"));
    ASSERT_TRUE(statusHas(s, "Normals computed for ")) << s.windows()["status"].str();
    ASSERT_TRUE(geoClick(s, "Compute density confidence##geocalc"));
    ASSERT_TRUE(statusHas(s, "density confidence: ")) << s.windows()["status"].str();
    EXPECT_TRUE(statusHas(s, "points measured")) << s.windows()["status"].str();
    ASSERT_TRUE(geoClick(s, "Compute normal confidence##geocalc"));
    ASSERT_TRUE(statusHas(s, "normal confidence: ")) << s.windows()["status"].str();
    EXPECT_TRUE(statusHas(s, "points measured")) << s.windows()["status"].str();

    ASSERT_TRUE(geoClick(s, "Find normal groups##msfind"));
    ASSERT_TRUE(statusHas(s, " plane groups in ")) << s.windows()["status"].str();
    // The room has no scanner position: the warning says so, wrapped inside the panel.
    const std::string noScanner = "No scanner position: the normals were used as they are";
    ASSERT_TRUE(gui::revealInWindow(s, [&] { return geoText(s, noScanner); }, kGeoPanel, false).type == Json::Object);
    EXPECT_TRUE(insideItsWindow(s, geoText(s, noScanner))) << geoText(s, noScanner)["rect"][2].num() << " px wide";
    ASSERT_TRUE(geoClick(s, "Detect planes##msplanes"));
    ASSERT_TRUE(statusHas(s, " planes detected")) << s.windows()["status"].str();
    EXPECT_EQ(s.windows()["status"].str().find("could not be shown"), std::string::npos) << s.windows()["status"].str();
    ASSERT_TRUE(geoClick(s, "Clear##msclear"));
    EXPECT_TRUE(statusHas(s, "Planes cleared"));
    // The card's last result is the room's while the room is selected...
    const std::string planesNote = " planes detected in ";
    ASSERT_TRUE(gui::revealInWindow(s, [&] { return geoText(s, planesNote); }, kGeoPanel, false).type == Json::Object);
    EXPECT_EQ(geoText(s, planesNote)["label"].str().rfind("room", 0), 0u) << geoText(s, planesNote)["label"].str();

    // ...and not another cloud's: a second room opened (and so selected) shows no result of the
    // first.
    const gui::fs::path other = files.path / "other.las";
    ASSERT_TRUE(writeRoomLas(other));
    ASSERT_TRUE(gui::showDockedPanel(s, "Open"));
    ASSERT_TRUE(gui::clickWhenShown(s, "Browse...", "Open") && gui::answerFileDialog(s, other.string(), "Open"));
    ASSERT_TRUE(gui::clickWhenShown(s, "Load", "Open"));
    ASSERT_TRUE(gui::clickWhenShown(s, "Build octree", "Build octree?"));
    ASSERT_EQ(gui::cloudStateWhen(s, [](const Json& c) { return c["state"].str() == "loaded" && c["open"].num() == 2; })
                  ["open"]
                  .num(),
              2);
    ASSERT_TRUE(gui::showDockedPanel(s, kGeoPanel));
    // Each card that held a result shows none: a card partly in sight reports all its lines,
    // so one of its buttons brought into sight is enough.
    ASSERT_TRUE(geoShown(s, "Compute density confidence##geocalc"));
    EXPECT_EQ(geoText(s, " points measured in ", false).type, Json::Null)
        << geoText(s, " points measured in ", false)["label"].str();
    ASSERT_TRUE(geoShown(s, "Find normal groups##msfind"));
    EXPECT_EQ(geoText(s, planesNote, false).type, Json::Null) << geoText(s, planesNote, false)["label"].str();
    EXPECT_EQ(s.close(), 0);
}
