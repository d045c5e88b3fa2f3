// libFuzzer's entry into the harnesses: one program, the harness named by NIRPO_FUZZ_HARNESS.
// With NIRPO_FUZZ_SEED_OUT set, the harness's seeds and regression files are first written
// into that folder (the corpus), so the real files are read in place and never copied into
// the repository.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_harness.h"

namespace {

const fuzz::Harness* gFuzzHarness = nullptr;

void fuzzWriteFile(const std::filesystem::path& path, const std::string& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* name = std::getenv("NIRPO_FUZZ_HARNESS");
    gFuzzHarness = name ? fuzz::findHarness(name) : nullptr;
    if (!gFuzzHarness) {
        std::fprintf(stderr, "NIRPO_FUZZ_HARNESS names none of:");
        for (const fuzz::Harness& h : fuzz::harnesses()) std::fprintf(stderr, " %s", h.name);
        std::fprintf(stderr, "\n");
        std::exit(2);
    }
    if (const char* out = std::getenv("NIRPO_FUZZ_SEED_OUT"); out && *out) {
        const std::filesystem::path dir(out);
        std::filesystem::create_directories(dir);
        for (const fuzz::Seed& s : fuzz::allSeeds(*gFuzzHarness)) fuzzWriteFile(dir / ("seed-" + s.name), s.bytes);
        for (const std::string& path : fuzz::regressionFiles(*gFuzzHarness))
            fuzzWriteFile(dir / ("regression-" + std::filesystem::path(path).filename().string()), fuzz::readAll(path));
        fuzz::clearScratch();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size <= fuzz::kMaxInput) gFuzzHarness->run(data, size);
    return 0;
}
