/*
 * Finds the folder that files derived from a source file go to, by way of a text list that is read
 * from disk again on each lookup. A writer calls ensureWritablePlace first: it probes the source
 * folder and, when the probe fails and nothing is noted yet, notes a default place, which
 * derivedFolderOf then returns. Folders are compared through folderKey, so several spellings of
 * one path meet in one entry. One mutex guards the replaceable probe, the other the rewriting of
 * the list.
 */
#include "common/derived_place.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "common/paths.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace tolm {

namespace {

std::mutex gProbeMutex;
WritableProbe gProbe;
// Notes are read, changed and written back whole: one writer at a time.
std::mutex gNotesMutex;

// A folder as the list keys it: absolute, normalised, without a trailing separator.
std::string folderKey(const std::string& folder) {
    // An empty folder, which parent_path gives for a bare file name, counts as the current one.
    // "/data/x/../scans/" normalises to "/data/scans/" and the loop makes it "/data/scans"; with
    // the slash left on, placeUnder would find an empty file name.
    std::string k = fs::path(absolutePath(folder.empty() ? "." : folder)).lexically_normal().string();
    while (k.size() > 1 && k.back() == '/') k.pop_back();
    return k;
}

// The hash ends up in folder names on disk, so it must give the same value in every run, which
// std::hash does not promise.
uint32_t fnv1a(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

using Notes = std::map<std::string, std::string>;

// A list that cannot be read counts as an empty one.
Notes readNotes() {
    Notes notes;
    std::string text;
    if (!readFileAll(placesFilePath(), text)) return notes;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The last line counts even without a line break after it.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t tab = line.find('\t');
        // The first tab splits folder from place; a line with no tab, or with nothing on one side
        // of it, is skipped. Of two lines for one folder the later wins.
        if (tab != std::string::npos && tab > 0 && tab + 1 < line.size())
            notes[line.substr(0, tab)] = line.substr(tab + 1);
        at = end + 1;
    }
    return notes;
}

// A tab or a line break inside a name would be read back as the end of a field or of an entry.
bool fitsOneLine(const std::string& s) {
    return s.find_first_of("\t\n\r") == std::string::npos;
}

}  // namespace

std::string userCacheDir() {
    const std::string xdg = platform::envString("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is passed over, since the result would change with the working
    // directory.
    if (!xdg.empty() && xdg.front() == '/') return (fs::path(xdg) / "nirpo").string();
    const std::string home = platform::envString("HOME");
    if (home.empty()) return {};
    return (fs::path(home) / ".cache" / "nirpo").string();
}

bool folderIsWritable(const std::string& folder) {
    WritableProbe probe;
    {
        // The probe is copied under the lock and called after it is released, so a slow probe
        // holds up nobody and one that calls setWritableProbe does not deadlock.
        std::lock_guard<std::mutex> g(gProbeMutex);
        probe = gProbe;
    }
    return probe ? probe(folder) : folderIsWritableOnDisk(folder);
}

bool folderIsWritableOnDisk(const std::string& folder) {
    static std::atomic<unsigned> serial{0};
    // The process id and the serial keep probes of several processes and threads on different
    // names.
    const std::string name = (fs::path(folder.empty() ? "." : folder) /
                              (".nirpo-write-test-" + std::to_string(::getpid()) + "-" +
                               std::to_string(serial.fetch_add(1))))
                                 .string();
    // With O_EXCL a file that already has this name makes the open fail, so the unlink below
    // removes only a file made here.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(name.c_str());
    return true;
}

void setWritableProbe(WritableProbe probe) {
    std::lock_guard<std::mutex> g(gProbeMutex);
    gProbe = std::move(probe);
}

std::string placeUnder(const std::string& base, const std::string& sourceFolder) {
    const std::string key = folderKey(sourceFolder);
    std::string name = fs::path(key).filename().string();
    // The root folder "/" has no file name of its own.
    if (name.empty()) name = "root";
    char hash[16];
    std::snprintf(hash, sizeof hash, "-%08x", static_cast<unsigned>(fnv1a(key)));
    return (fs::path(base) / (name + hash)).string();
}

std::string defaultPlaceFor(const std::string& sourceFolder) {
    const std::string cache = userCacheDir();
    return cache.empty() ? std::string() : placeUnder((fs::path(cache) / "octrees").string(), sourceFolder);
}

std::string placesFilePath() {
    return pathBesideExe("nirpo_octree_places.txt");
}

std::string notedPlaceOf(const std::string& sourceFolder) {
    const Notes notes = readNotes();
    const auto it = notes.find(folderKey(sourceFolder));
    return it == notes.end() ? std::string() : it->second;
}

bool notePlace(const std::string& sourceFolder, const std::string& place, std::string* error) {
    const std::string key = folderKey(sourceFolder);
    // Checked before the list is read, so a refused name leaves it as it was; an empty place
    // passes, as it means removal.
    if (!fitsOneLine(key) || !fitsOneLine(place)) {
        if (error) *error = "a folder name with a tab or a line break cannot be noted";
        return false;
    }
    std::lock_guard<std::mutex> g(gNotesMutex);
    Notes notes = readNotes();
    // Having no note already means the folder itself, so such a place is dropped rather than
    // stored. The empty test comes first because folderKey would turn an empty place into the
    // current folder.
    if (place.empty() || folderKey(place) == key)
        notes.erase(key);
    else
        notes[key] = place;
    std::string text;
    for (const auto& [folder, at] : notes) text += folder + "\t" + at + "\n";
    std::string why;
    if (writeFileAtomic(placesFilePath(), text, &why)) return true;
    if (error) *error = "cannot note where the octrees of " + key + " go: " + why;
    return false;
}

// For a bare "scan.las" own is empty: the lookup takes that as the current folder, while the
// return value stays empty, as given.
std::string derivedFolderOf(const std::string& sourcePath) {
    const std::string own = fs::path(sourcePath).parent_path().string();
    const std::string noted = notedPlaceOf(own);
    return noted.empty() ? own : noted;
}

bool ensureWritablePlace(const std::string& sourcePath, std::string* error) {
    const std::string folder = folderKey(fs::path(absolutePath(sourcePath)).parent_path().string());
    // A noted folder is accepted without a probe, so its note keeps applying even once the folder
    // can be written.
    if (!notedPlaceOf(folder).empty() || folderIsWritable(folder)) return true;
    const std::string place = defaultPlaceFor(folder);
    if (place.empty()) {
        if (error) *error = "the folder " + folder + " cannot be written, and there is no cache folder to use instead";
        return false;
    }
    // Only the note is written; the place itself is not created here.
    return notePlace(folder, place, error);
}

}  // namespace tolm
