#include <gtest/gtest.h>

#include "gui/ui_session.h"

// A person's click on the running program, found by its label through automation: the File
// menu opens (its items appear in the next snapshots) and Quit ends the program cleanly.
TEST(AutomationGui, FindAndClickThroughTheXServer) {
    gui::Session s;
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");

    gui::Json file = s.find("File");
    ASSERT_EQ(file.type, gui::Json::Object) << "no File menu";
    EXPECT_EQ(s.find("Quit").type, gui::Json::Null);  // the menu is closed

    ASSERT_TRUE(s.click("File"));
    ASSERT_TRUE(s.waitFor([&] { return s.find("Quit").type == gui::Json::Object; }));
    gui::Json exit = s.find("Quit");
    EXPECT_FALSE(exit["clipped"].boolean());

    // The windows reply names the menu's popup and the frame keeps counting.
    gui::Json w = s.windows();
    bool popup = false;
    for (const gui::Json& win : w["windows"].a) popup = popup || win["popup"].boolean();
    EXPECT_TRUE(popup);

    ASSERT_TRUE(s.click("Quit"));
    EXPECT_EQ(s.program->waitForExit(), 0) << s.program->err();
}

// Requests that break the framing close the connection; the next client is served by the
// same running program.
TEST(AutomationGui, ABrokenClientDoesNotStopTheServer) {
    gui::Session s;
    ASSERT_TRUE(s.start()) << (s.program ? s.program->err() : "");
    ASSERT_TRUE(s.automation.sendHeader(70000));
    EXPECT_TRUE(s.automation.closedByPeer());
    ASSERT_TRUE(s.automation.connect((s.dir.path / "automation.sock").string()));
    EXPECT_GE(s.frame(), 0);
    gui::Json bad = s.request("{\"cmd\":\"find\"}");
    EXPECT_EQ(bad["error"].str(), "find needs label");
    EXPECT_EQ(s.close(), 0);
}
