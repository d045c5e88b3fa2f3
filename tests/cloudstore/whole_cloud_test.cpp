// A view that holds a reduced overview still gives a job every point of its folder: unmoved,
// rebased onto another cloud's origin, and turned and moved in one or several steps; the view's
// own points (deleted ones, classes) lie over the folder's, and a view whose points no longer
// follow one move of the folder is refused rather than pieced together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/cloud_retransform.h"
#include "cloudstore/detail_layer.h"
#include "cloudstore/file_helpers.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_loader.h"
#include "cloudstore/whole_cloud.h"
#include "test_util.h"

using namespace tolm;

namespace {

constexpr size_t kPoints = 60000;

struct Folder : cstest::OctreeFolder {
    Folder() : OctreeFolder(kPoints, 5, 500) {}
};

// The moves a view may have had, replayed on a whole load of the folder to give what a job
// should read.
struct MoveCase {
    const char* what;
    glm::dvec3 rebase;             // a new origin, relative to the folder's (0: none)
    std::vector<glm::dmat4> steps;  // poses baked one after another
};

void replay(LoadedOctree& c, const MoveCase& m) {
    if (m.rebase != glm::dvec3(0.0)) rebaseOctree(c, c.origin + m.rebase);
    for (const glm::dmat4& D : m.steps) retransformCloudPositions(c, D);
}

glm::dmat4 turnMove(double deg, const glm::dvec3& axis, const glm::dvec3& t) {
    return glm::translate(glm::dmat4(1.0), t) * glm::rotate(glm::dmat4(1.0), glm::radians(deg), axis);
}

}  // namespace

TEST(WholeCloud, AReducedViewGivesEveryPointOfItsFolderWhereTheViewHasIt) {
    Folder f;
    const MoveCase cases[] = {
        {"unmoved", glm::dvec3(0.0), {}},
        {"rebased onto another origin", glm::dvec3(-512.25, 1033.5, -7.0), {}},
        {"turned and moved once", glm::dvec3(0.0), {turnMove(30.0, {0, 0, 1}, {12.5, -3.25, 0.75})}},
        {"rebased, then turned and tilted in three steps",
         glm::dvec3(40.0, -25.0, 2.0),
         {turnMove(-12.0, {0, 0, 1}, {1.0, 2.0, 0.0}), turnMove(2.5, {1, 0, 0}, {0.0, 0.0, 0.5}),
          turnMove(95.0, {0, 0, 1}, {-30.0, 4.0, 0.0})}},
    };
    for (const MoveCase& m : cases) {
        auto view = f.load(kPoints / 10);
        ASSERT_LT(view->points.size(), kPoints / 5) << m.what;
        ASSERT_EQ(view->totalPoints, kPoints);
        ASSERT_TRUE(cloudIsReduced(*view));
        replay(*view, m);
        // The view's own changes: every 7th held point deleted, classes set on every 5th.
        for (size_t i = 0; i < view->points.size(); i += 7) view->points[i].x = std::numeric_limits<float>::quiet_NaN();
        ASSERT_TRUE(view->hasClasses());
        for (size_t i = 0; i < view->points.size(); i += 5) view->classes[i] = 6;

        std::string err;
        const std::shared_ptr<LoadedOctree> whole = wholeCloudOf(view, &err);
        ASSERT_TRUE(whole) << m.what << ": " << err;
        ASSERT_EQ(whole->points.size(), kPoints) << m.what;
        EXPECT_FALSE(cloudIsReduced(*whole));
        EXPECT_EQ(whole->origin, view->origin) << m.what;
        // A thinned read gives the same points, read in one pass without the whole cloud.
        for (uint64_t stride : {uint64_t(1), uint64_t(7), uint64_t(1000)}) {
            std::vector<OctreePoint> sample;
            uint64_t count = 0;
            ASSERT_TRUE(wholeSampleOf(*view, stride, sample, &count, &err)) << m.what << ": " << err;
            EXPECT_EQ(count, kPoints);
            ASSERT_EQ(sample.size(), (kPoints + stride - 1) / stride) << m.what;
            size_t differ = 0;
            for (size_t i = 0; i < sample.size(); ++i)
                differ += std::memcmp(&sample[i], &whole->points[size_t(i * stride)], sizeof(OctreePoint)) != 0 &&
                          !(std::isnan(sample[i].x) && std::isnan(whole->points[size_t(i * stride)].x));
            EXPECT_EQ(differ, 0u) << m.what << " stride " << stride;
        }

        // What a job should read: the folder whole, moved as the view was.
        auto want = f.load(~uint64_t(0));
        replay(*want, m);
        std::vector<uint8_t> held(kPoints, 0);
        for (const LoadedNode& n : view->nodes)
            for (uint32_t j = 0; j < n.count; ++j) {
                const size_t at = size_t(n.fileFirst) + j, from = size_t(n.first) + j;
                held[at] = 1;
                const OctreePoint &w = whole->points[at], &v = view->points[from];
                if (std::isnan(v.x)) {
                    EXPECT_TRUE(std::isnan(w.x)) << m.what << " " << at;
                } else {
                    EXPECT_EQ(w.x, v.x);
                    EXPECT_EQ(w.y, v.y);
                    EXPECT_EQ(w.z, v.z);
                }
                EXPECT_EQ(whole->classes[at], view->classes[from]);
            }
        double worst = 0.0;
        size_t unheld = 0;
        for (size_t i = 0; i < kPoints; ++i) {
            if (held[i]) continue;
            ++unheld;
            const OctreePoint &w = whole->points[i], &e = want->points[i];
            worst = std::max({worst, double(std::fabs(w.x - e.x)), double(std::fabs(w.y - e.y)),
                              double(std::fabs(w.z - e.z))});
            EXPECT_EQ(whole->classes[i], want->classes[i]);
        }
        EXPECT_GT(unheld, kPoints / 2) << m.what;
        EXPECT_LT(worst, 1e-3) << m.what;  // float steps replayed apart, not one move
    }
}

