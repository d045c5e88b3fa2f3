/*
 * Checks how the settings held in VrShared are written to the project file's settings block and
 * read back. visitSettings drives the tests: it passes each key with its value, which lets one
 * loop fill, compare or count them all. Reading is more than the reverse of writing, since
 * missing, malformed and out-of-range values each follow a rule that can differ from key to key.
 * The exact counts and text fragments fix the file layout, so adding, removing or moving a setting
 * means updating them.
 */
#include <gtest/gtest.h>

#include <map>

#include "project/json_scan.h"
#include "project/project_settings.h"

using namespace tolm;

namespace {
// Returns only the block, without the outer braces of a JSON document.
std::string settingsText(VrShared& s) {
    std::string out;
    writeSettingsBlock(out, s);
    return out;
}

// Every setting as a double, by key.
std::map<std::string, double> allSettings(VrShared& s) {
    std::map<std::string, double> m;
    s.visitSettings([&](const char* key, auto& atom, auto) { m[key] = static_cast<double>(atom.load()); });
    return m;
}

// layers is the number of layers in the project, which limits activeLayer; the default of 1 makes
// 0 the only valid index.
void readBody(VrShared& s, const std::string& body, size_t layers = 1,
              std::vector<std::string>* notes = nullptr) {
    readSettingsBlock(s, body, layers, notes);
}
}  // namespace

TEST(SettingsKeys, EveryKeyOnceInWrittenOrder) {
    const auto& keys = projectSettingKeys();
    // The count and three fixed positions guard the order: a key inserted ahead of activeLayer
    // moves it from index 49 and fails here.
    ASSERT_EQ(keys.size(), 265u);
    EXPECT_STREQ(keys.front().key, "pointSize");
    EXPECT_STREQ(keys[49].key, "activeLayer");
    EXPECT_STREQ(keys.back().key, "spec2dSnapGrid");
    VrShared s;
    size_t visited = 0;
    // Every visited setting must be found in the key table, and the equal totals below catch a
    // table entry that has no setting.
    s.visitSettings([&](const char* key, auto&, auto) {
        EXPECT_NE(findSettingKey(key), nullptr) << key;
        ++visited;
    });
    EXPECT_EQ(visited, keys.size());
}

TEST(SettingsBlock, LayoutAndCount) {
    VrShared s;
    std::string text = settingsText(s);
    EXPECT_EQ(text.rfind("  \"settings\": {\n    \"pointSize\": 1,\n    \"splatDensity\": 0,\n", 0), 0u);
    // A float is written with the digits of its exact value as a double, so 2.6f appears as
    // 2.5999999046325684 and reads back to the same float.
    EXPECT_NE(text.find("    \"pointAtten\": 2.5999999046325684,\n"), std::string::npos);
    EXPECT_NE(text.find("    \"bgColor\": 727095,\n"), std::string::npos);
    EXPECT_NE(text.find("    \"planeSampleRadius\": 0.10000000149011612,\n"), std::string::npos);
    // The last entry has no comma after it, and neither does the closing brace of the block.
    const std::string tail = ",\n    \"spec2dSnapGrid\": 0\n  }\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // Counts lines that begin with four spaces and a quote. The "settings" line is indented by two
    // and is therefore not counted.
    auto count = [](const std::string& t) {
        size_t n = 0;
        for (size_t p = t.find("\n    \""); p != std::string::npos; p = t.find("\n    \"", p + 1)) ++n;
        return n;
    };
    // 265 keys less the three camera target coordinates, which are written only while
    // specCamAbsValid is set.
    EXPECT_EQ(count(text), 262u);
    EXPECT_EQ(text.find("specCamAbsX"), std::string::npos);
    s.specCamAbsValid = true;
    EXPECT_EQ(count(settingsText(s)), 265u);
}

