// The recent clouds ("nirpo_recent.txt", at most 8) and recent projects
// ("nirpo_recent_projects.txt") lists: one path a line, newest first.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tolm {

constexpr size_t kRecentFilesCap = 8;

// Non-empty lines up to the cap; a missing file gives an empty list.
std::vector<std::string> readRecentList(const std::string& file, size_t cap);
// Rewrites the file with the list behind the caller (writeFileBehind: the window never waits
// for the disk); a failed write is silent (the list in memory stands).
void writeRecentList(const std::string& file, const std::vector<std::string>& list);
// Moves path to the front (removing equal entries) and cuts the list to the cap.
void pushRecent(std::vector<std::string>& list, const std::string& path, size_t cap);
// Drops entries whose files do not exist; true when any was dropped.
bool pruneRecent(std::vector<std::string>& list,
                 const std::function<bool(const std::string&)>& exists = {});

}  // namespace tolm
