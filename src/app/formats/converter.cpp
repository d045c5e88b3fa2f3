/*
 * Works out where a source's converted LAS and its sidecars live, moves files of the older layout
 * there and judges whether an earlier conversion still holds. An open asks convertedTargetFor,
 * which only looks at the disk; a conversion asks prepareConversionTarget, which moves files and
 * creates the folder. Both get the new location from convertedLasIn, so they agree on it. File
 * system errors are not thrown by the existence, folder and time checks, but read as absent,
 * ignored or settled by a fixed rule.
 */
#include "formats/converter.h"

#include <system_error>

#include "platform/atomic_file.h"

namespace fs = std::filesystem;

namespace tolm {

// The two-part suffixes keep conversions of hall.e57 and hall.ply apart: replacing only ".las"
// leaves hall.e57.octree and hall.ply.octree.
const ConverterKind kE57Converter = {".e57.las", "NIRPO-E57",
                                     "cannot write beside the E57 file (read-only folder?)"};
const ConverterKind kPlyConverter = {".ply.las", "NIRPO-PLY",
                                     "cannot write beside the PLY file (read-only folder?)"};
const ConverterKind kPtsConverter = {".pts.las", "NIRPO-PTS",
                                     "cannot write beside the source file (read-only folder?)"};
const ConverterKind kPtxConverter = {".ptx.las", "NIRPO-PTX",
                                     "cannot write beside the source file (read-only folder?)"};
const ConverterKind kAsciiConverter = {".ascii.las", "NIRPO-ASCII",
                                       "cannot write beside the source file (read-only folder?)"};
const ConverterKind kRecapConverter = {".recap.las", "NIRPO-ReCap",
                                       "cannot write next to the project (folder read-only?)"};

namespace {

bool existsQuietly(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Moves a file when it exists; failures are left for the caller to ignore.
bool moveIfPresent(const fs::path& from, const fs::path& to) {
    // False covers both a missing file and a failed move.
    if (!existsQuietly(from)) return false;
    return moveFileReplace(from.string(), to.string());
}

}  // namespace

// "scan.v2.e57" gives "scan.v2". A name such as ".e57" gives an empty stem, where
// std::filesystem's own stem() would keep ".e57".
std::string converterStem(const fs::path& source) {
    std::string name = source.filename().string();
    if (name == "." || name == "..") return name;
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

fs::path withSuffix(const fs::path& path, const char* suffix) {
    fs::path p = path;
    p += suffix;
    return p;
}

fs::path legacyLasPath(const fs::path& source, const ConverterKind& kind) {
    return source.parent_path() / (converterStem(source) + kind.suffix);
}

fs::path pathInOctreeDir(const fs::path& file) {
    fs::path dir = file;
    dir.replace_extension(".octree");
    return dir / file.filename();
}

fs::path namesPathOf(const fs::path& lasPath) {
    fs::path p = lasPath;
    p.replace_extension(".names");
    return p;
}

void moveIntoOctreeDir(const fs::path& legacyLas) {
    if (!existsQuietly(legacyLas)) return;
    fs::path inFolder = pathInOctreeDir(legacyLas);
    // moveFileReplace would overwrite, so a LAS already in the folder has to be caught here; the
    // older one then stays where it is.
    if (existsQuietly(inFolder)) return;
    std::error_code ec;
    fs::create_directories(inFolder.parent_path(), ec);
    if (ec) return;
    // The LAS goes first: if it cannot be moved, its sidecars stay beside it and still match by
    // name.
    if (!moveFileReplace(legacyLas.string(), inFolder.string())) return;
    for (const char* suffix : {".station.txt", ".normals"})
        moveIfPresent(withSuffix(legacyLas, suffix), withSuffix(inFolder, suffix));
    // Handled apart from the loop because the names file replaces ".las" instead of following it.
    moveIfPresent(namesPathOf(legacyLas), namesPathOf(inFolder));
}

fs::path convertedLasIn(const fs::path& source, const ConverterKind& kind) {
    return pathInOctreeDir(fs::path(derivedFolderOf(source.string())) / (converterStem(source) + kind.suffix));
}

fs::path convertedTargetFor(const fs::path& source, const ConverterKind& kind) {
    fs::path legacy = legacyLasPath(source, kind);
    fs::path inFolder = convertedLasIn(source, kind);
    // The octree folder wins when both layouts hold a LAS. A legacy file is returned where it
    // lies, without being moved.
    if (existsQuietly(inFolder)) return inFolder;
    if (existsQuietly(legacy)) return legacy;
    return inFolder;
}

fs::path prepareConversionTarget(const fs::path& source, const ConverterKind& kind) {
    // Done before the conversion writes, so an earlier result that could be moved sits at the
    // target until the finished file replaces it.
    moveIntoOctreeDir(legacyLasPath(source, kind));
    fs::path target = convertedLasIn(source, kind);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    return target;
}

bool convertedIsFresh(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    if (!fs::exists(target, ec)) return false;
    fs::file_time_type targetTime = fs::last_write_time(target, ec);
    // An unreadable target time leads to a new conversion, whereas an unreadable source time keeps
    // the old one.
    if (ec) return false;
    fs::file_time_type sourceTime = fs::last_write_time(source, ec);
    if (ec) return true;  // a source of unknown age counts as older than any target
    // Equal times count as fresh, which matters where the file system keeps coarse times. Nothing
    // but the times is compared, so changed decoder settings do not show here.
    return targetTime >= sourceTime;
}

}  // namespace tolm
