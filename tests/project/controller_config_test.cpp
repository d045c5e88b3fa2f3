// The controller-button file: the layout others read, a round trip, and the hand-edited or
// broken files a user may load, none of which may leave the settings half changed.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <locale>
#include <string>
#include <vector>

#include "project/controller_config.h"
#include "project_test_util.h"
#include "shell/vr_shared.h"

using namespace tolm;

namespace {

// Gives neighbouring slots different values so that a swapped or shifted slot shows up. The modulo
// keeps actions in 0 to 20, and the hold step of 3 sets the two arrays apart: with bases 9 and 9,
// slot 11 gets tap 20 and hold (9 + 33) % 21 = 0.
void setAll(VrShared& s, int32_t tapBase, int32_t holdBase, float size, float thick) {
    for (int i = 0; i < 12; ++i) {
        s.buttonTapAction[i].store((tapBase + i) % 21);
        s.buttonHoldAction[i].store((holdBase + 3 * i) % 21);
    }
    s.cursorSize.store(size);
    s.cursorThickness.store(thick);
}

std::vector<int32_t> taps(const VrShared& s) {
    std::vector<int32_t> v;
    for (auto& a : s.buttonTapAction) v.push_back(a.load());
    return v;
}
std::vector<int32_t> holds(const VrShared& s) {
    std::vector<int32_t> v;
    for (auto& a : s.buttonHoldAction) v.push_back(a.load());
    return v;
}

// Slot i holds i + 1, so a good load leaves 1 in tap slot 0 and 12 in hold slot 11.
const std::string kTwelve = "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]";

}  // namespace

TEST(ControllerConfig, DefaultsGiveTheSevenLines) {
    ProjectTempDir tmp;
    VrShared s;
    s.resetControllerButtons();
    s.cursorSize.store(1.0f);
    s.cursorThickness.store(6.0f);
    std::string err;
    ASSERT_TRUE(writeControllerConfig(tmp.path("controller_config.json"), s, &err)) << err;
    // The whole text is compared, so key order, spacing and the short form of whole numbers (1,
    // not 1.0) are part of the format.
    EXPECT_EQ(readTextFile(tmp.path("controller_config.json")),
              "{\n"
              "  \"version\": 1,\n"
              "  \"cursorSize\": 1,\n"
              "  \"cursorThickness\": 6,\n"
              "  \"bindClick\": [0, 0, 0, 0, 0, 0, 1, 4, 15, 0, 11, 10],\n"
              "  \"bindHold\": [0, 0, 0, 0, 0, 0, 0, 20, 18, 0, 0, 0]\n"
              "}\n");
    EXPECT_FALSE(std::filesystem::exists(tmp.path("controller_config.json.tmp")));
}

TEST(ControllerConfig, RoundTripOfArbitraryValues) {
    ProjectTempDir tmp;
    const float sizes[][2] = {{0.2f, 1.0f}, {1.25f, 7.5f}, {3.0f, 12.0f}, {0.333333f, 2.71828f}};
    for (int k = 0; k < 4; ++k) {
        VrShared a, b;
        // Values past 20 wrap: at k = 3 the hold base 22 starts at 1, and the taps run 15 to 20
        // and then go on from 0.
        setAll(a, 5 * k, 7 * k + 1, sizes[k][0], sizes[k][1]);
        std::string err;
        ASSERT_TRUE(writeControllerConfig(tmp.path("c.json"), a, &err)) << err;
        ASSERT_TRUE(readControllerConfig(tmp.path("c.json"), b, &err)) << err;
        EXPECT_EQ(taps(a), taps(b));
        EXPECT_EQ(holds(a), holds(b));
        // The file holds decimal text, so the cursor values get a small tolerance while the
        // integer actions must match exactly.
        EXPECT_NEAR(b.cursorSize.load(), sizes[k][0], 1e-5f);
        EXPECT_NEAR(b.cursorThickness.load(), sizes[k][1], 1e-5f);
    }
}

