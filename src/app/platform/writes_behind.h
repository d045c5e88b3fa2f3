// Small files the window rewrites while it draws (the recent lists, Dear ImGui's settings, the
// project file of a save) are written behind it, on one thread of the process: a synced write
// waits for every write the file system has in flight (on ext4 a just-built octree folder's
// half gigabyte), and the window must not wait with it. The newest text for a file wins; each write is whole and
// synced (writeFileAtomic), as before. The process waits for them at exit.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace tolm {

// Hands the whole new text of path to the writer thread and returns at once.
void writeFileBehind(const std::string& path, std::string text);

// What became of a write handed over with writeFileBehindWatched.
struct WriteOutcome {
    std::atomic<int> state{0};  // 0 not written yet, 1 written and synced, -1 failed
    std::string error;          // why it failed; set before state
};

// As writeFileBehind, with the write's outcome to watch. A newer text for the same path that
// replaces this one before it is written carries this outcome too (the file ends with it).
std::shared_ptr<const WriteOutcome> writeFileBehindWatched(const std::string& path, std::string text);

// Waits until every write handed over so far is done (ended and synced, or failed).
void awaitWritesBehind();

// Files handed over and not yet written.
size_t writesBehindPending();

// For tests: while held, the writer takes nothing (a disk that does not answer); a wait for
// the writes while held waits until the hold ends.
void holdWritesBehind(bool hold);

}  // namespace tolm
