// PLY: the header with its elements and properties, then the vertices in ASCII and both
// binary byte orders, through the conversion the program runs.
#include "formats/ply_convert.h"
#include "fuzz/fuzz_harness.h"

namespace {

void plyFuzzRun(const uint8_t* data, size_t size) {
    fuzz::clearScratch();
    const std::string path = fuzz::writeScratch("in.ply", data, size);
    std::string err;
    ply::countPoints(path);
    std::filesystem::path out;
    ply::convertToLas(path, &out, &err, {});
}

const bool kPlyFuzzRegistered = fuzz::registerHarness({"ply", {"ply/.ply"}, {}, plyFuzzRun, {}});

}  // namespace
