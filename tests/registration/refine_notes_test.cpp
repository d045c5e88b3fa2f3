// The refine's notes and verdicts for a solve summary: weak connections, moves beyond what the
// fit supports, and a block's move the fit read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registration/adjust/bundle_refine_job.h"

using namespace tolm;

TEST(RefineV3Notes, WeakConnectionsAreNamedForTheSolveSummary) {
    auto rows = [](std::initializer_list<uint64_t> after) {
        std::vector<RefinePairRow> out;
        int k = 0;
        for (uint64_t a : after) {
            out.push_back({"s" + std::to_string(k), "s" + std::to_string(k + 1), 500, a});
            ++k;
        }
        return out;
    };
    const struct {
        std::vector<RefinePairRow> pairs;
        int count;
        const char* note;
    } cases[] = {
        {{}, 0, ""},
        {rows({20, 400}), 0, ""},
        {rows({19}), 1,
         "1 accepted pair with next to no shared surface after it (their scans do not see the same surfaces): s0 - s1."},
        {rows({300, 0, 7}), 2,
         "2 accepted pairs with next to no shared surface after it (their scans do not see the same surfaces): s1 - s2, "
         "s2 - s3."},
        {rows({0, 0, 0, 0, 0, 0, 0}), 7,
         "7 accepted pairs with next to no shared surface after it (their scans do not see the same surfaces): s0 - s1, "
         "s1 - s2, s2 - s3, s3 - s4, s4 - s5, s5 - s6, ...."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(weakConnectionCount(c.pairs), c.count);
        EXPECT_EQ(weakConnectionsNote(c.pairs), c.note);
    }
}

// A move the scan's own misfit before the refine cannot explain is named (a rigid error of d
// shows as residuals near d / sqrt(3) or more); small moves, and moves the misfit explains, are not.
// A turn counts as far as it carries the scan's points at their reach.
TEST(RefineV3Notes, MovesBeyondWhatTheFitSupportsAreNamed) {
    auto row = [](const char* name, double movedMm, double rmsBeforeMm, double turnedDeg = 0.0,
                  double reach = 0.0) {
        RefineRow r;
        r.name = name;
        r.moved = movedMm / 1000.0;
        r.rmsBefore = rmsBeforeMm / 1000.0;
        r.turned = turnedDeg;
        r.reach = reach;
        return r;
    };
    const struct {
        std::vector<RefineRow> rows;
        const char* note;
    } cases[] = {
        {{}, ""},
        {{row("s0", 4.0, 0.5), row("s1", 20.0, 8.0)}, ""},  // under the floor; explained by the misfit
        {{row("s0", 15.1, 2.3), row("s1", 2.0, 2.0)},
         "1 scan moved beyond what the fit supports (more than its misfit before explains; check it against "
         "a known "
         "point, Ctrl+Z puts the clouds back): s0 15.1 mm (misfit before 2.3 mm)."},
        {{row("a", 86.0, 4.0), row("b", 9.0, 2.9), row("c", 9.0, 3.1)},
         "2 scans moved beyond what the fit supports (more than its misfit before explains; check them "
         "against a "
         "known point, Ctrl+Z puts the clouds back): a 86.0 mm (misfit before 4.0 mm), b 9.0 mm (misfit "
         "before 2.9 mm)."},
        // A yard scan turned 0.02 deg at 20 m (7 mm) on a 6 mm misfit; a noisy corridor scan
        // turned 0.69 deg at 6 m (72 mm) on a 15 mm misfit, its move alone (29 mm) explained.
        {{row("yard", 4.0, 6.0, 0.02, 20.0), row("corridor", 29.0, 14.6, 0.69, 6.0)},
         "1 scan moved beyond what the fit supports (more than its misfit before explains; check it against "
         "a known "
         "point, Ctrl+Z puts the clouds back): corridor 72.3 mm (misfit before 14.6 mm)."},
    };
    for (const auto& c : cases) EXPECT_EQ(unsupportedMovesNote(c.rows), c.note);
    int count = 0;
    EXPECT_EQ(unsupportedMovesList(cases[4].rows, count), "corridor 72.3 mm (misfit before 14.6 mm)");
    EXPECT_EQ(count, 1);
}

namespace {

// A refine's row from its figures in mm: moved, misfit before and after, the misfit its move
// shows alone and with its partners' moves.
RefineRow refineRowMm(double movedMm, double beforeMm, double afterMm, double aloneMm, double withPartnersMm) {
    RefineRow r;
    r.moved = movedMm / 1000.0;
    r.rmsBefore = beforeMm / 1000.0;
    r.rmsAfter = afterMm / 1000.0;
    r.moveMisfit = aloneMm / 1000.0;
    r.moveMisfitWithPartners = withPartnersMm / 1000.0;
    return r;
}

}  // namespace

// A move beyond what the misfit before explains at walls three ways is still supported where its
// matches measured it (Refine V3's figures): they see it, and it shows on them with its partners'
// moves no more than twice what the refine took out of the misfit. Figures of real refines.
TEST(RefineV3Notes, AMoveItsMatchesMeasuredIsSupported) {
    const struct {
        const char* what;
        RefineRow row;
        bool unsupported;
    } cases[] = {
        {"a yard scan moved with its block (mostly ground under it)", refineRowMm(20.2, 5.4, 4.5, 10.5, 2.7), false},
        {"the block's scan that shows its move", refineRowMm(21.9, 6.7, 5.0, 11.4, 3.8), false},
        {"a robot's corridor scan traded against its range scale", refineRowMm(45.1, 14.5, 14.1, 26.1, 15.7), true},
        {"the other corridor scan", refineRowMm(54.5, 15.1, 15.0, 27.5, 18.1), true},
        {"a slide its surfaces do not see", refineRowMm(20.0, 5.4, 4.5, 4.0, 0.5), true},
        {"a move that took nothing out of the misfit", refineRowMm(20.0, 5.4, 5.6, 10.0, 3.0), true},
        {"no figures of its matches (Refine V2)", refineRowMm(20.2, 5.4, 4.5, 0.0, 0.0), true},
        {"within three times its misfit before", refineRowMm(15.0, 5.4, 5.6, 0.0, 0.0), false},
        {"under the floor", refineRowMm(4.0, 0.5, 0.5, 0.0, 0.0), false},
    };
    for (const auto& c : cases) EXPECT_EQ(refineMoveUnsupported(c.row), c.unsupported) << c.what;
}

// The scans a final refine moves beyond what the fit supports, judged as the block they move as.
// Figures of real refines (moved, misfit before and after, the misfit the move shows alone and
// with its partners', mm), beside rows that move little.
TEST(RefineV3Notes, ABlocksMoveTheFitReadIsTaken) {
    auto with = [&](std::vector<RefineRow> moved, int still) {
        for (int i = 0; i < still; ++i) moved.push_back(refineRowMm(2.0, 4.5, 4.3, 1.0, 0.8));
        return moved;
    };
    const std::vector<RefineRow> corner = {refineRowMm(23.2, 5.4, 4.0, 6.9, 2.8), refineRowMm(25.6, 4.7, 4.4, 8.2, 3.9),
                                           refineRowMm(29.8, 6.0, 4.6, 8.8, 3.2), refineRowMm(30.5, 4.5, 4.2, 6.7, 2.0)};
    std::vector<RefineRow> unseen = corner;
    for (RefineRow& r : unseen) r.moveMisfit = 0.001;
    const struct {
        const char* what;
        std::vector<RefineRow> rows;
        bool read;
    } cases[] = {
        {"no move beyond its misfit", with({}, 12), true},
        {"a yard's corner moved as one, its scans each under a third of their move alone", with(corner, 16), true},
        {"the same moves where they are most of the run (the whole block off what holds it)", with(corner, 3), false},
        {"a robot's corridor scans traded against their range scales",
         with({refineRowMm(45.1, 14.5, 14.1, 26.1, 15.7), refineRowMm(54.5, 15.1, 15.0, 27.5, 18.1)}, 12), false},
        {"two yard scans showing over twice what the refine took out",
         with({refineRowMm(19.0, 5.2, 4.4, 5.4, 6.1), refineRowMm(22.2, 5.9, 5.0, 6.7, 6.8)}, 34), false},
        {"the corner's moves its surfaces do not see", with(unseen, 16), false},
    };
    for (const auto& c : cases) {
        int unsupported = 0;
        unsupportedMovesList(c.rows, unsupported);
        EXPECT_EQ(unsupported > 0, c.what != cases[0].what) << c.what;
        EXPECT_EQ(refineBlockMoveRead(c.rows), c.read) << c.what;
    }
}
