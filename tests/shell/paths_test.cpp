/*
 * Checks how file paths are chosen and sorted: settings beside the executable, files named on the
 * command line, autosave names, project extensions, and the limits of the project details fields.
 * Some tests change state of the whole process, the environment and the stored command line, so
 * they set what they need before each call. The command line test also uses real files, because
 * found and missing depend on the disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "common/paths.h"
#include "shell/project_details.h"

namespace fs = std::filesystem;
using namespace tolm;

namespace {
// The strings and pointers end with this call, so the tests rely on setCommandLine not holding on
// to them. The array has no closing null; only the count marks its end.
void setArgs(std::vector<std::string> args) {
    std::vector<char*> p;
    for (auto& a : args) p.push_back(a.data());
    platform::setCommandLine(static_cast<int>(p.size()), p.data());
}
}  // namespace

TEST(Paths, BesideTheExecutable) {
    ::unsetenv("NIRPO_SETTINGS_DIR");
    // The variable had to be unset first, or a value from the caller's shell would replace this
    // folder.
    std::string dir = platform::executableDir();
    EXPECT_EQ(pathBesideExe("nirpo_recent.txt"), dir + "/nirpo_recent.txt");
    EXPECT_EQ(pathBesideExe("shadercache\\pipeline.bin"), dir + "/shadercache/pipeline.bin");
    ::setenv("NIRPO_SETTINGS_DIR", "/tmp/nirpo-settings", 1);
    EXPECT_EQ(pathBesideExe("imgui.ini"), "/tmp/nirpo-settings/imgui.ini");
    ::unsetenv("NIRPO_SETTINGS_DIR");
}

TEST(Paths, CommandLineFile) {
    // The process id keeps test runs at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("nirpo_cmd_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string project = (dir / "site.nirpo").string(), cloudFile = (dir / "scan.las").string();
    std::ofstream(project) << "{}";
    std::ofstream(cloudFile) << "x";
    std::string missing = (dir / "missing.las").string();

    // Longer than Linux allows for a path, so the lookup fails with an error and not a plain "not
    // found"; it must still be listed as missing.
    const std::string tooLong(5000, 'a');
    using List = std::vector<std::string>;
    struct Case {
        List args, found, missing;
    } cases[] = {
        {{"nirpo", "--verbose", project, cloudFile}, {project, cloudFile}, {}},  // every file, in order
        {{"nirpo", missing, cloudFile}, {cloudFile}, {missing}},              // a missing one is named
        {{"nirpo", cloudFile}, {cloudFile}, {}},                              // absolute paths start with '/'
        {{"nirpo", "-x", "-y"}, {}, {}},
        {{"nirpo"}, {}, {}},
        {{"nirpo", tooLong}, {}, {tooLong}},
    };
    for (const Case& c : cases) {
        setArgs(c.args);
        const CommandLineFiles files = commandLineFiles();
        EXPECT_EQ(files.found, c.found) << c.args.size();
        EXPECT_EQ(files.missing, c.missing) << c.args.size();
    }
    fs::remove_all(dir);
}

TEST(Paths, AutosavePath) {
    // With no project path the second argument is used as it is; otherwise the file goes beside
    // the project. Only the last extension is dropped, and the leading dot of ".nirpo" starts a
    // name, not an extension.
    EXPECT_EQ(autosavePathFor("", "/exe/nirpo_autosave.json"), "/exe/nirpo_autosave.json");
    EXPECT_EQ(autosavePathFor("/jobs/Site A.nirpo", "/d"), "/jobs/Site A_autosave.json");
    EXPECT_EQ(autosavePathFor("/jobs/.nirpo", "/d"), "/jobs/.nirpo_autosave.json");
    EXPECT_EQ(autosavePathFor("/jobs/a.b.json", "/d"), "/jobs/a.b_autosave.json");
}

TEST(Paths, ProjectExtensions) {
    EXPECT_TRUE(isProjectPath("/a/B.NIRPO"));
    EXPECT_TRUE(isProjectPath("x.Json"));
    EXPECT_FALSE(isProjectPath("x.las"));
    // Without a dot it is a name, not an extension.
    EXPECT_FALSE(isProjectPath("nirpo"));
}

TEST(Paths, ProjectDetailsAreCutToTheirFields) {
    ProjectDetails d;
    ProjectMeta m;
    m.project = "Dam survey";
    m.job = std::string(100, 'j');
    m.notes = "line 1\nline 2";
    d.set(m);
    ProjectMeta back = d.meta();
    EXPECT_EQ(back.project, "Dam survey");
    // 63 of the 100 bytes are kept.
    EXPECT_EQ(back.job, std::string(63, 'j'));
    EXPECT_EQ(back.notes, m.notes);
    EXPECT_EQ(back.client, "");

    // A multi-byte character at the limit is dropped whole, never split.
    m.job = std::string(62, 'j') + "\xC3\xA9";  // 62 bytes, then "é"
    // The text is 64 bytes against the 63 that fit; a plain cut would leave a lone 0xC3, which is
    // not valid UTF-8.
    d.set(m);
    EXPECT_EQ(d.meta().job, std::string(62, 'j'));
}
