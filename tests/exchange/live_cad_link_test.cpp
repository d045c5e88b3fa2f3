#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "cad_recording_peer.h"
#include "exchange/live_cad_link.h"

using namespace tolm;
using namespace exchange_test;

namespace {

constexpr int kWait = 20000;  // ms; a hung worker fails the test instead of hanging it

// Draws from (x, 0) to (x + 1, 1). Red is the default colour, which lets a test tell a line of
// another colour apart.
LineSeg peerLine(double x, const char* layer, uint8_t r = 255, uint8_t g = 0, uint8_t b = 0) {
    LineSeg l;
    l.a[0] = x;
    l.b[0] = x + 1;
    l.b[1] = 1;
    l.rgba[0] = r, l.rgba[1] = g, l.rgba[2] = b;
    setFixedText(l.layer, layer);
    return l;
}

// Two lines, a text and two points.
CadDrawing peerDrawing() {
    CadDrawing d;
    d.lines = {peerLine(0, "Walls"), peerLine(5, "Walls", 0, 0, 255)};
    d.texts.push_back(CadText{{1, 2, 0}, 0.5, 90, "2.000 m", "DIM"});
    d.pointSets.push_back(CadPointSet{{1, 1, 1, 2, 2, 2, 9}, "Pts"});
    return d;
}

}  // namespace

// The fixture keeps its own reference to the peer, so a test can prepare failures before a call
// and read the recorded result afterwards. A zero retry delay keeps the busy tests from waiting
// between attempts.
struct LiveLinkTest : ::testing::Test {
    std::shared_ptr<PeerModel> peer = std::make_shared<PeerModel>();
    std::unique_ptr<LiveCadLink> link;

    void SetUp() override {
        link = std::make_unique<LiveCadLink>(std::make_shared<PeerAutomation>(peer));
        link->setBusyRetryDelay(0);
    }
    // Program 0 takes whichever CAD program is found, 1 and 2 ask for a particular one. A failed
    // ASSERT here leaves this helper but not the calling test, which goes on to its own checks.
    void connect(int program = 0) {
        link->connect(program);
        ASSERT_TRUE(link->waitIdle(kWait));
    }
    // The drawing is taken by value and moved into the queue, so the caller's copy can be pushed
    // again.
    void pushAndWait(CadDrawing d, const char* prefix = kLiveDrawingPrefix) {
        link->push(std::move(d), prefix);
        ASSERT_TRUE(link->waitIdle(kWait));
    }
};

// Blocks the worker at a chosen call until the test lets it go.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool reached = false, open = false;
    void hold() {
        std::unique_lock<std::mutex> lk(m);
        reached = true;
        cv.notify_all();
        cv.wait(lk, [&] { return open; });
    }
    void waitReached() {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return reached; });
    }
    void release() {
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    }
};

TEST_F(LiveLinkTest, ConnectFindsTheRunningProgram) {
    EXPECT_EQ(link->statusText(), "Not connected.");
    EXPECT_EQ(link->cadProgramName(), "");
    peer->running = {"ZWCAD.Application"};
    connect(0);  // AutoCAD is tried first (registered, not running), then ZWCAD
    EXPECT_TRUE(link->isConnected());
    EXPECT_EQ(link->statusText(), "Connected to Plan.dwg (ZWCAD).");
    EXPECT_EQ(link->cadProgramName(), "ZWCAD");
    link->disconnect();
    ASSERT_TRUE(link->waitIdle(kWait));
    EXPECT_FALSE(link->isConnected());
    EXPECT_EQ(link->statusText(), "Disconnected (pushed entities stay in ZWCAD).");
    EXPECT_EQ(link->cadProgramName(), "");
}

// One link runs through the whole table, so a failed connect must leave it able to try again. The
// row that succeeds stands last, which means no failing row starts from a live connection. In that
// row the document has no name, and the status shows the program's name in its place.
TEST_F(LiveLinkTest, ConnectFailures) {
    struct Case {
        std::set<std::string> registered, running;
        bool document;
        std::string docName;
        int program;
        std::string status;
        bool connected;
    } cases[] = {
        {{"ZWCAD.Application"},
         {},
         true,
         "d",
         1,
         "AutoCAD is not installed (no COM registration). AutoCAD LT has no COM.",
         false},
        {{}, {}, true, "d", 2, "ZWCAD is not installed (no COM registration).", false},
        {{"AutoCAD.Application"},
         {},
         true,
         "d",
         0,
         "No running AutoCAD or ZWCAD found -- start it and open a drawing, then Connect.",
         false},
        {{"AutoCAD.Application"},
         {"AutoCAD.Application"},
         false,
         "d",
         1,
         "AutoCAD is running but has no open drawing.",
         false},
        {{"AutoCAD.Application"},
         {"AutoCAD.Application"},
         true,
         "",
         1,
         "Connected to AutoCAD (AutoCAD).",
         true},
    };
    for (const Case& c : cases) {
        // The worker is idle at this point, because connect waited for it in the previous round.
        peer->registered = c.registered;
        peer->running = c.running;
        peer->hasDocument = c.document;
        peer->documentName = c.docName;
        connect(c.program);
        EXPECT_EQ(link->statusText(), c.status);
        EXPECT_EQ(link->isConnected(), c.connected);
    }
}

