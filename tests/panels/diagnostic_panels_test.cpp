/*
 * Checks the logic behind the diagnostic panels through plain function calls, with no window or
 * headset. The edge finder's gates are compared as a table of session states, its requests are
 * read back from the atomics in VrShared, and the typed debug values are tried outside and inside
 * their limits.
 */
#include <gtest/gtest.h>

#include "panels/diagnostic_panels.h"
#include "shell/vr_shared.h"

using namespace tolm;

TEST(BetaTools, EdgeFinderGatesFollowTheSession) {
    struct Case {
        const char* name;
        bool vr, plane;
        int projected, edges;
        EdgeFinderGates expected;
    };
    // The flags are positional, so a table row reads in this order: six actions, clear, then
    // whether the counts show.
    auto gates = [](bool autoRun, bool project, bool island, bool trace, bool simplify, bool commit, bool clear,
                    bool counts, const char* hint) {
        EdgeFinderGates g;
        g.autoRun = autoRun, g.project = project, g.island = island, g.trace = trace, g.simplify = simplify;
        g.commit = commit, g.clear = clear, g.showCounts = counts, g.hint = hint;
        return g;
    };
    // Each row changes little from its neighbour, to show what a gate depends on. Clearing needs
    // VR and something to clear but no plane; island and trace need projected points; simplify and
    // commit need edges as well. A projected count of -1 means nothing was projected and hides the
    // counts, while leftover counts still show without VR.
    const Case cases[] = {
        {"no VR: everything off, even with counts left", false, true, 10, 4,
         gates(false, false, false, false, false, false, false, true, "Needs a running VR session.")},
        {"VR, no locked plane: only clearing", true, false, 10, 0,
         gates(false, false, false, false, false, false, true, true, "Lock a work plane first (PLAN / Define plane).")},
        {"ready, nothing projected", true, true, -1, 0,
         gates(true, true, false, false, false, false, false, false, "")},
        {"ready, projected points", true, true, 100, 0, gates(true, true, true, true, false, false, true, true, "")},
        {"ready, preview edges", true, true, 100, 7, gates(true, true, true, true, true, true, true, true, "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EdgeFinderGates g = edgeFinderGates(c.vr, c.plane, c.projected, c.edges);
        EXPECT_EQ(g.autoRun, c.expected.autoRun);
        EXPECT_EQ(g.project, c.expected.project);
        EXPECT_EQ(g.island, c.expected.island);
        EXPECT_EQ(g.trace, c.expected.trace);
        EXPECT_EQ(g.simplify, c.expected.simplify);
        EXPECT_EQ(g.commit, c.expected.commit);
        EXPECT_EQ(g.clear, c.expected.clear);
        EXPECT_EQ(g.showCounts, c.expected.showCounts);
        EXPECT_EQ(g.hint, c.expected.hint);
    }
}

TEST(BetaTools, RequestsReachTheSharedCounters) {
    VrShared s;
    uint64_t seenStep = 0;
    // The VR thread sees the step already stored when it sees the counter move.
    requestEdgeFinderStep(s, 3);
    EXPECT_EQ(s.betaStepRequests.load(), 1u);
    seenStep = static_cast<uint64_t>(s.betaStep.load());
    EXPECT_EQ(seenStep, 3u);
    // The step holds just the latest request, 5 replacing 3, while the counter tells that there
    // were two.
    requestEdgeFinderStep(s, 5);
    EXPECT_EQ(s.betaStepRequests.load(), 2u);
    EXPECT_EQ(s.betaStep.load(), 5);

    setEdgeFinderEnabled(s, true);
    EXPECT_TRUE(s.betaEdgeFinder.load());
    // Switching on asks for no clearing; switching off adds one clear request.
    EXPECT_EQ(s.betaClearRequests.load(), 0u);
    setEdgeFinderEnabled(s, false);
    EXPECT_FALSE(s.betaEdgeFinder.load());
    EXPECT_EQ(s.betaClearRequests.load(), 1u);
}

TEST(DebugOptions, TypedValuesAreHeldToTheirRanges) {
    // A value beyond a limit lands on that limit, and one inside, such as 1.2, comes back
    // unchanged.
    EXPECT_FLOAT_EQ(clampFontScale(5.0f), 2.5f);
    EXPECT_FLOAT_EQ(clampFontScale(0.1f), 0.6f);
    EXPECT_FLOAT_EQ(clampFontScale(1.2f), 1.2f);
    EXPECT_FLOAT_EQ(clampHeadingScale(0.1f), 0.8f);
    EXPECT_FLOAT_EQ(clampHeadingScale(9.0f), 3.0f);
    EXPECT_FLOAT_EQ(clampSplatScale(0.05f), 0.1f);
    EXPECT_FLOAT_EQ(clampSplatScale(20.0f), 8.0f);
    EXPECT_TRUE(cubeAngleResettable(45.0f));
    EXPECT_FALSE(cubeAngleResettable(60.0f));
    // The heading sizes reset to what the program starts with.
    EXPECT_FLOAT_EQ(kStartTitleScale, 1.5f);
    EXPECT_FLOAT_EQ(kStartSectionScale, 1.3f);
}
