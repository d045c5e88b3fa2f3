// What a new user meets first, driven as they would: the panel tabs and their list, panels
// opened from the View menu, every panel and tab visited (no Dear ImGui error), a tooltip,
// a broken scan opened from the command line, and Help > User manual.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gui/ui_session.h"

namespace {

using gui::Json;
using gui::Session;

struct Box {
    double x = 0, y = 0, w = 0, h = 0;
    bool ok = false;
};

Box boxOf(const Json& r) {
    if (r.type != Json::Array || r.a.size() != 4) return {};
    return {r[0].num(), r[1].num(), r[2].num(), r[3].num(), r[2].num() > 0 && r[3].num() > 0};
}

bool overlap(const Box& a, const Box& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

std::string describe(const Box& b) {
    return "[" + std::to_string(int(b.x)) + "," + std::to_string(int(b.y)) + " " + std::to_string(int(b.w)) + "x" +
           std::to_string(int(b.h)) + "]";
}

Box windowBox(Session& s, const std::string& name) {
    Json w = Session::windowNamed(s.windows(), name);
    return w.type == Json::Object && w["visible"].boolean() ? boxOf(w["rect"]) : Box{};
}

// Dear ImGui's own error report: its error tooltip window, or its message in the output.
std::string imguiError(Session& s) {
    const Json all = s.windows();  // kept: the loop reads into it
    for (const Json& w : all["windows"].a)
        if (w["name"].str().find("##Tooltip_Error") != std::string::npos) return "error tooltip shown";
    s.program->drain();
    for (const std::string* text : {&s.program->out(), &s.program->err()})
        for (const char* mark : {"MESSAGE FROM DEAR IMGUI", "[imgui-error]"}) {
            const size_t at = text->find(mark);
            if (at != std::string::npos) return text->substr(at, 400);
        }
    return {};
}

// The labelled items of the popup windows whose names contain `popup` ("##Menu_", "##Combo_").
std::vector<Json> popupItems(Session& s, const std::string& popup) {
    std::string req = R"({"cmd":"list","labeled_only":true,"max":400,"window":)";
    tolm::jsonAppendString(req, popup);
    Json r = s.request(req + "}");
    std::vector<Json> out;
    for (const Json& it : r["items"].a)
        if (it["window"].str().find(popup) != std::string::npos && boxOf(it["rect"]).ok) out.push_back(it);
    return out;
}

struct MenuEntry {
    std::string label;
    bool checked = false;
};

// Opens the View menu; its panel entries (the checkable items but Compact UI).
std::vector<MenuEntry> openViewMenu(Session& s) {
    std::vector<MenuEntry> out;
    if (!s.click("View") || !s.waitUntil([&] { return s.find("Compact UI").type == Json::Object; }))
        return out;
    for (const Json& it : popupItems(s, "##Menu_")) {
        const std::string label = it["label"].str();
        if (it["status"]["checkable"].boolean() && label != "Compact UI")
            out.push_back({label, it["status"]["checked"].boolean()});
    }
    return out;
}

bool closeMenus(Session& s) {
    return s.key("Escape") && s.waitUntil([&] { return s.find("Compact UI").type == Json::Null; });
}

// Opens one panel from the View menu.
bool openFromViewMenu(Session& s, const std::string& name) {
    openViewMenu(s);
    return s.click(name, "##Menu_") && s.waitUntil([&] { return windowBox(s, name).ok; });
}

// The tabs on the bar of a docked window in front of its node: the labelled items level with
// the bar's list button (scrolled-off tabs included, with their rectangles off the bar).
std::vector<Json> tabItems(Session& s, const std::string& front) {
    std::string req = R"({"cmd":"list","labeled_only":true,"max":400,"window":)";
    tolm::jsonAppendString(req, front);
    Json r = s.request(req + "}");
    Box list;
    for (const Json& it : r["items"].a)
        if (it["label"].str() == "##docktablist" && it["window"].str() == front) list = boxOf(it["rect"]);
    std::vector<Json> tabs;
    if (!list.ok) return tabs;
    for (const Json& it : r["items"].a) {
        const Box b = boxOf(it["rect"]);
        const std::string label = it["label"].str();
        if (b.ok && it["window"].str() == front && std::abs(b.y - list.y) < 1 && std::abs(b.h - list.h) < 1 &&
            label.rfind("##", 0) != 0)
            tabs.push_back(it);
    }
    return tabs;
}

// Every node's front window and the names of its tabs.
std::map<std::string, std::vector<std::string>> dockNodes(Session& s) {
    std::map<std::string, std::vector<std::string>> nodes;
    const Json all = s.windows();
    for (const Json& w : all["windows"].a)
        if (w["docked"].boolean() && w["visible"].boolean() && w["tab_visible"].boolean() && !w["child"].boolean())
            for (const Json& t : tabItems(s, w["name"].str())) nodes[w["name"].str()].push_back(t["label"].str());
    return nodes;
}

// The window in front of the node whose tabs hold the name (empty when none does).
std::string frontOf(Session& s, const std::string& name) {
    for (const auto& [front, tabs] : dockNodes(s))
        if (std::find(tabs.begin(), tabs.end(), name) != tabs.end()) return front;
    return {};
}

// A click on a node's tab scroll arrow, where a tab cut by the bar's end seems to go on,
// scrolls the tabs and brings no other panel forward: ">" unless the tabs are scrolled to their
// end, then "<". Empty when so, or when the node has no arrows; *clicked tells which.
std::string arrowClickProblem(Session& s, const std::string& front, bool* clicked) {
    *clicked = false;
    const Json left = s.find("##<", front);
    if (left.type != Json::Object) return {};
    const std::vector<Json> before = tabItems(s, front);
    if (before.empty()) return "no tabs on the bar of " + front;
    const Box last = boxOf(before.back()["rect"]);
    const bool atEnd = last.x + last.w <= left["rect"][0].num() + 1;
    const Json arrow = atEnd ? left : s.find("##>", front);
    const double x0 = before.front()["rect"][0].num();
    int ax, ay;
    if (!Session::centre(arrow, ax, ay) || !s.clickAt(ax, ay)) return "the arrow of " + front + " takes no click";
    *clicked = true;
    const bool scrolled = s.waitUntil([&] {
        const std::vector<Json> now = tabItems(s, front);
        if (now.empty()) return false;
        const double x = now.front()["rect"][0].num();
        return atEnd ? x > x0 + 1 : x < x0 - 1;
    });
    const Json w = Session::windowNamed(s.windows(), front);
    std::string problem;
    if (!w["visible"].boolean() || !w["tab_visible"].boolean()) problem += front + " left the front; ";
    if (!scrolled) problem += std::string("the tabs of ") + front + " did not scroll " + (atEnd ? "back" : "on");
    return problem;
}

// Brings a docked window to the front through its node's tab list: the list button, then
// the window's entry. The list names every tab in full; it is checked here too.
bool selectThroughTabList(Session& s, const std::string& name, const std::vector<std::string>& nodeTabs,
                          std::string* missing) {
    const std::string front = frontOf(s, name);
    if (front.empty() || !s.click("##docktablist", front)) {
        *missing += "(no tab list in front of it: '" + front + "')";
        return false;
    }
    // The list shows from its second frame (the first only measures it); a long one scrolls.
    auto listName = [&] {
        const Json reply = s.windows();  // the loop must not run over a dead temporary
        for (const Json& w : reply["windows"].a)
            if (w["name"].str().rfind("##Combo_", 0) == 0 && w["visible"].boolean()) return w["name"].str();
        return std::string();
    };
    s.waitUntil([&] { return !listName().empty(); });
    if (!listName().empty() && s.find(name, "##Combo_").type != Json::Object) gui::revealInWindow(s, name, listName());
    if (!s.waitUntil([&] { return s.find(name, "##Combo_").type == Json::Object; })) {
        *missing += "(not in the list opened on '" + front + "')";
        return false;
    }
    std::set<std::string> listed;
    for (const Json& it : popupItems(s, "##Combo_")) listed.insert(it["label"].str());
    for (const std::string& t : nodeTabs)
        if (!listed.count(t)) *missing += t + " ";
    if (!s.click(name, "##Combo_")) return false;
    const bool shown = s.waitUntil([&] {
        Json w = Session::windowNamed(s.windows(), name);
        return w["visible"].boolean() && w["tab_visible"].boolean();
    });
    if (!shown) *missing += "(picked, not shown)";
    return shown;
}

}  // namespace

// At both screen sizes a new user meets: the two panels that open floating start apart and
// clear of Browse, at a usable size with the maximise button clear of the resize grip; with
// every panel open each tab reads its full name (or is listed by it), the list selects a
// hidden tab, every panel and tab shows without a Dear ImGui error, and a tooltip wraps inside
// the screen; a text file's column dialog keeps its buttons in sight.
TEST(FirstMeeting, PanelsTabsAndTooltipsAtTwoScreenSizes) {
    for (const gui::Screen screen : {gui::Screen{1366, 768}, gui::Screen{1920, 1080}}) {
        SCOPED_TRACE(std::to_string(screen.width) + "x" + std::to_string(screen.height));
        Session s({}, {}, screen);
        ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
        ASSERT_TRUE(s.waitUntil([&] { return s.find("Browse...", "Open").type == Json::Object; }));
        const Box browse = boxOf(s.find("Browse...", "Open")["rect"]);

        // Two floating panels, one after the other.
        const char* floating[] = {"Registration", "Scan grid"};
        std::vector<Box> placed;
        for (const char* name : floating) {
            ASSERT_TRUE(openFromViewMenu(s, name)) << name;
            const Box b = windowBox(s, name);
            EXPECT_GE(b.w, 300) << name << describe(b);
            EXPECT_GE(b.h, 200) << name << describe(b);
            EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.x + b.w <= screen.width && b.y + b.h <= screen.height)
                << name << describe(b);
            EXPECT_FALSE(overlap(b, browse)) << name << " covers Browse " << describe(b);
            for (const Box& other : placed) EXPECT_FALSE(overlap(b, other)) << name << describe(b);
            const Box button = boxOf(s.find("[]##panelmax", name)["rect"]);
            ASSERT_TRUE(button.ok) << name << " has no maximise button";
            const Box grip{b.x + b.w - 32, b.y + b.h - 32, 32, 32};
            EXPECT_FALSE(overlap(button, grip)) << name << " maximise button on the resize grip";
            placed.push_back(b);
        }

        // Every other panel of the View menu opened too.
        for (int guard = 0; guard < 40; ++guard) {
            std::vector<MenuEntry> entries = openViewMenu(s);
            ASSERT_FALSE(entries.empty()) << "no View menu";
            auto closed = std::find_if(entries.begin(), entries.end(), [](const MenuEntry& e) { return !e.checked; });
            if (closed == entries.end()) break;
            const std::string name = closed->label;
            ASSERT_TRUE(s.click(name, "##Menu_")) << name;
            ASSERT_TRUE(s.waitUntil([&] { return s.find("Compact UI").type == Json::Null; }));
        }
        ASSERT_TRUE(closeMenus(s));
        EXPECT_EQ(imguiError(s), "");

        // Tabs: a tab fully on its bar reads its full name (a shrunk one reads "Vie..."); the
        // list of its node names every tab.
        std::map<std::string, std::vector<std::string>> nodes = dockNodes(s);
        size_t tabCount = 0;
        for (const auto& [front, tabs] : nodes) tabCount += tabs.size();
        ASSERT_GE(tabCount, 10u);
        std::string hiddenTab;
        for (const auto& [front, tabs] : nodes) {
            const Box bar = windowBox(s, front);
            for (const Json& tab : tabItems(s, front)) {
                const std::string name = tab["label"].str();
                const Box t = boxOf(tab["rect"]);
                const bool onBar = !tab["clipped"].boolean() && t.x >= bar.x && t.x + t.w <= bar.x + bar.w - 60;
                if (!onBar) {
                    hiddenTab = name;
                    continue;
                }
                EXPECT_GE(t.w, 7.5 * double(name.size()) + 12.0) << "tab " << name << " is cut: " << describe(t);
            }
        }

        // A node whose tabs do not fit scrolls them by its arrows, its front panel staying.
        int arrowsClicked = 0;
        for (const auto& [front, tabs] : nodes) {
            bool clicked = false;
            EXPECT_EQ(arrowClickProblem(s, front, &clicked), "");
            arrowsClicked += clicked;
        }
        if (screen.width < 1500) {
            EXPECT_GT(arrowsClicked, 0) << "no node has scroll arrows: the check went untried";
        }

        // Every docked tab visited through its node's list (a hidden one included), then every
        // floating panel brought forward: no Dear ImGui error on the way.
        for (const auto& [front, tabs] : nodes)
            for (const std::string& name : tabs) {
                if (name == front) continue;
                std::string missing;
                ASSERT_TRUE(selectThroughTabList(s, name, tabs, &missing)) << name << " " << missing;
                EXPECT_EQ(missing, "") << "not in the tab list of " << name << "'s node";
                EXPECT_EQ(imguiError(s), "") << "after " << name;
            }
        // A tab that was off its bar came forward through the list like the others.
        if (screen.width < 1500) {
            EXPECT_NE(hiddenTab, "") << "every tab fitted: the list went untried";
        }
        for (const char* name : floating) {
            const Box b = windowBox(s, name);
            ASSERT_TRUE(b.ok);
            ASSERT_TRUE(s.clickAt(int(b.x + b.w / 2), int(b.y + b.h / 2)));
            EXPECT_EQ(imguiError(s), "") << "after " << name;
        }

        // A long tooltip (the Join box's) wraps at about 40 em, inside the screen.
        const std::string openFront = frontOf(s, "Open");
        if (openFront != "Open") {
            std::string missing;
            ASSERT_TRUE(selectThroughTabList(s, "Open", dockNodes(s)[openFront], &missing));
        }
        int jx, jy;
        ASSERT_TRUE(Session::centre(s.find("Join", "Open"), jx, jy));
        ASSERT_TRUE(s.hover(jx + 200, jy + 200));  // away first: the tooltip needs a fresh hover
        ASSERT_TRUE(s.hover(jx, jy));
        Box tip;
        EXPECT_TRUE(s.waitUntil([&] {
            const Json all = s.windows();
            for (const Json& w : all["windows"].a)
                if (w["name"].str().rfind("##Tooltip_", 0) == 0 && w["visible"].boolean()) tip = boxOf(w["rect"]);
            return tip.ok;
        })) << "no tooltip over Join";
        if (tip.ok) {
            EXPECT_LE(tip.w, 40 * 19 + 60) << describe(tip);
            EXPECT_TRUE(tip.x >= 0 && tip.x + tip.w <= screen.width) << describe(tip);
            EXPECT_GE(tip.h, 3 * 19) << "the Join help is not wrapped: " << describe(tip);
        }

        // The column dialog of a wide text file (28 columns, an intensity) stands inside the
        // screen with Import and Cancel in sight, not scrolled below its edge.
        const std::string wide = std::string(NIRPO_TESTDATA_DIR) + "/text/pdal_autzen-bmx-cc.txt";
        ASSERT_TRUE(gui::clickWhenShown(s, "Browse...", "Open") && gui::answerFileDialog(s, wide, "Open") &&
                    gui::clickWhenShown(s, "Load", "Open"));
        const std::string kAscii = "Decode ASCII point cloud##ascii";
        std::string lastRect;
        Box dialog;
        EXPECT_TRUE(s.waitUntil(
            [&] {  // it grows with its table after it first shows: read once it stands still
                dialog = windowBox(s, kAscii);
                const std::string now = describe(dialog);
                const bool still = dialog.ok && now == lastRect && s.find("Import##ascii", kAscii).type == Json::Object;
                lastRect = now;
                return still;
            },
            600))
            << lastRect;
        EXPECT_TRUE(dialog.y >= 0 && dialog.y + dialog.h <= screen.height) << describe(dialog);
        for (const char* button : {"Import##ascii", "Cancel##ascii"}) {
            const Json item = s.find(button, kAscii);
            const Box b = boxOf(item["rect"]);
            EXPECT_TRUE(b.ok && !item["clipped"].boolean() && b.y + b.h <= dialog.y + dialog.h &&
                        b.y + b.h <= screen.height)
                << button << " " << describe(b) << " in " << describe(dialog);
        }
        ASSERT_TRUE(gui::clickInSight(s, "Cancel##ascii", ""));
        EXPECT_TRUE(s.waitUntil([&] { return s.find("Import##ascii").type == Json::Null; }, 600));
        EXPECT_EQ(imguiError(s), "");
        EXPECT_EQ(s.close(), 0) << s.program->err();
    }
}

