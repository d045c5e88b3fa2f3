/*
 * Exercises helpers that pick values straight out of JSON text: escaping, number scanning, lookup
 * by key, bodies between balanced brackets, and base64, along with the comparison of gradient
 * stops. The lookups take raw text and a key and return a default or an empty result when the
 * value does not fit. Much of the input is therefore damaged on purpose, to fix what a caller gets
 * back from it. The cases share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "project/json_scan.h"

using namespace tolm;

TEST(JsonEscape, RoundTripsAndDropsCarriageReturns) {
    EXPECT_EQ(jsonEscape("a\r\nb"), "a\\nb");
    EXPECT_EQ(jsonUnescape(jsonEscape("a\r\nb")), "a\nb");
    const std::string nasty = "q\"uo\\te\n\x01\xC3\xA9]}{[,:";
    EXPECT_EQ(jsonUnescape(jsonEscape(nasty)), nasty);
    EXPECT_EQ(jsonUnescape("\\t"), "t");
    EXPECT_EQ(jsonUnescape("\\u0041"), "u0041");
    EXPECT_EQ(jsonUnescape("end\\"), "end\\");
}

TEST(ParseNumbers, Tokens) {
    EXPECT_EQ(parseNumbers("[1,-2.5e3,.5]"), (std::vector<double>{1, -2500, 0.5}));
    // parseNumbers keeps the 1 and drops the malformed rest, whereas scanNumbers below rejects the
    // same text as one bad token with no value.
    EXPECT_EQ(parseNumbers("1-2"), (std::vector<double>{1}));
    EXPECT_TRUE(parseNumbers("nan, inf, -nan").empty());
    EXPECT_TRUE(parseNumbers("1e999").empty());
}

TEST(ScanNumbers, BadNumbersAreReportedAndStringsSkipped) {
    struct Case {
        const char* text;
        std::vector<double> values;
        bool bad;
    } cases[] = {
        {"{\"a\":[1,2,3],\"nm\":\"P12\"}", {1, 2, 3}, false},
        {"[1,nan,3]", {1, 3}, true},
        {"[1,-nan,3]", {1, 3}, true},
        {"[inf]", {}, true},
        {"[1e999]", {}, true},
        {"[1e-400]", {0}, false},  // an underflow keeps its tiny value
        {"[1-2]", {}, true},
        {"[true,false]", {}, false},
        {"\"unterminated 5", {}, false},
    };
    // A bad token sets the flag but does not stop the scan: [1,nan,3] still yields 1 and 3. Digits
    // inside strings, as in P12, are neither values nor errors.
    for (const Case& c : cases) {
        NumberScan s = scanNumbers(c.text);
        EXPECT_EQ(s.values, c.values) << c.text;
        EXPECT_EQ(s.bad, c.bad) << c.text;
    }
}

TEST(KeyLookup, ValuesAfterTheirKeyOnly) {
    const char* text = "{\"project\": \"cloud\", \"client\": \"x\", \"cloud\": \"/a/b.las\", \"n\": 5}";
    // "cloud" as a value is not the key.
    EXPECT_EQ(jsonString(text, "cloud"), "/a/b.las");
    EXPECT_EQ(jsonString(text, "n"), "");  // not a string
    EXPECT_EQ(jsonNumber(text, "n", -1), 5);
    EXPECT_EQ(jsonNumber(text, "missing", -1), -1);
    EXPECT_EQ(jsonString("{\"o\": {\"k\": \"in\"}, \"k\": \"out\"}", "k"), "in");  // first at any depth
    EXPECT_EQ(jsonString("{\"k\": \"a\\\"b\"}", "k"), "a\"b");
}

TEST(KeyLookup, NumbersTakeOnlyTheirOwnValue) {
    const char* settings = "\"hudVisible\": nan,\n    \"mirrorHz\": 90,\n    \"on\": true,\n    \"x\": 2";
    double v = 0;
    EXPECT_EQ(jsonLookupNumber(settings, "hudVisible", 32, &v), NumberLookup::Bad);
    EXPECT_EQ(jsonNumber(settings, "hudVisible", 7), 7);  // never the next key's 90
    EXPECT_EQ(jsonNumber(settings, "mirrorHz", 7), 90);
    EXPECT_TRUE(jsonBool(settings, "on", true));  // a word gives the default
    EXPECT_FALSE(jsonBool(settings, "on", false));
    EXPECT_EQ(jsonDouble("{\"roll\":-1.0000000149011612e-05}", "roll", 0), -1.0000000149011612e-05);
    // The compact form needs the colon directly after the closing quote. With a space before it
    // the key does not match, so the stored 0 is ignored and the default true comes back.
    EXPECT_TRUE(jsonBoolCompact("{\"hw\":1}", "hw", false));
    EXPECT_TRUE(jsonBoolCompact("{\"hw\" :0}", "hw", true));  // not compact: default
    EXPECT_TRUE(jsonTryNumber("{\"lb\":1}", "\"lb\"", &v));
    EXPECT_EQ(v, 1);
    EXPECT_FALSE(jsonTryNumber("{\"lb\":[1]}", "\"lb\"", &v));
    EXPECT_TRUE(jsonTryNumberWide("{\"czo\":-0.12345678901234566}", "\"czo\"", &v));
    EXPECT_EQ(v, -0.12345678901234566);
}

TEST(StringList, KeepsEmptyEntriesAndBracketsInStrings) {
    // The old entry shows that a found list replaces the contents instead of adding to them.
    std::vector<std::string> list = {"old"};
    jsonStringList("{\"l\": [\"/a/x].las\", \"\", \"/c\\\"q.las\"], \"m\": 1}", "l", &list);
    EXPECT_EQ(list, (std::vector<std::string>{"/a/x].las", "", "/c\"q.las"}));
    jsonStringList("{\"l\": []}", "l", &list);
    EXPECT_TRUE(list.empty());
    list = {"old"};
    // A list cut off inside a string ends up empty; the complete first entry is not kept either.
    jsonStringList("{\"l\": [\"a\", \"b", "l", &list);  // truncated
    EXPECT_TRUE(list.empty());
    jsonStringList("{}", "l", nullptr);  // no list: nothing happens
}

TEST(Bodies, BalanceOutsideStrings) {
    const char* text =
        "{\"o\": {\"nm\": \"a}b{\", \"x\": {\"y\": 1}}, \"arr\": [{\"c\": \"]\"}, {\"d\": 2}]}";
    EXPECT_EQ(jsonObjectBody(text, "o"), "\"nm\": \"a}b{\", \"x\": {\"y\": 1}");
    std::string_view arr = jsonArrayBody(text, "arr");
    EXPECT_EQ(arr, "{\"c\": \"]\"}, {\"d\": 2}");
    auto objects = splitJsonObjects(arr);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0], "{\"c\": \"]\"}");
    EXPECT_EQ(objects[1], "{\"d\": 2}");
    EXPECT_TRUE(jsonObjectBody("{\"o\": {\"a\": 1", "o").empty());  // unbalanced
    EXPECT_TRUE(jsonArrayBody("{\"o\": 5}", "o").empty());
}

TEST(GradStops, Compare) {
    std::vector<GradStop> a = {{0, 1, 0, 0}, {1, 0, 0, 1}};
    std::vector<GradStop> b = a;
    // A difference of 0.00005 counts as equal and 0.001 does not, so the tolerance lies between
    // the two.
    b[1].b = 1.00005f;
    EXPECT_TRUE(sameGradStops(a, b));
    b[1].b = 1.001f;
    EXPECT_FALSE(sameGradStops(a, b));
    EXPECT_FALSE(sameGradStops(a, {a[0]}));
    EXPECT_TRUE(sameGradStops({}, {}));
}

TEST(Base64, RoundTripAndTolerance) {
    // Lengths 0 to 39 cover the three possible remainders modulo 3, and so the endings with no,
    // one and two padding characters.
    for (size_t n = 0; n < 40; ++n) {
        std::vector<uint8_t> bytes(n);
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
        std::string enc = base64Encode(bytes);
        EXPECT_EQ(enc.size() % 4, 0u);
        EXPECT_EQ(base64Decode(enc), bytes);
        std::string noisy;
        for (size_t i = 0; i < enc.size(); ++i) {
            noisy += enc[i];
            // Breaks after characters 2, 7, 12 and so on fall at changing places within the groups
            // of four.
            if (i % 5 == 2) noisy += "\r\n ";
        }
        EXPECT_EQ(base64Decode(noisy), bytes);
        // Without padding find returns npos, and substr then keeps the whole text.
        std::string unpadded = enc.substr(0, enc.find('='));
        EXPECT_EQ(base64Decode(unpadded), bytes);
    }
    EXPECT_EQ(base64Encode({'M', 'a', 'n'}), "TWFu");
    EXPECT_EQ(base64Encode({'M'}), "TQ==");
    EXPECT_EQ(base64Encode({'M', 'a'}), "TWE=");
}
