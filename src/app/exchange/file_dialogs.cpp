/*
 * Describes each dialog as data and works out, from a typed name, the files a save would touch. A
 * save runs in a fixed order in resolveSaveChoice: settle the extension, check the length, list
 * the companion files, then look for existing ones, so the overwrite question is about the names
 * really written. Filter numbers are 1-based in these functions; 0 or a number past the end falls
 * back to a default or leaves the name alone. Nothing is written here; the disk is only asked
 * whether a file exists.
 */
#include "exchange/file_dialogs.h"

#include <sys/stat.h>

#include "exchange/image_io.h"
#include "platform/platform.h"

namespace tolm {

namespace {

const char* kAllFiles = "All files (*.*)";
// Shared by the filters that offer all point clouds, so they accept the same formats. Where
// octrees are wanted too, metadata.json is put in front by its full name, since "*.json" would let
// other JSON files pass as octrees.
const char* kCloudPatterns = "*.las;*.laz;*.e57;*.ply;*.pts;*.ptx;*.rcp;*.rcs;*.txt;*.xyz;*.csv;*.asc";

FileDialogSpec dialogSpec(FileDialogKind kind, const char* title, std::vector<FileFilter> filters,
                          const char* ext, bool overwrite) {
    FileDialogSpec s;
    s.kind = kind;
    s.title = title;
    s.filters = std::move(filters);
    s.defaultExtension = ext;
    s.overwritePrompt = overwrite;
    return s;
}

FileDialogSpec saveSpec(const char* title, std::vector<FileFilter> filters, const char* ext) {
    return dialogSpec(FileDialogKind::save, title, std::move(filters), ext, true);
}

// Only A to Z change, by adding 32 ('A' 65 to 'a' 97), so the result does not hang on the locale
// and the bytes of multi-byte UTF-8 characters pass unchanged.
char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool globMatch(const char* p, const char* s) {
    // Iterative wildcard match with one back-track point for the last '*'.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*s) {
        if (*p == '*') {
            star = p++;
            resume = s;
        } else if (*p == '?' || (*p && lowerAscii(*p) == lowerAscii(*s))) {
            ++p;
            ++s;
        } else if (star) {
            // On a mismatch the last '*' takes one more character and the pattern after it is
            // tried again. For "*.las" and "a.b.las" the star first takes "a", then 'l' fails on
            // 'b', so the star grows until it holds "a.b" and ".las" fits. Going back to an
            // earlier star is never needed, as the last one can take whatever that one could.
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    // The name is used up, so the pattern must be too, apart from stars, which can match nothing:
    // "*.las" fails on "scan".
    return *p == 0;
}

std::string lowerCopy(std::string s) {
    for (char& c : s) c = lowerAscii(c);
    return s;
}

// Position of the file name's extension dot, npos when the file name has none.
size_t extensionDot(const std::string& path) {
    size_t dot = path.rfind('.');
    size_t slash = path.find_last_of("/\\");
    // A dot before the last separator belongs to a folder, so "/v1.2/scan" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
    if (dot == (slash == std::string::npos ? 0 : slash + 1)) return std::string::npos;  // ".hidden"
    return dot;
}

// The extension a filter names: its first pattern "*.ext" without wildcards in ext.
std::string filterExtension(const FileFilter& f) {
    // For "*.tif;*.tiff" the first pattern gives "tif"; "*.*" and "metadata.json" give nothing,
    // and the caller falls back on its default extension.
    std::string first = f.patterns.substr(0, f.patterns.find(';'));
    if (first.size() < 3 || first[0] != '*' || first[1] != '.') return "";
    std::string ext = first.substr(2);
    if (ext.find_first_of("*?") != std::string::npos) return "";
    return ext;
}

// A folder of that name counts as existing too.
bool fileExists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

FileDialogSpec openDialogSpec(OpenDialog which) {
    using K = FileDialogKind;
    switch (which) {
        case OpenDialog::files:
            return dialogSpec(K::openMany,
                              "Open -- point clouds, projects, drawings (pick as many as you like)",
                              {{"Everything NIRPO can open",
                                std::string("metadata.json;") + kCloudPatterns + ";*.nirpo;*.json;*.dxf"},
                               {"Point clouds (LAS, LAZ, E57, PLY, PTS, PTX, ReCap, text)", kCloudPatterns},
                               {"Octree metadata (metadata.json)", "metadata.json"},
                               {"NIRPO projects (*.nirpo, *.json)", "*.nirpo;*.json"},
                               {"DXF drawings (*.dxf)", "*.dxf"},
                               {kAllFiles, "*.*"}},
                              "", false);
        case OpenDialog::dxf:
            return dialogSpec(K::openOne, "Select a DXF drawing",
                              {{"DXF drawing (*.dxf)", "*.dxf"}, {kAllFiles, "*.*"}}, "", false);
        case OpenDialog::cloudFile:
            return dialogSpec(
                K::openOne, "Select a point cloud (octree, LAS/LAZ, E57, PLY, PTS/PTX or ReCap)",
                {{"Point cloud (all supported)", std::string("metadata.json;") + kCloudPatterns},
                 {"Octree metadata (metadata.json)", "metadata.json"},
                 {"LAS / LAZ (*.las, *.laz)", "*.las;*.laz"},
                 {"E57 scans (*.e57)", "*.e57"},
                 {"PLY point clouds (*.ply)", "*.ply"},
                 {"Cyclone text scans (*.pts, *.ptx)", "*.pts;*.ptx"},
                 {"ASCII text points (*.txt, *.xyz, *.csv, *.asc)", "*.txt;*.xyz;*.csv;*.asc"},
                 {"ReCap project / scan (*.rcp, *.rcs)", "*.rcp;*.rcs"},
                 {kAllFiles, "*.*"}},
                "", false);
        case OpenDialog::controllerConfig:
            return dialogSpec(K::openOne, "Load controller config",
                              {{"Controller config (*.json)", "*.json"}, {kAllFiles, "*.*"}}, "", false);
        case OpenDialog::project:
            return dialogSpec(K::openOne, "Open NIRPO project",
                              {{"NIRPO projects (*.nirpo, *.json)", "*.nirpo;*.json"},
                               {"NIRPO project (*.nirpo)", "*.nirpo"},
                               {"Legacy project (*.json)", "*.json"},
                               {kAllFiles, "*.*"}},
                              "", false);
    }
    return {};
}

// The order of the point-cloud and mesh filters is a contract: the chosen position, counted from
// 1, is what cloudDialogPath and meshDialogPath turn into an extension. Moving a row here without
// changing them would give the file another extension than the filter shows.
FileDialogSpec saveDialogSpec(SaveDialog which) {
    switch (which) {
        case SaveDialog::cloudFile: {
            FileDialogSpec s = saveSpec(
                "Save Point Cloud",
                {{"LAS point cloud (*.las)", "*.las"},
                 {"LAZ compressed point cloud (*.laz)", "*.laz"},
                 {"Autodesk ReCap project (*.rcp)", "*.rcp"}},
                "las");
            s.overwritePrompt = false;  // asked after the extension is settled, for LAS and LAZ only
            return s;
        }
        case SaveDialog::dxf:
            return saveSpec("Export drawing as DXF", {{"DXF files (*.dxf)", "*.dxf"}, {kAllFiles, "*.*"}},
                            "dxf");
        case SaveDialog::controllerConfig:
            return saveSpec("Save controller config",
                            {{"Controller config (*.json)", "*.json"}, {kAllFiles, "*.*"}}, "json");
        case SaveDialog::landXml:
            return saveSpec("Export 3D surfaces as LandXML (TIN + break lines)",
                            {{"LandXML (*.xml)", "*.xml"}, {kAllFiles, "*.*"}}, "xml");
        case SaveDialog::las:
            return saveSpec("Save modified point cloud as LAS",
                            {{"LAS point clouds (*.las)", "*.las"}, {kAllFiles, "*.*"}}, "las");
        case SaveDialog::mesh:
            return saveSpec("Export 3D surfaces as a mesh",
                            {{"Wavefront OBJ (*.obj)", "*.obj"},
                             {"Binary STL (*.stl)", "*.stl"},
                             {"Binary PLY (*.ply)", "*.ply"},
                             {"glTF binary (*.glb)", "*.glb"},
                             {kAllFiles, "*.*"}},
                            "obj");
        case SaveDialog::png:
            return saveSpec("Save image as PNG", {{"PNG image (*.png)", "*.png"}, {kAllFiles, "*.*"}}, "png");
        case SaveDialog::project:
            return saveSpec("Save NIRPO project",
                            {{"NIRPO project (*.nirpo)", "*.nirpo"},
                             {"Legacy project (*.json)", "*.json"},
                             {kAllFiles, "*.*"}},
                            "nirpo");
        // The filter names .txt alone; filesWrittenBy adds the .csv beside it to the files checked
        // for overwriting.
        case SaveDialog::report:
            return saveSpec("Export quantity report (writes .txt and .csv)",
                            {{"Report (*.txt + *.csv)", "*.txt"}, {kAllFiles, "*.*"}}, "txt");
        // The filter lists both spellings, but a name typed without an extension gets .tif, the
        // first of them.
        case SaveDialog::bigTiff:
            return saveSpec("Save orthophoto as BigTIFF",
                            {{"BigTIFF image (*.tif)", "*.tif;*.tiff"}, {kAllFiles, "*.*"}}, "tif");
        case SaveDialog::regReport:
            return saveSpec("Save registration report", {{"Registration report (*.csv)", "*.csv"}, {kAllFiles, "*.*"}},
                            "csv");
    }
    return {};
}

bool fileMatchesFilter(const std::string& fileName, const FileFilter& filter) {
    size_t start = 0;
    // For "*.las;*.laz", 11 characters long, start goes 0, 6, 12 and the loop ends on 12. Empty
    // patterns between semicolons are skipped, so an empty pattern list matches no name.
    while (start <= filter.patterns.size()) {
        size_t end = filter.patterns.find(';', start);
        if (end == std::string::npos) end = filter.patterns.size();
        std::string pat = filter.patterns.substr(start, end - start);
        // "*.*" matches every name, also one without a dot, as the system dialogs do.
        if (pat == "*.*" || (!pat.empty() && globMatch(pat.c_str(), fileName.c_str()))) return true;
        start = end + 1;
    }
    return false;
}

std::string withDialogExtension(const std::string& typed, const FileDialogSpec& spec, uint32_t filterIndex) {
    // A dot inside the file name counts as the start of an extension, so "plan.v2" stays as typed.
    if (typed.empty() || extensionDot(typed) != std::string::npos) return typed;
    std::string ext;
    if (filterIndex >= 1 && filterIndex <= spec.filters.size())
        ext = filterExtension(spec.filters[filterIndex - 1]);
    // Reached with the "All files" filter: in the DXF dialog "plan" with filter 2 gets no
    // extension from "*.*" and becomes "plan.dxf".
    if (ext.empty()) ext = spec.defaultExtension;
    return ext.empty() ? typed : typed + "." + ext;
}

// A name without an extension already got its format from withDialogExtension; what is left for
// this step is a name ending in .obj while another format is chosen.
std::string meshDialogPath(const std::string& path, uint32_t filterIndex) {
    size_t dot = extensionDot(path);
    if (dot == std::string::npos || lowerCopy(path.substr(dot + 1)) != "obj") return path;
    static const char* exts[] = {".stl", ".ply", ".glb"};
    // The range check also keeps the index within the three extensions: filter 3 reads exts[1], so
    // "roof.obj" becomes "roof.ply", while filter 5, "All files", leaves it an OBJ.
    if (filterIndex < 2 || filterIndex > 4) return path;
    return path.substr(0, dot) + exts[filterIndex - 2];
}

std::string cloudDialogPath(const std::string& path, uint32_t filterIndex, uint32_t* recap) {
    std::string lower = lowerCopy(path);
    bool isRecap;
    std::string out = path;
    auto ends = [&](const char* s) {
        return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, s) == 0;
    };
    if (ends(".rcp")) {
        isRecap = true;
    } else if (ends(".las") || ends(".laz")) {
        isRecap = false;
    } else {
        // Other endings are kept as part of the name: "site.v2" with filter 2 becomes
        // "site.v2.laz", where withDialogExtension would have left it alone. An unknown filter
        // number gives LAS.
        isRecap = filterIndex == 3;
        out += isRecap ? ".rcp" : filterIndex == 2 ? ".laz" : ".las";
    }
    if (recap) *recap = isRecap ? 1 : 0;
    return out;
}

// Expects a path whose extension is settled, since the OBJ and report companions are named from
// its stem: "q.txt" brings "q.csv". Mesh and image companions are listed only when the caller's
// flags ask for them; the report's CSV is listed every time.
std::vector<std::string> filesWrittenBy(SaveDialog which, const std::string& finalPath,
                                        SaveCompanions companions) {
    std::vector<std::string> files{finalPath};
    size_t dot = extensionDot(finalPath);
    std::string stem = dot == std::string::npos ? finalPath : finalPath.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : lowerCopy(finalPath.substr(dot + 1));
    switch (which) {
        case SaveDialog::mesh:
            if (companions.materialLibrary && ext == "obj") files.push_back(stem + ".mtl");
            break;
        case SaveDialog::png:
        case SaveDialog::bigTiff:
            if (companions.worldFile) files.push_back(worldFilePath(finalPath));
            break;
        case SaveDialog::report:
            files.push_back(stem + ".csv");
            break;
        default:
            break;
    }
    return files;
}

std::string overwriteQuestion(const std::vector<std::string>& existing) {
    if (existing.empty()) return "";
    if (existing.size() == 1) return "\"" + existing[0] + "\" already exists.\nDo you want to replace it?";
    std::string q = "These files already exist:\n";
    for (const std::string& f : existing) q += "\"" + f + "\"\n";
    return q + "Do you want to replace them?";
}

SaveChoice resolveSaveChoice(SaveDialog which, const std::string& typed, uint32_t filterIndex,
                             SaveCompanions companions) {
    SaveChoice c;
    if (typed.empty()) return c;
    FileDialogSpec spec = saveDialogSpec(which);
    std::string path;
    if (which == SaveDialog::cloudFile) {
        path = cloudDialogPath(typed, filterIndex, &c.recap);
    } else {
        path = withDialogExtension(typed, spec, filterIndex);
        if (which == SaveDialog::mesh) path = meshDialogPath(path, filterIndex);
    }
    // The extra byte is the terminating zero: 4095 bytes fit, 4096 do not. A fresh SaveChoice is
    // returned because c.recap may already be set.
    if (path.size() + 1 > kDialogResultBytes) return SaveChoice{};
    c.path = path;
    // A ReCap project handles an existing project itself; every other save asks about each
    // file it is about to replace.
    if (which == SaveDialog::cloudFile && c.recap) return c;
    // Companions are checked as well, so saving "q.txt" reports a conflict even when only "q.csv"
    // exists.
    for (const std::string& f : filesWrittenBy(which, path, companions))
        if (fileExists(f)) c.existing.push_back(f);
    return c;
}

// The path is built from the environment alone and is not checked on disk.
std::string desktopFolder() {
    std::string d = platform::envString("XDG_DESKTOP_DIR");
    if (!d.empty()) return d;
    std::string home = platform::envString("HOME");
    return home.empty() ? std::string() : home + "/Desktop";
}

}  // namespace tolm
