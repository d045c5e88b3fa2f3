/*
 * Converts cloud paths between the absolute form and the form relative to a project, and answers
 * questions about where a project lies. relativeToProject makes the relative form, joinProjectPath
 * turns it back, and resolveProjectPathChecked chooses between that result and the stored absolute
 * path. The disk queries use the error_code overloads, so a file system error leads to a fallback
 * value and not to an exception.
 */
#include "project/project_paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace tolm {

std::string projectFolder(const std::string& projectPath) {
    // "/w/plan.txt" gives "/w", while a bare "plan.txt" has no parent and falls through to the
    // current folder.
    fs::path folder = fs::path(projectPath).parent_path();
    if (!folder.empty()) return folder.string();
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? std::string() : cwd.string();
}

std::string relativeToProject(const std::string& folder, const std::string& path) {
    if (path.empty()) return {};
    fs::path p(path), f(folder);
    // Paths with different root names, such as C: and D:, have no relative form, so the path stays
    // absolute.
    if (!p.is_absolute() || folder.empty() || p.root_name() != f.root_name()) return path;
    std::error_code ec;
    // Both sides are made canonical before they are compared, so links and ".." parts do not
    // distort the result. The weak form also accepts a path whose last parts do not exist. Folder
    // /w/job and path /w/scans/a.las give "../scans/a.las".
    fs::path cp = fs::weakly_canonical(p, ec);
    if (ec) return path;
    fs::path cf = fs::weakly_canonical(f, ec);
    if (ec) return path;
    fs::path rel = cp.lexically_relative(cf);
    if (rel.empty()) return path;
    return rel.generic_string();
}

std::string joinProjectPath(const std::string& folder, const std::string& relative) {
    if (relative.empty()) return {};
    fs::path r(relative);
    // On Windows "\scans\a.las" and "C:a.las" do not count as absolute, yet appending them would
    // drop part of the folder; the extra tests return them unchanged.
    if (r.is_absolute() || r.has_root_name() || relative[0] == '/' || relative[0] == '\\') return relative;
    return (fs::path(folder) / r).lexically_normal().string();
}

namespace {
bool projectPathExists(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::exists(fs::path(p), ec);
}

bool insideFolder(const std::string& folder, const std::string& path) {
    // Compares whole path components by name, without the disk. For the folder /w/job, the path
    // /w/jobs/a.las becomes "../jobs/a.las" and is outside, although the two texts share a prefix.
    fs::path rel = fs::path(path).lexically_normal().lexically_relative(fs::path(folder).lexically_normal());
    if (rel.empty() || rel.is_absolute()) return false;
    return *rel.begin() != "..";
}
}  // namespace

ResolvedProjectPath resolveProjectPathChecked(const std::string& folder, const std::string& relative,
                                              const std::string& absolute) {
    ResolvedProjectPath r;
    std::string candidate = joinProjectPath(folder, relative);
    // The relative target wins only if it exists. Otherwise the absolute path is taken unchecked,
    // with both flags false, and without one the missing target is still returned so that the
    // caller has a path to name.
    if (projectPathExists(candidate)) {
        r.path = candidate;
    } else if (!absolute.empty()) {
        r.path = absolute;
        return r;
    } else {
        r.path = candidate;
    }
    r.fromRelative = !candidate.empty();
    // The same file under the absolute path the project names as well: the user's own layout.
    std::error_code ec;
    // An error in the comparison counts as a different file.
    const bool namedAbsolutely = !absolute.empty() && fs::equivalent(fs::path(candidate), fs::path(absolute), ec);
    // With the folder /w/job and "../scans/a.las", the flag is set if no absolute path is stored,
    // and stays false if the stored one is the same /w/scans/a.las.
    r.leavesFolder = r.fromRelative && !namedAbsolutely && !insideFolder(folder, candidate);
    return r;
}

std::string resolveProjectPath(const std::string& folder, const std::string& relative,
                               const std::string& absolute) {
    return resolveProjectPathChecked(folder, relative, absolute).path;
}

std::string projectDialogFolder(const std::string& projectPath, const std::string& lastFolder,
                                const std::string& firstCloudPath, const std::string& desktop) {
    const std::string candidates[] = {projectPath.empty() ? std::string() : fs::path(projectPath).parent_path().string(),
                                      lastFolder,
                                      firstCloudPath.empty() ? std::string() : fs::path(firstCloudPath).parent_path().string(),
                                      desktop};
    for (const std::string& c : candidates) {
        std::error_code ec;
        // A folder that cannot be queried is passed over like a missing one.
        if (!c.empty() && fs::is_directory(c, ec)) return c;
    }
    return {};
}

bool projectIsUsersOwn(const std::string& projectPath, const std::vector<std::string>& recentProjects,
                       const std::string& defaultProjectPath) {
    auto same = [&projectPath](const std::string& other) {
        std::error_code ec;
        // Compares the files themselves, so two spellings of one path match. A project that is not
        // on disk matches nothing.
        return !other.empty() && fs::equivalent(fs::path(projectPath), fs::path(other), ec);
    };
    return same(defaultProjectPath) || std::any_of(recentProjects.begin(), recentProjects.end(), same);
}

}  // namespace tolm
