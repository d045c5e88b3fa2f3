// The ReCap scan writer: page grid, splits, page encoding, the cell hierarchy above the pages
// and the file's sections. A page wider than the 18-bit millimetre offsets can reach is split
// whatever its density, so no offset wraps into the class bits.
#include "formats/recap_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "platform/atomic_file.h"

namespace recap {

namespace fs = std::filesystem;

namespace {

// Builds a whole scan in memory and writes it in one go at the end. Points are binned into a 16 by
// 16 by 16 grid of page cells, and pages that are too wide or too dense are split into octants.
// Each page is then encoded into the payload with one node table entry, and its points are added
// to the averages of every cell above it. A breadth-first walk from the root turns those cells
// into the cell table. The cells live in one vector, found through a key map, and the node table,
// payload and page numbers must keep the same page order.
constexpr uint64_t kRwHeaderRegion = 98605;
constexpr size_t kRwSplitPoints = 262144;
constexpr int kRwMaxSplitLevel = 12;

// One cube of the octree, at integer position x, y, z among the 2^level cells along each axis. It
// is either a page that holds points or an inner cell; a split turns the first into the second,
// and the cell stays in the map as an ancestor.
struct RcsCell {
    int32_t level = 0;
    uint64_t x = 0, y = 0, z = 0;
    std::vector<uint32_t> points;
    // Lowest input index among the page's points. It decides the page order and has no use in
    // inner cells.
    uint32_t firstPoint = 0;
    bool isPage = false;
    uint32_t pageOrder = 0xFFFFFFFFu;
    uint64_t sum[4] = {0, 0, 0, 0};  // red, green, blue, intensity
    uint64_t count = 0;
    int32_t cls = -1;
    uint16_t childMask = 0;
    // Position in the next level's list, not an index into the cell vector.
    uint32_t firstChild = 0xFFFFFFFFu;
};

// M is the centre in whole input units, so differences from it are exact; h, R and V are metres:
// half the root cube's edge, the full edge, and the leaf voxel edge R / 2^(D - 1).
struct RwGeometry {
    int64_t M[3] = {0, 0, 0};
    double h = 0, R = 0, V = 0;
    int D = 6;
};

template <class T>
void rwPut(std::vector<uint8_t>& out, size_t at, T v) {
    // Overwrites in place and never grows the buffer, so at plus the size of T must already lie
    // inside it. Callers name T explicitly because it decides how many bytes are written.
    std::memcpy(out.data() + at, &v, sizeof v);
}
template <class T>
void rwAppend(std::vector<uint8_t>& out, T v) {
    const size_t at = out.size();
    out.resize(at + sizeof v);
    std::memcpy(out.data() + at, &v, sizeof v);
}

int64_t rwAxis(const WPt& p, int a) { return a == 0 ? p.x : a == 1 ? p.y : p.z; }

// Counts occupied leaf voxels instead of points, so many points piled into few voxels do not force
// a split. It stops as soon as the limit is passed.
bool tooManyLeafVoxels(const std::vector<uint32_t>& list, const std::vector<WPt>& pts, const RwGeometry& g) {
    std::unordered_set<uint64_t> voxels;
    voxels.reserve(65536);
    for (uint32_t i : list) {
        uint64_t k = 0;
        for (int a = 0; a < 3; ++a) {
            const double v = std::floor((double(rwAxis(pts[i], a) - g.M[a]) / 1000.0 + g.h) / g.V);
            // Three 21-bit indices fit in 64 bits without mixing. D is at most 16, so for points
            // inside the root cube an index stays below 2^15.
            k = (k << 21) | (uint64_t(int64_t(v)) & 0x1FFFFF);
        }
        voxels.insert(k);
        if (voxels.size() > kRwSplitPoints) return true;
    }
    return false;
}

void rwCellMin(const RcsCell& c, const RwGeometry& g, double out[3]) {
    // Relative to the centre, in metres. At level 4 the edge is R / 16, so x = 8 gives 8 * R / 16
    // - h = 0, exactly the centre plane.
    const double e = g.R / double(uint64_t(1) << c.level);
    out[0] = double(c.x) * e - g.h;
    out[1] = double(c.y) * e - g.h;
    out[2] = double(c.z) * e - g.h;
}

bool rwFail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

}  // namespace

uint64_t packCellKey(int level, uint64_t x, uint64_t y, uint64_t z) {
    // Here x takes the high bits and z the low ones, the reverse of the point record's key that
    // the reader decodes, so the two are not interchangeable.
    return (uint64_t(level) << 54) | ((x & 0x3FFFF) << 36) | ((y & 0x3FFFF) << 18) | (z & 0x3FFFF);
}

int pageGridIndex(int64_t coordinate, int64_t centre, double h, double R) {
    // With h = 10 and R = 20 a cell is 1.25 m wide, and a point 2500 units above the centre falls
    // in (2.5 + 10) / 1.25 = 10. The clamp keeps a coordinate on or beyond the cube's face in an
    // existing cell.
    const double v = std::floor((double(coordinate - centre) / 1000.0 + h) / (R / 16.0));
    return static_cast<int>(std::clamp(v, 0.0, 15.0));
}

std::vector<uint8_t> buildRcsPropertyBlock() {
    std::vector<uint8_t> b;
    // The number of items that follow; it must change with any item added or removed.
    rwAppend<uint32_t>(b, 11);
    auto item = [&](uint32_t tag, const void* v, uint32_t size) {
        rwAppend<uint32_t>(b, tag);
        rwAppend<uint32_t>(b, size);
        const uint8_t* p = static_cast<const uint8_t*>(v);
        b.insert(b.end(), p, p + size);
    };
    const uint8_t one = 1, zero8 = 0;
    const float f255 = 255.0f;
    const uint32_t zero = 0;
    const double pi = 3.141592653589793, mpi = -pi, hpi = 1.5707963267948966, mhpi = -hpi;
    item(100, &one, 1);
    item(101, &f255, 4);
    item(102, &zero, 4);
    item(201, &zero, 4);
    item(202, &zero, 4);
    item(203, &pi, 8);
    item(204, &mpi, 8);
    item(205, &hpi, 8);
    item(206, &mhpi, 8);
    item(301, &one, 1);
    item(302, &zero8, 1);
    // The count and the 11 items take 143 bytes and zeros fill the rest. Items growing past 398
    // bytes would be cut off here.
    b.resize(398, 0);
    return b;
}

bool writeRcsScan(const fs::path& path, const std::vector<WPt>& points, int spacing, std::string* error,
                  std::string& scanId, double minOffset[3], double maxOffset[3], double centre[3],
                  const WriteProgress& progress) {
    if (points.empty()) return rwFail(error, "no points to export");
    // Points are indexed with 32 bits, and the header's count field is 32 bits wide as well.
    if (points.size() >= 0xFFFFFFFFull) return rwFail(error, "too many points for one ReCap scan");
    // Bounds, centre, half extent, root cube.
    int64_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) lo[a] = hi[a] = rwAxis(points[0], a);
    for (const WPt& p : points)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], rwAxis(p, a));
            hi[a] = std::max(hi[a], rwAxis(p, a));
        }
    RwGeometry g;
    // Starting at 1 gives a single point, or a pile of identical ones, a cube with a non-zero edge
    // to divide by.
    int64_t E = 1;
    for (int a = 0; a < 3; ++a) {
        g.M[a] = (lo[a] + hi[a]) / 2;
        // The midpoint is rounded to an integer, so both sides are measured: 0 to 5 has its centre
        // at 2 and a half extent of 3.
        E = std::max<int64_t>({E, std::llabs(lo[a] - g.M[a]), std::llabs(hi[a] - g.M[a])});
    }
    g.h = double(E) / 1000.0 * 1.4544;
    g.R = 2 * g.h;
    // Depth: the leaf edge is the largest R / 2^q (q >= 5) within the spacing, at most 2^15 finer.
    const double s = double(std::max(1, spacing)) / 1000.0;
    g.D = 6;
    // For R = 100 m and a spacing of 0.01 m, 2^13 leaves 0.0122 m and 2^14 gives 0.0061 m, so k =
    // 14, D = 15 and V = 0.0061 m.
    if (g.R / 32 > s) {
        int k = 6;
        while (k < 24 && g.R / double(uint64_t(1) << k) > s) ++k;
        g.D = std::min(k + 1, 16);
    }
    g.V = g.R / double(uint64_t(1) << (g.D - 1));

    // The page grid, then splits of dense pages and of pages wider than an offset reaches.
    std::vector<RcsCell> cells;
    std::unordered_map<uint64_t, uint32_t> byKey;
    // Finds or creates a cell and returns its index. Creating may reallocate the vector, so a
    // reference to a cell must not be used after a call.
    auto cellAt = [&](int level, uint64_t x, uint64_t y, uint64_t z, bool* created) -> uint32_t {
        const uint64_t key = packCellKey(level, x, y, z);
        auto it = byKey.find(key);
        if (it != byKey.end()) {
            *created = false;
            return it->second;
        }
        *created = true;
        RcsCell c;
        c.level = level;
        c.x = x;
        c.y = y;
        c.z = z;
        cells.push_back(std::move(c));
        byKey.emplace(key, uint32_t(cells.size() - 1));
        return uint32_t(cells.size() - 1);
    };
    for (uint32_t i = 0; i < points.size(); ++i) {
        const WPt& p = points[i];
        bool created;
        const uint32_t c = cellAt(4, pageGridIndex(p.x, g.M[0], g.h, g.R), pageGridIndex(p.y, g.M[1], g.h, g.R),
                                  pageGridIndex(p.z, g.M[2], g.h, g.R), &created);
        if (created) {
            cells[c].isPage = true;
            cells[c].firstPoint = i;
        }
        cells[c].points.push_back(i);
    }
    // The vector grows while it is walked: children made by a split are appended and tested in
    // their turn, until no page needs splitting.
    for (size_t ci = 0; ci < cells.size(); ++ci) {
        if (!cells[ci].isPage) continue;
        const double edgeMm = g.R / double(uint64_t(1) << cells[ci].level) * 1000.0;
        const bool tooWide = edgeMm >= double(kRcsMaxOffset);
        // Ordered from cheap to costly, so voxels are counted only for pages with enough points.
        // The level limit stops density splits alone; splits for width go on until the level check
        // below.
        const bool dense = cells[ci].points.size() > kRwSplitPoints && cells[ci].level < kRwMaxSplitLevel &&
                           tooManyLeafVoxels(cells[ci].points, points, g);
        if (!tooWide && !dense) continue;
        if (cells[ci].level >= 30) return rwFail(error, "the cloud spans too far for a ReCap scan");
        // Taken out before any child is created, because cellAt may move the cells. The list keeps
        // its ascending order, so the first point to reach a child is also its lowest index.
        std::vector<uint32_t> list = std::move(cells[ci].points);
        cells[ci].points.clear();
        cells[ci].isPage = false;
        double mn[3];
        rwCellMin(cells[ci], g, mn);
        const double half = g.R / double(uint64_t(1) << cells[ci].level) / 2;
        const int level = cells[ci].level + 1;
        const uint64_t X = cells[ci].x, Y = cells[ci].y, Z = cells[ci].z;
        for (uint32_t i : list) {
            uint64_t b[3];
            for (int a = 0; a < 3; ++a)
                b[a] = double(rwAxis(points[i], a) - g.M[a]) / 1000.0 - mn[a] >= half ? 1 : 0;
            bool created;
            // Doubling the position and adding the octant bit means that a right shift by one
            // leads back to the parent; the counting loop climbs that way.
            const uint32_t c = cellAt(level, 2 * X + b[0], 2 * Y + b[1], 2 * Z + b[2], &created);
            if (created) {
                cells[c].isPage = true;
                cells[c].firstPoint = i;
            }
            cells[c].points.push_back(i);
        }
    }

    // Page order: by the input index of each page's first point.
    std::vector<uint32_t> pages;
    for (uint32_t ci = 0; ci < cells.size(); ++ci)
        if (cells[ci].isPage) pages.push_back(ci);
    // Each point belongs to one page, so first points never tie and the order depends on the input
    // alone.
    std::sort(pages.begin(), pages.end(),
              [&](uint32_t a, uint32_t b) { return cells[a].firstPoint < cells[b].firstPoint; });
    for (uint32_t p = 0; p < pages.size(); ++p) cells[pages[p]].pageOrder = p;

    std::vector<uint8_t> nodeTable, payload;
    rwAppend<uint64_t>(nodeTable, pages.size());
    int deepest = 4;
    for (uint32_t p = 0; p < pages.size(); ++p) {
        RcsCell& cell = cells[pages[p]];
        deepest = std::max(deepest, cell.level);
        const double edge = g.R / double(uint64_t(1) << cell.level);
        double mn[3];
        rwCellMin(cell, g, mn);
        // Levels left below the page: with D = 15 a level 4 page gets 11. Pages at or below the
        // leaf depth still get one.
        const int b = std::max(1, std::min(18, g.D - cell.level));
        std::vector<WPt> pts;
        pts.reserve(cell.points.size());
        double bmin[3] = {1e300, 1e300, 1e300}, bmax[3] = {-1e300, -1e300, -1e300};
        for (uint32_t i : cell.points) {
            pts.push_back(points[i]);
            for (int a = 0; a < 3; ++a) {
                const double v = double(rwAxis(points[i], a) - g.M[a]) / 1000.0;
                bmin[a] = std::min(bmin[a], v);
                bmax[a] = std::max(bmax[a], v);
            }
        }
        PageEncoder enc;
        const double zero[3] = {0, 0, 0};
        buildPageOctree(enc, pts.data(), pts.data() + pts.size(), zero, edge * 1000.0, 0, b - 1, mn, g.M, 0);
        if (!encodePage(enc, mn, g.M)) return rwFail(error, "internal: a page reaches beyond its offsets");
        const uint32_t n = enc.recordCount;
        // A lone record gets a fixed minimal tree and counts as level 0. Its entry stores 0 at
        // offset 108, and the reader then takes the record from the last 16 bytes of the page.
        if (n == 1) {
            enc.tree.assign(1, kRcsLeafEntry);
            enc.treeBytes = {0x00, 0x00, 0x00, 0x08};
            std::fill(std::begin(enc.recordsPerLevel), std::end(enc.recordsPerLevel), 0u);
            enc.recordsPerLevel[0] = 1;
        }
        uint64_t covered = 0;
        for (int l = 0; l < b && l < 34; ++l) covered += enc.recordsPerLevel[l];
        if (covered != n) return rwFail(error, "internal: level counts do not cover the records");
        const int levels = n > 1 ? b : 1;
        std::vector<uint8_t> e(368, 0);
        for (int a = 0; a < 3; ++a) {
            rwPut<double>(e, 8 * a, mn[a]);
            rwPut<double>(e, 24 + 8 * a, mn[a] + edge);
            rwPut<double>(e, 48 + 8 * a, bmin[a]);
            rwPut<double>(e, 72 + 8 * a, bmax[a]);
        }
        rwPut<uint32_t>(e, 96, uint32_t(levels));
        rwPut<uint32_t>(e, 100, n);
        rwPut<uint32_t>(e, 104, uint32_t(enc.treeBytes.size() + enc.recordBytes.size()));
        rwPut<uint32_t>(e, 108, n > 1 ? 1u : 0u);
        // Starts at depth 1 because the slot for depth 0, at offset 108, holds the value the
        // reader tests as the layout. The 33 level slots from 236 end exactly at the entry's 368
        // bytes.
        for (int d = 1; d < std::min(levels, 31); ++d) rwPut<uint32_t>(e, 108 + 4 * d, enc.internalPerDepth[d]);
        for (int l = 0; l < std::min(levels, 33); ++l) rwPut<uint32_t>(e, 236 + 4 * l, enc.recordsPerLevel[l]);
        nodeTable.insert(nodeTable.end(), e.begin(), e.end());
        // Pages are appended in the order of their entries with no gaps, and the records come
        // last; the reader relies on both.
        payload.insert(payload.end(), enc.treeBytes.begin(), enc.treeBytes.end());
        payload.insert(payload.end(), enc.recordBytes.begin(), enc.recordBytes.end());
        // Every point of the page, thinned or not, counts in the cells from the page up to the root.
        const std::vector<uint32_t> members = std::move(cell.points);
        // Copied out because cellAt below may add ancestors and leave the reference to the page's
        // cell dangling.
        const int pageLevel = cell.level;
        const uint64_t px = cell.x, py = cell.y, pz = cell.z;
        for (uint32_t i : members) {
            uint64_t x = px, y = py, z = pz;
            // Halving the position climbs one level: a page at (5, 3, 8) on level 4 counts in (2,
            // 1, 4), (1, 0, 2), (0, 0, 1) and the root.
            for (int L = pageLevel; L >= 0; --L, x >>= 1, y >>= 1, z >>= 1) {
                bool created;
                RcsCell& c = cells[cellAt(L, x, y, z, &created)];
                const WPt& w = points[i];
                c.sum[0] += w.red;
                c.sum[1] += w.green;
                c.sum[2] += w.blue;
                c.sum[3] += w.intensity;
                ++c.count;
                // The first point counted sets the class of the cell; it is not a majority.
                if (c.cls < 0) c.cls = w.cls;
            }
        }
        if (progress && p % 64 == 0) progress(float(p) / float(pages.size()), "Building ReCap octree pages...");
    }

    // The hierarchy, level by level from the root.
    std::vector<std::vector<uint32_t>> levelList(size_t(deepest) + 1);
    auto root = byKey.find(packCellKey(0, 0, 0, 0));
    if (root == byKey.end()) return rwFail(error, "internal: no root cell");
    levelList[0].push_back(root->second);
    for (int L = 1; L <= deepest; ++L)
        for (uint32_t parent : levelList[size_t(L - 1)]) {
            RcsCell& P = cells[parent];
            for (uint64_t o = 0; o < 8; ++o) {
                auto it = byKey.find(packCellKey(L, 2 * P.x + (o & 1), 2 * P.y + ((o >> 1) & 1), 2 * P.z + ((o >> 2) & 1)));
                if (it == byKey.end() || cells[it->second].count == 0) continue;
                P.childMask |= uint16_t(1u << o);
                // A parent's children sit side by side in the next level's list in octant order,
                // so the first index and the mask locate each one: mask 0b100101 puts octants 0, 2
                // and 5 at firstChild, +1 and +2.
                if (P.firstChild == 0xFFFFFFFFu) P.firstChild = uint32_t(levelList[size_t(L)].size());
                levelList[size_t(L)].push_back(it->second);
            }
        }
    // The first 128 bytes hold 32 level counts, followed by 72-byte records level by level. Levels
    // stop at 30, so each has a slot.
    std::vector<uint8_t> cellTable(128, 0);
    size_t cellCount = 0;
    for (size_t L = 0; L < levelList.size() && L < 32; ++L) rwPut<uint32_t>(cellTable, 4 * L, uint32_t(levelList[L].size()));
    for (const auto& list : levelList)
        for (uint32_t ci : list) {
            const RcsCell& c = cells[ci];
            std::vector<uint8_t> r(72, 0);
            for (int k = 0; k < 4; ++k) r[size_t(k)] = uint8_t(c.count ? c.sum[k] / c.count : 0);
            rwPut<uint16_t>(r, 6, c.isPage ? 0 : c.childMask);
            double mn[3];
            rwCellMin(c, g, mn);
            const double e = g.R / double(uint64_t(1) << c.level);
            for (int a = 0; a < 3; ++a) {
                rwPut<double>(r, 8 + 8 * a, mn[a]);
                rwPut<double>(r, 32 + 8 * a, mn[a] + e);
            }
            rwPut<int32_t>(r, 56, c.cls < 0 ? 0 : c.cls);
            // A page names its node table entry and an inner cell its first child; the field that
            // does not apply holds 0xFFFFFFFF.
            rwPut<uint32_t>(r, 60, c.isPage ? c.pageOrder : 0xFFFFFFFFu);
            rwPut<uint32_t>(r, 64, !c.isPage && c.childMask ? c.firstChild : 0xFFFFFFFFu);
            cellTable.insert(cellTable.end(), r.begin(), r.end());
            ++cellCount;
        }
    if (cellTable.size() != 128 + 72 * cellCount) return rwFail(error, "internal: tag-1 size mismatch");
    const std::vector<uint8_t> props = buildRcsPropertyBlock();

    std::string dashed;
    makeUuid(scanId, dashed);
    for (int a = 0; a < 3; ++a) {
        // The bounds are relative to the centre, so adding centre gives world coordinates. These
        // outputs are set before the file is opened and stay set if writing it fails.
        minOffset[a] = double(lo[a] - g.M[a]) / 1000.0;
        maxOffset[a] = double(hi[a] - g.M[a]) / 1000.0;
        centre[a] = double(g.M[a]) / 1000.0;
    }

    std::vector<uint8_t> header(kRwHeaderRegion, 0);
    std::memcpy(header.data(), "ADOCT", 5);
    rwPut<uint32_t>(header, 8, 3);
    rwPut<uint32_t>(header, 12, 2);
    // The centre goes in as translation with a scale of 1, and the rotation at 40 to 63 stays
    // zero, so a reader only has to add the centre to the cell offsets.
    for (int a = 0; a < 3; ++a) {
        rwPut<double>(header, 16 + 8 * a, centre[a]);
        rwPut<double>(header, 64 + 8 * a, 1.0);
        rwPut<double>(header, 88 + 8 * a, centre[a]);
        rwPut<double>(header, 112 + 8 * a, -g.h);
        rwPut<double>(header, 136 + 8 * a, g.h);
        rwPut<double>(header, 160 + 8 * a, minOffset[a]);
        rwPut<double>(header, 184 + 8 * a, maxOffset[a]);
    }
    rwPut<uint32_t>(header, 208, 11);
    rwPut<uint32_t>(header, 212, 1);
    // Counts the input points, whereas the node entries count encoded records, so the two totals
    // can differ after thinning.
    rwPut<uint32_t>(header, 216, uint32_t(std::min<uint64_t>(points.size(), 0xFFFFFFFFull)));
    header[224] = header[225] = header[226] = 1;
    const std::string id = "{" + scanId + "}";
    std::memcpy(header.data() + 227, id.data(), std::min<size_t>(id.size(), 38));
    rwPut<uint32_t>(header, 297, 4);
    rwPut<uint32_t>(header, 301, 2);
    const uint64_t sizes[4] = {nodeTable.size(), cellTable.size(), payload.size(), props.size()};
    const uint64_t types[4] = {3, 1, 11, 0};
    // Offsets are running sums, so the writes below must follow the order of sizes. With a single
    // page the node table has 376 bytes and the cell table starts at 98605 + 376 = 98981.
    uint64_t at = kRwHeaderRegion;
    for (int k = 0; k < 4; ++k) {
        rwPut<uint64_t>(header, 309 + 24 * size_t(k), at);
        rwPut<uint64_t>(header, 317 + 24 * size_t(k), sizes[k]);
        rwPut<uint64_t>(header, 325 + 24 * size_t(k), types[k]);
        at += sizes[k];
    }

    // Opened only once every section is built, so an encoding failure returns before the target is
    // touched.
    tolm::AtomicFile out;
    if (!out.open(path.string(), error)) return false;
    out.write(header.data(), header.size());
    out.write(nodeTable.data(), nodeTable.size());
    out.write(cellTable.data(), cellTable.size());
    out.write(payload.data(), payload.size());
    out.write(props.data(), props.size());
    // A write that failed on the way is told by the commit, with the system's reason.
    if (!out.commit(error)) return false;
    if (progress) progress(1.0f, "ReCap scan written.");
    return true;
}

}  // namespace recap
