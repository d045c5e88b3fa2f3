/*
 * Tests the automation interface at three levels: the flat JSON reader and writers, the command
 * dispatcher, and the server on a local socket. The dispatcher tests publish a hand-made snapshot
 * of a user interface frame, send commands as JSON text and compare the replies, so they need no
 * window. Snapshot, label memory, cloud state and busy flag outlive a single call, so the fixture
 * publishes afresh before each test and clears up after it. The server test sets the environment
 * variable with the socket path before it starts a server, then speaks to it through real clients.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>

#include "shell/automation.h"
#include "shell/automation_server.h"
#include "shell/vr_shared.h"
#include "common/json_flat.h"
#include "support/automation_client.h"
#include "support/json_value.h"

using namespace tolm;

TEST(Json, FlatObjects) {
    JsonObject o;
    // Blanks around the tokens and text after the closing brace are accepted. The server test
    // relies on this when it pads a request with blanks.
    ASSERT_TRUE(jsonParseFlatObject(" \r\n{ \"cmd\" : \"find\", \"n\":1e2, \"b\":true,\"z\":null, \"cmd\":\"list\" } trailing", o));
    EXPECT_EQ(jsonGetString(o, "cmd"), "list");  // the later value holds
    EXPECT_EQ(jsonGetNumber(o, "n", 0), 100.0);
    EXPECT_TRUE(jsonGetBool(o, "b"));
    EXPECT_EQ(jsonGetString(o, "n"), "");  // wrong type counts as absent
    // A member of the wrong type gives the caller's default, here 7, just as a missing one would.
    EXPECT_EQ(jsonGetNumber(o, "b", 7), 7.0);
    // The object still holds the members of the first parse, so this also shows that parsing
    // starts by emptying it.
    ASSERT_TRUE(jsonParseFlatObject("{}", o));
    EXPECT_TRUE(o.empty());

    // Refused are a text that isn't an object, nested arrays and objects, a missing colon or
    // brace, an unclosed string, empty input, an unknown escape, a bad hex digit, a key without
    // quotes and a misspelt literal.
    for (const char* bad : {"[1]", "{\"a\":[1]}", "{\"a\":{}}", "{\"a\" 1}", "{\"a\":1", "{\"a\":\"x}", "",
                            "{\"a\":\"\\q\"}", "{\"a\":\"\\u12G4\"}", "{a:1}", "{\"a\":tru}"})
        EXPECT_FALSE(jsonParseFlatObject(bad, o)) << bad;

    ASSERT_TRUE(jsonParseFlatObject("{\"s\":\"\\ud83d\\ude00 \\u00e9\\t\\\"\\/\"}", o));
    EXPECT_EQ(jsonGetString(o, "s"), "\xF0\x9F\x98\x80 \xC3\xA9\t\"/");
}

TEST(Json, IntegersNeverOverflow) {
    JsonObject o;
    ASSERT_TRUE(jsonParseFlatObject("{\"big\":1e300,\"neg\":-1e300,\"frac\":2.9,\"nan\":\"x\"}", o));
    // Converting a double that doesn't fit to an integer is undefined in C++, so the value has to
    // be limited to the range first. Fractions are cut, not rounded: 2.9 gives 2.
    EXPECT_EQ(jsonGetInteger(o, "big", 0, -5, 5), 5);
    EXPECT_EQ(jsonGetInteger(o, "neg", 0, -5, 5), -5);
    EXPECT_EQ(jsonGetInteger(o, "frac", 0, -5, 5), 2);
    EXPECT_EQ(jsonGetInteger(o, "nan", 3, -5, 5), 3);
    // JSON text can't express NaN, so the value is put in directly. Limiting a NaN to a range
    // gives no usable number, and the default 4 is expected instead.
    o["n"] = JsonValue{JsonValue::Number, false, std::nan(""), ""};
    EXPECT_EQ(jsonGetInteger(o, "n", 4, -5, 5), 4);
}

TEST(Json, Writers) {
    std::string s;
    jsonAppendNumber(s, 60.0);
    s += ' ';
    jsonAppendNumber(s, 59.94f);
    s += ' ';
    jsonAppendNumber(s, 12.0);
    s += ' ';
    jsonAppendNumber(s, std::nan(""));
    // Whole numbers are written without decimals and others with three. NaN becomes 0, because
    // JSON has no way to write it.
    EXPECT_EQ(s, "60 59.940 12 0");
    s.clear();
    jsonAppendString(s, std::string("a\tb\"c\\\x01\x7f\xc3\xa9"));
    EXPECT_EQ(s, "\"a\\tb\\\"c\\\\\\u0001\x7f\xc3\xa9\"");
    s.clear();
    jsonAppendRect(s, 1.5f, -1.5f, 2.49f, 0.5f);
    // Each number is rounded by itself, halves away from zero: 1.5 gives 2, -1.5 gives -2, 2.49
    // gives 2 and 0.5 gives 1. Rounding halves to even would turn the last into 0.
    EXPECT_EQ(s, "[2,-2,2,1]");
}

// Gives each test the same published frame to query. Tests that need another frame publish their
// own over it, and TearDown replaces whatever is there with an empty one.
class Automation : public ::testing::Test {
protected:
    void SetUp() override { publish(); }
    void TearDown() override {
        AutomationSnapshot empty;
        automationPublish(empty);
        // Remembered labels outlive the snapshot they came from, so publishing an empty one isn't
        // enough. Left in place, they could turn up in the replies of a later test that uses the
        // same item ids.
        automationState().labelMemory.clear();
        automationState().labelMemoryOrder.clear();
    }
    // A frame: a panel with buttons, a child window without scrolling, and a hidden tab.
    void publish() {
        AutomationSnapshot f;
        f.frame = 42;
        f.time = 12.0;
        f.fps = 59.94f;
        // Replies give positions with this offset added: item 10 at (10, 20) is reported at (110,
        // 70), its size unchanged.
        f.offset[0] = 100;
        f.offset[1] = 50;
        AutomationWindow panel;
        panel.id = 1;
        panel.name = panel.root = "Layers";
        panel.rect[2] = 300;
        panel.rect[3] = 400;
        panel.clip[2] = 300;
        panel.clip[3] = 400;
        // The four values are x, y, largest x and largest y, so the panel is scrolled down by 20
        // out of 200.
        panel.scroll[1] = 20;
        panel.scroll[3] = 200;
        panel.visible = 1;
        AutomationWindow child;
        child.id = 2;
        child.name = "Layers/##card_Points";
        child.root = "Layers";
        child.child = 1;
        // The link to the panel lets a query climb outward from this child, whose own scroll range
        // stays at zero.
        child.parentId = 1;
        child.visible = 1;
        AutomationWindow hidden;
        hidden.id = 3;
        hidden.name = hidden.root = "Section";
        hidden.docked = 1;
        hidden.tabVisible = 0;
        f.windows = {panel, child, hidden};
        // Maps a window's id to its place in the windows list. Items name their window by id, so
        // this must be kept in step with the order above.
        f.windowIndex = {{1, 0}, {2, 1}, {3, 2}};
        // Labels share one string, and an item holds the offset and length of its part. The offset
        // has to be taken before the text is appended: the first label has 9 characters, so the
        // second starts at 9. An item without a label keeps the default values.
        auto add = [&](uint32_t id, uint32_t win, const std::string& label, float y) {
            AutomationItem it;
            it.id = id;
            it.windowId = win;
            it.rect[0] = 10;
            it.rect[1] = y;
            it.rect[2] = 110;
            it.rect[3] = y + 20;
            it.inClip = 1;
            if (!label.empty()) {
                it.labelOffset = static_cast<int32_t>(f.labels.size());
                it.labelLength = static_cast<int32_t>(label.size());
                f.labels += label;
            }
            f.items.push_back(it);
        };
        // Items 10 and 13 have the same full label in different windows, 11 equals it only up to
        // the ##, 12 merely contains it, and 14 has no label.
        add(10, 1, "Add layer", 20);
        add(11, 2, "Add layer##second", 60);
        add(12, 1, "Add layer to selection", 100);
        add(13, 3, "Add layer", 0);
        add(14, 1, "", 140);
        automationPublish(f);
    }
};

TEST_F(Automation, PingAndErrors) {
    EXPECT_EQ(automationDispatch("{\"cmd\":\"ping\"}"), "{\"ok\":true,\"frame\":42,\"time\":12,\"fps\":59.940}");
    // A missing cmd and one that is a number both count as unknown, whereas text that isn't an
    // object is bad JSON.
    EXPECT_EQ(automationDispatch("{}"), "{\"ok\":false,\"error\":\"unknown cmd\"}");
    EXPECT_EQ(automationDispatch("{\"cmd\":1}"), "{\"ok\":false,\"error\":\"unknown cmd\"}");
    EXPECT_EQ(automationDispatch("[\"cmd\"]"), "{\"ok\":false,\"error\":\"bad json\"}");
    EXPECT_EQ(automationDispatch("{\"cmd\":\"find\"}"), "{\"ok\":false,\"error\":\"find needs label\"}");
}

TEST_F(Automation, FindByLevelWindowAndNth) {
    // Exact label: one item (level 0) beats the visible-part match in the child.
    std::string r = automationDispatch("{\"cmd\":\"find\",\"label\":\"Add layer\"}");
    // The two matches are 10 and 13, whose full labels are equal; item 11 isn't counted beside
    // them. rfind with position 0 tests for a prefix. nth counts from 0 in the order of the items,
    // so 1 gives item 13 and 2 finds nothing.
    EXPECT_EQ(r.rfind("{\"ok\":true,\"found\":true,\"matches\":2,\"frame\":42,\"item\":{\"id\":10,", 0), 0u) << r;
    EXPECT_NE(r.find("\"rect\":[110,70,100,20]"), std::string::npos) << r;  // screen pixels
    r = automationDispatch("{\"cmd\":\"find\",\"label\":\"Add layer\",\"nth\":1}");
    EXPECT_NE(r.find("\"id\":13"), std::string::npos) << r;
    r = automationDispatch("{\"cmd\":\"find\",\"label\":\"Add layer\",\"nth\":2}");
    EXPECT_EQ(r, "{\"ok\":true,\"found\":false,\"matches\":2}");
    r = automationDispatch("{\"cmd\":\"find\",\"label\":\"Add layer\",\"visible_only\":true}");
    EXPECT_NE(r.find("\"matches\":1"), std::string::npos) << r;  // the hidden tab drops out
    r = automationDispatch("{\"cmd\":\"find\",\"label\":\"to sel\",\"contains\":true}");
    EXPECT_NE(r.find("\"id\":12"), std::string::npos) << r;
    r = automationDispatch("{\"cmd\":\"find\",\"label\":\"second\",\"contains\":true}");
    EXPECT_NE(r.find("\"id\":11"), std::string::npos) << r;  // found in the hidden part
    EXPECT_EQ(automationDispatch("{\"cmd\":\"find\",\"label\":\"nothing\"}"),
              "{\"ok\":true,\"found\":false,\"matches\":0}");
    // The huge number has to be limited before it becomes an index. It then lies past the last
    // match, and the match count is still reported.
    r = automationDispatch("{\"cmd\":\"find\",\"label\":\"Add layer\",\"nth\":1e300}");
    EXPECT_EQ(r, "{\"ok\":true,\"found\":false,\"matches\":2}");
}

TEST_F(Automation, ItemInAChildThatCannotScrollReportsTheOuterScroll) {
    std::string r = automationDispatch("{\"cmd\":\"query\",\"id\":11}");
    // The scroll values are those of the panel, the child's parent. pt is the panel's middle on
    // screen: (150, 200) plus the offset (100, 50) gives (250, 250).
    EXPECT_NE(r.find("\"scroll\":{\"x\":0,\"y\":20,\"max_x\":0,\"max_y\":200,\"pt\":[250,250],\"dy\":0}"),
              std::string::npos)
        << r;
    EXPECT_EQ(automationDispatch("{\"cmd\":\"query\",\"id\":99}"), "{\"ok\":true,\"found\":false}");
    // An id out of range must not wrap round to the id of a real item.
    EXPECT_EQ(automationDispatch("{\"cmd\":\"query\",\"id\":-1e300}"), "{\"ok\":true,\"found\":false}");
}

TEST_F(Automation, ListCountsAndLabelMemory) {
    std::string r = automationDispatch("{\"cmd\":\"list\",\"max\":2,\"labeled_only\":true}");
    // count is the number of items listed and total the number that match the filter: four of the
    // five have labels, and max cuts the list to two.
    EXPECT_NE(r.find("\"count\":2,\"total\":4}"), std::string::npos) << r;
    r = automationDispatch("{\"cmd\":\"list\",\"max\":0}");
    // A max of 0 lists all five items instead of none.
    EXPECT_NE(r.find("\"count\":5,\"total\":5}"), std::string::npos) << r;
    r = automationDispatch("{\"cmd\":\"list\",\"window\":\"Section\"}");
    EXPECT_NE(r.find("\"count\":1,\"total\":1}"), std::string::npos) << r;

    // A later frame draws item 10 without a label: its earlier label is still reported.
    AutomationSnapshot f;
    f.frame = 43;
    AutomationItem it;
    // The id is the only link to the earlier frame, since this item has neither label nor window.
    it.id = 10;
    f.items.push_back(it);
    automationPublish(f);
    r = automationDispatch("{\"cmd\":\"query\",\"id\":10}");
    EXPECT_NE(r.find("\"label\":\"Add layer\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"clipped\":true"), std::string::npos) << r;  // zero rectangle
}

TEST_F(Automation, WindowsReply) {
    automationSetCloudState(2, 123456, 3);
    automationSetBusy(true);
    std::string r = automationDispatch("{\"cmd\":\"windows\"}");
    // The snapshot leaves the mouse at its default, so the offset alone is reported, as for the
    // hidden window's empty rectangle below.
    EXPECT_EQ(r.rfind("{\"ok\":true,\"frame\":42,\"time\":12,\"viewports\":false,\"offset\":[100,50],\"mouse\":[100,50],", 0),
              0u)
        << r;
    EXPECT_NE(r.find("\"modal\":null,\"central\":null,\"view\":null,\"busy\":true,"
                     "\"cloud\":{\"state\":\"loaded\",\"points\":123456,\"open\":3},\"camera\":null,"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("{\"name\":\"Section\",\"id\":3,\"root\":\"Section\",\"rect\":[100,50,0,0],\"clip\":[100,50,0,0],"
                     "\"visible\":false,\"tab_visible\":false,\"docked\":true"),
              std::string::npos)
        << r;
    // TearDown has no step of its own for the cloud state and the busy flag, so they are put back
    // here.
    automationSetCloudState(0, 0, 0);
    automationSetBusy(false);
}

TEST_F(Automation, WindowsReplyCameraAndPresses) {
    AutomationSnapshot f;
    f.frame = 44;
    f.presses[0] = 5;
    f.presses[2] = 1;
    f.cameraPresent = true;
    // In the order of the reply: target x, y and z, distance, yaw and pitch.
    const float camera[6] = {1.25f, -2.0f, 0.5f, 4.8f, 0.7f, -0.25f};
    std::copy(camera, camera + 6, f.camera);
    automationPublish(f);
    const std::string r = automationDispatch("{\"cmd\":\"windows\"}");
    EXPECT_NE(r.find("\"presses\":[5,0,1],"), std::string::npos) << r;
    EXPECT_NE(r.find("\"camera\":{\"target\":[1.250,-2,0.500],\"distance\":4.800,\"yaw\":0.700,\"pitch\":-0.250},"),
              std::string::npos)
        << r;
}

// A message another replaced before the next frame is still listed, with the frame that first
// listed it; a line set again unchanged is no new message; only the last kStatusNotes stay.
TEST_F(Automation, RecentStatusMessagesCarryTheirFrames) {
    VrShared shared;
    shared.setStatus("Guided registration restored");
    AutomationSnapshot f;
    f.frame = 50;
    // A message gets its frame when a snapshot is published, so the first one is listed under 50,
    // even though this snapshot carries no status text itself.
    automationPublish(f);
    shared.setStatus("'scan' is hidden");
    shared.setStatus("'scan' is hidden");
    f.frame = 51;
    f.statusText = shared.statusText();
    automationPublish(f);
    nirpo_test::Json w;
    ASSERT_TRUE(nirpo_test::Json::parse(automationDispatch("{\"cmd\":\"windows\"}"), w));
    EXPECT_EQ(w["status"].str(), "'scan' is hidden");
    const auto& recent = w["status_recent"].a;
    ASSERT_GE(recent.size(), 2u);
    // Only the last two entries are looked at, because the list may still hold messages from
    // before this test.
    const auto& restored = recent[recent.size() - 2];
    EXPECT_EQ(restored["text"].str(), "Guided registration restored");
    EXPECT_EQ(restored["frame"].num(), 50);
    EXPECT_EQ(recent.back()["text"].str(), "'scan' is hidden");
    EXPECT_EQ(recent.back()["frame"].num(), 51);
    // Consecutive serials show that setting the same line twice added just one entry.
    EXPECT_EQ(recent.back()["serial"].num(), restored["serial"].num() + 1);
    // The texts all differ, so none is taken for a repeat, and three more than the limit are set
    // to push older ones out.
    for (size_t i = 0; i < kStatusNotes + 3; ++i) shared.setStatus("m" + std::to_string(i));
    automationPublish(f);
    ASSERT_TRUE(nirpo_test::Json::parse(automationDispatch("{\"cmd\":\"windows\"}"), w));
    EXPECT_EQ(w["status_recent"].a.size(), kStatusNotes);
}

TEST(AutomationServer, FramingAndOneClientAfterAnother) {
    // The process id in the name keeps test runs at the same time from sharing a socket.
    std::string path = (std::filesystem::temp_directory_path() / ("nirpo_auto_" + std::to_string(::getpid()))).string();
    ::setenv("NIRPO_AUTOMATION_SOCKET", path.c_str(), 1);
    AutomationServer server;
    std::string err;
    ASSERT_TRUE(server.start(&err)) << err;
    // A second server on the same live socket does not steal it.
    AutomationServer second;
    EXPECT_FALSE(second.start(&err));
    EXPECT_NE(err.find("another NIRPO"), std::string::npos);

    nirpo_test::AutomationClient c;
    ASSERT_TRUE(c.connect(path));
    std::string reply;
    ASSERT_TRUE(c.request("{\"cmd\":\"ping\"}", reply));
    EXPECT_EQ(reply.rfind("{\"ok\":true,\"frame\":", 0), 0u);
    // 65536 bytes is the largest request: blanks after the object are ignored.
    std::string big = "{\"cmd\":\"ping\"}" + std::string(65536 - 14, ' ');
    // The object has 14 bytes, so the blanks bring the request to exactly 65536, the last size
    // accepted.
    ASSERT_TRUE(c.request(big, reply));
    EXPECT_EQ(reply.rfind("{\"ok\":true", 0), 0u);
    // Bad JSON gets an error reply and the connection stays open; the same client goes on to send
    // the next header.
    ASSERT_TRUE(c.request("not json", reply));
    EXPECT_EQ(reply, "{\"ok\":false,\"error\":\"bad json\"}");
    // An oversized header closes the connection; the next client is served.
    ASSERT_TRUE(c.sendHeader(65537));
    EXPECT_TRUE(c.closedByPeer());
    nirpo_test::AutomationClient d;
    ASSERT_TRUE(d.connect(path));
    // A length of 0 is refused like 65537 and also ends the connection, so a request has 1 to
    // 65536 bytes.
    ASSERT_TRUE(d.sendHeader(0));
    EXPECT_TRUE(d.closedByPeer());
    nirpo_test::AutomationClient e;
    ASSERT_TRUE(e.connect(path));
    ASSERT_TRUE(e.request("{\"cmd\":\"ping\"}", reply));
    e.close();

    struct stat st;
    // lstat looks at the path itself and would not follow a symbolic link. The mask keeps the
    // permission bits, which must let only the owner read and write.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    server.stop();
    EXPECT_FALSE(std::filesystem::exists(path));
    // A stale socket of a dead instance is replaced.
    AutomationServer third;
    ASSERT_TRUE(third.start(&err)) << err;
    third.stop();
    ::unsetenv("NIRPO_AUTOMATION_SOCKET");
}
