/*
 * Finds and parses the scanner position kept beside a cloud, and tells whether the E57 behind a
 * cloud still carries the scanner's tilt. Both readers first turn the path they are given into the
 * one they need: readStationFile goes from an E57 to its converted target, sourceE57Unlevelled
 * goes back from a derived file to its E57. They share no state and answer false when a file
 * cannot be read.
 */
#include "cloudstore/station_file.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "formats/e57_catalogue.h"
#include "formats/e57_convert.h"
#include "platform/atomic_file.h"
#include "common/paths.h"

namespace tolm {

std::string stationFileAbout() {
    const std::string suffix = kStationFileSuffix;
    return "a station file beside the scan -- its file name + \"" + suffix + "\", as scan.las" + suffix +
           " -- holding one line \"x y z\": the scanner position in the scan's own coordinates";
}

bool readStationFile(const std::string& path, double out[3]) {
    std::string target = path;
    if (lowerExtension(path) == ".e57") target = e57::convertedTarget(path).string();
    std::string text;
    if (!readFileAll(target + kStationFileSuffix, text)) return false;
    // Numbers separated by white space, read in the "C" locale; reading stops at the first
    // word that is not a number.
    const char* p = text.c_str();
    // "1 2" completes no triple and six numbers complete two, so both return false. out is filled
    // at the first triple, so it may have changed even when the result is false.
    double v[3];
    int inTriple = 0, triples = 0;
    for (;;) {
        char* end = nullptr;
        const double d = std::strtod(p, &end);
        // strtod leaves end at p when it finds no number, which is also how the end of the text
        // stops the loop.
        if (end == p) break;
        p = end;
        if (!std::isfinite(d)) return false;  // "nan" or "inf" would poison the pivot
        v[inTriple++] = d;
        if (inTriple == 3) {
            if (triples == 0)
                for (int k = 0; k < 3; ++k) out[k] = v[k];
            ++triples;
            inTriple = 0;
        }
    }
    return triples == 1;
}

bool sourceE57Unlevelled(const std::string& slotPath) {
    namespace fs = std::filesystem;
    fs::path p(slotPath);
    if (lowerExtension(slotPath) != ".e57") {
        // "scan.e57.octree" and "scan.e57.las" both become "scan.e57"; "scan.las" becomes "scan"
        // and fails the extension test below.
        const std::string name = p.filename().string();
        const std::string suffix = ".octree";
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            p = p.parent_path() / name.substr(0, name.size() - suffix.size());
        else
            p.replace_extension();
    }
    std::error_code ec;
    if (lowerExtension(p.string()) != ".e57" || !fs::exists(p, ec)) return false;
    e57::FileInfo info;
    if (!e57::readInfo(p, info, nullptr)) return false;
    if (info.libraryVersion.find("blk_convert") == std::string::npos) return false;
    for (const e57::ScanInfo& s : info.scans) {
        // A quaternion and its negative are the same rotation, so a qw of -1 counts as unrotated
        // too.
        const e57::Pose& q = s.pose;
        if (std::fabs(std::fabs(q.qw) - 1.0) > 1e-9 || std::fabs(q.qx) > 1e-9 || std::fabs(q.qy) > 1e-9 ||
            std::fabs(q.qz) > 1e-9)
            return false;
    }
    return true;
}

}  // namespace tolm
