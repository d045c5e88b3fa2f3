/*
 * Keeps the list behind the file dialog in step with the disk and turns clicks or typed text into
 * paths. Opening a folder rebuilds the entries, the selection flags and the anchor together, so an
 * index stays good only until the next listing. A filter change goes through the same opening.
 * Clicks only mark flags; the paths come later from those flags or from the typed text, both
 * resolved against the folder shown. Typed paths are looked up on disk, selected ones are not.
 */
#include "exchange/file_dialog_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace tolm {

namespace {

std::string dialogSortKey(const std::string& s) {
    std::string o = s;
    // The cast matters for bytes above 127, since tolower is undefined for a negative char.
    for (char& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return o;
}

std::string dialogJoin(const std::string& folder, const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool dialogIsFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool dialogIsFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string dialogNormalFolder(const std::string& folder) {
    // The trailing slash must go, as parent_path of "/a/b/" is "/a/b" and Up would stand still:
    // "/a/x/../b/" becomes "/a/b".
    std::string f = fs::path(folder).lexically_normal().string();
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    return f.empty() ? "/" : f;
}

// The names of a typed text: one name, or every "quoted" name.
std::vector<std::string> dialogTypedNames(const std::string& text) {
    std::vector<std::string> names;
    if (text.find('"') == std::string::npos) {
        size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
        if (b != std::string::npos) names.push_back(text.substr(b, e - b + 1));
        return names;
    }
    size_t at = 0;
    while ((at = text.find('"', at)) != std::string::npos) {
        const size_t end = text.find('"', at + 1);
        // An unpaired quote ends the scan; the names found before it still count.
        if (end == std::string::npos) break;
        if (end > at + 1) names.push_back(text.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return names;
}

}  // namespace

bool fileDialogOpenFolder(FileDialogModel& m, const std::string& folder) {
    // Held as a separate string, because a filter change passes m.folder itself, which is assigned
    // below.
    const std::string f = dialogNormalFolder(folder);
    std::error_code ec;
    fs::directory_iterator it(f, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        m.error = "Cannot read " + f + ": " + ec.message();
        return false;
    }
    std::vector<FileDialogEntry> folders, files;
    const FileFilter* filter =
        m.filterIndex < m.spec.filters.size() ? &m.spec.filters[m.filterIndex] : nullptr;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code se;
        if (it->is_directory(se)) {
            folders.push_back({name, true});
        } else if (m.spec.kind != FileDialogKind::pickFolder &&
                   (!filter || fileMatchesFilter(name, *filter))) {
            files.push_back({name, false});
        }
    }
    auto byName = [](const FileDialogEntry& a, const FileDialogEntry& b) {
        const std::string la = dialogSortKey(a.name), lb = dialogSortKey(b.name);
        // Names equal but for case are ordered by their bytes, so "A.las" comes before "a.las" on
        // every listing.
        return la != lb ? la < lb : a.name < b.name;
    };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    m.folder = f;
    m.entries = std::move(folders);
    m.entries.insert(m.entries.end(), files.begin(), files.end());
    m.selected.assign(m.entries.size(), 0);
    m.anchor = -1;
    m.error.clear();
    return true;
}

void fileDialogSetFilter(FileDialogModel& m, uint32_t index) {
    if (index >= m.spec.filters.size()) return;
    m.filterIndex = index;
    fileDialogOpenFolder(m, m.folder);
}

std::string fileDialogParent(const std::string& folder) {
    const std::string p = fs::path(dialogNormalFolder(folder)).parent_path().string();
    return p.empty() ? "/" : p;
}

void fileDialogClick(FileDialogModel& m, int i, bool ctrl, bool shift) {
    if (i < 0 || i >= static_cast<int>(m.entries.size()) || m.entries[i].folder) return;
    const bool many = m.spec.kind == FileDialogKind::openMany;
    // With the anchor on 5 and a Shift+click on 3, entries 3 to 5 are marked and the anchor stays
    // on 5, so the next Shift+click measures from there again. Ctrl keeps the earlier marks.
    // Without an anchor the click counts as a plain or Ctrl click.
    if (many && shift && m.anchor >= 0) {
        if (!ctrl) std::fill(m.selected.begin(), m.selected.end(), 0);
        const int a = std::min(m.anchor, i), b = std::max(m.anchor, i);
        for (int k = a; k <= b; ++k)
            if (!m.entries[k].folder) m.selected[k] = 1;
        return;
    }
    if (many && ctrl) {
        m.selected[i] = !m.selected[i];
    } else {
        std::fill(m.selected.begin(), m.selected.end(), 0);
        m.selected[i] = 1;
    }
    m.anchor = i;
}

std::vector<std::string> fileDialogSelection(const FileDialogModel& m) {
    std::vector<std::string> out;
    for (size_t i = 0; i < m.entries.size(); ++i)
        if (m.selected[i] && !m.entries[i].folder) out.push_back(dialogJoin(m.folder, m.entries[i].name));
    return out;
}

TypedName fileDialogTyped(const FileDialogModel& m, const std::string& text, std::string* folder,
                          std::vector<std::string>* paths) {
    const std::vector<std::string> names = dialogTypedNames(text);
    if (names.empty()) return TypedName::empty;
    // Only a lone name can lead to a folder; among several names a folder ends as missing, because
    // dialogIsFile refuses it.
    if (names.size() == 1 && dialogIsFolder(dialogJoin(m.folder, names[0]))) {
        *folder = dialogNormalFolder(dialogJoin(m.folder, names[0]));
        return TypedName::folder;
    }
    paths->clear();
    for (const std::string& n : names) {
        const std::string p = dialogJoin(m.folder, n);
        if (!dialogIsFile(p)) return TypedName::missing;
        paths->push_back(p);
    }
    // A dialog for one file keeps the first of several quoted names, after all of them were found.
    if (m.spec.kind != FileDialogKind::openMany && paths->size() > 1) paths->resize(1);
    return TypedName::files;
}

}  // namespace tolm
