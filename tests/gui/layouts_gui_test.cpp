#include <gtest/gtest.h>

#include <fstream>

#include "gui/ui_session.h"

namespace {

using gui::Json;
using gui::Session;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool ok = false;
};

Rect rectOf(const Json& j) {
    Rect r;
    if (j.type != Json::Array || j.a.size() != 4) return r;
    r = {static_cast<int>(j[0].num()), static_cast<int>(j[1].num()), static_cast<int>(j[2].num()),
         static_cast<int>(j[3].num()), true};
    return r;
}

Rect windowRect(Session& s, const std::string& name) {
    Json w = Session::windowNamed(s.windows(), name);
    if (w.type != Json::Object || !w["visible"].boolean()) return Rect{};
    return rectOf(w["rect"]);
}

// Drags the tab of a docked panel onto the centre drop target of the node a window fills. The
// tab is the smallest item of that label (the window itself carries the label too).
bool dragTabOnto(Session& s, const std::string& tab, const std::string& tabWindow, const std::string& target) {
    // A tab scrolled off its bar is brought forward through the bar's tab list first (the list
    // scrolls the bar to it), as a user would.
    Rect bar = windowRect(s, tabWindow);
    auto onBar = [&](const Json& j) {
        return !j["clipped"].boolean() && j["rect"][0].num() >= bar.x &&
               j["rect"][0].num() + j["rect"][2].num() <= bar.x + bar.w;
    };
    bool shown = false;
    for (const Json& j : s.findAll(tab, tabWindow)) shown = shown || (onBar(j) && j["rect"][3].num() < 60);
    if (!shown) {
        if (!s.click("##docktablist", tabWindow) || !s.waitUntil([&] { return s.find(tab, "##Combo_").type == Json::Object; }) ||
            !s.click(tab, "##Combo_") ||
            !s.waitUntil([&] { return Session::windowNamed(s.windows(), tab)["tab_visible"].boolean(); }))
            return false;
    }
    const std::string front = shown ? tabWindow : tab;
    Json item;
    double best = 1e300;
    for (const Json& j : s.findAll(tab, front)) {
        if (!onBar(j)) continue;
        double area = j["rect"][2].num() * j["rect"][3].num();
        if (area < best) {
            best = area;
            item = j;
        }
    }
    int tx, ty;
    if (!Session::centre(item, tx, ty)) return false;
    Rect t = windowRect(s, target);
    if (!t.ok) return false;
    return s.drag(tx, ty, t.x + t.w / 2, t.y + t.h / 2, 1, 8);
}

}  // namespace

// A first start without "imgui.ini": the panels on the left, the 3D view on the right.
TEST(Layouts, DefaultArrangement) {
    Session s;
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    Rect open, view;
    ASSERT_TRUE(s.waitUntil([&] {
        open = windowRect(s, "Open");
        view = windowRect(s, "Spectator 3D");
        return open.ok && view.ok;
    }));
    EXPECT_LT(open.x + open.w, view.x);
    EXPECT_NEAR(static_cast<double>(view.w) / (open.w + view.w), 0.55, 0.02);
    // The other panels are tabs behind "Open".
    EXPECT_EQ(s.find("Layers", "Open").type, Json::Object);
    EXPECT_EQ(s.close(), 0);
}

// A panel dragged to another node is still there after a restart.
TEST(Layouts, DraggedPanelStaysAfterRestart) {
    Session s;
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    ASSERT_TRUE(dragTabOnto(s, "Layers", "Open", "Spectator 3D"));
    ASSERT_TRUE(s.waitFor([&] { return windowRect(s, "Layers").x > windowRect(s, "Open").w; }))
        << "Layers did not dock beside the view";
    Rect before = windowRect(s, "Layers");
    // A floating panel last placed on a larger screen, beyond this one's right edge.
    ASSERT_EQ(s.close(), 0);
    { std::ofstream(s.dir.path / "imgui.ini", std::ios::app) << "\n[Window][Registration]\nPos=1347,300\nSize=420,500\n"; }
    delete s.program;
    delete s.client;
    s.program = nullptr;
    s.client = nullptr;
    s.window = 0;
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    Rect after;
    s.waitUntil([&] {
        after = windowRect(s, "Layers");
        return after.ok && after.x == before.x;
    });
    ASSERT_TRUE(after.ok);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.w, before.w);
    // It opens wholly inside the screen.
    ASSERT_TRUE(s.click("View"));
    ASSERT_TRUE(s.waitFor([&] { return s.find("Registration", "##Menu_").type == Json::Object; }));
    ASSERT_TRUE(s.click("Registration", "##Menu_"));
    Rect reg;
    ASSERT_TRUE(s.waitUntil([&] { return (reg = windowRect(s, "Registration")).ok; }, 300));
    EXPECT_GE(reg.x, 0);
    EXPECT_LE(reg.x + reg.w, s.screen.width) << "at x " << reg.x;
    EXPECT_LE(reg.y + reg.h, s.screen.height) << "at y " << reg.y;
    EXPECT_EQ(s.close(), 0);
}

// A named layout saved, the arrangement changed, the layout applied: the arrangement is back.
TEST(Layouts, NamedLayoutBringsTheArrangementBack) {
    Session s;
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    ASSERT_TRUE(s.click("View"));
    ASSERT_TRUE(s.click("Layouts"));
    ASSERT_TRUE(s.waitFor([&] { return s.find("New layout from current...").type == Json::Object; }));
    ASSERT_TRUE(s.click("New layout from current..."));
    ASSERT_TRUE(s.waitFor([&] { return s.find("##layname").type == Json::Object; }));
    ASSERT_TRUE(s.type("Survey"));
    ASSERT_TRUE(s.click("Save"));
    ASSERT_TRUE(s.waitFor([&] { return s.find("##layname").type == Json::Null; }));
    std::string layouts = gui::readText(s.dir.path / "nirpo_layouts.txt");
    EXPECT_NE(layouts.find("name=Survey\n"), std::string::npos) << layouts;

    Rect openBefore = windowRect(s, "Open");
    ASSERT_TRUE(dragTabOnto(s, "Open", "Open", "Spectator 3D"));
    ASSERT_TRUE(s.waitFor([&] { return windowRect(s, "Open").x != openBefore.x; }));

    ASSERT_TRUE(s.click("View"));
    ASSERT_TRUE(s.click("Layouts"));
    ASSERT_TRUE(s.waitFor([&] { return s.find("Survey").type == Json::Object; }));
    ASSERT_TRUE(s.click("Survey"));
    ASSERT_TRUE(s.waitFor([&] { return windowRect(s, "Open").x == openBefore.x; }));
    EXPECT_EQ(windowRect(s, "Open").w, openBefore.w);
    EXPECT_EQ(s.close(), 0);
}
