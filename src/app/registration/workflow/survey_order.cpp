// Names are compared as text before the digits, then digit count, then value, so that
// differently padded numbers of one series still sort as people expect.
#include "registration/workflow/survey_order.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace tolm {

namespace {

// The digit count ranks ahead of the value, so S9 comes before S10, and S10 before S009; id takes
// no part in the comparison.
struct NameKey {
    std::string text;
    size_t digits = 0;
    double value = 0.0;
    uint64_t id = 0;
};

}  // namespace

// Gives each ranked id its place from 0, by time only when every entry has a finite one, otherwise
// by name.
std::unordered_map<uint64_t, int> surveyOrder(const std::vector<SurveyEntry>& entries, bool* allTimed) {
    std::vector<std::pair<double, uint64_t>> times;
    std::vector<NameKey> names;
    bool timed = true;
    for (const SurveyEntry& e : entries) {
        if (std::isfinite(e.scanTime))
            times.emplace_back(e.scanTime, e.id);
        else
            timed = false;
        // Walks back over the trailing digits: scan_012 splits into scan_, 3 digits and value 12.
        size_t start = e.stem.size();
        while (start > 0 && e.stem[start - 1] >= '0' && e.stem[start - 1] <= '9') --start;
        // A stem without trailing digits gets no place in the name order, so callers must expect
        // ids absent from the map.
        if (start == e.stem.size()) continue;
        NameKey k{e.stem.substr(0, start), e.stem.size() - start, 0.0, e.id};
        // Summed in a double, so a long run of digits loses precision rather than overflowing an
        // integer.
        for (size_t i = start; i < e.stem.size(); ++i) k.value = k.value * 10.0 + (e.stem[i] - '0');
        names.push_back(std::move(k));
    }
    timed = timed && !times.empty();
    if (allTimed) *allTimed = timed;
    std::unordered_map<uint64_t, int> order;
    if (timed) {
        // Stable, so equal times keep the order of entries.
        std::stable_sort(times.begin(), times.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < times.size(); ++i) order[times[i].second] = static_cast<int>(i);
    } else {
        std::stable_sort(names.begin(), names.end(), [](const NameKey& a, const NameKey& b) {
            return std::tie(a.text, a.digits, a.value) < std::tie(b.text, b.digits, b.value);
        });
        for (size_t i = 0; i < names.size(); ++i) order[names[i].id] = static_cast<int>(i);
    }
    return order;
}

}  // namespace tolm
