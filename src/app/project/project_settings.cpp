/*
 * Carries the settings between VrShared and the JSON text of a project, in both directions. Each
 * direction walks the atomics with visitSettings and matches them to the key table by name; a
 * visited key the table lacks is skipped. Writing collects the texts by table position, so the
 * visit order does not show in the file. Reading resets the CAD placement, stores the settings one
 * at a time, then settles surface visibility and the camera target, which depend on more than one
 * key. Values are exchanged one by one, so another thread can see a mix mid-load.
 */
#include "project/project_settings.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_map>

#include "project/json_scan.h"
#include "project/project_format.h"

namespace tolm {

namespace {
bool isCameraTargetKey(const char* key) {
    return std::strcmp(key, "specCamAbsX") == 0 || std::strcmp(key, "specCamAbsY") == 0 ||
           std::strcmp(key, "specCamAbsZ") == 0;
}

template <class T>
void appendSettingValue(std::string& out, T v) {
    if constexpr (std::is_same_v<T, bool>) {
        out += v ? '1' : '0';
    } else if constexpr (std::is_integral_v<T>) {
        appendInteger(out, static_cast<long long>(v));
    } else {
        appendDouble(out, static_cast<double>(v));
    }
}

// The number as a value of the setting's type; false when it is not one (then the key counts
// as missing).
template <class T>
bool settingFromNumber(double v, T* out) {
    if (!std::isfinite(v)) return false;
    if constexpr (std::is_same_v<T, bool>) {
        *out = v != 0.0;
    } else if constexpr (std::is_same_v<T, int32_t>) {
        double t = std::trunc(v);
        // Truncated first, then checked, as casting a double outside int32 is undefined: -2.7
        // gives -2, 2147483647.5 still fits, 3e9 is refused.
        if (t < std::numeric_limits<int32_t>::min() || t > std::numeric_limits<int32_t>::max()) return false;
        *out = static_cast<int32_t>(t);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        // A colour: truncated to a 64-bit integer whose low 32 bits are kept.
        double t = std::trunc(v);
        // 9.2e18 lies just under 2^63, so the int64 cast stays defined. A colour written as -1
        // becomes 4294967295, the same bits as 0xFFFFFFFF.
        if (t < -9.2e18 || t > 9.2e18) return false;
        *out = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(t)));
    } else if constexpr (std::is_same_v<T, float>) {
        if (std::fabs(v) > std::numeric_limits<float>::max()) return false;
        *out = static_cast<float>(v);
    } else {
        *out = v;
    }
    return true;
}

void readCameraTarget(VrShared& shared, std::string_view body, std::vector<std::string>* notes) {
    const char* keys[3] = {"specCamAbsX", "specCamAbsY", "specCamAbsZ"};
    double v[3];
    bool all = true;
    for (int i = 0; i < 3; ++i) {
        // 1e308 stands for no value, so one missing or bad coordinate fails the test below and
        // drops the whole target.
        v[i] = 1e308;
        if (jsonLookupNumber(body, keys[i], 32, &v[i]) == NumberLookup::Bad) {
            v[i] = 1e308;
            if (notes) notes->push_back(std::string("setting ") + keys[i] + ": not a number");
        }
        all = all && v[i] < 1e307;
    }
    if (!all) {
        shared.specCamAbsValid.exchange(false);
        return;
    }
    shared.specCamAbsX.exchange(v[0]);
    shared.specCamAbsY.exchange(v[1]);
    shared.specCamAbsZ.exchange(v[2]);
    // Raised last: if the flag was down, a reader that sees it set finds all three coordinates
    // stored.
    shared.specCamAbsValid.exchange(true);
}

void resetCadPlacement(VrShared& shared) {
    shared.acSyncOn.exchange(false);
    for (auto* a : {&shared.acBaseX, &shared.acBaseY, &shared.acBaseZ, &shared.acInsX, &shared.acInsY,
                    &shared.acInsZ, &shared.acRotDeg})
        a->exchange(0.0);
    shared.acScale.exchange(1.0);
}
}  // namespace

void writeSettingsBlock(std::string& out, VrShared& shared) {
    const std::vector<SettingKey>& keys = projectSettingKeys();
    std::vector<std::string> values(keys.size());
    shared.visitSettings([&](const char* key, auto& atom, auto) {
        const SettingKey* k = findSettingKey(key);
        if (!k) return;
        // The subtraction needs findSettingKey to point into the vector that projectSettingKeys
        // returns.
        std::string& v = values[static_cast<size_t>(k - keys.data())];
        appendSettingValue(v, atom.load());
    });
    const bool camera = shared.specCamAbsValid.load();
    out += "  \"settings\": {\n";
    bool first = true;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (!camera && isCameraTargetKey(keys[i].key)) continue;
        // Camera keys may be skipped, so the comma follows what was written, not i.
        if (!first) out += ",\n";
        first = false;
        out += "    \"";
        out += keys[i].key;
        out += "\": ";
        out += values[i];
    }
    out += "\n  }\n";
}

void readSettingsBlock(VrShared& shared, std::string_view body, size_t layerCount,
                       std::vector<std::string>* notes) {
    resetCadPlacement(shared);
    // Without settings the missing rules do not run: three values are zeroed, and the rest, the
    // camera flag included, stay as they were.
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        shared.activeLayer.exchange(0);
        shared.projectWorktime.exchange(0.0);
        shared.vrSessionTime.exchange(0.0);
        return;
    }
    bool showSurfacesMissing = false;
    shared.visitSettings([&](const char* key, auto& atom, auto) {
        using T = std::decay_t<decltype(atom.load())>;
        const SettingKey* k = findSettingKey(key);
        if (!k || k->missing == SettingMissing::CameraTarget) return;
        double number = 0;
        NumberLookup found = jsonLookupNumber(body, key, 32, &number);
        T value{};
        if (found == NumberLookup::Found && !settingFromNumber(number, &value)) found = NumberLookup::Bad;
        if (found == NumberLookup::Bad && notes)
            notes->push_back(std::string("setting ") + key + ": not a number");
        if (found != NumberLookup::Found) {
            if (k->missing == SettingMissing::Keep) return;
            if (k->missing == SettingMissing::ShowFaces) {
                // Put off until the visit is over, since spec2dShowFaces may be visited after this
                // key.
                showSurfacesMissing = true;
                return;
            }
            settingFromNumber(k->missingValue, &value);
        }
        if constexpr (std::is_same_v<T, int32_t>) {
            if (std::strcmp(key, "orthoMode") == 0) value = value < 0 ? 0 : value > 2 ? 2 : value;
            // Must index an existing layer: with layerCount 3, an activeLayer of 3 or -1 becomes
            // 0.
            if (std::strcmp(key, "activeLayer") == 0 &&
                (value < 0 || static_cast<size_t>(value) >= layerCount))
                value = 0;
        }
        atom.exchange(value);
    });
    if (showSurfacesMissing) shared.spec2dShowSurfaces.exchange(shared.spec2dShowFaces.load());
    readCameraTarget(shared, body, notes);
}

}  // namespace tolm
