/*
 * Turns names into full paths and sorts command-line arguments into files that exist and files
 * that don't. Command-line names that exist go through absolutePath, and the project test rests on
 * lowerExtension. Nothing here keeps state; the platform calls supply the folder, the environment
 * and the arguments.
 */
#include "common/paths.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <sys/stat.h>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace tolm {

std::string pathBesideExe(const char* name) {
    std::string n = name ? name : "";
    std::replace(n.begin(), n.end(), '\\', '/');
    std::string dir = platform::envString("NIRPO_SETTINGS_DIR");
    if (dir.empty()) dir = platform::executableDir();
    if (dir.empty()) return n;
    // Joining with / drops dir when n is itself absolute, so such a name keeps its own folder.
    return (fs::path(dir) / fs::path(n)).string();
}

std::string absolutePath(const std::string& path) {
    if (path.empty()) return path;
    const fs::path p(path);
    if (p.is_absolute()) return path;
    // With the error code, a failed lookup of the current folder leaves path relative instead of
    // throwing.
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return path;
    return (cwd / p).lexically_normal().string();
}

CommandLineFiles commandLineFiles() {
    CommandLineFiles files;
    const auto& args = platform::commandLine();
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.empty() || a[0] == '-') continue;
        struct stat st;
        // The length test counts the terminator and comes first, so stat never sees an overlong
        // name; folders pass as well.
        const bool there = a.size() + 1 <= 4096 && ::stat(a.c_str(), &st) == 0;
        if (there)
            files.found.push_back(absolutePath(a));
        else
            files.missing.push_back(a);
    }
    return files;
}

std::string autosavePathFor(const std::string& projectPath, const std::string& defaultAutosavePath) {
    if (projectPath.empty()) return defaultAutosavePath;
    fs::path p(projectPath);
    // stem(): "Site A.nirpo" -> "Site A"; ".nirpo" stays ".nirpo"; "." and ".." stay.
    std::string stem = p.filename().stem().string();
    return (p.parent_path() / (stem + "_autosave.json")).string();
}

std::string lowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    // tolower is undefined for negative values, so bytes above 127 go in as unsigned char.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

bool isProjectPath(const std::string& path) {
    std::string e = lowerExtension(path);
    return e == ".nirpo" || e == ".json";
}

}  // namespace tolm
