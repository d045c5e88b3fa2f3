/*
 * Loads, reorders, prunes and saves a list of paths held by the caller, one path a line. The
 * functions keep no state, so a change to the list reaches the disk only when writeRecentList is
 * called after it.
 */
#include "shell/recent_files.h"

#include <algorithm>
#include <filesystem>

#include "platform/atomic_file.h"
#include "platform/writes_behind.h"
#include "shell/layouts_file.h"

namespace tolm {

std::vector<std::string> readRecentList(const std::string& file, size_t cap) {
    std::vector<std::string> out;
    std::string text;
    if (!readFileAll(file, text)) return out;
    size_t pos = 0;
    // Blank lines do not use up the cap.
    while (out.size() < cap && pos < text.size()) {
        std::string line = nextLine(text, pos);
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

void writeRecentList(const std::string& file, const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& p : list) text += p + "\n";
    writeFileBehind(file, std::move(text));
}

void pushRecent(std::vector<std::string>& list, const std::string& path, size_t cap) {
    // Removing first keeps a path from appearing twice: pushing C onto A, B, C gives C, A, B.
    // Paths are compared as exact text, so two spellings of one file stay separate entries.
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
    list.insert(list.begin(), path);
    if (list.size() > cap) list.resize(cap);
}

bool pruneRecent(std::vector<std::string>& list, const std::function<bool(const std::string&)>& exists) {
    auto fileExists = [&](const std::string& p) {
        if (exists) return exists(p);
        std::error_code ec;
        // A path that cannot be queried counts as missing and is dropped.
        return std::filesystem::exists(p, ec) && !ec;
    };
    size_t before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const std::string& p) { return !fileExists(p); }),
               list.end());
    return list.size() != before;
}

}  // namespace tolm
