/*
 * Makes the inputs the cloud-store tests run on: byte strings of LAS files and normals sidecars,
 * seeded point clouds and octree folders. The usual path runs from surfaceCloud or coreCloud
 * through makeLas to writeBytes, and OctreeFolder carries it on through the real builder and
 * loader. writeHandFolder bypasses the builder and writes the folder's files itself, so a test
 * decides the node layout. ReadOnlyFolder changes state of the whole process, two environment
 * variables and the writable probe, and its destructor puts them back.
 */
#include "test_util.h"

#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/derived_place.h"
#include "support/test_tree.h"

namespace fs = std::filesystem;

namespace cstest {

namespace {
// A plain counter without a lock, so TempDirs are to be made from one thread at a time.
int tempCounter = 0;

// Copies v in the host's byte order, which matches LAS on a little-endian machine. memcpy is
// needed because fields such as the one at 107 are not aligned. The caller makes sure that at +
// sizeof v lies within s.
template <class T>
void put(std::string& s, size_t at, T v) {
    std::memcpy(&s[at], &v, sizeof v);
}
}  // namespace

TempDir::TempDir() {
    // The process id keeps test programs running side by side apart, the counter the folders
    // within one program.
    path = fs::temp_directory_path() /
           ("nirpo_cs_" + std::to_string(::getpid()) + "_" + std::to_string(++tempCounter));
    // Process ids come round again, so a folder left under the same name is cleared before this
    // one is made.
    test_support::removeTestTree(path);
    fs::create_directories(path);
}

TempDir::~TempDir() {
    // With an error_code remove_all reports a failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(path, ec);
}

uint16_t standardRecordLength(uint8_t format) {
    // Indexed by point format 0 to 10; a format beyond the table gets the length of format 0, so
    // the lookup stays within the array.
    static const uint16_t len[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    return format <= 10 ? len[format] : 20;
}

// Builds header and records without checking that the layout makes sense, so a test can ask for
// odd combinations. Each field of a record is written only if it fits in the record length: at 13
// bytes a record holds its coordinates but neither intensity nor class.
std::string makeLas(const TestLasFile& layout, const std::vector<TestLasPoint>& points) {
    const bool v14 = layout.versionMinor >= 4;
    const uint16_t headerSize = v14 ? 375 : 227;
    const uint16_t rl = layout.recordLength ? layout.recordLength : standardRecordLength(layout.format);
    std::string s(headerSize, '\0');
    std::memcpy(&s[0], "LASF", 4);
    s[24] = 1;
    s[25] = static_cast<char>(layout.versionMinor);
    put<uint16_t>(s, 94, headerSize);
    // The point data begins right after the header, as no variable length records are written.
    put<uint32_t>(s, 96, headerSize);
    // The bits only mark the format byte; the records themselves stay uncompressed.
    s[104] = static_cast<char>(layout.format | layout.compressionBits);
    put<uint16_t>(s, 105, rl);
    put<uint32_t>(s, 107, layout.wideCountOnly ? 0u : static_cast<uint32_t>(points.size()));
    if (v14) put<uint64_t>(s, 247, points.size());
    // The bounds start inverted so that the first point sets both ends. An empty cloud would leave
    // them so, hence the zeros written for it below.
    double mn[3] = {1e300, 1e300, 1e300}, mx[3] = {-1e300, -1e300, -1e300};
    for (const TestLasPoint& p : points) {
        const int32_t v[3] = {p.X, p.Y, p.Z};
        for (int a = 0; a < 3; ++a) {
            mn[a] = std::min(mn[a], v[a] * layout.scale[a] + layout.offset[a]);
            mx[a] = std::max(mx[a], v[a] * layout.scale[a] + layout.offset[a]);
        }
    }
    for (int a = 0; a < 3; ++a) {
        put<double>(s, 131 + 8 * a, layout.scale[a]);
        put<double>(s, 155 + 8 * a, layout.offset[a]);
        // LAS stores the maximum before the minimum on each axis: max x at 179, min x at 187, then
        // max y at 195.
        put<double>(s, 179 + 16 * a, points.empty() ? 0 : mx[a]);
        put<double>(s, 187 + 16 * a, points.empty() ? 0 : mn[a]);
    }
    // Where red starts in the record, or -1 for a format without colour. Format 3 has it at 28
    // because eight bytes of GPS time come first, format 2 at 20.
    const int colour = layout.format == 2                                              ? 20
                       : (layout.format == 3 || layout.format == 5)                      ? 28
                       : (layout.format == 7 || layout.format == 8 || layout.format == 10) ? 30
                                                                                     : -1;
    const int cls = layout.format < 6 ? 15 : 16;
    for (const TestLasPoint& p : points) {
        std::string r(rl, '\0');
        if (rl >= 12) {
            put<int32_t>(r, 0, p.X);
            put<int32_t>(r, 4, p.Y);
            put<int32_t>(r, 8, p.Z);
        }
        if (rl >= 14) put<uint16_t>(r, 12, p.intensity);
        if (cls < rl) r[cls] = static_cast<char>(p.classByte);
        if (colour >= 0 && colour + 6 <= rl) {
            put<uint16_t>(r, colour, p.r);
            put<uint16_t>(r, colour + 2, p.g);
            put<uint16_t>(r, colour + 4, p.b);
        }
        s += r;
    }
    return s;
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, just like an empty one, so a test
// comparing two files should also check that one has content.
std::string readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The count is written as given, not taken from records, so a test can make the two disagree.
// Records begin at byte 16.
std::string makeNormals(uint64_t count, const std::vector<uint8_t>& records) {
    std::string s = "TOLMNRM1";
    s.append(reinterpret_cast<const char*>(&count), 8);
    s.append(reinterpret_cast<const char*>(records.data()), records.size());
    return s;
}

// The cloud depends on the seed and on the order of the draws: one more draw anywhere changes
// every point after it.
std::vector<TestLasPoint> surfaceCloud(size_t n, uint64_t seed) {
    Rng rng(seed);
    std::vector<TestLasPoint> pts(n);
    for (size_t i = 0; i < n; ++i) {
        TestLasPoint& p = pts[i];
        const uint64_t kind = rng.next() % 100;
        // About 3 in 100 points repeat a position. The first point has none to repeat, so a kind
        // below 3 makes it an outlier instead.
        if (kind < 3 && i > 0) {
            p = pts[rng.next() % i];  // a duplicate of an earlier point
        } else if (kind < 4) {
            p.X = rng.range(-50000, 150000);  // an outlier
            p.Y = rng.range(-50000, 150000);
            p.Z = rng.range(-20000, 60000);
        } else {
            p.X = rng.range(0, 100000);
            p.Y = rng.range(0, 80000);
            if (kind < 30) {  // a dense cluster
                p.X = 40000 + rng.range(0, 900);
                p.Y = 30000 + rng.range(0, 900);
            }
            const double h = 3000.0 * std::sin(p.X * 1e-4) * std::cos(p.Y * 1.3e-4);
            p.Z = static_cast<int32_t>(h) + rng.range(0, 40);
        }
        // Drawn for duplicates too, so they share the coordinates of the earlier point but not its
        // colour, class or intensity.
        p.intensity = static_cast<uint16_t>(rng.next() % 4000 + 100);
        p.classByte = static_cast<uint8_t>(rng.next() % 40 + ((rng.next() & 1) ? 128 : 0));
        p.r = static_cast<uint16_t>(rng.next());
        p.g = static_cast<uint16_t>(rng.next());
        p.b = static_cast<uint16_t>(rng.next());
    }
    return pts;
}

std::vector<TestLasPoint> coreCloud(size_t n, uint64_t seed) {
    std::vector<TestLasPoint> pts = surfaceCloud(n, seed);
    // A second generator with its own seed, so these draws do not follow the sequence that made
    // the points.
    Rng rng(seed + 1);
    for (size_t i = 0; i < n; ++i) {
        if (rng.next() % 50 == 0) {
            pts[i].X = rng.range(-2000000, 2000000);
            pts[i].Y = rng.range(-2000000, 2000000);
        } else {
            // Integer division packs the points together: a cluster 900 units wide shrinks to
            // about 14, so many points fall on the same coordinates.
            pts[i].X = pts[i].X / 64;
            pts[i].Y = pts[i].Y / 64;
            pts[i].Z = pts[i].Z / 16;
        }
    }
    return pts;
}

std::string testdata(const std::string& rel) {
    return std::string(NIRPO_TESTDATA_DIR) + "/" + rel;
}

}  // namespace cstest

#include "cloudstore/loaded_octree.h"
#include "cloudstore/octree_format.h"

namespace cstest {

// Writes the nodes just as given; keys, levels and child masks are not checked against each other.
void writeHandFolder(const std::string& dir, const std::vector<HandNode>& nodes, bool classes, bool normals,
                     const double cloudMin[3]) {
    fs::create_directories(dir);
    std::string hier, pts, cls, nrm;
    uint64_t at = 0;
    for (const HandNode& h : nodes) {
        tolm::OctreeNode n;
        n.key = h.key;
        // Offsets are in bytes, 16 for each stored point: nodes of 3 and 2 points start at 0 and
        // 48.
        n.offset = 16 * at;
        n.count = h.count;
        n.childMask = h.childMask;
        n.level = h.level;
        n.edge = h.edge;
        hier.append(reinterpret_cast<const char*>(&n), sizeof n);
        // The index runs on across nodes, so a point's x tells its place in the whole file.
        for (uint32_t i = 0; i < h.count; ++i, ++at) {
            tolm::OctreePoint p;
            p.x = static_cast<float>(at);
            p.y = static_cast<float>(h.level);
            p.z = -static_cast<float>(at);
            // Wraps at 256, while the class wraps at 251: point 300 has red 44 and class byte 49.
            p.r = static_cast<uint8_t>(at);
            pts.append(reinterpret_cast<const char*>(&p), sizeof p);
            cls.push_back(static_cast<char>(at % 251));
            tolm::PackedNormal q;
            q.x = static_cast<int8_t>(at % 127);
            q.valid = 1;
            nrm.append(reinterpret_cast<const char*>(&q), sizeof q);
        }
    }
    writeBytes(dir + "/hierarchy.bin", hier);
    writeBytes(dir + "/points.bin", pts);
    if (classes) writeBytes(dir + "/class.bin", cls);
    if (normals) writeBytes(dir + "/normals.bin", nrm);
    tolm::OctreeMetadata m;
    m.pointCount = m.sourcePointCount = at;
    m.nodeCount = nodes.size();
    // The bounds are not taken from the points; both ends are cloudMin.
    for (int a = 0; a < 3; ++a) m.cloudMin[a] = m.cloudMax[a] = cloudMin[a];
    writeBytes(dir + "/metadata.json", tolm::formatOctreeMetadata(m));
}

namespace {

// An unset variable and an empty one both give empty text, and putBack unsets the variable for
// either.
std::string envOf(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void putBack(const char* name, const std::string& value) {
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
}

}  // namespace

// The old values are read in the initialiser list, before the body overwrites the variables. Use
// one instance at a time: the destructor clears the probe altogether rather than returning to an
// earlier one.
ReadOnlyFolder::ReadOnlyFolder(const TempDir& tmp, const std::string& name)
    : dir(tmp.file(name)), settingsBefore_(envOf("NIRPO_SETTINGS_DIR")), cacheBefore_(envOf("XDG_CACHE_HOME")) {
    fs::create_directories(dir);
    fs::create_directories(tmp.file("settings"));
    ::setenv("NIRPO_SETTINGS_DIR", tmp.file("settings").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", tmp.file("cache").c_str(), 1);
    // The probe holds its own copy of the path. It refuses this exact string only; any other
    // folder, one below it included, is asked of the disk.
    const std::string ro = dir;
    tolm::setWritableProbe([ro](const std::string& f) { return f != ro && tolm::folderIsWritableOnDisk(f); });
}

ReadOnlyFolder::~ReadOnlyFolder() {
    tolm::setWritableProbe({});
    putBack("NIRPO_SETTINGS_DIR", settingsBefore_);
    putBack("XDG_CACHE_HOME", cacheBefore_);
}

// The folder really is writable on disk, so the copy works while the probe says otherwise.
// copy_file throws if the name is already taken.
std::string ReadOnlyFolder::copy(const std::string& testdataFile, const std::string& name) const {
    fs::copy_file(testdata(testdataFile), file(name));
    return file(name);
}

}  // namespace cstest

#include <gtest/gtest.h>

#include "cloudstore/file_helpers.h"
#include "cloudstore/octree_builder.h"
#include "cloudstore/octree_loader.h"

namespace cstest {

OctreeFolder::OctreeFolder(size_t n, uint64_t seed, uint64_t leafPointLimit) {
    const std::string las = tmp.file("scan.las");
    writeBytes(las, makeLas(TestLasFile(), surfaceCloud(n, seed)));
    dir = tolm::octreeDirFor(las);
    tolm::OctreeBuildTuning quiet;
    quiet.syncFiles = false;
    quiet.threads = 2;
    tolm::OctreeBuildOptions opt;
    opt.leafPointLimit = leafPointLimit;
    opt.gridResolution = 16;
    std::string err;
    // A constructor cannot use ASSERT, so a failed build is recorded and the test goes on.
    EXPECT_TRUE(tolm::buildOctree(las, dir, &opt, nullptr, &err, {}, quiet)) << err;
}

// Each call reads the folder into a new cloud. After a failed load the pointer is still not null,
// and the failure is recorded in the test.
std::shared_ptr<tolm::LoadedOctree> OctreeFolder::load(uint64_t cap) const {
    auto c = std::make_shared<tolm::LoadedOctree>();
    std::string err;
    EXPECT_TRUE(tolm::loadOctree(dir, 20, cap, c.get(), &err)) << err;
    return c;
}

}  // namespace cstest
