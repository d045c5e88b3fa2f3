// LAS files of other software's kind for the App's tests of what a written cloud keeps: points
// written with every field of their format filled (returns, classes, GPS times, 16-bit
// colours), opened as the program opens them (octree built and loaded), and the records of a
// written file read back as bytes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cloudstore/file_helpers.h"
#include "cloudstore/las12_writer.h"
#include "cloudstore/las_record_source.h"
#include "cloudstore/loaded_octree.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_loader.h"
#include "support/las_records.h"

namespace app_test {

struct SitePoint {
    double x, y, z;
    uint8_t r, g, b;
};

// The points as a LAS 1.2 file of format 2 (no GPS time) or 3, at scale and offset, with
// returns, classes, intensities, GPS times and colours from seed.
inline void writeSiteLas(const std::string& path, const std::vector<SitePoint>& pts, uint8_t format, double scale,
                         const double offset[3], uint64_t seed) {
    tolm::Las12Writer w;
    std::string err;
    ASSERT_TRUE(w.open(path, &err, tolm::LasLayout{2, format})) << err;
    tolm::Las12Header h;
    h.layout = {2, format};
    for (int a = 0; a < 3; ++a) h.scale[a] = scale, h.offset[a] = offset[a], h.min[a] = 1e300, h.max[a] = -1e300;
    uint64_t s = seed * 6364136223846793005ull + 1442695040888963407ull;
    auto next = [&s] { return s = s * 6364136223846793005ull + 1442695040888963407ull, uint32_t(s >> 33); };
    for (const SitePoint& p : pts) {
        tolm::Las12Record r;
        const double v[3] = {p.x, p.y, p.z};
        int32_t* out[3] = {&r.x, &r.y, &r.z};
        for (int a = 0; a < 3; ++a) {
            ASSERT_TRUE(tolm::lasStoredCoordinate(v[a], offset[a], scale, out[a]));
            const double back = *out[a] * scale + offset[a];
            h.min[a] = std::min(h.min[a], back), h.max[a] = std::max(h.max[a], back);
        }
        r.intensity = uint16_t(next());
        r.returnByte = uint8_t(1 + next() % 3) | uint8_t((3 + next() % 2) << 3);
        r.classification = uint8_t(next() % 20);
        r.gpsTime = 1e5 + next() * 1e-3;
        r.red = uint16_t(p.r * 257 + next() % 200), r.green = uint16_t(p.g * 257), r.blue = uint16_t(p.b * 257 + 7);
        ASSERT_TRUE(w.add(r));
    }
    ASSERT_TRUE(w.finish(h, &err)) << err;
}

// The file opened as the program opens it: its octree built (beside it, or in folder) and
// loaded whole.
inline std::shared_ptr<tolm::LoadedOctree> openBuilt(const std::string& path, const std::string& folder = {}) {
    std::string err;
    tolm::OctreeBuildTuning quiet;
    quiet.syncFiles = false;
    const std::string dir = folder.empty() ? tolm::octreeDirFor(path) : folder;
    auto c = std::make_shared<tolm::LoadedOctree>();
    EXPECT_TRUE(tolm::buildOctree(path, dir, nullptr, nullptr, &err, {}, quiet)) << err;
    EXPECT_TRUE(tolm::loadOctree(dir, 99, 1u << 30, c.get(), &err)) << err;
    return c;
}

inline std::vector<uint8_t> fileRecords(const std::string& path, tolm::LasFileFrame* frame) {
    return testsupport::lasFileRecords(path, frame);
}

}  // namespace app_test
