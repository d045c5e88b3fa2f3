// DXF: the line import (entities, blocks and their references) and the placement of a cloud
// attachment, both on the same file.
#include "exchange/dxf_reader.h"
#include "fuzz/fuzz_harness.h"

namespace {

void dxfFuzzRun(const uint8_t* data, size_t size) {
    fuzz::clearScratch();
    const std::string path = fuzz::writeScratch("in.dxf", data, size);
    std::vector<tolm::LineSeg> lines;
    std::string err;
    tolm::readDxfLines(path, lines, &err);
    tolm::CadPlacement placement;
    tolm::readDxfPlacement(path, placement, &err);
}

const bool kDxfFuzzRegistered = fuzz::registerHarness({"dxf", {"dxf/.dxf"}, {}, dxfFuzzRun, {}});

}  // namespace