TEST(LiveCadLinkPlatform, ReportsNoCadProgramRunning) {
    // Built without the recording peer, so this goes through the platform's own automation and
    // expects a machine where no such CAD program is running.
    LiveCadLink link;
    link.connect(0);
    ASSERT_TRUE(link.waitIdle(kWait));
    EXPECT_FALSE(link.isConnected());
    EXPECT_EQ(link.statusText(),
              "No running AutoCAD or ZWCAD found -- start it and open a drawing, then Connect.");
    link.push(peerDrawing(), kLiveDrawingPrefix);  // dropped without a message while not connected
    ASSERT_TRUE(link.waitIdle(kWait));
    EXPECT_FALSE(link.isBusy());
}

TEST_F(LiveLinkTest, PushMirrorsTheDrawingInOneUndoGroup) {
    connect();
    pushAndWait(peerDrawing());
    // The status goes on with the elapsed time, which differs from run to run, so only its start
    // is compared; rfind with position 0 is a prefix test.
    EXPECT_EQ(link->statusText().rfind("Live: 5 entities pushed (0 wiped) in ", 0), 0u) << link->statusText();
    EXPECT_EQ(peer->countOn("NIRPO-"), 5u);
    EXPECT_EQ(peer->openMarks, 0);
    std::lock_guard<std::mutex> g(peer->mutex);
    // Colour index 5 is blue, from the second line on "Walls"; the first line was red.
    EXPECT_EQ(peer->layers.at("NIRPO-Walls"), 5);  // the colour of the last line on it
    EXPECT_TRUE(peer->layers.count("NIRPO-DIM"));
    EXPECT_TRUE(peer->layers.count("NIRPO-Pts"));
    // Index 2 is the text, since the two lines are added before it.
    const PeerEntity& text = peer->entities[2];
    EXPECT_EQ(text.kind, "Text");
    EXPECT_EQ(text.text, "2.000 m");
    EXPECT_EQ(text.layer, "NIRPO-DIM");
    // 90 degrees in the drawing arrive as pi / 2 radians.
    EXPECT_DOUBLE_EQ(text.rotation, 1.5707963267948966);
    EXPECT_TRUE(peer->selectionSets.empty());  // the wipe's set is deleted again
}

TEST_F(LiveLinkTest, SecondPushWipesTheFirstAndOneUndoRestores) {
    connect();
    {
        std::lock_guard<std::mutex> g(peer->mutex);
        // An entity on a layer without the link's prefix stands for the user's own work, which
        // neither the wipe nor the undo may touch.
        peer->entities.push_back(PeerEntity{999, "Line", {}, {}, "", 0, 0, "UserWork"});
    }
    pushAndWait(peerDrawing());
    CadDrawing one;
    one.lines = {peerLine(0, "Walls")};
    pushAndWait(one);
    EXPECT_EQ(link->statusText().rfind("Live: 1 entity pushed (5 wiped) in ", 0), 0u) << link->statusText();
    EXPECT_EQ(peer->countOn("NIRPO-"), 1u);
    EXPECT_EQ(peer->countOn("UserWork"), 1u);
    // The wipe of five and the add of one share an undo group, so a single undo takes out the one
    // and brings back the five.
    peer->undo();
    EXPECT_EQ(peer->countOn("NIRPO-"), 5u);
    // An empty drawing is still a push: it adds nothing but clears what was there.
    pushAndWait(CadDrawing{});
    EXPECT_EQ(link->statusText().rfind("Live: 0 entities pushed (5 wiped)", 0), 0u) << link->statusText();
}

