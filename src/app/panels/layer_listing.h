// What the Layers panel lists and how a click on a cloud row changes the cloud selection: the
// clouds under each layer grouped by bundle, Ctrl / Shift / plain clicks, the links inside a
// bundle and the text of a connection line. Plain data in and out, so the rules are tested
// without a window.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tolm {

// One open-cloud slot as the listing sees it.
struct ListingCloud {
    uint64_t id = 0;
    int32_t layer = -1;
    bool loaded = false;
};

// One row of the listing under a layer: a cloud slot and its bundle (-1 for none).
struct ListedCloud {
    int slot = -1;
    int bundle = -1;
};

// Per layer: for each bundle in bundle order its clouds on that layer (slot order), then the
// layer's clouds in no bundle. A collapsed layer (collapsed[i] != 0) lists nothing.
std::vector<std::vector<ListedCloud>> layerListing(size_t layerCount, const std::vector<uint8_t>& collapsed,
                                                   const std::vector<ListingCloud>& clouds,
                                                   const std::unordered_map<uint64_t, int>& bundleOf,
                                                   size_t bundleCount);

// The slots of the listing in panel order, the span Shift+click ranges over.
std::vector<int> listingOrder(const std::vector<std::vector<ListedCloud>>& listing);

// A click on cloud row `clicked`: Ctrl toggles its id in the selection; Shift with a valid active
// cloud adds the span between the two (listing positions when both are listed, else slot
// indices); anything else selects the clicked cloud alone. Returns true for the plain click, after
// which the clicked cloud becomes the active one.
bool clickCloudRow(std::unordered_set<uint64_t>& selection, const std::vector<ListingCloud>& clouds,
                   const std::vector<int>& order, int clicked, int active, bool ctrl, bool shift);

// The slots a row checkbox acts on: every open cloud of the selection when the clicked cloud is
// one of at least two selected, else the clicked cloud alone.
std::vector<int> checkboxTargets(const std::unordered_set<uint64_t>& selection, const std::vector<ListingCloud>& clouds,
                                 int clicked);

// Number of links whose two clouds both belong to bundle b.
template <class Link>
int linksInsideBundle(const std::vector<Link>& links, const std::unordered_map<uint64_t, int>& bundleOf, int b) {
    int n = 0;
    for (const Link& l : links) {
        auto a = bundleOf.find(l.idA), c = bundleOf.find(l.idB);
        if (a != bundleOf.end() && c != bundleOf.end() && a->second == b && c->second == b) ++n;
    }
    return n;
}

// The connections list's line for one link: "linked (not aligned)" for a negative overlap,
// "by hand" without a confidence, else confidence, overlap and RMSE.
std::string connectionLineText(const std::string& nameA, const std::string& nameB, double overlap, double rmse,
                               bool hasConfidence, double confidence);

}  // namespace tolm
