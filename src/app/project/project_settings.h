// The "settings" object of the project file: every setting of VrShared by its key, in the
// file's fixed order, with what a load does when a key is missing and the range a setting is
// clamped to when the view or the App takes its copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/vr_shared.h"

namespace tolm {

enum class SettingMissing : uint8_t {
    Keep,          // the current value stays
    Value,         // missingValue is stored
    ShowFaces,     // takes the value spec2dShowFaces has after reading
    CameraTarget,  // the absolute camera target: all three or none
};

struct SettingKey {
    const char* key;
    SettingMissing missing;
    double missingValue;
    double lo, hi;  // the range applied when copied; NaN when none
};

// Every key in written order (265).
const std::vector<SettingKey>& projectSettingKeys();
const SettingKey* findSettingKey(std::string_view key);
// Clamps v into the key's range (unchanged when it has none or the key is unknown).
double clampSetting(std::string_view key, double v);

// Appends the whole "settings" member: its opening line, one line a key and "  }\n". The
// absolute camera target is written only while specCamAbsValid is set.
void writeSettingsBlock(std::string& out, VrShared& shared);

// Load mode: the CAD placement is reset, then the body (the text inside the braces; empty
// when the file has none) is applied by the Missing rules. A value that is not a number of its
// type (NaN, infinity, out of range) counts as missing and adds a note.
void readSettingsBlock(VrShared& shared, std::string_view body, size_t layerCount,
                       std::vector<std::string>* notes);

}  // namespace tolm
