/*
 * Finds when a cloud was scanned, trying the cheap answer first: the time sidecar, then, for an
 * .e57 path alone, the catalogue inside the file. For an E57 the sidecar is looked up beside its
 * conversion target, not under the E57's own name. A catalogue answer is written back there, so a
 * later call can stop at the first step. The caller's outputs are set just before a true return.
 */
#include "formats/e57_scan_time.h"

#include <cstdio>

#include "formats/converter.h"
#include "formats/e57_catalogue.h"
#include "formats/e57_convert.h"
#include "platform/atomic_file.h"

namespace fs = std::filesystem;

namespace e57 {

namespace {

// The first line's start and UTC text of a time sidecar; false when it gives no time.
bool timeFromSidecar(const fs::path& base, double* start, std::string* utc) {
    std::string text;
    if (!tolm::readFileAll(tolm::withSuffix(base, ".time.txt").string(), text)) return false;
    char origin[32] = {}, stamp[64] = {};
    double s = 0.0, e = 0.0;
    int atomic = 0;
    int got = std::sscanf(text.c_str(), "%lf %lf %d %31s %63s", &s, &e, &atomic, origin, stamp);
    // Four fields are enough: with got == 4 the UTC text is missing, stays empty, and scanTimeOf
    // derives the label from the seconds instead.
    if (got < 4 || !(s > 0.0)) return false;
    *start = s;
    *utc = got == 5 ? stamp : "";
    return true;
}

bool hasE57Extension(const fs::path& path) {
    std::string ext = path.extension().string();
    for (char& ch : ext)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return ext == ".e57";
}

}  // namespace

bool scanTimeOf(const fs::path& path, double* seconds, std::string* label) {
    bool isE57 = hasE57Extension(path);
    fs::path base = isE57 ? convertedTarget(path) : path;
    double start = 0.0;
    std::string utc;
    if (timeFromSidecar(base, &start, &utc)) {
        if (seconds) *seconds = start;
        if (label) *label = utc.empty() ? gpsTimeText(start) : utc;
        return true;
    }
    if (!isE57) return false;
    FileInfo info;
    if (!readInfo(path, info, nullptr)) return false;
    const ScanInfo* first = nullptr;
    for (const ScanInfo& s : info.scans)
        if (s.usable) {
            first = &s;
            break;
        }
    if (!first) return false;
    start = first->ownTimes ? first->startTime : info.creationTime;
    if (!(start > 0.0)) return false;
    std::error_code ec;
    // Without the target folder nothing is written, and the answer still stands.
    if (fs::is_directory(base.parent_path(), ec)) writeTimeFile(base, info);
    if (seconds) *seconds = start;
    if (label) *label = gpsTimeText(start);
    return true;
}

}  // namespace e57
