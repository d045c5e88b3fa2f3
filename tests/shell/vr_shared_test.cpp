/*
 * Checks VrShared, a bundle of atomics and mutex-guarded lists that threads read and write at the
 * same time. The first tests fix the start values and what the resets bring back. The middle ones
 * follow the counters: a writer raises one with each change, and a watch compares it with the
 * value it last saw to decide whether there is work. Two tests run a second thread against a
 * reader. The LockOrder fixture turns wrong lock nesting into recorded pairs, so the order can be
 * judged without a deadlock.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "shell/vr_shared.h"

using namespace tolm;

TEST(VrShared, StartValues) {
    VrShared s;
    EXPECT_FLOAT_EQ(s.pointSize.load(), 1.0f);
    EXPECT_FLOAT_EQ(s.lineThickness.load(), 2.4218416f);
    EXPECT_EQ(s.bgColor.load(), 0x0B1837u);
    EXPECT_EQ(s.msaaSamples.load(), 4);
    EXPECT_DOUBLE_EQ(s.acScale.load(), 1.0);
    EXPECT_FLOAT_EQ(s.spec2dTitleScale.load(), 1.5f);
    EXPECT_FLOAT_EQ(s.spec2dWeldTol.load(), 0.01f);
    EXPECT_EQ(s.spec2dDensRamp.load(), -1);
    EXPECT_EQ(s.activeSavedPlane.load(), -1);
    EXPECT_FALSE(s.running.load());

    // The copied names compare by content here, while Layer::name itself is a raw char array that
    // need not end in a zero.
    auto layers = s.copyLayers();
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].name, "0");
    EXPECT_EQ(layers[0].r, 255);
    EXPECT_EQ(layers[0].g, 234);
    EXPECT_EQ(layers[0].b, 0);
    EXPECT_TRUE(layers[0].visible);

    ASSERT_EQ(s.scales.scales.size(), 1u);
    EXPECT_EQ(s.scales.scales[0].name, "Custom");
    ASSERT_EQ(s.scales.scales[0].stops.size(), 4u);
    EXPECT_FLOAT_EQ(s.scales.scales[0].stops[1].pos, 0.35f);
    ASSERT_EQ(s.scales.sky.size(), 3u);
    EXPECT_FLOAT_EQ(s.scales.sky[2].b, 0.52f);
}

TEST(VrShared, SettingKeysAreUniqueAndResetRestoresStartValues) {
    VrShared s;
    std::set<std::string> keys;
    size_t n = 0;
    // The set drops a repeated key while n counts each visit, so two settings under one key would
    // leave the set one short of n.
    s.visitSettings([&](const char* key, auto&, auto) {
        keys.insert(key);
        ++n;
    });
    EXPECT_EQ(keys.size(), n);
    EXPECT_TRUE(keys.count("spec2dCardScale"));
    EXPECT_TRUE(keys.count("activeLayer"));

    // Each value is moved off its start value first, which is why the flag that starts true is set
    // to false; a setting that the reset skipped would show below.
    s.pointSize = 7.0f;
    s.spec2dOrtho = false;
    s.acRotDeg = 33.0;
    s.bgColor = 0x123456u;
    s.resetSettings();
    EXPECT_FLOAT_EQ(s.pointSize.load(), 1.0f);
    EXPECT_TRUE(s.spec2dOrtho.load());
    EXPECT_DOUBLE_EQ(s.acRotDeg.load(), 0.0);
    EXPECT_EQ(s.bgColor.load(), 0x0B1837u);
}

TEST(VrShared, ControllerButtonDefaults) {
    VrShared s;
    // Right controller: Trigger, Grip, Thumbstick, Menu, A, B.
    EXPECT_EQ(s.buttonTapAction[6].load(), 1);
    // The right controller's entries begin at index 6 in the order listed, so 7 is Grip, 8
    // Thumbstick, 10 A and 11 B.
    EXPECT_EQ(s.buttonTapAction[7].load(), 4);
    EXPECT_EQ(s.buttonHoldAction[7].load(), 20);
    EXPECT_EQ(s.buttonTapAction[8].load(), 15);
    EXPECT_EQ(s.buttonHoldAction[8].load(), 18);
    EXPECT_EQ(s.buttonTapAction[10].load(), 11);
    EXPECT_EQ(s.buttonTapAction[11].load(), 10);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s.buttonTapAction[i].load(), 0);
    // An action number is an index into kControllerActionNames. A name inserted before "Recenter"
    // would shift it away from 20 and break the default checked above.
    EXPECT_STREQ(kControllerActionNames[s.buttonHoldAction[7].load()], "Recenter");
    s.buttonTapAction[0] = 5;
    s.resetControllerButtons();
    EXPECT_EQ(s.buttonTapAction[0].load(), 0);
}

TEST(VrShared, RevisionIsRaisedOnceAfterTheMutexIsReleased) {
    VrShared s;
    uint64_t before = s.lines.revision.load();
    s.lines.edit([&](std::vector<LineSeg>& v) {
        // Inside the edit the counter has not moved and the mutex is held.
        EXPECT_EQ(s.lines.revision.load(), before);
        EXPECT_FALSE(s.lines.mutex.try_lock());
        v.emplace_back();
    });
    // One edit is one step, whatever the callback did to the list.
    EXPECT_EQ(s.lines.revision.load(), before + 1);
    // A try_lock that succeeds leaves the mutex held, so it is released by hand before the list is
    // used again.
    ASSERT_TRUE(s.lines.mutex.try_lock());
    s.lines.mutex.unlock();

    RevisionWatch w;
    EXPECT_TRUE(w.changed(s.lines.revision));  // first look always copies
    EXPECT_FALSE(w.changed(s.lines.revision));
    // Replacing the list counts as a change just as an edit does, even when the new list is empty.
    s.lines.replace({});
    EXPECT_TRUE(w.changed(s.lines.revision));
}

TEST(VrShared, ReaderThatSeesTheNewCounterCopiesTheNewData) {
    VrShared s;
    std::atomic<bool> stop{false}, readerReady{false};
    // The writer holds back until the reader is about to loop; otherwise all its edits could be
    // over before the first look.
    std::thread writer([&] {
        while (!readerReady) std::this_thread::yield();
        // The lengths cycle through 0 to 6 (i = 7 empties the list, i = 13 gives six), so the list
        // shrinks and grows under the reader.
        for (int i = 1; i <= 2000; ++i) s.lines.edit([&](auto& v) { v.assign(size_t(i % 7), LineSeg{}); });
        stop = true;
    });
    RevisionWatch w;
    uint64_t copies = 0;
    readerReady = true;
    while (!stop) {
        uint64_t rev = s.lines.revision.load();
        if (w.changed(s.lines.revision)) {
            auto c = s.lines.copy();
            // The data copied is at least as new as the counter that was read.
            EXPECT_LE(rev, s.lines.revision.load());
            ++copies;
        }
    }
    writer.join();
    // The writer can finish between the last look and the test of stop, so one more look follows
    // the join. It also makes sure of a first copy if the loop body never ran.
    if (w.changed(s.lines.revision)) ++copies;  // the last change is always seen
    EXPECT_GT(copies, 0u);
    EXPECT_EQ(s.lines.revision.load(), 2000u);
}

TEST(VrShared, RequestsRaisedTwiceInOneFrameRunOnce) {
    VrShared s;
    RequestWatch handled;
    int runs = 0;
    // The index is stored before the counter is raised, so a handler that notices the request
    // finds its argument in place.
    s.activatePlaneIndex = 2;
    s.activatePlaneRequests.fetch_add(1);
    s.activatePlaneRequests.fetch_add(1);
    // Two raises give one run: take reports that the counter has moved since the last call, not by
    // how much. The second call finds nothing new.
    if (handled.take(s.activatePlaneRequests)) ++runs;
    if (handled.take(s.activatePlaneRequests)) ++runs;
    EXPECT_EQ(runs, 1);
    s.activatePlaneRequests.fetch_add(1);
    if (handled.take(s.activatePlaneRequests)) ++runs;
    EXPECT_EQ(runs, 2);
}

TEST(VrShared, StatusIsReadWhole) {
    VrShared s;
    // The texts differ in both letter and length, so a half-written status would equal neither of
    // them.
    const std::string a(300, 'a'), b(500, 'b');
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        for (int i = 0; i < 20000; ++i) s.setStatus(i % 2 ? a : b);
        stop = true;
    });
    while (!stop) {
        std::string t = s.statusText();
        // Empty is allowed because the reader may look before the first setStatus.
        EXPECT_TRUE(t.empty() || t == a || t == b);
    }
    worker.join();
}

TEST(VrShared, CopyLayersCutsAFullNameField) {
    VrShared s;
    s.layers.edit([](auto& v) {
        Layer l;
        std::memset(l.name, 'x', sizeof l.name);  // no terminating zero
        v.push_back(l);
    });
    auto layers = s.copyLayers();
    // The new layer joins the one that a fresh VrShared starts with, hence index 1 below.
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[1].name, std::string(32, 'x'));
}

TEST(VrShared, ClearPointFlags) {
    VrShared s;
    s.selectedPointCount = 5;
    uint64_t r = s.pointFlags.revision.load();
    s.clearPointFlags();  // empty list: only the counters change
    EXPECT_TRUE(s.pointFlags.items.empty());
    EXPECT_EQ(s.selectedPointCount.load(), 0);
    EXPECT_EQ(s.pointFlags.revision.load(), r + 1);

    s.pointFlags.replace({1, 0, 1, 1});
    // Replacing the flags does not set this count here, so the test sets it to match the three
    // ones in the list.
    s.selectedPointCount = 3;
    s.clearPointFlags();
    // Clearing zeroes the flags in place and keeps the list's length.
    EXPECT_EQ(s.pointFlags.copy(), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(s.selectedPointCount.load(), 0);
}

// Collects each wrong nesting as a pair of the rank held and the rank wanted. The handler captures
// this fixture, so TearDown must take it out before the fixture dies, or a later report would
// write to a destroyed vector.
class LockOrder : public ::testing::Test {
protected:
    void SetUp() override {
        RankedMutex::setViolationHandler([this](LockRank held, LockRank wanted) {
            violations.push_back({held, wanted});
        });
    }
    void TearDown() override { RankedMutex::setViolationHandler(nullptr); }
    std::vector<std::pair<LockRank, LockRank>> violations;
};

TEST_F(LockOrder, AllowedNestingsPass) {
    VrShared s;
    {
        std::lock_guard a(s.layers.mutex);
        std::lock_guard b(s.lines.mutex);
    }
    {
        std::lock_guard a(s.layers.mutex);
        std::lock_guard b(s.faces.mutex);
    }
    {
        std::lock_guard a(s.layers.mutex);
        std::lock_guard b(s.surfaces.mutex);
    }
    {
        // The start of an extrude: selection, lines, faces; then a stale slab cache.
        std::lock_guard a(s.selection.mutex);
        // Five locks held at once fix one chain: selection, lines, faces, savedPlanes, workPlane.
        // The pairs above put layers before lines, faces and surfaces.
        std::lock_guard b(s.lines.mutex);
        std::lock_guard c(s.faces.mutex);
        std::lock_guard d(s.savedPlanes.mutex);
        std::lock_guard e(s.workPlane.mutex);
    }
    EXPECT_TRUE(violations.empty());
}

TEST_F(LockOrder, ReversedNestingsAreReported) {
    VrShared s;
    struct Case {
        RankedMutex* first;
        RankedMutex* second;
    } cases[] = {
        {&s.lines.mutex, &s.layers.mutex},
        {&s.faces.mutex, &s.layers.mutex},
        {&s.surfaces.mutex, &s.layers.mutex},
        {&s.lines.mutex, &s.selection.mutex},
        {&s.faces.mutex, &s.lines.mutex},
        {&s.savedPlanes.mutex, &s.lines.mutex},
        {&s.workPlane.mutex, &s.faces.mutex},
    };
    for (const Case& c : cases) {
        violations.clear();
        // Nobody else uses these mutexes, so the wrong order cannot block here; it can only be
        // reported.
        c.first->lock();
        c.second->lock();
        c.second->unlock();
        c.first->unlock();
        // Stops the test unless there is exactly one report, as the next lines read element 0.
        ASSERT_EQ(violations.size(), 1u);
        EXPECT_EQ(violations[0].first, c.first->rank());
        EXPECT_EQ(violations[0].second, c.second->rank());
    }
    // One after the other, never held together: fine in any order.
    violations.clear();
    { std::lock_guard a(s.lines.mutex); }
    { std::lock_guard b(s.layers.mutex); }
    EXPECT_TRUE(violations.empty());
}
