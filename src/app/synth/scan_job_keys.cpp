/*
 * Turns a KEY=VALUE text into one field of ScanJobParams, by a table that pairs each name with a
 * pointer to the member it sets. setScanJobKey splits the text, finds the name, parses the value
 * by the member's type and writes it; scanJobKeyNames lists the same table, so the names listed
 * and the names accepted cannot drift apart. A failed call leaves the params as they were. Values
 * are checked for type and number range only, not for whether they suit the job.
 */
#include "synth/scan_job_keys.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace tolm {
namespace {

// Exactly one of d, i and b is set in each entry, and that one decides how the value is read.
struct ScanKey {
    const char* name;
    double ScanJobParams::*d = nullptr;
    int32_t ScanJobParams::*i = nullptr;
    bool ScanJobParams::*b = nullptr;
};

// #n makes the member's own name the key, so renaming a member of ScanJobParams renames its
// setting.
#define SK_D(n) ScanKey{#n, &ScanJobParams::n, nullptr, nullptr}
#define SK_I(n) ScanKey{#n, nullptr, &ScanJobParams::n, nullptr}
#define SK_B(n) ScanKey{#n, nullptr, nullptr, &ScanJobParams::n}
const ScanKey kScanKeys[] = {
    SK_D(houseW),          SK_D(houseD),
    SK_D(wallH),           SK_D(wallThick),
    SK_I(roomsX),          SK_I(roomsY),
    SK_D(doorW),           SK_D(doorH),
    SK_D(windowW),         SK_D(windowH),
    SK_D(windowSill),      SK_I(windowsPerWall),
    SK_D(extraDoorChance), SK_I(roofType),
    SK_D(roofPitchDeg),    SK_D(roofOverhang),
    SK_D(glassReturn),     SK_I(furnitureMin),
    SK_I(furnitureMax),    SK_D(siteW),
    SK_D(siteD),           SK_I(trees),
    SK_I(bushes),          SK_D(treeHeightMin),
    SK_D(treeHeightMax),   SK_D(hillHeight),
    SK_D(hillRadius),      SK_D(hillPosX),
    SK_D(hillPosY),        SK_D(terrainRough),
    SK_D(roadWidth),       SK_D(roadPos),
    SK_D(originX),         SK_D(originY),
    SK_D(originZ),         SK_I(pointsPerScan),
    SK_D(scanSpacing),     SK_D(tripodHeight),
    SK_D(elevMinDeg),      SK_D(elevMaxDeg),
    SK_D(maxRange),        SK_B(stationsRooms),
    SK_B(stationsDoors),   SK_B(stationsOutside),
    SK_D(rangeNoise),      SK_D(rangeNoisePerM),
    SK_D(angleNoiseDeg),   SK_D(outlierFrac),
    SK_D(dropoutFrac),     SK_D(intensityNoise),
    SK_D(colourNoise),     SK_D(poseErrPos),
    SK_D(poseErrYawDeg),   SK_D(poseErrTiltDeg),
    SK_D(rangeScaleErr),   SK_I(outputFrame),
    SK_B(writeReference),  SK_D(referenceSpacing),
    SK_B(writeObj),        SK_B(walkOrder),
    SK_B(stationFiles),    SK_I(movers),
    SK_B(scannerTilt),     SK_B(compressed),
};
#undef SK_D
#undef SK_I
#undef SK_B

}  // namespace

// from_chars takes no leading space or plus sign and ignores the locale; it does read "inf" and
// "nan", which isfinite turns away. Use out only on true: "12abc" can leave 12 in it before the
// end test fails.
bool parseFiniteNumber(const std::string& s, double& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

bool parseWholeNumber(const std::string& s, long long& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool setScanJobKey(ScanJobParams& p, const std::string& kv, std::string& why) {
    size_t eq = kv.find('=');
    if (eq == std::string::npos) {
        why = "--set wants KEY=VALUE, not " + kv;
        return false;
    }
    const std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
    for (const ScanKey& sk : kScanKeys) {
        if (k != sk.name) continue;
        double d;
        long long n;
        if (sk.d && parseFiniteNumber(v, d)) {
            p.*sk.d = d;
            return true;
        }
        // Read as long long first, so 3000000000 is refused here and not wrapped by the cast; 2.5
        // fails because parsing stops at the point.
        if (sk.i && parseWholeNumber(v, n) && n >= INT32_MIN && n <= INT32_MAX) {
            p.*sk.i = static_cast<int32_t>(n);
            return true;
        }
        if (sk.b && (v == "0" || v == "1" || v == "true" || v == "false")) {
            p.*sk.b = v == "1" || v == "true";
            return true;
        }
        why = "bad value for " + k + ": " + v;
        return false;
    }
    why = "unknown scan job setting: " + k;
    return false;
}

std::vector<std::string> scanJobKeyNames() {
    std::vector<std::string> names;
    for (const ScanKey& sk : kScanKeys) names.push_back(sk.name);
    return names;
}

}  // namespace tolm
