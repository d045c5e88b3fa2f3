// Helpers of the cloud-store tests: a temporary folder, synthetic LAS files of any point
// format, whole-file reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tolm {
struct LoadedOctree;
}

namespace cstest {

// A fresh folder under the system's temporary folder, removed with everything in it.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return (path / name).string(); }
};

struct TestLasPoint {
    int32_t X = 0, Y = 0, Z = 0;
    uint16_t intensity = 0;
    uint8_t classByte = 0;
    uint16_t r = 0, g = 0, b = 0;
};

struct TestLasFile {
    uint8_t versionMinor = 2;
    uint8_t format = 2;
    uint16_t recordLength = 0;  // 0: the format's standard length
    double scale[3] = {0.001, 0.001, 0.001};
    double offset[3] = {0, 0, 0};
    bool wideCountOnly = false;   // LAS 1.4: legacy count 0, 64-bit count set
    uint8_t compressionBits = 0;  // top bits of the format byte
};

uint16_t standardRecordLength(uint8_t format);
// The bytes of a LAS file holding the points.
std::string makeLas(const TestLasFile& layout, const std::vector<TestLasPoint>& points);
void writeBytes(const std::string& path, const std::string& bytes);
std::string readBytes(const std::string& path);

// A ".normals" sidecar for n points (magic, count, 4 bytes each).
std::string makeNormals(uint64_t count, const std::vector<uint8_t>& records);

// Deterministic pseudo-random numbers for test clouds.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 2862933555777941757ull + 3037000493ull) {}
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    int32_t range(int32_t lo, int32_t hi) {
        return static_cast<int32_t>(lo + static_cast<int64_t>(next() % static_cast<uint64_t>(int64_t(hi) - lo + 1)));
    }
};

// A terrain-like cloud: a wavy surface with clusters, duplicates and a few outliers.
std::vector<TestLasPoint> surfaceCloud(size_t n, uint64_t seed);
// A scan-like cloud: almost every point in a small dense core, a few far away, so the core
// passes down a chain of large nodes.
std::vector<TestLasPoint> coreCloud(size_t n, uint64_t seed);

std::string testdata(const std::string& rel);

// A surfaceCloud of n points written as a LAS file and built into its octree folder with small
// nodes (leafPointLimit, a 16-cell lattice), so a load within a cap holds a reduced overview.
struct OctreeFolder {
    TempDir tmp;
    std::string dir;
    OctreeFolder(size_t n, uint64_t seed, uint64_t leafPointLimit);
    // The folder loaded within cap points (~0: whole).
    std::shared_ptr<tolm::LoadedOctree> load(uint64_t cap) const;
};

// A folder the program takes for one it cannot write in (root can write anywhere, so the
// probe answers for it), with a settings and a cache folder of the test's own under tmp; the
// environment and the probe are put back after.
struct ReadOnlyFolder {
    std::string dir;
    ReadOnlyFolder(const TempDir& tmp, const std::string& name);
    ~ReadOnlyFolder();
    std::string file(const std::string& name) const { return dir + "/" + name; }
    std::string copy(const std::string& testdataFile, const std::string& name) const;
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
    std::string settingsBefore_, cacheBefore_;
};

}  // namespace cstest

namespace cstest {

// A hand-made octree folder: the nodes with their counts in file order (offsets follow each
// other), points numbered 0.. in x, class byte = index % 251, normals when asked.
struct HandNode {
    uint64_t key;
    uint8_t level;
    uint32_t count;
    uint8_t childMask;
    float edge;
};
void writeHandFolder(const std::string& dir, const std::vector<HandNode>& nodes, bool classes, bool normals,
                     const double cloudMin[3]);

}  // namespace cstest
