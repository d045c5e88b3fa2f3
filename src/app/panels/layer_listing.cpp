// The Layers panel's listing and cloud-row clicks: see layer_listing.h.
#include "panels/layer_listing.h"

#include <algorithm>
#include <cstdio>

namespace tolm {

std::vector<std::vector<ListedCloud>> layerListing(size_t layerCount, const std::vector<uint8_t>& collapsed,
                                                   const std::vector<ListingCloud>& clouds,
                                                   const std::unordered_map<uint64_t, int>& bundleOf,
                                                   size_t bundleCount) {
    // One entry per layer from the start, so a collapsed or empty layer keeps its place and out[L]
    // is still layer L.
    std::vector<std::vector<ListedCloud>> out(layerCount);
    auto bundleOfSlot = [&](const ListingCloud& c) {
        auto it = bundleOf.find(c.id);
        // An index outside the bundles counts as no bundle, so the cloud is still listed: with 2
        // bundles, index 5 gives -1 and the cloud goes into the layer's last group.
        return it == bundleOf.end() || it->second < 0 || size_t(it->second) >= bundleCount ? -1 : it->second;
    };
    for (size_t L = 0; L < layerCount; ++L) {
        // Layers beyond the end of collapsed count as open.
        if (L < collapsed.size() && collapsed[L]) continue;
        for (size_t b = 0; b < bundleCount; ++b)
            for (size_t s = 0; s < clouds.size(); ++s)
                if (clouds[s].loaded && clouds[s].layer == int32_t(L) && bundleOfSlot(clouds[s]) == int(b))
                    out[L].push_back({int(s), int(b)});
        for (size_t s = 0; s < clouds.size(); ++s)
            if (clouds[s].loaded && clouds[s].layer == int32_t(L) && bundleOfSlot(clouds[s]) < 0)
                out[L].push_back({int(s), -1});
    }
    return out;
}

std::vector<int> listingOrder(const std::vector<std::vector<ListedCloud>>& listing) {
    std::vector<int> order;
    for (const auto& rows : listing)
        for (const ListedCloud& r : rows) order.push_back(r.slot);
    return order;
}

bool clickCloudRow(std::unordered_set<uint64_t>& selection, const std::vector<ListingCloud>& clouds,
                   const std::vector<int>& order, int clicked, int active, bool ctrl, bool shift) {
    const int n = int(clouds.size());
    if (clicked < 0 || clicked >= n) return false;
    const uint64_t id = clouds[size_t(clicked)].id;
    if (ctrl) {
        // erase returns how many ids it removed, so 0 means the id was not selected and is added.
        if (!selection.erase(id)) selection.insert(id);
        return false;
    }
    if (shift && active >= 0 && active < n) {
        const auto pa = std::find(order.begin(), order.end(), active), px = std::find(order.begin(), order.end(), clicked);
        // A cloud in a collapsed layer is not in the order, hence the fallback to slot numbers.
        // With order 4, 1, 3, 0, active 1 and clicked 0, the span is 1, 3, 0.
        if (pa != order.end() && px != order.end()) {
            // The span is added to the selection, and what was selected before stays.
            for (auto it = std::min(pa, px); it <= std::max(pa, px); ++it) selection.insert(clouds[size_t(*it)].id);
        } else {
            // Slot numbers may run over slots that are not loaded, which the listing has already
            // left out.
            for (int k = std::min(active, clicked); k <= std::max(active, clicked); ++k)
                if (clouds[size_t(k)].loaded) selection.insert(clouds[size_t(k)].id);
        }
        return false;
    }
    selection.clear();
    selection.insert(id);
    return true;
}

std::vector<int> checkboxTargets(const std::unordered_set<uint64_t>& selection, const std::vector<ListingCloud>& clouds,
                                 int clicked) {
    std::vector<int> out;
    if (clicked < 0 || size_t(clicked) >= clouds.size()) return out;
    // With A and B selected, a click on C's checkbox acts on C alone and leaves the selection as
    // it is.
    if (selection.size() >= 2 && selection.count(clouds[size_t(clicked)].id)) {
        for (size_t s = 0; s < clouds.size(); ++s)
            if (clouds[s].loaded && selection.count(clouds[s].id)) out.push_back(int(s));
        return out;
    }
    out.push_back(clicked);
    return out;
}

std::string connectionLineText(const std::string& nameA, const std::string& nameB, double overlap, double rmse,
                               bool hasConfidence, double confidence) {
    const std::string pair = "   " + nameA + " -> " + nameB;
    // Tested first, so a negative overlap decides the text even when a confidence is given.
    if (overlap < 0.0) return pair + "   linked (not aligned)";
    if (!hasConfidence) return pair + "   by hand";
    char figures[160];
    // Fractions become percentages: 0.9, 0.456 and 0.0123 print as conf 90%, overlap 46% and RMSE
    // 0.012 m.
    std::snprintf(figures, sizeof figures, "   conf %.0f%%   overlap %.0f%%   RMSE %.3f m", confidence * 100.0,
                  overlap * 100.0, rmse);
    return pair + figures;
}

}  // namespace tolm
