// A scan's octree folder built as the program builds it, with nodes small enough that a view
// capped at a sixteenth of the points holds a coarse overview: the folder the tests of reduced
// views load.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "cloudstore/file_helpers.h"
#include "cloudstore/octree_builder.h"

namespace test_support {

inline std::string buildFineOctree(const std::string& las) {
    const std::string dir = tolm::octreeDirFor(las);
    tolm::OctreeBuildOptions opt;
    opt.leafPointLimit = 500;
    opt.gridResolution = 16;
    tolm::OctreeBuildTuning quiet;
    quiet.syncFiles = false;
    std::string err;
    EXPECT_TRUE(tolm::buildOctree(las, dir, &opt, nullptr, &err, {}, quiet)) << err;
    return dir;
}

}  // namespace test_support
