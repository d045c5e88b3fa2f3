/*
 * Builds small LAS files byte by byte from a seed and takes them through the octree builder and
 * loader, so a test can compare a loaded cloud with the raw records it came from. The generated
 * bytes are written to a temporary file, an octree is built and loaded from it, and the same file
 * is then read again as plain records.
 */
#include "generated_las.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "cloudstore/las_reader.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_loader.h"
#include "support/las_records.h"

namespace cstest {

using tolm::lasPut;

// A LAS file of n records whose every byte past the coordinates is random (flags, returns,
// angles, user data, source IDs, GPS times, 16-bit colours, NIR, waveform packets, extra
// bytes), a custom header record and, in LAS 1.4, an extended one.
std::string generate(const Generated& g, size_t n, uint64_t seed) {
    Rng rng(seed);
    const uint16_t hs = g.minor >= 4 ? 375 : g.minor == 3 ? 235 : 227;
    const uint16_t rl = static_cast<uint16_t>(tolm::lasStandardRecordLength(g.format) + g.extra);
    const size_t text = std::strlen(g.vlrText);
    // A header record is 54 bytes followed by its text; the text length is stored in 16 bits,
    // which limits it to 65535 bytes.
    std::vector<uint8_t> vlr(54 + text, 0);
    std::memcpy(vlr.data() + 2, "nirpo-test", 10);
    lasPut<uint16_t>(vlr.data() + 18, 42);
    lasPut<uint16_t>(vlr.data() + 20, static_cast<uint16_t>(text));
    std::memcpy(vlr.data() + 54, g.vlrText, text);
    std::vector<uint8_t> h(hs, 0);
    std::memcpy(h.data(), "LASF", 4);
    h[24] = 1, h[25] = g.minor;
    lasPut<uint16_t>(h.data() + 94, hs);
    // The points start right after the one header record: with a 375-byte header and 10 bytes of
    // text, at 375 + 54 + 10 = 439.
    lasPut<uint32_t>(h.data() + 96, static_cast<uint32_t>(hs + vlr.size()));
    lasPut<uint32_t>(h.data() + 100, 1);
    h[104] = g.format;
    lasPut<uint16_t>(h.data() + 105, rl);
    // Formats from 6 on leave this 32-bit count at zero; their count stands in the 64-bit field of
    // the 1.4 header.
    if (g.format < 6) lasPut<uint32_t>(h.data() + 107, static_cast<uint32_t>(n));
    std::vector<uint8_t> recs(n * rl);
    double mn[3] = {1e300, 1e300, 1e300}, mx[3] = {-1e300, -1e300, -1e300};
    for (size_t i = 0; i < n; ++i) {
        uint8_t* r = recs.data() + i * rl;
        for (size_t b = 12; b < rl; ++b) r[b] = static_cast<uint8_t>(rng.next());
        const int32_t v[3] = {rng.range(-g.span, g.span), rng.range(-g.span, g.span), rng.range(-g.span / 10, g.span / 10)};
        for (int a = 0; a < 3; ++a) {
            lasPut<int32_t>(r + 4 * a, v[a]);
            // The bounds come from the stored integers, scaled and shifted as a reader does it, so
            // the header box fits the decoded points.
            mn[a] = std::min(mn[a], v[a] * g.scale + g.offset[a]);
            mx[a] = std::max(mx[a], v[a] * g.scale + g.offset[a]);
        }
    }
    for (int a = 0; a < 3; ++a) {
        lasPut<double>(h.data() + 131 + 8 * a, g.scale);
        lasPut<double>(h.data() + 155 + 8 * a, g.offset[a]);
        // The header stores maximum before minimum for each axis, hence steps of 16: x at 179 and
        // 187, y at 195 and 203.
        lasPut<double>(h.data() + 179 + 16 * a, mx[a]);
        lasPut<double>(h.data() + 187 + 16 * a, mn[a]);
    }
    std::vector<uint8_t> evlr;
    if (g.minor >= 4) {
        evlr.assign(60 + 5, 0);
        std::memcpy(evlr.data() + 2, "nirpo-test", 10);
        lasPut<uint16_t>(evlr.data() + 18, 7);
        lasPut<uint64_t>(evlr.data() + 20, 5);
        std::memcpy(evlr.data() + 60, "extra", 5);
        // The extended record follows the last point, so this sum must match the order in which
        // the parts are joined below.
        lasPut<uint64_t>(h.data() + 235, hs + vlr.size() + recs.size());
        lasPut<uint32_t>(h.data() + 243, 1);
        lasPut<uint64_t>(h.data() + 247, n);
    }
    std::string s(h.begin(), h.end());
    s.append(vlr.begin(), vlr.end());
    s.append(recs.begin(), recs.end());
    s.append(evlr.begin(), evlr.end());
    return s;
}

// Each ASSERT returns early and leaves the later fields of o unfilled, so a caller should check
// for a fatal failure before using them.
void openGenerated(const Generated& g, size_t n, uint64_t seed, Opened& o, uint64_t cap) {
    o.source = o.tmp.file("gen.las");
    writeBytes(o.source, generate(g, n, seed));
    std::string err;
    tolm::OctreeBuildTuning t;
    t.syncFiles = false;
    t.threads = 2;
    tolm::OctreeBuildOptions opt;
    opt.leafPointLimit = 300;
    opt.gridResolution = 8;  // small nodes: an overview holds a part of the cloud
    ASSERT_TRUE(tolm::buildOctree(o.source, o.tmp.file("gen.octree"), &opt, nullptr, &err, {}, t)) << err;
    ASSERT_TRUE(tolm::loadOctree(o.tmp.file("gen.octree"), 99, cap, &o.cloud, &err)) << err;
    tolm::LasRecordSource s;
    ASSERT_TRUE(s.open(o.source, &err)) << err;
    // The record length is known only once the source is open, so the buffer is sized here, for
    // all n records in file order.
    o.length = s.frame().recordLength;
    o.records.resize(n * o.length);
    ASSERT_TRUE(s.read(n, o.records.data(), &err)) << err;
}

std::vector<uint8_t> readRecords(const std::string& path, tolm::LasFileFrame* frame) {
    return testsupport::lasFileRecords(path, frame);
}

std::string describe(const Generated& g) {
    return "LAS 1." + std::to_string(g.minor) + " format " + std::to_string(g.format) + " + " +
           std::to_string(g.extra) + " extra bytes";
}

}  // namespace cstest
