// Every fuzz harness over its seeds and its regression files, once: no fuzzing, only the
// inputs that once broke a reader (and the real files), so a mended fault stays mended.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/fuzz_harness.h"

namespace {

std::vector<std::string> replayHarnessNames() {
    std::vector<std::string> names;
    for (const fuzz::Harness& h : fuzz::harnesses()) names.push_back(h.name);
    return names;
}

class FuzzReplay : public testing::TestWithParam<std::string> {};

TEST_P(FuzzReplay, SeedsAndRegressionFilesPassThroughTheReader) {
    const fuzz::Harness* h = fuzz::findHarness(GetParam());
    ASSERT_NE(h, nullptr);
    const std::vector<fuzz::Seed> seeds = fuzz::allSeeds(*h);
    EXPECT_FALSE(seeds.empty()) << "no seeds: is the test data folder " << fuzz::testdataDir() << " there?";
    for (const fuzz::Seed& s : seeds) {
        SCOPED_TRACE(s.name);
        h->run(reinterpret_cast<const uint8_t*>(s.bytes.data()), s.bytes.size());
    }
    for (const std::string& path : fuzz::regressionFiles(*h)) {
        SCOPED_TRACE(path);
        const std::string bytes = fuzz::readAll(path);
        h->run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    fuzz::clearScratch();
}

INSTANTIATE_TEST_SUITE_P(Readers, FuzzReplay, testing::ValuesIn(replayHarnessNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
