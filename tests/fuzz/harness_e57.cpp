// E57: the catalogue (container pages, XML, prototypes, poses), the compressed-vector decoding
// of the conversion and the scan grid of a gridded scan.
#include "formats/e57_catalogue.h"
#include "formats/e57_convert.h"
#include "formats/e57_scan_grid.h"
#include "fuzz/fuzz_harness.h"

namespace {

void e57FuzzRun(const uint8_t* data, size_t size) {
    fuzz::clearScratch();
    const std::string path = fuzz::writeScratch("in.e57", data, size);
    std::string err;
    e57::FileInfo info;
    if (!e57::readInfo(path, info, &err)) return;
    e57::ScanGrid grid;
    e57::readScanGrid(path, nullptr, grid, &err, {});
    std::filesystem::path out;
    e57::convertToLas(path, &out, &err, {});
}

const bool kE57FuzzRegistered = fuzz::registerHarness({"e57", {"e57/.e57"}, {}, e57FuzzRun, {}});

}  // namespace
