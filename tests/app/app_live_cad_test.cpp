#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "../exchange/cad_recording_peer.h"
#include "app/app_role_step.h"
#include "exchange/gui/live_cad.h"
#include "exchange/live_cad_link.h"
#include "shell/gui/app.h"
#include "support/test_tree.h"

namespace fs = std::filesystem;
using exchange_test::PeerAutomation;
using exchange_test::PeerModel;

constexpr int kLiveWait = 20000;  // ms

struct LiveSyncApp : ::testing::Test {
    fs::path dir;
    std::unique_ptr<App> app;
    std::shared_ptr<PeerModel> peer = std::make_shared<PeerModel>();

    void SetUp() override {
        dir = fs::temp_directory_path() / ("nirpo_live_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        ::setenv("NIRPO_SETTINGS_DIR", dir.c_str(), 1);
        app = std::make_unique<App>();
        ::unsetenv("NIRPO_SETTINGS_DIR");
        app->liveCadState->liveCad = std::make_unique<tolm::LiveCadLink>(std::make_shared<PeerAutomation>(peer));
    }
    void TearDown() override {
        tolm::stopLiveCad(*app->liveCadState);
        test_support::removeTestTree(dir);
    }
    void connect() {
        app->liveCadState->liveCad->connect(0);
        ASSERT_TRUE(app->liveCadState->liveCad->waitIdle(kLiveWait));
        ASSERT_TRUE(app->liveCadState->liveCad->isConnected());
    }
    void drawLine(double x) {
        tolm::LineSeg l;
        l.a[0] = x;
        l.b[0] = x + 1.0;
        app->shared.lines.edit([&](std::vector<tolm::LineSeg>& v) { v.push_back(l); });
    }
    // Runs the sync step at time t and waits for any push it queued.
    void syncAt(double t) {
        app_test::roleStep(*app, *app->liveCadState, tolm::liveCadSyncAt, t);
        ASSERT_TRUE(app->liveCadState->liveCad->waitIdle(kLiveWait));
    }
    size_t pushes() { return peer->logged("Doc.StartUndoMark"); }
};

// With Auto sync on, a change is pushed once, 500 ms after the last change; edits in between
// postpone it.
TEST_F(LiveSyncApp, PushesHalfASecondAfterTheLastChange) {
    connect();
    app->liveCadState->cadAutoSync = true;
    syncAt(10.0);  // the drawing as it is when the sync starts goes out half a second later
    EXPECT_EQ(pushes(), 0u);
    syncAt(10.5);
    const size_t first = pushes();
    EXPECT_GE(first, 1u);

    drawLine(0.0);
    syncAt(20.0);
    syncAt(20.3);
    drawLine(5.0);  // a second edit restarts the wait
    syncAt(20.4);
    syncAt(20.8);
    EXPECT_EQ(pushes(), first);
    syncAt(20.95);
    EXPECT_EQ(pushes(), first + 1);
    EXPECT_EQ(peer->countOn("NIRPO-"), 2u);
    syncAt(25.0);  // nothing changed since: no further push
    EXPECT_EQ(pushes(), first + 1);
}

TEST_F(LiveSyncApp, OffOrNotConnectedPushesNothing) {
    // Not connected.
    app->liveCadState->cadAutoSync = true;
    drawLine(0.0);
    syncAt(1.0);
    syncAt(2.0);
    EXPECT_EQ(pushes(), 0u);
    // Connected, Auto sync off.
    connect();
    app->liveCadState->cadAutoSync = false;
    drawLine(1.0);
    syncAt(3.0);
    syncAt(4.0);
    EXPECT_EQ(pushes(), 0u);
    EXPECT_EQ(peer->countOn("NIRPO-"), 0u);
}
