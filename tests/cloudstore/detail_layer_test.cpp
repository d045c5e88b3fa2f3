// The detail layer of a reduced view, frame after frame without a window: with the camera near
// one place, the folder's finer nodes there are read (deeper than the view holds, the parents
// first), each piece where the whole read a job makes puts those records, within the point budget;
// far ones are never read, and when the camera leaves, the pieces go. The view's deletions hide the
// finer points at their place, and a view moved since the open is no longer followed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "cloudstore/cloud_retransform.h"
#include "cloudstore/detail_layer.h"
#include "cloudstore/file_helpers.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_loader.h"
#include "cloudstore/whole_cloud.h"
#include "edit/class_colours.h"
#include "test_util.h"

using namespace tolm;

namespace {

constexpr size_t kPoints = 60000;

struct Folder : cstest::OctreeFolder {
    Folder() : OctreeFolder(kPoints, 11, 300) {}
};

// The frame's size test, as the view makes it: a node's cube edge over its distance from the eye.
float onScreen(const DetailNode& d, const glm::vec3& eye) {
    const glm::vec3 lo(d.minX, d.minY, d.minZ), hi = lo + glm::vec3(d.edge);
    const float dist = glm::length(eye - glm::clamp(eye, lo, hi));
    return dist > 0.0f ? d.edge / dist : INFINITY;
}

struct Frames {
    DetailLayer& layer;
    DetailReader reader;
    std::unordered_map<uint32_t, DetailPiece> drawn;  // what a renderer would hold
    double now = 0.0;
    uint64_t peakHeld = 0;

