/*
 * Reads a folder's grid header and its file of cells, and attaches both to a cloud already in
 * memory. The loader clears the old grid, checks the file sizes against each other, then fetches
 * the cells node by node so that they line up with the loaded points. Cells and header are stored
 * in the cloud together as the last step, so a refusal at any check leaves it without a grid.
 */
#include "cloudstore/scan_grid.h"

#include <charconv>
#include <cstring>

#include "cloudstore/file_io.h"
#include "cloudstore/octree_format.h"

namespace tolm {

namespace {

// Only this much of the header file is read; text beyond it is ignored.
constexpr size_t kGridTextMax = 4096;

// Whitespace-separated fields read one after another, in the "C" locale.
struct GridFields {
    const char* p;
    const char* end;
    bool word(std::string& out) {
        skip();
        const char* s = p;
        while (p < end && !blank(*p)) ++p;
        out.assign(s, p);
        return p > s;
    }
    template <class T>
    bool number(T& out) {
        // from_chars skips neither blanks nor a plus sign, so both are passed over first.
        skip();
        if (p < end && *p == '+') ++p;
        auto r = std::from_chars(p, end, out);
        // The number must end at a blank or at the end of the text, so "12x" is refused and not
        // read as 12.
        if (r.ec != std::errc() || (r.ptr < end && !blank(*r.ptr))) return false;
        p = r.ptr;
        return true;
    }
    static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    void skip() {
        while (p < end && blank(*p)) ++p;
    }
};

}  // namespace

bool readGridInfo(const std::string& dir, GridInfo& info) {
    fio::Fd f = fio::openRead(octreeFile(dir, kOctreeGridTextFile));
    if (!f.ok()) return false;
    char buf[kGridTextMax];
    const size_t n = fio::preadFull(f.fd, buf, sizeof buf, 0);
    // The buffer has no terminating null; the end pointer alone bounds the parsing, also when the
    // file is shorter than the buffer.
    GridFields in{buf, buf + n};
    std::string magic;
    int rows = 0, cols = 0, flags[3] = {0, 0, 0};
    uint64_t placed = 0, points = 0;
    double v[3];
    if (!in.word(magic) || !in.number(rows) || !in.number(cols) || !in.number(flags[0]) ||
        !in.number(flags[1]) || !in.number(flags[2]) || !in.number(placed) || !in.number(points) ||
        !in.number(v[0]) || !in.number(v[1]) || !in.number(v[2]))
        return false;
    // With at most 65535 rows or columns the highest index is 65534, which leaves 65535 free as
    // the mark for "no cell". info is written only after this test.
    if (magic != "TOLMGRID1" || rows < 1 || rows > 65535 || cols < 1 || cols > 65535) return false;
    info.rows = rows;
    info.cols = cols;
    info.transposed = flags[0] != 0;
    info.azimuthIncreasing = flags[1] != 0;
    info.elevationIncreasing = flags[2] != 0;
    info.placed = placed;
    info.points = points;
    for (int i = 0; i < 3; ++i) info.scanner[i] = v[i];
    return true;
}

bool loadScanGrid(LoadedOctree* octree, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (!octree) return false;
    LoadedOctree& c = *octree;
    c.gridCells.clear();
    c.grid = GridInfo();
    if (c.octreeDir.empty() || c.points.empty()) return false;
    GridInfo info;
    if (!readGridInfo(c.octreeDir, info)) return false;

    uint64_t gridSize = 0, ptsSize = 0;
    const std::string gridPath = octreeFile(c.octreeDir, kOctreeGridFile);
    // The sizes must agree exactly: a points file of 16000 bytes calls for 4000 bytes of cells.
    if (!fio::fileSize(gridPath, &gridSize) ||
        !fio::fileSize(octreeFile(c.octreeDir, kOctreePointsFile), &ptsSize) || ptsSize == 0 ||
        gridSize != ptsSize / 16 * 4)
        return fail("grid.bin does not match points.bin");
    fio::Fd f = fio::openRead(gridPath);
    if (!f.ok()) return fail("cannot open grid.bin");

    std::vector<GridCell> cells(c.points.size());  // every cell starts as "no cell"
    uint64_t covered = 0;
    for (const LoadedNode& n : c.nodes) {
        // Widened to 64 bits before adding, so a sum past 32 bits cannot wrap and slip under the
        // limit.
        if (static_cast<uint64_t>(n.first) + n.count > cells.size())
            return fail("node ranges do not match the points");
        const size_t bytes = static_cast<size_t>(n.count) * sizeof(GridCell);
        // first is the node's place among the loaded points and fileFirst its place in the file. A
        // node with first 100, count 50 and fileFirst 1000 fills cells 100 to 149 from file cells
        // 1000 to 1049.
        if (fio::preadFull(f.fd, cells.data() + n.first, bytes, n.fileFirst * sizeof(GridCell)) != bytes)
            return fail("grid.bin is short");
        covered += n.count;
    }
    // A smaller sum would mean points whose cells were never read.
    if (covered != cells.size()) return fail("node ranges do not cover the points");
    for (const GridCell& g : cells) {
        // One coordinate of 65535 is enough to mark a point without a cell, so it is exempt from
        // the range test.
        if (g.row == 65535 || g.col == 65535) continue;  // no cell
        if (g.row >= info.rows || g.col >= info.cols)
            return fail("grid.bin holds a cell outside the grid's rows and columns");
    }
    c.gridCells = std::move(cells);
    c.grid = info;
    return true;
}

}  // namespace tolm
