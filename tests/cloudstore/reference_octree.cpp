/*
 * Builds an octree entirely in memory and uses it as the expected result for the real builder.
 * referenceBuild reads the LAS file twice, first for bounds, value ranges and the count, then to
 * convert each point, and splits nodes from a first-in, first-out queue while appending to one
 * byte string per output file. expectSameAsReference runs buildOctree on the same input and
 * compares each file byte for byte. Points keep their file order inside a node, so a difference in
 * order alone makes the comparison fail.
 */
#include "reference_octree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "cloudstore/file_io.h"
#include "cloudstore/las_reader.h"
#include "test_util.h"

namespace cstest {

namespace {

// A node waiting to be built, with all points that fell into it. min and edge are measured from
// the cloud's lowest corner, not in file coordinates.
struct RefTask {
    uint64_t key;
    int level;
    float min[3];
    float edge;
    std::vector<tolm::BuildPoint> points;
};

// One colour channel of a height ramp, where k sets the height at which the channel peaks. With k
// of 3, 2 and 1 for red, green and blue, t = 0 gives (0, 0, 128), t = 0.5 gives (128, 255, 128)
// and t = 1 gives (128, 0, 0).
uint8_t ramp(double t, int k) {
    double v = 1.5 - std::fabs(4 * t - k);
    if (v < 0) v = 0;
    if (v > 1) v = 1;
    return static_cast<uint8_t>(static_cast<int>(v * 255 + 0.5));
}

}  // namespace

bool referenceBuild(const std::string& lasPath, const tolm::OctreeBuildOptions& o, ReferenceOctree& out,
                    std::string* error) {
    tolm::LasReader r;
    if (!r.open(lasPath, error)) return false;
    // The upper limit bounds the stamp grid below: 512 cells a side are about 134 million cells of
    // four bytes.
    const int res = std::clamp(o.gridResolution, 8, 512);
    const uint64_t batch = std::max<uint64_t>(o.batchPoints, 4096);

    double mn[3] = {1e300, 1e300, 1e300}, mx[3] = {-1e300, -1e300, -1e300};
    uint16_t imin = 65535, imax = 0, colourMax = 0;
    uint64_t n = 0;
    std::vector<tolm::LasPoint> b;
    while (r.readBatch(b, batch) > 0) {
        for (const tolm::LasPoint& p : b) {
            const double v[3] = {p.x, p.y, p.z};
            for (int a = 0; a < 3; ++a) {
                mn[a] = std::min(mn[a], v[a]);
                mx[a] = std::max(mx[a], v[a]);
            }
            imin = std::min(imin, p.intensity);
            imax = std::max(imax, p.intensity);
            colourMax = std::max({colourMax, p.red, p.green, p.blue});
        }
        n += b.size();
    }
    if (n == 0) {
        if (error) *error = "no points in input";
        return false;
    }
    // If all intensities are equal the range would be 0 and the scaling below would divide 0 by 0;
    // with 1 they all become 0.
    const double irange = imax > imin ? imax - imin : 1;
    double cube = 0;
    for (int a = 0; a < 3; ++a) cube = std::max(cube, mx[a] - mn[a]);
    // A single point, or copies of one, has no extent. An edge of 1 keeps the later division by
    // the edge valid.
    if (!(cube > 0)) cube = 1;
    const double zext = std::max(mx[2] - mn[2], 1e-9);
    const bool hasColor = r.hasColor();
    // A largest value of 255 or less means the colours are used as they are; otherwise 65535 / 256
    // gives 255.
    const int colourDivisor = colourMax <= 255 ? 1 : 256;  // 8-bit values in 16-bit fields
    // Below format 6 the class is the low five bits of its byte and the upper three are flags, so
    // they are masked off. From 6 on the class has the whole byte.
    const uint8_t mask = r.pointFormat < 6 ? 31 : 255;

    std::string nrmText;
    {
        std::ifstream f(lasPath + ".normals", std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        nrmText = ss.str();
    }
    bool normals = false;
    // The side file holds an eight-byte tag, an eight-byte count and four bytes per point. If the
    // count differs from the cloud's or the data is short, the normals are ignored and the build
    // goes on without them.
    if (nrmText.size() >= 16 && nrmText.compare(0, 8, "TOLMNRM1") == 0) {
        uint64_t c;
        std::memcpy(&c, nrmText.data() + 8, 8);
        normals = c == n && nrmText.size() >= 16 + 4 * n;
    }

    // The conversion needs the bounds of the complete file, hence a second pass from the first
    // point.
    r.rewind();
    // The root's key is 1 and a child's is its parent's times 8 plus the octant. Level 1 thus has
    // keys 8 to 15 and level 2 keys 64 to 127, so no two nodes share one.
    RefTask root{1, 0, {0, 0, 0}, static_cast<float>(cube * 1.0000001), {}};
    uint64_t idx = 0;
    while (r.readBatch(b, batch) > 0) {
        for (const tolm::LasPoint& p : b) {
            tolm::BuildPoint q{};
            // Subtracted in double before narrowing: near 5700000 a float moves in steps of 0.5,
            // which would ruin the position.
            q.x = static_cast<float>(p.x - mn[0]);
            q.y = static_cast<float>(p.y - mn[1]);
            q.z = static_cast<float>(p.z - mn[2]);
            if (hasColor) {
                q.r = static_cast<uint8_t>(p.red / colourDivisor);
                q.g = static_cast<uint8_t>(p.green / colourDivisor);
                q.b = static_cast<uint8_t>(p.blue / colourDivisor);
            } else {
                double t = std::clamp((p.z - mn[2]) / zext, 0.0, 1.0);
                q.r = ramp(t, 3);
                q.g = ramp(t, 2);
                q.b = ramp(t, 1);
            }
            float iv = static_cast<float>(p.intensity - imin) / static_cast<float>(irange) * 255.0f;
            // The cast cuts the fraction off: in a range of 100 to 300, intensity 200 gives 127.5
            // and is stored as 127.
            q.intensity = static_cast<uint8_t>(std::clamp(iv, 0.0f, 255.0f));
            q.classification = p.classification & mask;
            q.sourceIntensity = p.intensity;
            q.gpsTime = p.gpsTime;
            if (normals) std::memcpy(q.normal, nrmText.data() + 16 + 4 * idx, 4);
            // The point's place in the source file. It also picks the point's normal above, so it
            // must advance for each point read, across batches.
            q.sourceRecord = idx;
            ++idx;
            root.points.push_back(q);
        }
    }

    // One grid serves all nodes. A cell counts as taken only if it holds the current node's
    // number, so nothing is cleared between nodes; numbering starts at 1, which leaves the initial
    // zeros free.
    std::vector<uint32_t> stamp(static_cast<size_t>(res) * res * res, 0);
    uint32_t stampNo = 0;
    std::deque<RefTask> queue;
    queue.push_back(std::move(root));
    std::vector<tolm::OctreeNode> nodes;
    int maxLevelSeen = 0;
    // Taking from the front and adding at the back visits the tree level by level, and this fixes
    // the order of nodes and of points in the files.
    while (!queue.empty()) {
        RefTask t = std::move(queue.front());
        queue.pop_front();
        tolm::OctreeNode node;
        node.key = t.key;
        // A byte position: after a first node of 100 points at 16 bytes each, the second starts at
        // 1600.
        node.offset = out.points.size();
        node.level = static_cast<uint8_t>(t.level);
        node.minX = t.min[0];
        node.minY = t.min[1];
        node.minZ = t.min[2];
        node.edge = t.edge;
        maxLevelSeen = std::max(maxLevelSeen, t.level);
        std::vector<tolm::BuildPoint> kept;
        std::vector<tolm::BuildPoint> child[8];
        // A leaf keeps all its points, even several in one grid cell. At the deepest level this
        // holds however many there are, so no point is dropped.
        if (t.level >= o.maxLevel || t.points.size() <= o.leafPointLimit) {
            kept = std::move(t.points);
        } else {
            ++stampNo;
            const float scale = static_cast<float>(res) / t.edge;
            const float half = t.edge * 0.5f;
            const float c[3] = {t.min[0] + half, t.min[1] + half, t.min[2] + half};
            for (const tolm::BuildPoint& p : t.points) {
                const float v[3] = {p.x, p.y, p.z};
                int i[3];
                for (int a = 0; a < 3; ++a) {
                    const float f = (v[a] - t.min[a]) * scale;
                    // The value is limited before the cast because converting a float outside the
                    // integer range is undefined. The clamp that follows puts a point on the upper
                    // face, whose index would be res, into the last cell.
                    long long k = f >= 2147483647.0f    ? 2147483647
                                  : f <= -2147483647.0f ? -2147483647
                                                        : static_cast<long long>(f);
                    i[a] = static_cast<int>(std::clamp<long long>(k, 0, res - 1));
                }
                const size_t cell = (static_cast<size_t>(i[0]) * res + i[1]) * res + i[2];
                // The first point to reach a cell, in file order, stays in this node; later ones
                // go down to a child.
                if (stamp[cell] != stampNo) {
                    stamp[cell] = stampNo;
                    kept.push_back(p);
                } else {
                    // Bit 0 stands for x, bit 1 for y and bit 2 for z, so upper x and upper z give
                    // octant 5. A point exactly on the centre plane goes to the upper side. The
                    // child corners below are derived from the same bits and must change with
                    // them.
                    const int oct = (v[0] >= c[0] ? 1 : 0) + (v[1] >= c[1] ? 2 : 0) + (v[2] >= c[2] ? 4 : 0);
                    child[oct].push_back(p);
                }
            }
            for (int oc = 0; oc < 8; ++oc) {
                if (child[oc].empty()) continue;
                node.childMask |= static_cast<uint8_t>(1 << oc);
                RefTask ct;
                ct.key = t.key * 8 + oc;
                ct.level = t.level + 1;
                ct.edge = half;
                for (int a = 0; a < 3; ++a) ct.min[a] = (oc >> a) & 1 ? t.min[a] + half : t.min[a];
                ct.points = std::move(child[oc]);
                queue.push_back(std::move(ct));
            }
        }
        node.count = static_cast<uint32_t>(kept.size());
        // The strings run in parallel: entry i of each belongs to the same point. points takes
        // only the first 16 bytes of a BuildPoint, so that struct's layout is part of the format.
        for (const tolm::BuildPoint& p : kept) {
            out.points.append(reinterpret_cast<const char*>(&p), 16);
            out.classes.push_back(static_cast<char>(p.classification));
            if (normals) out.normals.append(reinterpret_cast<const char*>(p.normal), 4);
            out.intensities.append(reinterpret_cast<const char*>(&p.sourceIntensity), 2);
            out.gpsTimes.append(reinterpret_cast<const char*>(&p.gpsTime), 8);
            out.records.append(reinterpret_cast<const char*>(&p.sourceRecord), 8);
        }
        nodes.push_back(node);
    }
    out.hierarchy.assign(reinterpret_cast<const char*>(nodes.data()),
                         nodes.size() * sizeof(tolm::OctreeNode));
    out.hasNormals = normals;
    out.hasGpsTimes = r.hasGpsTime();
    // Times were collected for each point regardless; without a time field in the source they
    // carry nothing and no file is expected.
    if (!out.hasGpsTimes) out.gpsTimes.clear();
    for (int a = 0; a < 3; ++a) {
        out.meta.sourceScale[a] = r.scale[a];
        out.meta.sourceOffset[a] = r.offset[a];
    }
    out.meta.sourcePointFormat = r.pointFormat;
    out.meta.sourceExtraBytes = r.extraBytes();
    out.meta.sourceGpsStandardTime = (r.globalEncoding & 1) != 0;
    out.meta.sourceByteColours = hasColor && colourDivisor == 1;
    out.meta.sourceFile = std::filesystem::absolute(lasPath).lexically_normal().string();
    tolm::fio::fileIdentity(lasPath, &out.meta.sourceBytes, &out.meta.sourceTimeNs);
    out.meta.sourcePointCount = n;
    // classes holds one byte per point, so its size is the number of points kept.
    out.meta.pointCount = out.classes.size();
    out.meta.nodeCount = nodes.size();
    out.meta.maxLevel = maxLevelSeen;
    out.meta.gridResolution = res;
    out.meta.hasColor = hasColor;
    for (int a = 0; a < 3; ++a) {
        out.meta.cloudMin[a] = mn[a];
        out.meta.cloudMax[a] = mx[a];
    }
    out.meta.cubeSize = cube * 1.0000001;
    return true;
}

void expectSameAsReference(const std::string& las, const std::string& dir, const tolm::OctreeBuildOptions& o,
                           const tolm::OctreeBuildTuning& t) {
    ReferenceOctree ref;
    std::string err;
    ASSERT_TRUE(referenceBuild(las, o, ref, &err)) << err;
    tolm::OctreeBuildStats st;
    ASSERT_TRUE(tolm::buildOctree(las, dir, &o, &st, &err, {}, t)) << err;
    EXPECT_EQ(readBytes(tolm::octreeFile(dir, "hierarchy.bin")), ref.hierarchy);
    EXPECT_EQ(readBytes(tolm::octreeFile(dir, "points.bin")), ref.points);
    EXPECT_EQ(readBytes(tolm::octreeFile(dir, "class.bin")), ref.classes);
    // Presence is compared as well as content, so normals written for a cloud that has none fail
    // too.
    EXPECT_EQ(std::filesystem::exists(tolm::octreeFile(dir, "normals.bin")), ref.hasNormals);
    if (ref.hasNormals) {
        EXPECT_EQ(readBytes(tolm::octreeFile(dir, "normals.bin")), ref.normals);
    }
    EXPECT_EQ(readBytes(tolm::octreeFile(dir, "intensity.bin")), ref.intensities);
    EXPECT_EQ(readBytes(tolm::octreeFile(dir, "record.bin")), ref.records);
    EXPECT_EQ(std::filesystem::exists(tolm::octreeFile(dir, "gpstime.bin")), ref.hasGpsTimes);
    if (ref.hasGpsTimes) {
        EXPECT_EQ(readBytes(tolm::octreeFile(dir, "gpstime.bin")), ref.gpsTimes);
    }
    // The expected text comes from the library's own formatter, so this checks the values, not the
    // layout of the file.
    EXPECT_EQ(readBytes(tolm::octreeFile(dir, "metadata.json")), tolm::formatOctreeMetadata(ref.meta));
    EXPECT_EQ(st.sourcePointCount, ref.meta.sourcePointCount);
    EXPECT_EQ(st.pointCount, ref.meta.pointCount);
    EXPECT_EQ(st.nodeCount, ref.meta.nodeCount);
    EXPECT_EQ(st.maxLevel, ref.meta.maxLevel);
    // A finished build must leave no working files behind.
    EXPECT_FALSE(std::filesystem::exists(tolm::octreeFile(dir, "tmp")));
    EXPECT_FALSE(std::filesystem::exists(tolm::octreeFile(dir, "points.bin.tmp")));
}

}  // namespace cstest
