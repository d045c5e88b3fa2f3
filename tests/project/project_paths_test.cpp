/*
 * Checks how a project refers to files by path: the folder is taken from the project file, a path
 * is made relative to it for storing, and on loading the relative and absolute forms are resolved
 * to one path. Resolving looks at the disk, so those tests need the small folder tree that
 * PathsTempDir builds. The checked variant also tells where the result came from and whether the
 * relative path leads out of the project folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "project/project_paths.h"
#include "project_test_util.h"

using namespace tolm;
namespace fs = std::filesystem;

namespace {
// A project folder "proj" with "b.las", and "scans/a.las" beside it.
struct PathsTempDir : ProjectTempDir {
    PathsTempDir() {
        fs::create_directories(dir / "proj");
        fs::create_directories(dir / "scans");
        writeTextFile((dir / "scans" / "a.las").string(), "x");
        writeTextFile((dir / "proj" / "b.las").string(), "x");
    }
};
}  // namespace

TEST(ProjectPaths, Folder) {
    EXPECT_EQ(projectFolder("/a/b/p.nirpo"), "/a/b");
    EXPECT_EQ(projectFolder("/p.nirpo"), "/");
    // A bare file name has no folder part, so the current directory stands in for it; the root
    // case above keeps its slash.
    EXPECT_EQ(projectFolder("p.nirpo"), fs::current_path().string());
}

TEST(ProjectPaths, RelativeAndBack) {
    PathsTempDir t;
    std::string folder = (t.dir / "proj").string();
    std::string cloud = (t.dir / "scans" / "a.las").string();
    EXPECT_EQ(relativeToProject(folder, cloud), "../scans/a.las");
    // A path that is already relative comes back unchanged, and so does an absolute one when the
    // folder is empty.
    EXPECT_EQ(relativeToProject(folder, "rel/c.las"), "rel/c.las");
    EXPECT_EQ(relativeToProject("", cloud), cloud);
    EXPECT_EQ(relativeToProject(folder, ""), "");
    // The joined path is normalised, so it equals the cloud path exactly, with no "proj/.." left
    // in it.
    EXPECT_EQ(joinProjectPath(folder, "../scans/a.las"), cloud);
    EXPECT_EQ(joinProjectPath(folder, "/abs/x.las"), "/abs/x.las");
    // An empty path stays empty and does not turn into the folder itself.
    EXPECT_EQ(joinProjectPath(folder, ""), "");
}

TEST(ProjectPaths, ResolveOrder) {
    PathsTempDir t;
    std::string folder = (t.dir / "proj").string();
    std::string existing = (t.dir / "scans" / "a.las").string();
    // The relative path wins if its file exists. Otherwise a non-empty absolute path is returned,
    // even when nothing is there, as with "/gone/x.las". Only without an absolute path does the
    // joined relative one come back for a missing file.
    struct Case {
        std::string rel, abs, want;
    } cases[] = {
        {"b.las", "/gone/b.las", (t.dir / "proj" / "b.las").string()},  // moved together
        {"missing.las", existing, existing},                            // moved away from its clouds
        {"missing.las", "/gone/x.las", "/gone/x.las"},
        {"missing.las", "", (t.dir / "proj" / "missing.las").string()},
    };
    for (const Case& c : cases) EXPECT_EQ(resolveProjectPath(folder, c.rel, c.abs), c.want) << c.rel;
}

TEST(ProjectPaths, RelativePathsLeavingTheFolderAreFlagged) {
    PathsTempDir t;
    std::string folder = (t.dir / "proj").string();
    auto inside = resolveProjectPathChecked(folder, "b.las", "");
    EXPECT_TRUE(inside.fromRelative);
    EXPECT_FALSE(inside.leavesFolder);
    auto outside = resolveProjectPathChecked(folder, "../scans/a.las", "");
    EXPECT_TRUE(outside.fromRelative);
    EXPECT_TRUE(outside.leavesFolder);
    // This path starts with an ordinary name but normalises to "../scans/a.las", so looking for
    // ".." only at the front would miss it.
    auto sneaky = resolveProjectPathChecked(folder, "sub/../../scans/a.las", "");
    EXPECT_TRUE(sneaky.leavesFolder);
    auto absolute = resolveProjectPathChecked(folder, "missing.las", "/data/x.las");
    EXPECT_FALSE(absolute.fromRelative);
    // The flag concerns relative paths only; an absolute path outside the folder does not set it.
    EXPECT_FALSE(absolute.leavesFolder);
    // project/ beside scans/, saved here: the relative path and the absolute one meet.
    std::filesystem::create_directories(t.dir / "scans");
    std::ofstream((t.dir / "scans" / "a.las").string()) << "x";
    // Both forms name the same file once normalised, so the flag stays clear although the relative
    // path climbs out of the folder.
    auto beside = resolveProjectPathChecked(folder, "../scans/a.las", (t.dir / "scans" / "a.las").string());
    EXPECT_EQ(beside.path, (t.dir / "proj" / ".." / "scans" / "a.las").lexically_normal().string());
    EXPECT_FALSE(beside.leavesFolder);
    // The same relative path is flagged again here, because the absolute path names a different
    // file.
    auto moved = resolveProjectPathChecked(folder, "../scans/a.las", "/elsewhere/a.las");
    EXPECT_TRUE(moved.leavesFolder);
}
