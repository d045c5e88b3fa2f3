// The Control points panel and the Refine bundle window on the running program, in one start:
// two linked room scans with their stations and a survey with named points, opened from a
// project that already holds three control points picked in the scans. The panel adds,
// renames, types, makes a tie point and deletes a row above the selection; a pick is armed,
// cancelled with Esc and stored by a click; the survey's names load; Georeference fills the
// residuals and copies them. The Refine bundle window keeps Start disabled for one cloud,
// swaps its settings by engine, and runs V3 and V1 on the linked scans (their link comes back
// from the project).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "cloudstore/project_cloud_line.h"
#include "common/json_flat.h"
#include "gui/synthetic_las.h"
#include "gui/ui_session.h"
#include "gui/view_images.h"

namespace {

using nirpo_test::Json;

// A ray-cast room (8 x 6 x 3 m with a pillar) seen from a station: every ray hits.
std::vector<gui::SynthPoint> cpgRoomScan(double sx, double sy, double sz) {
    std::vector<gui::SynthPoint> out;
    const double lo[3] = {0, 0, 0}, hi[3] = {8, 6, 3};
    const double plo[3] = {3.6, 3.6, 0}, phi[3] = {4.1, 4.1, 3};
    const double s[3] = {sx, sy, sz};
    for (int c = 0; c < 360; ++c)
        for (int r = 0; r < 120; ++r) {
            const double az = 2.0 * M_PI * (c + 0.5) / 360.0, el = (-70.0 + 155.0 * (r + 0.5) / 120.0) * M_PI / 180.0;
            const double d[3] = {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
            double t = std::numeric_limits<double>::infinity();
            for (int a = 0; a < 3; ++a) {
                if (d[a] > 1e-12) t = std::min(t, (hi[a] - s[a]) / d[a]);
                if (d[a] < -1e-12) t = std::min(t, (lo[a] - s[a]) / d[a]);
            }
            double t0 = 0.0, t1 = std::numeric_limits<double>::infinity();
            for (int a = 0; a < 3 && t0 <= t1; ++a) {
                if (std::fabs(d[a]) < 1e-12) {
                    if (s[a] < plo[a] || s[a] > phi[a]) t0 = t1 + 1.0;
                    continue;
                }
                double ta = (plo[a] - s[a]) / d[a], tb = (phi[a] - s[a]) / d[a];
                if (ta > tb) std::swap(ta, tb);
                t0 = std::max(t0, ta), t1 = std::min(t1, tb);
            }
            if (t0 <= t1 && t0 > 1e-9) t = std::min(t, t0);
            const uint16_t shade = uint16_t(20000 + 30000 * (r % 2));
            out.push_back({s[0] + t * d[0], s[1] + t * d[1], s[2] + t * d[2], shade, shade, 40000});
        }
    return out;
}

bool cpgStatusStarts(gui::Session& s, const std::string& prefix, int frames = 3000) {
    return s.waitForStatus(gui::textStarts(prefix), frames);
}

// Clicks an item of a window once it shows and is enabled, scrolling the window to it.
bool cpgSettled(gui::Session& s, const std::string& label, const std::string& window);

bool cpgClick(gui::Session& s, const std::string& label, const std::string& window) {
    if (!s.waitUntil([&] { return s.find(label, window).type == Json::Object; }, 60) &&
        gui::revealInWindow(s, label, window).type != Json::Object)
        return false;
    if (!s.waitUntil([&] { return !s.find(label, window)["status"]["disabled"].boolean(); }, 1200)) return false;
    return cpgSettled(s, label, window) && s.click(label, window);
}

bool cpgShown(gui::Session& s, const std::string& label, const std::string& window = "", int frames = 1200) {
    return s.waitUntil([&] { return s.find(label, window).type == Json::Object; }, frames);
}

// Until the item has stood still for three frames: a card that grows moves the cards below it
// a frame later, and a click at the old place would land on the card's header.
bool cpgSettled(gui::Session& s, const std::string& label, const std::string& window) {
    double last[2] = {-1e9, -1e9};
    int still = 0;
    return s.waitUntil(
        [&] {
            const Json item = s.find(label, window);
            if (item.type != Json::Object) return false;
            const double x = item["rect"][0].num(), y = item["rect"][1].num();
            still = (x == last[0] && y == last[1]) ? still + 1 : 0;
            last[0] = x, last[1] = y;
            return still >= 3;
        },
        1200);
}

// Typed again should a step be lost on a loaded machine (the panel moved under the click, the
// focus did not take).
bool cpgType(gui::Session& s, const std::string& field, const std::string& text) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (gui::revealInWindow(s, field, "Control points").type != Json::Object || !cpgSettled(s, field, "Control points"))
            continue;
        if (gui::focusField(s, field, "Control points") && gui::clearField(s) && s.type(text) && s.key("Return"))
            return true;
    }
    return false;
}

}  // namespace

