// One harness per reader of outside input: the same function feeds libFuzzer (driver/) and the
// replay test that runs every harness over its seeds and regression files in CI, so a mended
// fault cannot come back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fuzz {

// Inputs above this are skipped: a reader's speed on large files is the benchmarks' business.
inline constexpr size_t kMaxInput = 1u << 20;

struct Harness {
    const char* name;  // also the folder of its regression files: tests/fuzz_regressions/<name>/
    // Real files of other software that seed it: "<folder of the test data>/<extension>".
    std::vector<std::string> testdata;
    // Small inputs made by our own writers (formats no other software writes).
    std::function<std::vector<std::string>()> seeds;
    // Feeds one input to the reader; must neither crash nor hang on any bytes.
    std::function<void(const uint8_t* data, size_t size)> run;
    // How a test data file becomes an input (its bytes as they are when empty).
    std::function<std::string(const std::string& path, const std::string& bytes)> fromFile;
};

struct Seed {
    std::string name, bytes;
};

// Called once per harness from a static object of its file.
bool registerHarness(Harness h);
const std::vector<Harness>& harnesses();
const Harness* findHarness(const std::string& name);

// The shared test data folder and this harness's regression folder.
std::string testdataDir();
std::string regressionDir(const Harness& h);
// Every seed file of the test data (kMaxInput at most) and every regression file.
std::vector<std::string> testdataSeeds(const Harness& h);
std::vector<std::string> regressionFiles(const Harness& h);
// The inputs that start a corpus: the test data files made inputs, then the harness's own.
std::vector<Seed> allSeeds(const Harness& h);

// A folder of this process (removed at exit) and a file in it holding the input.
std::string scratchDir();
std::string writeScratch(const std::string& name, const uint8_t* data, size_t size);
std::string writeScratch(const std::string& name, const std::string& bytes);
std::string readAll(const std::string& path);
// Removes a file or folder below the scratch folder.
void removeScratch(const std::string& name);
// Empties the scratch folder but for its "keep" folder (what a harness builds once).
void clearScratch();

}  // namespace fuzz
