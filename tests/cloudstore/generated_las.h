// Generated LAS files holding every field of a point format, opened as a cloud through its
// octree, and the records of a saved file: the fixtures of the record-copying save's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cloudstore/las_record_source.h"
#include "cloudstore/loaded_octree.h"
#include "test_util.h"

namespace cstest {

struct Generated {
    uint8_t minor, format;
    uint16_t extra;
    double scale;
    double offset[3];
    const char* vlrText = "hello world";  // the data of its custom header record
    int32_t span = 40000;                 // stored x and y in -span..span, z a tenth of it
};

// A LAS file of n records whose every byte past the coordinates is random (flags, returns,
// angles, user data, source IDs, GPS times, 16-bit colours, NIR, waveform packets, extra
// bytes), a custom header record and, in LAS 1.4, an extended one.
std::string generate(const Generated& g, size_t n, uint64_t seed);

struct Opened {
    TempDir tmp;
    std::string source;
    tolm::LoadedOctree cloud;
    std::vector<uint8_t> records;  // the source's, in order
    uint16_t length = 0;
};

// The file generated, its octree built in small nodes (an overview holds a part of the cloud)
// and loaded up to cap points.
void openGenerated(const Generated& g, size_t n, uint64_t seed, Opened& o, uint64_t cap = 1u << 30);

std::vector<uint8_t> readRecords(const std::string& path, tolm::LasFileFrame* frame);

std::string describe(const Generated& g);

}  // namespace cstest
