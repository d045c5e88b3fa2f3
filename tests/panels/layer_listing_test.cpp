// The Layers panel's listing by layer and bundle, the Ctrl / Shift / plain clicks on cloud rows,
// the checkbox targets, the links inside a bundle and the connection lines.
#include <gtest/gtest.h>

#include "cloudstore/cloud_bundles.h"
#include "panels/layer_listing.h"

namespace {

using tolm::ListedCloud;
using tolm::ListingCloud;

// Reduces rows to (slot, bundle) pairs that compare and print easily; bundle -1 marks a loose
// cloud.
std::vector<std::pair<int, int>> llRows(const std::vector<ListedCloud>& rows) {
    std::vector<std::pair<int, int>> out;
    for (const ListedCloud& r : rows) out.push_back({r.slot, r.bundle});
    return out;
}

// Six slots: ids 10..60; 40 is not loaded. Bundle 0 = {30, 10}, bundle 1 = {50, 20}.
struct LlFixture {
    // Each entry is id, layer, loaded, and its index is the slot the tests speak of. Slot 1 (id
    // 20) alone sits on layer 1, which splits bundle 1 over both layers.
    std::vector<ListingCloud> clouds{{10, 0, true}, {20, 1, true}, {30, 0, true},
                                     {40, 0, false}, {50, 0, true}, {60, 0, true}};
    std::unordered_map<uint64_t, int> bundleOf{{30, 0}, {10, 0}, {50, 1}, {20, 1}};
};

TEST(LayerListing, BundlesFirstThenLooseCloudsAndFoldedLayersHidden) {
    LlFixture f;
    // The second argument holds one folded flag per layer. Slot 3 (id 40) appears in no expected
    // list because it is not loaded.
    auto listing = tolm::layerListing(2, {0, 0}, f.clouds, f.bundleOf, 2);
    using V = std::vector<std::pair<int, int>>;
    // A bundle split over two layers is listed under both, each time with that layer's clouds.
    EXPECT_EQ(llRows(listing[0]), (V{{0, 0}, {2, 0}, {4, 1}, {5, -1}}));
    EXPECT_EQ(llRows(listing[1]), (V{{1, 1}}));
    EXPECT_EQ(tolm::listingOrder(listing), (std::vector<int>{0, 2, 4, 5, 1}));
    listing = tolm::layerListing(2, {1, 0}, f.clouds, f.bundleOf, 2);
    // A folded layer keeps its empty entry, so the listing's indices still match the layer
    // numbers.
    EXPECT_TRUE(listing[0].empty());
    EXPECT_EQ(llRows(listing[1]), (V{{1, 1}}));
    // A cloud on a layer that does not exist is listed nowhere; a bundle index out of range is none.
    f.clouds[5].layer = 7;
    f.bundleOf[60] = 9;
    // An empty flag list folds nothing: layer 1 still shows slot 1.
    listing = tolm::layerListing(2, {}, f.clouds, f.bundleOf, 2);
    EXPECT_EQ(tolm::listingOrder(listing), (std::vector<int>{0, 2, 4, 1}));
}

TEST(LayerListing, CloudRowClicks) {
    LlFixture f;
    // The listing order of the fixture. Slot 3 is missing from it, which the last two cases rely
    // on.
    const std::vector<int> order{0, 2, 4, 5, 1};
    using Set = std::unordered_set<uint64_t>;
    struct Case {
        const char* what;
        Set before;
        int clicked, active;
        bool ctrl, shift;
        Set after;
        bool plain;
    };
    // Shift spans positions in order, not slot numbers. From active slot 0 to clicked slot 5 it
    // passes 0, 2, 4, 5, so ids 10, 30, 50, 60 and not 20. When one end is unlisted it falls back
    // to slot numbers: 3 to 4 leaves just id 50, since 40 is not loaded.
    const Case cases[] = {
        {"plain click selects alone", {10, 20}, 4, 0, false, false, {50}, true},
        {"ctrl adds", {10}, 4, 0, true, false, {10, 50}, false},
        {"ctrl removes", {10, 50}, 4, 0, true, false, {10}, false},
        {"ctrl wins over shift", {10}, 4, 0, true, true, {10, 50}, false},
        {"shift spans listing positions", {}, 5, 0, false, true, {10, 30, 50, 60}, false},
        {"shift spans backwards", {20}, 2, 1, false, true, {20, 30, 50, 60}, false},
        {"shift without active is plain", {10}, 2, -1, false, true, {30}, true},
        {"shift with an unlisted end spans slots, loaded only", {}, 4, 3, false, true, {50}, false},
        {"shift from unlisted slot 3 to 0", {}, 0, 3, false, true, {10, 20, 30}, false},
    };
    for (const Case& c : cases) {
        Set sel = c.before;
        const bool plain = tolm::clickCloudRow(sel, f.clouds, order, c.clicked, c.active, c.ctrl, c.shift);
        EXPECT_EQ(sel, c.after) << c.what;
        EXPECT_EQ(plain, c.plain) << c.what;
    }
    Set sel{10};
    // Slot 99 is past the six clouds: the click is no plain click and the selection stays as it
    // was.
    EXPECT_FALSE(tolm::clickCloudRow(sel, f.clouds, order, 99, 0, false, false));
    EXPECT_EQ(sel, Set{10});
}

TEST(LayerListing, CheckboxTargets) {
    LlFixture f;
    using Set = std::unordered_set<uint64_t>;
    // A box on a selected row acts on the whole selection, less the unloaded id 40. On an
    // unselected row, as slot 4 below, it acts on that row alone.
    EXPECT_EQ(tolm::checkboxTargets(Set{10, 30, 40}, f.clouds, 2), (std::vector<int>{0, 2}));
    EXPECT_EQ(tolm::checkboxTargets(Set{10, 30}, f.clouds, 4), (std::vector<int>{4}));
    EXPECT_EQ(tolm::checkboxTargets(Set{30}, f.clouds, 2), (std::vector<int>{2}));
    EXPECT_TRUE(tolm::checkboxTargets(Set{}, f.clouds, -1).empty());
}

TEST(LayerListing, LinksInsideABundleAndConnectionLines) {
    std::vector<tolm::CloudLink> links(4);
    links[0].idA = 1, links[0].idB = 2;
    links[1].idA = 2, links[1].idB = 3;
    links[2].idA = 4, links[2].idB = 5;
    links[3].idA = 3, links[3].idB = 9;  // 9 is in no bundle
    const std::unordered_map<uint64_t, int> bundleOf{{1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 1}};
    // A link counts when both its ends are in the bundle: 1-2 and 2-3 do, 3-9 does not.
    EXPECT_EQ(tolm::linksInsideBundle(links, bundleOf, 0), 2);
    EXPECT_EQ(tolm::linksInsideBundle(links, bundleOf, 1), 1);
    EXPECT_EQ(tolm::linksInsideBundle(links, bundleOf, 2), 0);

    // The numbers are overlap, RMSE and, last, confidence. Negative overlap and RMSE read as not
    // aligned, zeros as a link made by hand. In the third call 0.875 is shown as 88% and 0.0123 as
    // 0.012 m.
    EXPECT_EQ(tolm::connectionLineText("a", "b", -1.0, -1.0, false, 0.0), "   a -> b   linked (not aligned)");
    EXPECT_EQ(tolm::connectionLineText("a", "?", 0.0, 0.0, false, 0.0), "   a -> ?   by hand");
    EXPECT_EQ(tolm::connectionLineText("a", "b", 0.42, 0.0123, true, 0.875),
              "   a -> b   conf 88%   overlap 42%   RMSE 0.012 m");
}

}  // namespace