TEST(SettingsBlock, RoundTripsEveryValue) {
    VrShared a;
    int i = 0;
    a.visitSettings([&](const char*, auto& atom, auto) {
        using T = std::decay_t<decltype(atom.load())>;
        // The running number gives neighbouring settings different values, so a value read into
        // the wrong key shows up. The float and double formulas yield numbers without a short
        // decimal form, which would not survive if digits were dropped.
        ++i;
        if constexpr (std::is_same_v<T, bool>)
            atom = (i % 2) == 0;
        else if constexpr (std::is_same_v<T, float>)
            atom = 0.1f * static_cast<float>(i) + 1e-7f;
        else if constexpr (std::is_same_v<T, double>)
            atom = 1.0 / 3.0 * i + 1e9;
        else
            atom = static_cast<T>(i % 3);  // small: activeLayer and orthoMode stay in range
    });
    // Without this the three camera coordinates would be left out of the text and the comparison
    // of all settings would fail.
    a.specCamAbsValid = true;
    std::string text = settingsText(a);
    std::string wrapped = "{" + text + "}";
    VrShared b;
    // The integer values run from 0 to 2, so three layers are needed for each of them to be a
    // valid activeLayer.
    readBody(b, std::string(jsonObjectBody(wrapped, "settings")), 3);
    EXPECT_EQ(allSettings(a), allSettings(b));
    EXPECT_TRUE(b.specCamAbsValid.load());
    // Equal values are not enough; writing the loaded settings again must give the same text byte
    // for byte.
    EXPECT_EQ(settingsText(b), text);
}

TEST(SettingsBlock, FileWithoutSettings) {
    VrShared s;
    s.pointSize = 5;
    s.acSyncOn = true;
    s.acScale = 3;
    s.acRotDeg = 45;
    s.activeLayer = 2;
    s.projectWorktime = 100;
    s.vrSessionTime = 50;
    // An empty body splits the settings in two groups. pointSize keeps what was there, while the
    // sync transform, active layer and time counters are reset so that they do not carry over from
    // the project open before. The scale goes back to 1, not 0.
    readBody(s, "");
    EXPECT_EQ(s.pointSize.load(), 5.0f);
    EXPECT_FALSE(s.acSyncOn.load());
    EXPECT_EQ(s.acScale.load(), 1.0);
    EXPECT_EQ(s.acRotDeg.load(), 0.0);
    EXPECT_EQ(s.activeLayer.load(), 0);
    EXPECT_EQ(s.projectWorktime.load(), 0.0);
    EXPECT_EQ(s.vrSessionTime.load(), 0.0);
}

TEST(SettingsBlock, MissingKeysFollowTheirRule) {
    VrShared s;
    s.acScale = 4;
    s.smoothMotion = true;
    s.spec2dGuideThick = 3;
    s.pointSize = 9;
    // Only acSyncOn is present. A missing key then does one of two things: it keeps the current
    // value, or it takes a fixed value of its own, such as 1 for acScale or 1.5 for
    // spec2dGuideThick, whatever was set before.
    readBody(s, "\"acSyncOn\": 1");
    EXPECT_TRUE(s.acSyncOn.load());
    EXPECT_EQ(s.acScale.load(), 1.0);
    EXPECT_EQ(s.acRotDeg.load(), 0.0);
    EXPECT_FALSE(s.smoothMotion.load());
    EXPECT_EQ(s.spec2dGuideThick.load(), 1.5f);
    EXPECT_EQ(s.pointSize.load(), 9.0f);  // kept
    EXPECT_EQ(s.spec2dGuideColor.load(), 0xFFFFFFu);
}

TEST(SettingsBlock, Conversions) {
    // orthoMode is clamped to 0..2, but an activeLayer that is too large falls back to 0: with 3
    // layers, 2 is kept and 3 becomes 0. Any non-zero number makes a bool true, and integers drop
    // the fraction towards zero, so 2.9 gives 2 and -2.9 gives -2.
    struct Case {
        const char* body;
        size_t layers;
        const char* key;
        double want;
    } cases[] = {
        {"\"orthoMode\": 7", 1, "orthoMode", 2},
        {"\"orthoMode\": -1", 1, "orthoMode", 0},
        {"\"activeLayer\": 3", 3, "activeLayer", 0},
        {"\"activeLayer\": 2", 3, "activeLayer", 2},
        {"\"activeLayer\": 4", 5, "activeLayer", 4},
        {"\"hudVisible\": 0.5", 1, "hudVisible", 1},
        {"\"mirrorHz\": 2.9", 1, "mirrorHz", 2},
        {"\"mirrorHz\": -2.9", 1, "mirrorHz", -2},
        {"\"mirrorHz\": 1e12", 1, "mirrorHz", 90},  // out of range: kept
        {"\"bgColor\": 16777215.9", 1, "bgColor", 0xFFFFFF},
        {"\"pointSize\": 0.10000000149011612", 1, "pointSize", double(0.1f)},
        {"\"snapMode\": 24", 1, "snapMode", 24},
        {"\"betaStep\": 17", 1, "betaStep", 17},
    };
    for (const Case& c : cases) {
        // A new VrShared for each case, so where a value is refused the expected result is the
        // default, 90 for mirrorHz.
        VrShared s;
        readBody(s, c.body, c.layers);
        EXPECT_EQ(allSettings(s)[c.key], c.want) << c.body;
    }
}