// A wipe goes by the full prefix. "NIRPO-" ends in a hyphen and so does not match a layer
// beginning "NIRPOPTS-", which lets points and drawing be replaced independently.
TEST_F(LiveLinkTest, PointPushesKeepToTheirOwnLayers) {
    connect();
    pushAndWait(peerDrawing());
    CadDrawing pts;
    pts.pointSets.push_back(CadPointSet{{0, 0, 0, 1, 1, 1}, "S1_POINTS"});
    pushAndWait(pts, kLivePointsPrefix);
    pushAndWait(pts, kLivePointsPrefix);
    // Two and not four: the second point push replaced the first.
    EXPECT_EQ(peer->countOn("NIRPOPTS-"), 2u);
    EXPECT_EQ(peer->countOn("NIRPO-"), 5u);
    std::lock_guard<std::mutex> g(peer->mutex);
    EXPECT_FALSE(peer->layers.count("NIRPOPTS-DIM"));
}

TEST_F(LiveLinkTest, LeftoverSelectionSetIsReused) {
    connect();
    // The wanted set stands second, so the link has to pass over a foreign one to find it. That
    // gives the two name reads expected below.
    peer->selectionSets = {"A_SET", kLiveSelectionSet};
    pushAndWait(peerDrawing());
    EXPECT_EQ(peer->countOn("NIRPO-"), 5u);
    EXPECT_EQ(peer->logged("Sets.get Count"), 1u);
    EXPECT_EQ(peer->logged("Set.get Name"), 2u);
}

// Adding without a wipe would leave two copies of the drawing, so the push stops before its first
// entity. The failure is confined to this push: the undo mark is closed and the connection stays.
TEST_F(LiveLinkTest, NoWipeMeansNothingIsAdded) {
    connect();
    pushAndWait(peerDrawing());
    peer->refuseSelectionSets = true;
    pushAndWait(peerDrawing());
    EXPECT_EQ(peer->countOn("NIRPO-"), 5u);  // not doubled
    EXPECT_EQ(peer->openMarks, 0);
    EXPECT_EQ(link->statusText(),
              "Could not clear the previous push in AutoCAD (selection set NIRPO_SYNC) -- nothing "
              "pushed; the next change tries again.");
    EXPECT_TRUE(link->isConnected());
}

TEST_F(LiveLinkTest, BusyCadIsTriedAgain) {
    connect();
    peer->busyActiveDocument = 2;
    peer->busyAddLine = {2};  // and once more in the middle of the lines
    pushAndWait(peerDrawing());
    EXPECT_TRUE(link->isConnected());
    EXPECT_EQ(peer->countOn("NIRPO-"), 5u);  // complete, without duplicates
    EXPECT_EQ(peer->openMarks, 0);           // the interrupted group was closed
    // One mark belongs to the interrupted attempt and one to the complete one. The busy answers
    // for the active document came before a mark was opened, so they add none.
    EXPECT_EQ(peer->logged("Doc.StartUndoMark"), 2u);
    // The one wiped entity is the first line, left by the attempt that was cut short at the
    // second.
    EXPECT_EQ(link->statusText().rfind("Live: 5 entities pushed (1 wiped)", 0), 0u) << link->statusText();
}

TEST_F(LiveLinkTest, PartialFailuresAreReported) {
    connect();
    peer->failAddLine = {1};
    CadDrawing d = peerDrawing();
    d.lines.push_back(peerLine(9, "Refused"));
    peer->refusedLayers = {"NIRPO-Refused"};
    pushAndWait(d);
    // Three lines, a text and two points make six. The first line fails to be added and the third
    // is refused its layer, which leaves four.
    EXPECT_EQ(link->statusText().rfind("Live: 4 of 6 entities pushed, 2 failed (0 wiped) in ", 0), 0u)
        << link->statusText();
    // An empty prefix matches any layer, so a stray line left on another layer would make this
    // five.
    EXPECT_EQ(peer->countOn(""), 4u);  // the line that could not go on its layer is gone again
}

TEST_F(LiveLinkTest, DocumentGoneDisconnects) {
    connect();
    peer->hasDocument = false;
    pushAndWait(peerDrawing());
    EXPECT_FALSE(link->isConnected());
    EXPECT_EQ(link->statusText(), "Lost AutoCAD -- Connect again once it is running.");
    EXPECT_EQ(link->cadProgramName(), "");
}

