/*
 * Checks two yes-or-no decisions with tables of cases: decidePush128 over pairs of limit and
 * environment text, and pipelineCacheHeaderMatches over one good header and variants that each
 * break one condition.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "render/pipeline_cache_header.h"
#include "render/push_blocks.h"

using namespace tolm;

// Below 256 the answer is true whatever the text says, even "0". From 256 on the text must begin
// with the character 1, so "1abc" passes while "01" and " 1" do not; nullptr stands for an unset
// variable.
TEST(PushPath, DecisionFromTheLimitAndTheEnvironment) {
    struct Case {
        uint32_t limit;
        const char* env;
        bool push128;
    } const cases[] = {
        {128, nullptr, true}, {255, nullptr, true}, {256, nullptr, false}, {512, nullptr, false},
        {256, "1", true},     {256, "1abc", true},  {256, "0", false},     {256, "01", false},
        {256, "yes", false},  {256, "", false},     {128, "0", true},      {4096, " 1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decidePush128(c.limit, c.env), c.push128) << c.limit << " " << (c.env ? c.env : "(unset)");
}

TEST(PipelineCacheHeader, OnlyThisGpusVersionOneHeaderPasses) {
    PipelineCacheIdentity gpu;
    gpu.vendorId = 0x10005;
    // Zero is an ordinary id here, not a wildcard: a header with device 7 must fail against it.
    gpu.deviceId = 0;
    for (int i = 0; i < 16; ++i) gpu.uuid[i] = static_cast<uint8_t>(i * 7);
    // Four 32-bit words, then the UUID from byte 16, make 32 bytes; 64 bytes of payload follow, so
    // a stated length of 4096 runs past the 96 present.
    auto header = [&](uint32_t length, uint32_t version, uint32_t vendor, uint32_t device) {
        std::string s(32, '\0');
        uint32_t v[4] = {length, version, vendor, device};
        std::memcpy(s.data(), v, 16);  // little-endian machine
        std::memcpy(s.data() + 16, gpu.uuid, 16);
        return s + std::string(64, 'x');
    };
    std::string good = header(32, 1, gpu.vendorId, gpu.deviceId);
    EXPECT_TRUE(pipelineCacheHeaderMatches(good, gpu));
    std::string otherUuid = good;
    otherUuid[20] ^= 1;
    struct Case {
        const char* what;
        std::string data;
    } const bad[] = {
        {"empty", ""},
        {"short", good.substr(0, 31)},
        {"header length below 32", header(16, 1, gpu.vendorId, 0)},
        {"header length past the data", header(4096, 1, gpu.vendorId, 0)},
        {"version 2", header(32, 2, gpu.vendorId, 0)},
        {"other vendor", header(32, 1, 0x10DE, 0)},
        {"other device", header(32, 1, gpu.vendorId, 7)},
        {"other cache UUID", otherUuid},
    };
    for (const Case& c : bad) EXPECT_FALSE(pipelineCacheHeaderMatches(c.data, gpu)) << c.what;
}