TEST(ControllerConfig, LoadTable) {
    struct Case {
        const char* name;
        std::string text;  // empty: no file at all
        bool ok;
        const char* error;            // expected message start when !ok
        int32_t tap0, hold11;         // slot values after the load
        float size, thick;            // cursor after the load (before: 2, 5)
    };
    const std::string good = "\"bindClick\": " + kTwelve + ", \"bindHold\": " + kTwelve;
    // Broken or missing arrays refuse the whole file, while odd values inside a usable file are
    // settled one by one. Actions outside 0 to 20 load as 0, a thirteenth value is ignored, and
    // spaces separate as well as commas. For the cursor, nan, inf and 1e999 keep the old value,
    // but finite numbers are clamped: size 1e30 becomes 3, thickness -7 becomes 1, and 1e-999
    // underflows and ends at the lower bound 1.
    const Case cases[] = {
        {"missing file", "", false, "cannot open ", 9, 9, 2, 5},
        {"no hold array", "{\"bindClick\": " + kTwelve + "}", false, "not a valid controller config", 9, 9, 2, 5},
        {"short array", "{\"bindClick\": [1,2,3], \"bindHold\": " + kTwelve + "}", false,
         "not a valid controller config (missing bindings)", 9, 9, 2, 5},
        {"unclosed array", "{\"bindHold\": " + kTwelve + ", \"bindClick\": [1, 2, 3", false,
         "not a valid controller config", 9, 9, 2, 5},
        {"word in an array", "{\"bindClick\": [1, 2, x, 4, 5, 6, 7, 8, 9, 10, 11, 12], \"bindHold\": " + kTwelve + "}",
         false, "not a valid controller config", 9, 9, 2, 5},
        {"decimal in an array", "{\"bindClick\": [1, 2, 3.5, 4, 5, 6, 7, 8, 9, 10, 11, 12], \"bindHold\": " +
         kTwelve + "}", false, "not a valid controller config", 9, 9, 2, 5},
        {"thirteen values", "{\"bindClick\": [1,2,3,4,5,6,7,8,9,10,11,12,13], \"bindHold\": [1 2 3 4 5 6 7 8 9 10 11 12 20]}",
         true, "", 1, 12, 2, 5},
        {"out of range", "{\"bindClick\": [21, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12], \"bindHold\": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1]}",
         true, "", 0, 0, 2, 5},
        {"any key order", "{\"bindHold\":" + kTwelve + ",\"cursorThickness\":3,\"bindClick\":" + kTwelve +
         ",\"cursorSize\":  0.5}", true, "", 1, 12, 0.5f, 3},
        {"no cursor keys", "{" + good + "}", true, "", 1, 12, 2, 5},
        {"NaN and infinity ignored", "{" + good + ", \"cursorSize\": nan, \"cursorThickness\": inf}", true, "", 1, 12, 2, 5},
        {"huge values clamped", "{" + good + ", \"cursorSize\": 1e30, \"cursorThickness\": -7}", true, "", 1, 12, 3, 1},
        {"overflowing value ignored", "{" + good + ", \"cursorSize\": 1e999, \"cursorThickness\": 1e-999}", true, "", 1,
         12, 2, 1},
        {"word as cursor value", "{" + good + ", \"cursorSize\": big, \"cursorThickness\": +4}", true, "", 1, 12, 0.2f, 4},
        {"key without colon", "{" + good + ", \"cursorSize\"}", true, "", 1, 12, 2, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, so no row can pick up a file left by another.
        ProjectTempDir tmp;
        std::string path = tmp.path("c.json");
        if (!c.text.empty()) writeTextFile(path, c.text);
        VrShared s;
        setAll(s, 9, 9, 2.0f, 5.0f);
        // setAll leaves 0 in this slot, the same value an out-of-range action loads as; 9 lets the
        // two be told apart.
        s.buttonHoldAction[11].store(9);
        std::vector<int32_t> beforeTap = taps(s), beforeHold = holds(s);
        std::string err;
        EXPECT_EQ(readControllerConfig(path, s, &err), c.ok);
        if (!c.ok) {
            // Just the start has to match, so a message may go on with details such as the path.
            EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
            // Comparing all twelve slots catches a half-applied load: in the unclosed row the hold
            // array is complete and comes first, yet it must not be stored.
            EXPECT_EQ(taps(s), beforeTap);
            EXPECT_EQ(holds(s), beforeHold);
        }
        EXPECT_EQ(s.buttonTapAction[0].load(), c.tap0);
        EXPECT_EQ(s.buttonHoldAction[11].load(), c.hold11);
        EXPECT_FLOAT_EQ(s.cursorSize.load(), c.size);
        EXPECT_FLOAT_EQ(s.cursorThickness.load(), c.thick);
    }
}

TEST(ControllerConfig, RefusesOversizeFilesAndKeepsOldFileOnFailedWrite) {
    ProjectTempDir tmp;
    std::string big = "{\"bindClick\": " + kTwelve + ", \"bindHold\": " + kTwelve + "}";
    // The content before the padding is valid, so the size alone can be the reason for the
    // refusal.
    big += std::string(kControllerConfigMaxBytes, ' ');
    writeTextFile(tmp.path("big.json"), big);
    VrShared s;
    s.buttonTapAction[0].store(7);
    std::string err;
    EXPECT_FALSE(readControllerConfig(tmp.path("big.json"), s, &err));
    EXPECT_NE(err.find("1 MiB"), std::string::npos) << err;
    EXPECT_EQ(s.buttonTapAction[0].load(), 7);

    // A folder in the way of the file: the write fails, says so, and leaves nothing behind.
    std::filesystem::create_directories(tmp.path("dir.json"));
    EXPECT_FALSE(writeControllerConfig(tmp.path("dir.json"), s, &err));
    EXPECT_EQ(err.rfind("cannot write ", 0), 0u) << err;
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path("dir.json")));
    EXPECT_FALSE(std::filesystem::exists(tmp.path("dir.json.tmp")));
}

namespace {
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};
}  // namespace

// A user whose locale writes "1,5": the C library's (when such a locale is installed) and the
// C++ streams' global locale (always) are switched before the file is written and read.
TEST(ControllerConfig, CommaDecimalLocaleReadsAndWritesPoints) {
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    // setlocale returns a pointer to text that a later call may overwrite, so the name is copied
    // before switching.
    std::string oldC = std::setlocale(LC_ALL, nullptr);
    for (const char* n : names)
        if (std::setlocale(LC_ALL, n)) break;
    // The locale object takes ownership of the facet, so nothing deletes it here.
    std::locale oldCpp = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    ProjectTempDir tmp;
    VrShared a, b;
    setAll(a, 1, 2, 1.5f, 2.25f);
    std::string err;
    bool wrote = writeControllerConfig(tmp.path("c.json"), a, &err);
    bool read = readControllerConfig(tmp.path("c.json"), b, &err);
    // Both locales go back before the first assertion, because ASSERT_TRUE returns from the test
    // on failure and would leave later tests running with a decimal comma.
    std::locale::global(oldCpp);
    std::setlocale(LC_ALL, oldC.c_str());
    std::string text = readTextFile(tmp.path("c.json"));
    ASSERT_TRUE(wrote && read) << err;
    // The comma after 1.5 is the JSON separator; a locale leaking into the writer would print 1,5
    // instead.
    EXPECT_NE(text.find("\"cursorSize\": 1.5,"), std::string::npos) << text;
    EXPECT_FLOAT_EQ(b.cursorThickness.load(), 2.25f);
}