TEST(WholeCloud, AWholeViewIsItselfAndAChangedOneIsRefused) {
    Folder f;
    auto all = f.load(~uint64_t(0));
    EXPECT_EQ(wholeCloudOf(all), all);  // nothing to read: the view itself

    auto view = f.load(kPoints / 10);
    // One held point moved a metre on its own: no move of the folder gives the view.
    for (size_t i = 0; i < view->points.size(); ++i)
        if (!std::isnan(view->points[i].x)) {
            view->points[i].x += 1.0f;
            break;
        }
    std::string err;
    EXPECT_FALSE(wholeCloudOf(view, &err));
    EXPECT_NE(err.find("cannot follow"), std::string::npos) << err;
    EXPECT_EQ(wholeCloudOrView(view), view);  // the job falls back to what the view holds

    // A folder gone: said, and the view is what there is.
    auto gone = f.load(kPoints / 10);
    gone->octreeDir = f.tmp.file("missing.octree");
    EXPECT_FALSE(wholeCloudOf(gone, &err));
    EXPECT_NE(err.find("could not be read"), std::string::npos) << err;
}

namespace {

// The whole scan held in another order than a whole load lays it out, as a view streamed node by
// node holds it: its nodes last to first.
std::shared_ptr<LoadedOctree> nodesReversed(const LoadedOctree& c) {
    auto out = std::make_shared<LoadedOctree>(c);
    out->points.clear();
    out->nodes.clear();
    for (auto n = c.nodes.rbegin(); n != c.nodes.rend(); ++n) {
        LoadedNode m = *n;
        m.first = uint32_t(out->points.size());
        out->points.insert(out->points.end(), c.points.begin() + n->first, c.points.begin() + n->first + n->count);
        out->nodes.push_back(m);
    }
    return out;
}

std::vector<OctreePoint> folderOrderSample(const LoadedOctree& view, uint64_t stride) {
    WholeSampleSeed seed;
    std::vector<OctreePoint> out;
    std::string err;
    EXPECT_TRUE(seedFolderOrderSample(view, stride, seed, &err) && wholeSampleFrom(seed, out, &err)) << err;
    return out;
}

}  // namespace