TEST(SettingsBlock, ShowSurfacesFollowsShowFaces) {
    VrShared s;
    // When the surfaces key is missing it takes the value just read for faces. A value of its own
    // wins, as the second body shows.
    readBody(s, "\"spec2dShowFaces\": 0");
    EXPECT_FALSE(s.spec2dShowFaces.load());
    EXPECT_FALSE(s.spec2dShowSurfaces.load());
    VrShared t;
    readBody(t, "\"spec2dShowFaces\": 0, \"spec2dShowSurfaces\": 1");
    EXPECT_TRUE(t.spec2dShowSurfaces.load());
}

TEST(SettingsBlock, CameraTargetNeedsAllThree) {
    VrShared s;
    s.specCamAbsX = 7;
    s.specCamAbsValid = true;
    // With Y missing none of the three is applied: X stays 7 and does not become 1, and the target
    // is marked invalid even though it was valid before.
    readBody(s, "\"specCamAbsX\": 1, \"specCamAbsZ\": 3");
    EXPECT_FALSE(s.specCamAbsValid.load());
    EXPECT_EQ(s.specCamAbsX.load(), 7.0);
    readBody(s, "\"specCamAbsX\": 1, \"specCamAbsY\": 2, \"specCamAbsZ\": 3");
    EXPECT_TRUE(s.specCamAbsValid.load());
    EXPECT_EQ(s.specCamAbsY.load(), 2.0);
}

TEST(SettingsBlock, BadValuesDoNotShiftTheirNeighbours) {
    VrShared s;
    s.pointSize = 3;
    std::vector<std::string> notes;
    // nan and inf are not JSON numbers. Each bad value must be skipped up to its comma, or
    // pointSize would pick up the 4 that belongs to pointAtten. Both are then treated as missing
    // keys and leave one note each.
    readBody(s, "\"pointSize\": nan,\n    \"pointAtten\": 4,\n    \"lineXray\": inf", 1, &notes);
    EXPECT_EQ(s.pointSize.load(), 3.0f);  // kept, not 4
    EXPECT_EQ(s.pointAtten.load(), 4.0f);
    EXPECT_FALSE(s.lineXray.load());  // missing value 0
    EXPECT_EQ(notes.size(), 2u);
}

TEST(SettingsRanges, ClampedWhenCopied) {
    // Limits belong to single keys and may be one-sided in effect here: -5 is raised to -1 for
    // spec2dDensRamp while 7 passes. spec2dWeldTol has a lower limit above zero, so 0 becomes
    // 0.0001. A key without limits, known or not, returns its input.
    struct Case {
        const char* key;
        double in, want;
    } cases[] = {
        {"spec2dOrthoClip", 120, 95},   {"spec2dLineRamp", 9, 5},
        {"spec2dHatchSpacing", 2, 4},   {"spec2dResSpacing", 0.01, 0.02},
        {"spec2dEdgeMinPts", 500, 200}, {"spec2dDensRamp", -5, -1},
        {"spec2dDensRamp", 7, 7},       {"betaStep", 17, 17},
        {"spec2dWeldTol", 0, 0.0001},   {"unknownKey", 5, 5},
    };
    for (const Case& c : cases) EXPECT_EQ(clampSetting(c.key, c.in), c.want) << c.key;
}