// A broken LAZ named on the command line: the view and the status line say which file and the
// short reason (LASzip's contact tail cut off), the attempt leaves no octree folder behind, and
// Help > User manual opens the manual the build installed, which has a section for every panel
// of the View menu. The desktop opener is a stand-in that writes down what it was asked to open.
TEST(FirstMeeting, BrokenScanAndTheUserManual) {
    gui::TempDir files;
    const gui::fs::path source = gui::fs::path(NIRPO_TESTDATA_DIR) / "laz/laszip_broken_coder.laz";
    ASSERT_TRUE(gui::fs::exists(source)) << source;
    const gui::fs::path laz = files.path / "laszip_broken_coder.laz";
    gui::fs::copy_file(source, laz);  // the octree folder would go beside it
    const gui::OpenerStandIn opener = gui::openerStandIn(files.path);
    const gui::fs::path opened = opener.record;
    Session s({laz.string()}, {{"PATH", opener.path}});
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");

    const std::string name = "laszip_broken_coder.laz: ";
    std::string status;
    ASSERT_TRUE(s.waitForStatus(gui::textStarts(name), 4000, &status)) << s.statusLog() << "\n" << s.program->err();
    EXPECT_NE(status.find("LAZ decode failed: "), std::string::npos) << status;
    for (const char* tail : {"contact", "rapidlasso", "upgrade to"})
        EXPECT_EQ(status.find(tail), std::string::npos) << status;
    EXPECT_EQ(s.windows()["cloud"]["state"].str(), "none");
    // The empty view says it too, instead of "No point cloud loaded yet.".
    EXPECT_EQ(s.find(status, "Spectator 3D").type, Json::Object) << "the view does not say the open failed";
    std::vector<std::string> left = gui::filesIn(files.path);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"bin", "laszip_broken_coder.laz"})) << "the failed build left a folder";

    // Help > User manual.
    ASSERT_TRUE(s.click("Help"));
    ASSERT_TRUE(s.waitUntil([&] { return s.find("User manual...").type == Json::Object; }));
    ASSERT_TRUE(s.click("User manual..."));
    ASSERT_TRUE(s.waitUntil([&] { return gui::fs::exists(opened) && !gui::readText(opened).empty(); }))
        << s.program->err();
    const std::string manualPath = gui::readText(opened);
    const gui::fs::path installed = gui::fs::path(NIRPO_BINARY_DIR) / "docs" / "NIRPO-Manual.html";
    EXPECT_EQ(manualPath, installed.string() + "\n");
    const std::string manual = gui::readText(installed);
    ASSERT_FALSE(manual.empty()) << installed;
    std::vector<MenuEntry> panels = openViewMenu(s);
    ASSERT_GE(panels.size(), 10u);
    for (const MenuEntry& p : panels)
        EXPECT_NE(manual.find(">" + p.label + "</h3>"), std::string::npos) << "no manual section for " << p.label;
    ASSERT_TRUE(closeMenus(s));
    EXPECT_EQ(s.close(), 0) << s.program->err();
}
