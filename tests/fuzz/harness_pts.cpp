// PTS and PTX: the first byte of an input picks the reading (even: PTS, odd: PTX), so one
// corpus grows both; the seeds carry their kind in that byte.
#include "formats/pts_convert.h"
#include "fuzz/fuzz_harness.h"

namespace {

void ptsFuzzRun(const uint8_t* data, size_t size) {
    fuzz::clearScratch();
    if (size == 0) return;
    const bool ptx = (data[0] & 1) != 0;
    const std::string path = fuzz::writeScratch(ptx ? "in.ptx" : "in.pts", data + 1, size - 1);
    pts::countPoints(path);
    std::string err;
    std::filesystem::path out;
    pts::convertToLas(path, &out, &err, {});
}

std::string ptsFuzzFromFile(const std::string& path, const std::string& bytes) {
    return (path.size() > 4 && path.compare(path.size() - 4, 4, ".ptx") == 0 ? '\1' : '\0') + bytes;
}

const bool kPtsFuzzRegistered =
    fuzz::registerHarness({"pts", {"pts/.pts", "ptx/.ptx"}, {}, ptsFuzzRun, ptsFuzzFromFile});

}  // namespace
