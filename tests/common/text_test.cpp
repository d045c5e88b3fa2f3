/*
 * Runs tables of literal inputs through the text helpers and compares whole strings: prefixes cut
 * by bytes, counts and sizes as short labels, notes wrapped to a width. The tests share no state.
 * The wrap test passes in its own width function, so no font affects the result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/text.h"

namespace {

// "é" is two bytes, "€" three, "𝄞" four: a cut inside any of them steps back to its start.
TEST(Utf8Cut, NeverSplitsACharacter) {
    struct Case {
        std::string text;
        size_t max;
        std::string want;
    } cases[] = {
        {"abc", 5, "abc"},      {"abc", 3, "abc"},          {"abc", 2, "ab"},
        {"a\xC3\xA9", 2, "a"},  {"a\xC3\xA9", 3, "a\xC3\xA9"},
        {"\xE2\x82\xAC" "x", 2, ""}, {"x\xE2\x82\xAC", 3, "x"},
        {"\xF0\x9D\x84\x9E", 3, ""}, {"", 0, ""},            {"abc", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tolm::cutUtf8(c.text, c.max), c.want) << c.text << " at " << c.max;
        // The 'z' fill makes a missing terminator show as extra letters in the comparison. The
        // size passed is max + 1 because the field holds the terminator besides the text.
        char field[8];
        std::memset(field, 'z', sizeof field);
        if (c.max + 1 <= sizeof field) {
            tolm::copyUtf8Field(field, c.max + 1, c.text);
            EXPECT_EQ(std::string(field), c.want);
        }
    }
}

// Small counts read in full; a million and more in millions; sizes below a megabyte in KB.
TEST(CountText, SmallCountsInFullLargeInMillions) {
    const struct {
        unsigned long long n;
        int decimals;
        const char* suffix;
        const char* want;
    } counts[] = {{0, 1, " M", "0"},           {999, 1, " M", "999"},           {3901, 2, "M", "3,901"},
                  {999999, 1, " M", "999,999"}, {1000000, 1, " M", "1.0 M"},      {1250000, 2, "M", "1.25M"},
                  {48000000, 1, " M", "48.0 M"}};
    for (const auto& c : counts) EXPECT_EQ(tolm::pointCountText(c.n, c.decimals, c.suffix), c.want) << c.n;
    // The unit is chosen before rounding: 1048575 is one byte short of a megabyte and reads 1024
    // KB. 62416 / 1024 = 60.95 reads 61 KB, and zero still reads 1 KB.
    const struct {
        double bytes;
        const char* want;
    } sizes[] = {{0, "1 KB"},
                 {62416, "61 KB"},
                 {1048575, "1024 KB"},
                 {600.0 * 1048576, "600 MB"},
                 {1073741824.0, "1.0 GB"}};
    for (const auto& c : sizes) EXPECT_EQ(tolm::diskSizeText(c.bytes), c.want) << c.bytes;
}

}  // namespace

// Lines break only at blanks: a figure stays whole ("0.184 m/px" is never "0." and "184").
TEST(WrapAtBlanks, BreaksOnlyBetweenWords) {
    // At 8 per character a width of 160 holds 20 characters, which "0.184 m/px they draw" fills
    // exactly. A width of 40 holds 5, so "Points" overruns its line rather than being split.
    auto eightPerChar = [](const std::string& s) { return 8.0f * float(s.size()); };
    const std::string note = "Points lie about 1.40 m apart: at 0.184 m/px they draw as 2 px dots";
    struct Case {
        float width;
        std::vector<std::string> lines;
    } cases[] = {
        {1000, {note}},
        {160, {"Points lie about", "1.40 m apart: at", "0.184 m/px they draw", "as 2 px dots"}},
        {40, {"Points", "lie", "about", "1.40", "m", "apart:", "at", "0.184", "m/px", "they", "draw", "as 2", "px",
              "dots"}},
    };
    for (const Case& c : cases) EXPECT_EQ(tolm::wrapAtBlanks(note, c.width, eightPerChar), c.lines) << c.width;
    // A newline breaks the line even with room left, and empty text gives one empty line, not an
    // empty list.
    EXPECT_EQ(tolm::wrapAtBlanks("one\ntwo three", 1000, eightPerChar), (std::vector<std::string>{"one", "two three"}));
    EXPECT_EQ(tolm::wrapAtBlanks("", 100, eightPerChar), std::vector<std::string>{""});
}
