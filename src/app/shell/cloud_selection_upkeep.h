// What each frame keeps straight once a cloud may have been hidden: which ids stay in the
// multi-selection of clouds, and on which frame a hidden active cloud is worth a word to the
// user. Plain data in and out, so the rules are tested without a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace tolm {

// One open cloud as the selection upkeep sees it.
struct SelectableCloud {
    uint64_t id = 0;
    bool selectable = false;  // shown and on a shown layer
};

// Removes every id whose cloud is open but cannot be selected. Ids of clouds that are not open
// stay: a cloud loaded again in place keeps its id and its place in the selection. Returns the
// number of ids removed.
size_t dropUnselectableClouds(std::unordered_set<uint64_t>& selection,
                              const std::vector<SelectableCloud>& open);

// The active cloud's editability on the previous frame.
struct EditabilityWatch {
    bool editable = true;
    uint64_t id = 0;  // 0: no cloud seen yet
};

// One frame of the active cloud `id`: true when it cannot be edited now and either could on the
// previous frame or another cloud was active then, so the user is told once, not every frame.
// The watch remembers this frame.
bool editabilityLost(EditabilityWatch& watch, uint64_t id, bool editable);

// The status line when the active cloud turns out to be hidden.
std::string hiddenCloudStatus(const std::string& cloudName);

}  // namespace tolm