// A job that thins a scan (registration's samples) takes the same points whether the view holds a
// reduced overview, the whole scan as a whole load lays it out, or the whole scan in the order it
// streamed in; moved alike, they lie where the view's moves put them.
TEST(WholeCloud, AThinnedSampleIsTheSameWhateverTheViewHolds) {
    Folder f;
    const glm::dmat4 move = turnMove(30.0, {0, 0, 1}, {12.5, -3.25, 0.75});
    auto reduced = f.load(kPoints / 10);
    auto whole = f.load(~uint64_t(0));
    ASSERT_TRUE(cloudIsReduced(*reduced));
    ASSERT_FALSE(cloudIsReduced(*whole));
    retransformCloudPositions(*reduced, move);
    retransformCloudPositions(*whole, move);
    auto streamed = nodesReversed(*whole);
    for (uint64_t stride : {uint64_t(1), uint64_t(7), uint64_t(1000)}) {
        const std::vector<OctreePoint> a = folderOrderSample(*reduced, stride);
        const std::vector<OctreePoint> b = folderOrderSample(*whole, stride);
        const std::vector<OctreePoint> c = folderOrderSample(*streamed, stride);
        ASSERT_EQ(a.size(), (kPoints + stride - 1) / stride);
        ASSERT_EQ(b.size(), a.size());
        ASSERT_EQ(c.size(), a.size());
        double worst = 0.0;
        size_t notSame = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            worst = std::max({worst, double(std::fabs(a[i].x - b[i].x)), double(std::fabs(a[i].y - b[i].y)),
                              double(std::fabs(a[i].z - b[i].z))});
            notSame += std::memcmp(&b[i], &c[i], sizeof(OctreePoint)) != 0;
        }
        EXPECT_LT(worst, 1e-3) << "stride " << stride;  // the folder moved once, the view step by step
        EXPECT_EQ(notSame, 0u) << "stride " << stride;
    }
    // Thinned in the order the view holds them, the streamed scan gave other points.
    size_t differ = 0;
    const std::vector<OctreePoint> b = folderOrderSample(*whole, 7);
    for (size_t i = 0; i < b.size(); ++i) differ += std::memcmp(&b[i], &streamed->points[i * 7], sizeof(OctreePoint)) != 0;
    EXPECT_GT(differ, b.size() / 2);
}

// A per-point result of a job on the whole cloud (found points, ascending; a value a point) comes
// back to the view: every held one at the view's index of the same point, in order; the unheld
// ones left out.
TEST(WholeCloud, AResultOnTheWholeCloudComesBackToTheHeldPoints) {
    Folder f;
    auto view = f.load(kPoints / 10);
    rebaseOctree(*view, view->origin + glm::dvec3(20.0, -10.0, 1.0));
    std::string err;
    const std::shared_ptr<LoadedOctree> whole = wholeCloudOf(view, &err);
    ASSERT_TRUE(whole) << err;
    const std::vector<HeldRun> runs = heldRunsOf(*view, *whole);
    std::vector<uint32_t> found;
    for (uint32_t k = 0; k < whole->points.size(); k += 3) found.push_back(k);
    std::vector<size_t> kept;
    const std::vector<uint32_t> back = viewIndicesOf(runs, found, &kept);
    ASSERT_EQ(back.size(), kept.size());
    size_t heldFound = 0;
    for (const HeldRun& r : runs)
        for (uint32_t j = 0; j < r.count; ++j) heldFound += (r.wholeFirst + j) % 3 == 0;
    EXPECT_EQ(back.size(), heldFound);
    EXPECT_GT(back.size(), 0u);
    EXPECT_LT(back.size(), found.size() / 4);
    for (size_t i = 0; i < back.size(); ++i) {
        if (i > 0) { EXPECT_LT(back[i - 1], back[i]); }
        const OctreePoint &v = view->points[back[i]], &w = whole->points[found[kept[i]]];
        EXPECT_EQ(std::memcmp(&v, &w, sizeof v), 0) << i;
    }
    // A value a point (a normal, a measure) comes back the same way: each held point its own.
    std::vector<uint32_t> place(whole->points.size());
    for (uint32_t k = 0; k < place.size(); ++k) place[k] = k;
    const std::vector<uint32_t> placed = heldValuesOf(runs, place, view->points.size(), ~uint32_t(0));
    ASSERT_EQ(placed.size(), view->points.size());
    for (size_t v = 0; v < placed.size(); ++v) {
        ASSERT_LT(placed[v], whole->points.size()) << v;
        EXPECT_EQ(std::memcmp(&view->points[v], &whole->points[placed[v]], sizeof(OctreePoint)), 0) << v;
    }
    EXPECT_TRUE(heldRunsOf(*view, *view).empty());
}

