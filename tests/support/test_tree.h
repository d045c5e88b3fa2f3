// A test's own folder removed at its end. An octree built in it may still be going to the
// disk on a thread of the build, which takes its marker out meanwhile; a removal listing
// that marker would fail (and throw, from a destructor), so it waits for them first.
#pragma once

#include <filesystem>
#include <system_error>

#include "cloudstore/folder_commit.h"
#include "platform/writes_behind.h"

namespace test_support {

inline void removeTestTree(const std::filesystem::path& dir) {
    tolm::awaitFoldersOnDisk();
    tolm::awaitWritesBehind();  // a settings file written behind the App
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace test_support