    // One frame: the candidates large enough on screen are wanted, settled, asked for, landed.
    size_t frame(const LoadedOctree& view, const glm::vec3* eye, float threshold, uint64_t budget) {
        now += 0.1;
        std::vector<std::vector<DetailWant>> kept(1);
        if (eye)
            for (const DetailNode& d : detailCandidates(layer))
                if (const float s = onScreen(d, *eye); s >= threshold) kept[0].push_back({d.first, s});
        const std::vector<DetailPlan> plans = settleDetail({&layer}, kept, now, budget);
        for (uint32_t n : plans[0].drop) drawn.erase(n);
        for (uint32_t n : plans[0].read) reader.request(layer.source, n, detailOverlayOf(view, layer.source->nodes[n]));
        while (!reader.idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (DetailPiece& p : reader.takeDone())
            if (landDetailPiece(layer, p)) drawn[p.node] = std::move(p);
        uint64_t held = 0;
        for (const auto& [n, st] : layer.pieces) held += st.points;
        peakHeld = std::max(peakHeld, held);
        return plans[0].read.size();
    }
    void settle(const LoadedOctree& view, const glm::vec3* eye, float threshold, uint64_t budget) {
        for (int i = 0; i < 200 && frame(view, eye, threshold, budget) > 0; ++i) {
        }
        frame(view, eye, threshold, budget);
    }
};

}  // namespace

TEST(DetailLayer, FinerNodesNearTheCameraAreReadWhereTheFolderPutsThemAndDroppedWhenFar) {
    Folder f;
    auto view = f.load(kPoints / 12);
    ASSERT_TRUE(cloudIsReduced(*view));
    // Moved as a registered scan is: rebased, then turned and shifted.
    rebaseOctree(*view, view->origin + glm::dvec3(-300.0, 120.0, 4.0));
    retransformCloudPositions(*view, glm::translate(glm::dmat4(1.0), glm::dvec3(3.0, -2.0, 0.5)) *
                                         glm::rotate(glm::dmat4(1.0), glm::radians(25.0), glm::dvec3(0, 0, 1)));
    DetailLayer layer;
    std::string err;
    ASSERT_TRUE(openDetailLayer(*view, layer, &err)) << err;
    uint64_t lacking = 0;
    for (const DetailNode& d : layer.source->nodes) lacking += d.count;
    EXPECT_EQ(lacking + view->points.size(), view->totalPoints);

    std::string why;
    const std::shared_ptr<LoadedOctree> whole = wholeCloudOf(view, &why);
    ASSERT_TRUE(whole) << why;
    std::unordered_map<uint64_t, uint32_t> wholeAt;
    for (const LoadedNode& n : whole->nodes) wholeAt.emplace(n.fileFirst, n.first);

    // The camera just above the dense patch of the scan, in the view's frame.
    glm::vec3 eye(0.0f);
    {
        // The dense patch: the held cell with the most points.
        std::unordered_map<int64_t, std::pair<int, glm::vec3>> cells;
        int best = 0;
        for (const OctreePoint& p : view->points) {
            if (std::isnan(p.x)) continue;
            auto& c = cells[int64_t(std::floor(p.x / 2.0f)) * 100000 + int64_t(std::floor(p.y / 2.0f))];
            c.first++;
            c.second = glm::vec3(p.x, p.y, p.z);
            if (c.first > best) best = c.first, eye = c.second + glm::vec3(0.0f, 0.0f, 0.5f);
        }
    }
    const float threshold = 0.6f;
    Frames frames{layer, {}, {}};
    const uint64_t budget = 20000;
    frames.settle(*view, &eye, threshold, budget);
    ASSERT_FALSE(frames.drawn.empty());
    EXPECT_LE(frames.peakHeld, budget);
    int deepest = 0;
    for (const auto& [n, piece] : frames.drawn) {
        const DetailNode& d = layer.source->nodes[n];
        deepest = std::max(deepest, int(d.level));
        EXPECT_GE(onScreen(d, eye), threshold) << "a far node was read: " << n;
        if (d.parent >= 0) { EXPECT_TRUE(frames.drawn.count(uint32_t(d.parent))) << "a child without its parent"; }
        ASSERT_EQ(piece.points.size(), d.count);
        const auto w = wholeAt.find(d.fileFirst);
        ASSERT_NE(w, wholeAt.end());
        double worst = 0.0;
        for (uint32_t j = 0; j < d.count; ++j) {
            const OctreePoint &p = piece.points[j], &q = whole->points[size_t(w->second) + j];
            ASSERT_FALSE(std::isnan(p.x));
            worst = std::max({worst, double(std::fabs(p.x - q.x)), double(std::fabs(p.y - q.y)),
                              double(std::fabs(p.z - q.z))});
            EXPECT_EQ(p.r, q.r);
            EXPECT_EQ(p.intensity, q.intensity);
        }
        EXPECT_LT(worst, 1e-3) << "node " << n;
    }
    EXPECT_GT(deepest, view->loadedLevel) << "no finer level than the view holds";
    const size_t drawnNear = frames.drawn.size();

    // A tighter budget holds fewer pieces and never more points than it allows.
    {
        DetailLayer tight;
        ASSERT_TRUE(openDetailLayer(*view, tight, &err)) << err;
        Frames few{tight, {}, {}};
        few.settle(*view, &eye, threshold, 2500);
        EXPECT_LE(few.peakHeld, 2500u);
        EXPECT_LT(few.drawn.size(), drawnNear);
    }

    // The camera leaves: nothing is wanted, and after the keep time every piece goes.
    for (int i = 0; i < int(kDetailKeepSeconds / 0.1) + 3; ++i) frames.frame(*view, nullptr, threshold, budget);
    EXPECT_TRUE(frames.drawn.empty());
    EXPECT_TRUE(layer.pieces.empty());

    // Deleted in the view around the eye: the finer points there stay hidden; elsewhere they show.
    const float radius = 3.0f;
    for (OctreePoint& p : view->points)
        if (!std::isnan(p.x) && glm::length(glm::vec2(p.x, p.y) - glm::vec2(eye)) < radius)
            p.x = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(detailLayerFollows(layer, *view));  // a deletion is no move
    frames.settle(*view, &eye, threshold, budget);
    size_t inside = 0, outside = 0;
    for (const auto& [n, piece] : frames.drawn)
        for (const OctreePoint& p : piece.points) {
            if (std::isnan(p.x)) continue;
            const float r = glm::length(glm::vec2(p.x, p.y) - glm::vec2(eye));
            inside += r < radius * 0.5f;
            outside += r > radius * 1.5f;
        }
    EXPECT_EQ(inside, 0u);
    EXPECT_GT(outside, 0u);

    // A move baked into the view since the open: the layer no longer follows it.
    retransformCloudPositions(*view, glm::translate(glm::dmat4(1.0), glm::dvec3(0.25, 0.0, 0.0)));
    EXPECT_FALSE(detailLayerFollows(layer, *view));
    // A whole view has no layer.
    DetailLayer none;
    EXPECT_FALSE(openDetailLayer(*f.load(~uint64_t(0)), none, &err));
}

// Hidden classes and class colours on the finer points follow each point's own class (the
// folder's, or the one an edit gave its record), not the nearest held point's: a piece point of a
// shown class beside held points of a hidden one shows, in its class's colour.
TEST(DetailLayer, PiecesShowTheirOwnClassesHiddenAndColouredAsTheViewShowsThem) {
    Folder f;
    auto view = f.load(kPoints / 12);
    auto whole = f.load(~uint64_t(0));
    ASSERT_TRUE(view->hasClasses() && whole->hasClasses());
    DetailLayer layer;
    std::string err;
    ASSERT_TRUE(openDetailLayer(*view, layer, &err)) << err;
    std::unordered_map<uint64_t, uint32_t> wholeAt;
    for (const LoadedNode& n : whole->nodes) wholeAt.emplace(n.fileFirst, n.first);
    std::vector<size_t> counts(256, 0);
    for (uint8_t c : whole->classes) ++counts[c];
    const uint8_t hid = uint8_t(std::max_element(counts.begin(), counts.end()) - counts.begin());
    // The view hides its held points of that class, as the class list does.
    for (size_t i = 0; i < view->points.size(); ++i)
        if (view->classes[i] == hid) view->points[i].x = std::numeric_limits<float>::quiet_NaN();
    auto shows = std::make_shared<DetailClassView>();
    shows->hidden[hid] = 1;
    shows->anyHidden = true;
    shows->colours = true;
    shows->mix = 40000;
    for (int c = 0; c < 256; ++c) shows->palette[c][0] = uint8_t(5 * c), shows->palette[c][1] = uint8_t(255 - c);
    // An edit gave the first piece's first record the hidden class and its second another.
    const DetailNode& first = layer.source->nodes[0];
    ASSERT_GT(first.count, 2u);
    const uint8_t other = uint8_t(hid == 3 ? 4 : 3);
    view->folderClasses = std::make_shared<std::vector<FolderClass>>(
        std::vector<FolderClass>{{first.fileFirst, hid}, {first.fileFirst + 1, other}});

    size_t shown = 0, hidden = 0, wrong = 0;
    for (uint32_t n = 0; n < layer.source->nodes.size() && n < 40; ++n) {
        const DetailNode& d = layer.source->nodes[n];
        DetailPiece p;
        ASSERT_TRUE(readDetailPiece(layer.source, n, detailOverlayOf(*view, d, shows), p)) << p.error;
        const auto w = wholeAt.find(d.fileFirst);
        ASSERT_NE(w, wholeAt.end());
        ASSERT_EQ(p.points.size(), d.count);
        for (uint32_t j = 0; j < d.count; ++j) {
            uint8_t c = whole->classes[size_t(w->second) + j];
            if (n == 0 && j < 2) c = j == 0 ? hid : other;
            const OctreePoint &got = p.points[j], &rec = whole->points[size_t(w->second) + j];
            if (c == hid) {
                hidden += 1;
                wrong += !std::isnan(got.x);
                continue;
            }
            shown += 1;
            wrong += std::isnan(got.x) || got.r != blendClassChannel(rec.r, shows->palette[c][0], shows->mix) ||
                     got.g != blendClassChannel(rec.g, shows->palette[c][1], shows->mix) ||
                     got.b != blendClassChannel(rec.b, shows->palette[c][2], shows->mix);
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(shown, 1000u);
    EXPECT_GT(hidden, 100u);

    // Classes not shown: the folder's own colours, nothing hidden for a class.
    DetailPiece plain;
    ASSERT_TRUE(readDetailPiece(layer.source, 0, detailOverlayOf(*view, first, nullptr), plain));
    EXPECT_EQ(plain.points[1].r, whole->points[wholeAt[first.fileFirst] + 1].r);
}