// Records an edit took out of the folder that the view does not hold (a detection's found points)
// are left out of every read of it, whole or thinned; points the view's display filters hide are
// read at their saved places, from a copy, the view left as it is.
TEST(WholeCloud, RecordsAnEditTookOutAreLeftOutAndFilteredPointsRead) {
    Folder f;
    auto view = f.load(kPoints / 10);
    ASSERT_TRUE(cloudIsReduced(*view));
    std::vector<uint8_t> held(kPoints, 0);
    for (const LoadedNode& n : view->nodes)
        for (uint32_t j = 0; j < n.count; ++j) held[size_t(n.fileFirst) + j] = 1;
    auto taken = std::make_shared<std::vector<uint64_t>>();
    for (uint64_t i = 0; i < kPoints; i += 11)
        if (!held[size_t(i)]) taken->push_back(i);
    ASSERT_GT(taken->size(), kPoints / 20);
    view->folderTaken = taken;
    // A confidence filter hides every 9th held point (its saved place kept).
    for (uint32_t i = 0; i < view->points.size(); i += 9) {
        OctreePoint& p = view->points[i];
        view->confidenceHidden.push_back(i);
        view->confidenceSaved.insert(view->confidenceSaved.end(), {p.x, p.y, p.z});
        p.x = p.y = p.z = std::numeric_limits<float>::quiet_NaN();
    }
    const std::vector<OctreePoint> before = view->points;

    std::string err;
    const std::shared_ptr<LoadedOctree> whole = wholeCloudOf(view, &err);
    ASSERT_TRUE(whole) << err;
    auto full = f.load(~uint64_t(0));
    size_t left = 0, kept = 0;
    for (size_t i = 0; i < kPoints; ++i) {
        if (held[i]) continue;
        const bool out = std::binary_search(taken->begin(), taken->end(), uint64_t(i));
        EXPECT_EQ(std::isnan(whole->points[i].x), out) << i;
        left += out;
        kept += !out && whole->points[i].x == full->points[i].x;
    }
    EXPECT_EQ(left, taken->size());
    EXPECT_EQ(kept + left + size_t(std::count(held.begin(), held.end(), uint8_t(1))), size_t(kPoints));
    EXPECT_EQ(folderPlacesOf(*whole, {0, 5, 40000}), (std::vector<uint64_t>{0, 5, 40000}));

    // Thinned, seeded as a job's thread seeds it: the taken records out, the filtered points at
    // their saved places, as a read of the view with its filters lifted gives them.
    LoadedOctree lifted = *view;
    for (size_t k = 0; k < lifted.confidenceHidden.size(); ++k) {
        OctreePoint& p = lifted.points[lifted.confidenceHidden[k]];
        p.x = lifted.confidenceSaved[3 * k], p.y = lifted.confidenceSaved[3 * k + 1], p.z = lifted.confidenceSaved[3 * k + 2];
    }
    for (uint64_t stride : {uint64_t(1), uint64_t(7)}) {
        WholeSampleSeed seed;
        ASSERT_TRUE(seedShownSample(*view, stride, seed, &err)) << err;
        std::vector<OctreePoint> shown, want;
        ASSERT_TRUE(wholeSampleFrom(seed, shown, &err)) << err;
        uint64_t count = 0;
        ASSERT_TRUE(wholeSampleOf(lifted, stride, want, &count, &err)) << err;
        ASSERT_EQ(shown.size(), want.size());
        size_t differ = 0, out = 0;
        for (size_t i = 0; i < shown.size(); ++i) {
            const bool nanA = std::isnan(shown[i].x), nanB = std::isnan(want[i].x);
            differ += nanA != nanB || (!nanA && std::memcmp(&shown[i], &want[i], sizeof(OctreePoint)) != 0);
            out += nanA && std::binary_search(taken->begin(), taken->end(), uint64_t(i * stride));
        }
        EXPECT_EQ(differ, 0u) << "stride " << stride;
        EXPECT_GT(out, 0u) << "stride " << stride;
    }
    EXPECT_EQ(std::memcmp(view->points.data(), before.data(), before.size() * sizeof(OctreePoint)), 0);
}

