// LAS and LAZ: the reader the loader opens files with, then the octree builder's source, which
// reads the same file with positioned reads and chunk seeks.
#include <cmath>

#include "cloudstore/las12_writer.h"
#include "cloudstore/las_reader.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_loader.h"
#include "fuzz/fuzz_harness.h"

namespace {

// A header may promise billions of points; the fuzzer only needs the first few batches, and
// builds octrees of small files only (a build costs far more than a read).
constexpr uint64_t kLasFuzzMaxPoints = 200000;
constexpr uint64_t kLasFuzzMaxBuildPoints = 20000;

std::string lasFuzzWrite(const uint8_t* data, size_t size) {
    // The extension picks nothing in the reader (the format byte does), but the builder's
    // source is called as the program calls it, on a file named like the input.
    const bool laz = size > 104 && (data[104] & 0xC0) != 0;
    return fuzz::writeScratch(laz ? "in.laz" : "in.las", data, size);
}

void lasFuzzRun(const uint8_t* data, size_t size) {
    fuzz::clearScratch();
    const std::string path = lasFuzzWrite(data, size);
    tolm::LasReader r;
    std::string err;
    if (!r.open(path, &err)) return;
    std::vector<tolm::LasPoint> pts;
    uint64_t n = 0;
    while (n < kLasFuzzMaxPoints && r.readBatch(pts, 65536) > 0) n += pts.size();
    const bool small = r.pointCount <= kLasFuzzMaxBuildPoints;
    r.close();
    if (!small) return;
    tolm::OctreeBuildTuning tuning;
    tuning.threads = 2;
    tuning.memoryBudget = 16u << 20;
    tuning.syncFiles = false;
    tolm::OctreeBuildStats st;
    const std::string dir = fuzz::scratchDir() + "/in.octree";
    if (!tolm::buildOctree(path, dir, nullptr, &st, &err, {}, tuning)) return;
    tolm::LoadedOctree octree;
    tolm::loadOctree(dir, 20, kLasFuzzMaxPoints, &octree, &err);
}

std::vector<std::string> lasFuzzSeeds() {
    tolm::Las12Writer w;
    const std::string path = fuzz::scratchDir() + "/seed.las";
    if (!w.open(path)) return {};
    for (int i = 0; i < 64; ++i) {
        tolm::Las12Record rec;
        rec.x = i * 37;
        rec.y = (i * 91) % 1000;
        rec.z = static_cast<int32_t>(std::lround(100 * std::sin(i)));
        rec.intensity = static_cast<uint16_t>(i * 1000);
        rec.classification = static_cast<uint8_t>(i % 8);
        rec.red = rec.green = rec.blue = static_cast<uint16_t>(i << 10);
        w.add(rec);
    }
    tolm::Las12Header h;
    h.max[0] = h.max[1] = h.max[2] = 2.5;
    if (!w.finish(h)) return {};
    std::string bytes = fuzz::readAll(path);
    return {bytes};
}

const bool kLasFuzzRegistered = fuzz::registerHarness({"las", {"las/.las", "laz/.laz"}, lasFuzzSeeds, lasFuzzRun, {}});

}  // namespace