// The worker is held inside the first push while three more are queued. The third has the same
// prefix as the first of these and takes its place, while the point push between them has its own
// prefix and survives.
TEST_F(LiveLinkTest, QueueKeepsOnlyTheNewestPushOfEachPrefix) {
    connect();
    Gate gate;
    bool first = true;
    peer->onCall = [&](const std::string& m) {
        // The flag lets the marks of the later pushes through; it is read and written on the
        // worker thread.
        if (m == "Doc.StartUndoMark" && first) {
            first = false;
            gate.hold();
        }
    };
    link->push(peerDrawing(), kLiveDrawingPrefix);
    gate.waitReached();
    CadDrawing b, c, p;
    b.lines = {peerLine(0, "B"), peerLine(1, "B")};
    c.lines = {peerLine(0, "C")};
    p.pointSets.push_back(CadPointSet{{0, 0, 0}, "P"});
    link->push(b, kLiveDrawingPrefix);
    link->push(p, kLivePointsPrefix);
    link->push(c, kLiveDrawingPrefix);
    EXPECT_TRUE(link->isBusy());
    gate.release();
    ASSERT_TRUE(link->waitIdle(kWait));
    EXPECT_EQ(peer->logged("Doc.StartUndoMark"), 3u);  // first, P, C: B was replaced
    EXPECT_EQ(peer->countOn("NIRPO-C"), 1u);
    EXPECT_EQ(peer->countOn("NIRPO-B"), 0u);
    EXPECT_EQ(peer->countOn("NIRPOPTS-P"), 1u);
}

TEST_F(LiveLinkTest, DisconnectStopsARunningPush) {
    connect();
    Gate gate;
    int addLines = 0;  // worker thread only
    peer->onCall = [&](const std::string& m) {
        if (m == "Space.AddLine" && ++addLines == 2) gate.hold();
    };
    link->push(peerDrawing(), kLiveDrawingPrefix);
    gate.waitReached();
    link->push(peerDrawing(), kLivePointsPrefix);
    // Called while the second AddLine is still held. Were the gate released first, the push could
    // finish before the disconnect arrived.
    link->disconnect();
    gate.release();
    ASSERT_TRUE(link->waitIdle(kWait));
    EXPECT_EQ(link->statusText(), "Disconnected (pushed entities stay in AutoCAD).");
    EXPECT_EQ(peer->countOn("NIRPO-"), 2u);  // stopped at the entity after the one in flight
    // The point push was still waiting in the queue and is dropped with the connection.
    EXPECT_EQ(peer->countOn("NIRPOPTS-"), 0u);
    EXPECT_EQ(peer->openMarks, 0);
    EXPECT_FALSE(link->isConnected());
}

// The caller passes the time in seconds, so nothing here sleeps. The change at 10.45 makes the
// push due at 10.95, not at 10.5, and once pushed the same signature stays quiet until reset
// forgets it.
TEST(LiveAutoSync, PushesAfterHalfASecondOfQuiet) {
    LiveAutoSync s;
    CadPlacement p;
    uint64_t sig = liveSyncSignature(0, 1, 1, p, true, 0.5);
    EXPECT_FALSE(s.update(sig, 10.0));  // just connected: pending
    EXPECT_FALSE(s.update(sig, 10.4));
    uint64_t sig2 = liveSyncSignature(0, 2, 1, p, true, 0.5);
    EXPECT_FALSE(s.update(sig2, 10.45));  // a change restarts the quiet time
    EXPECT_FALSE(s.update(sig2, 10.9));
    EXPECT_TRUE(s.update(sig2, 10.95));  // one push
    EXPECT_FALSE(s.update(sig2, 12.0));
    EXPECT_FALSE(s.update(sig2, 20.0));
    s.reset();
    EXPECT_FALSE(s.update(sig2, 30.0));
    EXPECT_TRUE(s.update(sig2, 30.5));  // connecting again pushes in full
}

TEST(LiveAutoSync, PlacementAndDimensionSettingsChangeTheSignature) {
    CadPlacement p;
    uint64_t base = liveSyncSignature(3, 4, 5, p, true, 0.5);
    EXPECT_EQ(base, liveSyncSignature(3, 4, 5, p, true, 0.5));
    CadPlacement moved = p;
    // Placement is switched off in p, yet moving its insertion point by a thousandth must still
    // count as a change.
    moved.insertion[0] = 0.001;
    CadPlacement on = p;
    on.on = true;
    EXPECT_NE(base, liveSyncSignature(3, 4, 5, moved, true, 0.5));
    EXPECT_NE(base, liveSyncSignature(3, 4, 5, on, true, 0.5));
    EXPECT_NE(base, liveSyncSignature(3, 4, 5, p, false, 0.5));
    EXPECT_NE(base, liveSyncSignature(3, 4, 5, p, true, 0.25));
    EXPECT_NE(base, liveSyncSignature(4, 4, 5, p, true, 0.5));
    EXPECT_NE(liveSyncSignature(0, 0, 0, p, true, 0.5), ~0ull);
}
