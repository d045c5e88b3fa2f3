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
        char field[8];
        std::memset(field, 'z', sizeof field);
        if (c.max + 1 <= sizeof field) {
            tolm::copyUtf8Field(field, c.max + 1, c.text);
            EXPECT_EQ(std::string(field), c.want);
        }
    }
}

}  // namespace
