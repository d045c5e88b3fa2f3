// Reads a converted LAS back for the converter tests: header counts and bounds, and every
// record with its coordinates scaled back to metres.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_files.h"

namespace formats_test {

struct LasPoint {
    double x = 0, y = 0, z = 0;
    uint16_t intensity = 0;
    uint16_t red = 0, green = 0, blue = 0;
    uint8_t classification = 0;
};

struct LasContents {
    bool ok = false;
    uint32_t count = 0;
    std::string software;
    double offset[3] = {0, 0, 0};
    double min[3] = {0, 0, 0}, max[3] = {0, 0, 0};
    std::vector<LasPoint> points;
};

inline LasContents readBackLas(const fs::path& p) {
    LasContents c;
    std::string f = readBytes(p);
    if (f.size() < 227 || f.compare(0, 4, "LASF") != 0) return c;
    c.count = valueAt<uint32_t>(f, 107);
    c.software = std::string(f.c_str() + 58);
    for (int i = 0; i < 3; ++i) {
        c.offset[i] = valueAt<double>(f, 155 + 8 * i);
        c.max[i] = valueAt<double>(f, 179 + 16 * i);
        c.min[i] = valueAt<double>(f, 187 + 16 * i);
    }
    if (f.size() != 227 + 26ull * c.count) return c;
    for (uint32_t i = 0; i < c.count; ++i) {
        size_t r = 227 + 26ull * i;
        LasPoint q;
        q.x = valueAt<int32_t>(f, r) * 0.001 + c.offset[0];
        q.y = valueAt<int32_t>(f, r + 4) * 0.001 + c.offset[1];
        q.z = valueAt<int32_t>(f, r + 8) * 0.001 + c.offset[2];
        q.intensity = valueAt<uint16_t>(f, r + 12);
        q.classification = static_cast<uint8_t>(f[r + 15]);
        q.red = valueAt<uint16_t>(f, r + 20);
        q.green = valueAt<uint16_t>(f, r + 22);
        q.blue = valueAt<uint16_t>(f, r + 24);
        c.points.push_back(q);
    }
    c.ok = true;
    return c;
}

inline fs::path testData(const std::string& rel) {
    return fs::path(NIRPO_TESTDATA_DIR) / rel;
}

// Copies a real test file into a temporary folder (conversion writes beside its source).
inline fs::path copyInto(const TempDir& d, const fs::path& src) {
    fs::path to = d / src.filename().string();
    fs::copy_file(src, to, fs::copy_options::overwrite_existing);
    return to;
}

}  // namespace formats_test
