// Which ids stay in the cloud multi-selection once clouds are hidden, and on which frames a
// hidden active cloud is reported.
#include <gtest/gtest.h>

#include <set>

#include "shell/cloud_selection_upkeep.h"

namespace {

std::set<uint64_t> sorted(const std::unordered_set<uint64_t>& s) {
    return {s.begin(), s.end()};
}

}  // namespace

TEST(CloudSelectionUpkeep, HiddenOpenCloudsLeaveTheSelectionOthersStay) {
    struct Case {
        const char* what;
        std::unordered_set<uint64_t> selection;
        std::vector<tolm::SelectableCloud> open;
        std::set<uint64_t> left;
        size_t dropped;
    };
    const Case cases[] = {
        {"all shown", {1, 2, 3}, {{1, true}, {2, true}, {3, true}}, {1, 2, 3}, 0},
        {"one hidden", {1, 2, 3}, {{1, true}, {2, false}, {3, true}}, {1, 3}, 1},
        {"a cloud not open keeps its id", {1, 7}, {{1, false}, {2, false}}, {7}, 1},
        {"a hidden cloud not selected", {1}, {{1, true}, {2, false}}, {1}, 0},
        {"nothing open", {4, 5}, {}, {4, 5}, 0},
        {"empty selection", {}, {{1, false}}, {}, 0},
    };
    for (const Case& c : cases) {
        std::unordered_set<uint64_t> selection = c.selection;
        EXPECT_EQ(tolm::dropUnselectableClouds(selection, c.open), c.dropped) << c.what;
        EXPECT_EQ(sorted(selection), c.left) << c.what;
    }
}

TEST(CloudSelectionUpkeep, AHiddenActiveCloudIsReportedOnceAndAgainForAnotherCloud) {
    // Frames in order: the active cloud's id and whether it can be edited -> reported.
    struct Frame {
        uint64_t id;
        bool editable;
        bool reported;
    };
    const Frame frames[] = {
        {1, true, false},   // shown
        {1, false, true},   // hidden: said once
        {1, false, false},  // still hidden: not again
        {2, false, true},   // another hidden cloud becomes active
        {2, true, false},   // shown again
        {2, false, true},   // hidden again
        {1, false, true},   // back to the first, still hidden
    };
    tolm::EditabilityWatch watch;
    for (size_t k = 0; k < std::size(frames); ++k)
        EXPECT_EQ(tolm::editabilityLost(watch, frames[k].id, frames[k].editable), frames[k].reported)
            << "frame " << k;
    // The very first frame with a hidden cloud is reported too.
    tolm::EditabilityWatch fresh;
    EXPECT_TRUE(tolm::editabilityLost(fresh, 5, false));
}
