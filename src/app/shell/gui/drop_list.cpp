/*
 * Collects dropped paths in one mutex-guarded list, so each path is handed out by a single
 * takeDroppedPaths call.
 */
#include "shell/gui/drop_list.h"

#include <mutex>

namespace tolm {

namespace {
std::mutex gDropMutex;
std::vector<std::string> gDroppedPaths;
}  // namespace

void onDrop(GLFWwindow*, int count, const char** paths) {
    std::lock_guard<std::mutex> lock(gDropMutex);
    for (int i = 0; i < count; ++i)
        if (paths && paths[i] && paths[i][0]) gDroppedPaths.emplace_back(paths[i]);
}

std::vector<std::string> takeDroppedPaths() {
    std::lock_guard<std::mutex> lock(gDropMutex);
    std::vector<std::string> out;
    // The swap copies no strings, which keeps the lock short.
    out.swap(gDroppedPaths);
    return out;
}

}  // namespace tolm
