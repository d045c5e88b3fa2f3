// The octree folder: a good folder built once, then one of its files replaced by the input
// (the first byte picks which) and the folder loaded as the program loads it, scan grid and all.
#include <cmath>
#include <filesystem>

#include "cloudstore/las12_writer.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_format.h"
#include "cloudstore/octree_loader.h"
#include "fuzz/fuzz_harness.h"

namespace fs = std::filesystem;

namespace {

const char* const kOctreeFuzzFiles[] = {"metadata.json", "hierarchy.bin", "points.bin",
                                        "class.bin",     "grid.txt",      "grid.bin"};
constexpr int kOctreeFuzzFileCount = 6;

// The folder every input starts from; empty when it could not be built.
const std::string& octreeFuzzGood() {
    static const std::string dir = [] {
        const std::string keep = fuzz::scratchDir() + "/keep";
        std::error_code ec;
        fs::create_directories(keep, ec);
        const std::string las = keep + "/good.las", out = keep + "/good.octree";
        tolm::Las12Writer w;
        if (!w.open(las)) return std::string();
        // Enough points in a small cube for a few levels of nodes.
        for (int i = 0; i < 3000; ++i) {
            tolm::Las12Record r;
            r.x = (i * 7919) % 2000;
            r.y = (i * 104729) % 2000;
            r.z = static_cast<int32_t>(std::lround(500 + 400 * std::sin(i * 0.01)));
            r.classification = static_cast<uint8_t>(i % 3);
            r.red = r.green = r.blue = static_cast<uint16_t>((i % 256) << 8);
            w.add(r);
        }
        tolm::Las12Header h;
        h.max[0] = h.max[1] = h.max[2] = 2.0;
        std::string err;
        if (!w.finish(h, &err)) return std::string();
        tolm::OctreeBuildOptions opt;
        opt.leafPointLimit = 200;
        tolm::OctreeBuildTuning tuning;
        tuning.threads = 1;
        tuning.syncFiles = false;
        tolm::OctreeBuildStats st;
        if (!tolm::buildOctree(las, out, &opt, &st, &err, {}, tuning)) return std::string();
        // A scan grid of 50 rows by 60 columns whose cells are all "no cell" but the first.
        const uint64_t points = fs::file_size(out + "/points.bin", ec) / 16;
        std::string cells(points * 4, '\xff');
        cells.replace(0, 4, std::string(4, '\0'));
        fuzz::writeScratch("keep/good.octree/grid.bin", cells);
        fuzz::writeScratch("keep/good.octree/grid.txt", "TOLMGRID1 50 60 0 1 1 1 " + std::to_string(points) +
                                                            " 0.000000 0.000000 0.000000\r\n");
        return out;
    }();
    return dir;
}

void octreeFuzzRun(const uint8_t* data, size_t size) {
    if (size == 0 || octreeFuzzGood().empty()) return;
    fuzz::clearScratch();
    const std::string dir = fuzz::scratchDir() + "/in.octree";
    std::error_code ec;
    fs::copy(octreeFuzzGood(), dir, fs::copy_options::recursive, ec);
    fuzz::writeScratch(std::string("in.octree/") + kOctreeFuzzFiles[data[0] % kOctreeFuzzFileCount], data + 1,
                       size - 1);
    tolm::LoadedOctree octree;
    std::string err;
    tolm::loadOctree(dir, 20, 1u << 20, &octree, &err);
    double mn[3], mx[3];
    tolm::readCloudBounds(dir, mn, mx);
    tolm::octreeVersion(dir + "/metadata.json");
}

std::vector<std::string> octreeFuzzSeeds() {
    std::vector<std::string> out;
    if (octreeFuzzGood().empty()) return out;
    for (int i = 0; i < kOctreeFuzzFileCount; ++i)
        out.push_back(std::string(1, static_cast<char>(i)) + fuzz::readAll(octreeFuzzGood() + "/" + kOctreeFuzzFiles[i]));
    return out;
}

const bool kOctreeFuzzRegistered = fuzz::registerHarness({"octree", {}, octreeFuzzSeeds, octreeFuzzRun, {}});

}  // namespace