TEST(ControlPointsGui, PanelPicksLoadGeoreferenceAndRefineWindow) {
    gui::TempDir files;
    const gui::fs::path a = files.path / "scanA.las", b = files.path / "scanB.las", survey = files.path / "survey.las";
    ASSERT_FALSE(gui::writeLasPoints(a, cpgRoomScan(2.0, 2.0, 1.5), 0.0, 0.0).empty());
    ASSERT_FALSE(gui::writeLasPoints(b, cpgRoomScan(6.0, 3.5, 1.4), 0.0, 0.0).empty());
    std::vector<gui::SynthPoint> patch;
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) patch.push_back({1.0 + 0.3 * i, 1.0 + 0.2 * j, 0.0, 50000, 50000, 50000});
    ASSERT_FALSE(gui::writeLasPoints(survey, patch, 0.0, 0.0).empty());
    std::ofstream(files.path / "survey.names") << "1.0 1.0 0.0 GPS1\n7.0 1.2 0.0 GPS2\n4.0 5.0 0.0 GPS3\n";
    std::ofstream(a.string() + ".station.txt") << "2.0 2.0 1.5\n";
    std::ofstream(b.string() + ".station.txt") << "6.0 3.5 1.4\n";
    // The project: scanA linked to scanB, every cloud unlocked; three surveyed points picked
    // in the scans where the survey has them.
    std::string list, lines;
    for (const gui::fs::path& p : {a, b, survey}) {
        tolm::CloudLineData d;
        d.path = p.string();
        d.transformLocked = false;
        if (p == a) d.links.push_back({b.string()});
        list += std::string(list.empty() ? "" : ",") + "\"" + p.string() + "\"";
        lines += std::string(lines.empty() ? "" : ",") + "\"" + tolm::writeCloudLine(d, true) + "\"";
    }
    auto cp = [&](const char* name, double x, double y, double z, const gui::fs::path& in) {
        char text[400];
        std::snprintf(text, sizeof text, R"({"nm":"%s","w":[%.3f,%.3f,%.3f],"hw":true,"use":true,"obs":[{"c":"%s","p":[%.3f,%.3f,%.3f]}]})",
                      name, x, y, z, in.string().c_str(), x, y, z);
        return std::string(text);
    };
    const gui::fs::path project = files.path / "site.nirpo";
    std::ofstream(project) << "{\"version\": 1, \"cloudlist\": [" << list << "], \"cloudxf\": [" << lines
                           << "], \"controlpoints\": [" << cp("P1", 1, 1, 0, a) << "," << cp("P2", 7.5, 1, 1, b) << ","
                           << cp("P3", 4, 5.5, 2, a) << "]}\n";

    gui::Session s({project.string()});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    const Json cloud = gui::cloudStateWhen(s, [&](const Json& c) {
        if (s.find("Build octree").type == Json::Object) s.click("Build octree");
        return c["state"].str() == "loaded" && c["open"].num() == 3;
    });
    ASSERT_EQ(cloud["open"].num(), 3) << s.program->err();

    const char* panel = "Control points";
    ASSERT_TRUE(gui::showDockedPanel(s, panel));
    ASSERT_TRUE(cpgShown(s, "P3", panel)) << "the project's control points";

    // Add, rename, type a coordinate, make a tie point and back.
    ASSERT_TRUE(cpgClick(s, "Add a point##cpadd", panel));
    ASSERT_TRUE(cpgShown(s, "CP4", panel));
    ASSERT_TRUE(cpgType(s, "##cpname", "Alpha"));
    ASSERT_TRUE(cpgShown(s, "Alpha", panel));
    EXPECT_TRUE(cpgType(s, "##cpwx", "2.5"));
    EXPECT_TRUE(cpgType(s, "##cpwy", "3.5"));
    EXPECT_TRUE(cpgType(s, "##cpwz", "0.25"));
    ASSERT_TRUE(cpgClick(s, "Surveyed##cphw", panel));
    EXPECT_TRUE(cpgShown(s, "Alpha   (tie)", panel));
    EXPECT_TRUE(s.find("##cpwx", panel)["status"]["disabled"].boolean());
    ASSERT_TRUE(cpgClick(s, "Surveyed##cphw", panel));
    EXPECT_TRUE(cpgShown(s, "Alpha", panel));

    // Arm P3's pick in the active cloud: the button turns amber; deleting P1 above it keeps P3
    // selected and armed.
    ASSERT_TRUE(cpgClick(s, "P3", panel));
    ASSERT_TRUE(cpgClick(s, "Pick in the active cloud##cppick", panel));
    const std::string armed = "Click the point in the 3D view -- Esc cancels##cppick";
    ASSERT_TRUE(cpgShown(s, armed, panel));
    // P1's delete button: the "x" on its row (the panel is scrolled back to the list first).
    const Json p1 = gui::revealInWindow(s, [&] { return s.find("P1", panel); }, panel, true);
    ASSERT_EQ(p1.type, Json::Object);
    ASSERT_TRUE(cpgSettled(s, "P1", panel));
    const double rowY = s.find("P1", panel)["rect"][1].num();
    int dx = -1, dy = -1;
    double nearest = 1e9;
    for (const Json& x : s.findAll("x", panel)) {
        int cx = 0, cy = 0;
        if (gui::Session::centre(x, cx, cy) && std::fabs(x["rect"][1].num() - rowY) < nearest)
            nearest = std::fabs(x["rect"][1].num() - rowY), dx = cx, dy = cy;
    }
    ASSERT_LT(nearest, 12.0) << "no delete button on P1's row";
    ASSERT_TRUE(s.clickAt(dx, dy));
    EXPECT_TRUE(s.waitUntil([&] { return s.find("P1", panel).type == Json::Null; }, 1200));
    EXPECT_TRUE(cpgShown(s, armed, panel));
    // Esc over the 3D view cancels.
    gui::ScreenRect view;
    ASSERT_TRUE(gui::waitForCloudView(s, view));
    ASSERT_TRUE(s.hover(view.cx(), view.cy()));
    ASSERT_TRUE(s.key("Escape"));
    EXPECT_TRUE(cpgStatusStarts(s, "Control point: picking cancelled"));
    EXPECT_TRUE(cpgShown(s, "Pick in the active cloud##cppick", panel));
    // Armed again in any visible cloud, a click on a point of a scan stores the pick.
    // The list was scrolled into sight above: the pick buttons are brought back first.
    ASSERT_EQ(gui::revealInWindow(s, "Pick in any visible cloud (Shift+C)##cppickany", panel).type, Json::Object);
    ASSERT_TRUE(cpgClick(s, "Pick in any visible cloud (Shift+C)##cppickany", panel));
    ASSERT_TRUE(cpgShown(s, "Click the point in the 3D view -- Esc cancels##cppickany", panel));
    gui::Image img;
    ASSERT_TRUE(gui::waitForStill(s, view, img));
    // The drawn pixel nearest the view's centre: a point of a cloud.
    int px = -1, py = -1;
    double best = 1e18;
    const uint8_t* bg = img.rgb.data();
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            const uint8_t* p = &img.rgb[size_t(y * img.w + x) * 3];
            if (std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2]) < 60) continue;
            const double d = std::hypot(x - img.w / 2.0, y - img.h / 2.0);
            if (d < best) best = d, px = x, py = y;
        }
    ASSERT_GE(px, 0) << "no cloud on screen";
    ASSERT_TRUE(s.clickAt(view.x + px, view.y + py));
    EXPECT_TRUE(cpgStatusStarts(s, "Control point 'P3' picked in ")) << s.windows()["status"].str();

    // The survey's named points.
    ASSERT_TRUE(cpgClick(s, "Load from cloud...##cpimp", panel));
    ASSERT_TRUE(cpgShown(s, "survey   (3 named points)"));
    ASSERT_TRUE(s.click("survey   (3 named points)"));
    ASSERT_TRUE(cpgClick(s, "Load##cploadok", ""));
    EXPECT_TRUE(cpgStatusStarts(s, "Loaded 3 named points from survey (3 new, 0 already in the list)"))
        << s.windows()["status"].str();
    EXPECT_TRUE(cpgShown(s, "GPS2", panel));

    // Georeference fills the residuals; the table goes to the clipboard.
    ASSERT_TRUE(cpgClick(s, "Georeference the block##cpgeo", panel));
    EXPECT_TRUE(cpgStatusStarts(s, "Georeferenced on ")) << s.windows()["status"].str();
    ASSERT_TRUE(cpgClick(s, "Copy the table##cpcopy", panel));
    EXPECT_TRUE(cpgStatusStarts(s, "Residual table copied to the clipboard"));

    // The Refine bundle window from a cloud's menu in Layers: the survey alone cannot start.
    ASSERT_TRUE(gui::showDockedPanel(s, "Layers"));
    auto openRefine = [&](const std::string& cloudName, const std::string& start = "Start refine##rfstart") {
        // A cloud row reads "   name   0.4 M##cname".
        std::string req = R"({"cmd":"find","visible_only":true,"contains":true,"nth":0,"window":"Layers","label":)";
        tolm::jsonAppendString(req, "   " + cloudName + "   ");
        Json found = s.request(req + "}");
        Json item = found["found"].boolean() ? found["item"] : Json{};
        int cx = 0, cy = 0;
        return item.type == Json::Object && gui::Session::centre(item, cx, cy) && s.clickAt(cx, cy, 3) &&
               gui::clickWhenShown(s, "Refine bundle...##lyrefine", "") && cpgShown(s, start, "Refine bundle");
    };
    ASSERT_TRUE(openRefine("survey"));
    EXPECT_TRUE(s.find("Start refine##rfstart", "Refine bundle")["status"]["disabled"].boolean());
    // Its settings follow the engine.
    ASSERT_TRUE(cpgClick(s, "V2 surfaces", "Refine bundle"));
    EXPECT_TRUE(cpgShown(s, "##p_Occupancy cell##rfcell", "Refine bundle"));
    EXPECT_EQ(s.find("##p_Near drop##rf3near", "Refine bundle").type, Json::Null);
    ASSERT_TRUE(cpgClick(s, "V3 scans", "Refine bundle"));
    EXPECT_TRUE(cpgShown(s, "##p_Near drop##rf3near", "Refine bundle"));
    EXPECT_EQ(s.find("##p_Occupancy cell##rfcell", "Refine bundle").type, Json::Null);
    EXPECT_TRUE(s.find("Start Refine V3##rfstart", "Refine bundle")["status"]["disabled"].boolean());

    // The two scans' bundle: the link the project holds is made again when both open, so V3
    // starts on them and lands; then V1.
    ASSERT_TRUE(gui::showDockedPanel(s, "Layers"));
    ASSERT_TRUE(openRefine("scanA", "Start Refine V3##rfstart"));
    EXPECT_TRUE(cpgShown(s, "2 clouds, 1 connection", "Refine bundle"));
    // The line naming the scan that stays wraps inside the window (no wider than its Start
    // button, which spans it) rather than running past its edge.
    const Json stays = s.find("##rfbundle", "Refine bundle");
    const Json startV3 = s.find("Start Refine V3##rfstart", "Refine bundle");
    ASSERT_EQ(stays.type, Json::Object);
    ASSERT_EQ(startV3.type, Json::Object);
    EXPECT_LE(stays["rect"][0].num() + stays["rect"][2].num(), startV3["rect"][0].num() + startV3["rect"][2].num() + 1.0)
        << "the bundle's lines run past the window";
    ASSERT_TRUE(cpgClick(s, "Start Refine V3##rfstart", "Refine bundle")) << "Start stays disabled for the linked scans";
    EXPECT_TRUE(cpgStatusStarts(s, "Refine V3: RMS", 30000)) << s.windows()["status"].str();
    ASSERT_TRUE(cpgClick(s, "V1 points", "Refine bundle"));
    ASSERT_TRUE(cpgClick(s, "Start refine##rfstart", "Refine bundle"));
    EXPECT_TRUE(cpgStatusStarts(s, "Multiway refinement: ", 30000)) << s.windows()["status"].str();
    EXPECT_EQ(s.close(), 0) << s.program->err();
}