// Held points an edit rewrote where no move of the folder puts them (a resample's samples written
// into a third of them): the fit stands on the others, so the move is still read and the whole
// cloud, its thinned read and the detail layer open; the rewritten points are given as the view
// holds them, colours too. Their marks given back (the undo), the rewrite is refused again.
TEST(WholeCloud, HeldPointsAResampleRewroteStandOnNoFitAndAreLaidOverTheirRecords) {
    Folder f;
    const MoveCase m{"turned and moved once", glm::dvec3(0.0), {turnMove(30.0, {0, 0, 1}, {12.5, -3.25, 0.75})}};
    auto view = f.load(kPoints / 10);
    ASSERT_TRUE(cloudIsReduced(*view));
    replay(*view, m);
    std::vector<uint32_t> rewritten;
    for (uint32_t i = 0; i < view->points.size(); i += 3) {
        OctreePoint& p = view->points[i];
        p.x += 4.0f, p.z -= 0.25f, p.r = 7, p.g = 201, p.b = 9;
        rewritten.push_back(i);
    }
    std::string err;
    ASSERT_FALSE(wholeCloudOf(view, &err));
    markHeldRewritten(*view, rewritten, true);
    markHeldRewritten(*view, {rewritten[0]}, true);  // rewritten twice: two marks
    const std::shared_ptr<LoadedOctree> whole = wholeCloudOf(view, &err);
    ASSERT_TRUE(whole) << err;
    auto want = f.load(~uint64_t(0));
    replay(*want, m);
    std::vector<uint8_t> held(kPoints, 0);
    for (const LoadedNode& n : view->nodes)
        for (uint32_t j = 0; j < n.count; ++j) {
            held[size_t(n.fileFirst) + j] = 1;
            EXPECT_EQ(std::memcmp(&whole->points[size_t(n.fileFirst) + j], &view->points[size_t(n.first) + j],
                                  sizeof(OctreePoint)),
                      0);
        }
    double worst = 0.0;
    for (size_t i = 0; i < kPoints; ++i)
        if (!held[i])
            worst = std::max({worst, double(std::fabs(whole->points[i].x - want->points[i].x)),
                              double(std::fabs(whole->points[i].y - want->points[i].y))});
    EXPECT_LT(worst, 1e-3);
    std::vector<OctreePoint> sample;
    uint64_t count = 0;
    ASSERT_TRUE(wholeSampleOf(*view, 7, sample, &count, &err)) << err;
    size_t differ = 0;
    for (size_t i = 0; i < sample.size(); ++i)
        differ += std::memcmp(&sample[i], &whole->points[i * 7], sizeof(OctreePoint)) != 0;
    EXPECT_EQ(differ, 0u);
    DetailLayer layer;
    EXPECT_TRUE(openDetailLayer(*view, layer, &err)) << err;

    markHeldRewritten(*view, rewritten, false);
    ASSERT_NE(view->heldRewritten, nullptr) << "the point rewritten twice keeps one mark";
    EXPECT_EQ(view->heldRewritten->size(), 1u);
    markHeldRewritten(*view, {rewritten[0]}, false);
    EXPECT_EQ(view->heldRewritten, nullptr);
    EXPECT_FALSE(wholeCloudOf(view, &err));
    EXPECT_NE(err.find("cannot follow"), std::string::npos) << err;
}
