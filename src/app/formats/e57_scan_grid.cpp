#include "formats/e57_scan_grid.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "cloudstore/las12_writer.h"
#include "common/large_pages.h"
#include "formats/e57_container.h"
#include "formats/e57_decode.h"
#include "formats/large_array.h"
#include "formats/work_split.h"
#include "platform/platform.h"

namespace e57 {

namespace {

void setGridError(std::string* error, const std::string& message) {
    if (error) *error = message;
}

// The one usable gridded scan; false with the reason when there is none or several.
bool findGriddedScan(const FileInfo& info, size_t* index, std::string* error) {
    size_t found = 0;
    for (size_t i = 0; i < info.scans.size(); ++i) {
        const ScanInfo& s = info.scans[i];
        if (s.usable && s.gridded && s.rows >= 1 && s.columns >= 1) {
            if (found++ == 0) *index = i;
        }
    }
    if (found == 0) setGridError(error, "this E57 has no scan grid (no row / column index)");
    if (found > 1)
        setGridError(error, "this E57 holds several gridded scans -- one cloud stands for one scan");
    return found == 1;
}

struct GridReadState {
    ScanGrid& grid;
    const ScanInfo& scan;
    PoseMatrix pose;
    bool hasOrigin = false;
    bool outside = false;
};

// One decoded point as a grid record; false when it has none (invalid, not finite, or too far
// for 32-bit millimetres, as the converted LAS leaves such a point out).
bool gridRecordOf(const GridReadState& st, const Pt& p, GridRecord& rec, bool& outside) {
    if (!p.valid) return false;
    double x = p.x, y = p.y, z = p.z;
    applyPose(st.pose, x, y, z);
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
    if (!tolm::lasStoredCoordinate(x, st.grid.origin[0], 0.001, &rec.x) ||
        !tolm::lasStoredCoordinate(y, st.grid.origin[1], 0.001, &rec.y) ||
        !tolm::lasStoredCoordinate(z, st.grid.origin[2], 0.001, &rec.z))
        return false;
    int64_t row = int64_t(p.row) - st.scan.rowMinimum, col = int64_t(p.column) - st.scan.columnMinimum;
    if (row < 0 || row >= st.grid.rows || col < 0 || col >= st.grid.columns) {
        rec.row = rec.column = kOutsideGrid;
        outside = true;
    } else {
        rec.row = static_cast<uint16_t>(row);
        rec.column = static_cast<uint16_t>(col);
    }
    return true;
}

void addGridRecords(GridReadState& st, const Pt* pts, size_t n) {
    size_t i = 0;
    // Without a given origin the first valid posed point, floored, sets it.
    for (; i < n && !st.hasOrigin; ++i) {
        const Pt& p = pts[i];
        if (!p.valid) continue;
        double x = p.x, y = p.y, z = p.z;
        applyPose(st.pose, x, y, z);
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) continue;
        st.grid.origin[0] = std::floor(x);
        st.grid.origin[1] = std::floor(y);
        st.grid.origin[2] = std::floor(z);
        st.hasOrigin = true;
        break;
    }
    // The rest in pieces on several threads, each written at the start of its own stretch of
    // the list, then closed up in piece order so the records keep the decoding order.
    constexpr size_t kPiece = 8192;
    const size_t rest = n - i, pieces = (rest + kPiece - 1) / kPiece;
    if (pieces == 0) return;
    std::vector<GridRecord>& records = st.grid.records;
    const size_t base = records.size();
    records.resize(base + rest);
    std::vector<size_t> made(pieces, 0);
    std::vector<uint8_t> outside(pieces, 0);
    tolm::forEachPiece(pieces, tolm::workThreads(rest, kPiece), [&](size_t k) {
        const size_t from = i + k * kPiece, to = std::min(n, from + kPiece);
        GridRecord* list = records.data() + base + k * kPiece;
        size_t m = 0;
        bool out = false;
        for (size_t j = from; j < to; ++j)
            if (gridRecordOf(st, pts[j], list[m], out)) ++m;
        made[k] = m;
        outside[k] = out;
    });
    size_t end = base;
    for (size_t k = 0; k < pieces; ++k) {
        const GridRecord* list = records.data() + base + k * kPiece;
        if (end != base + k * kPiece) std::copy(list, list + made[k], records.data() + end);
        end += made[k];
        if (outside[k]) st.outside = true;
    }
    records.resize(end);
}

bool readGriddedScan(const std::filesystem::path& path, const double* origin, ScanGrid& grid,
                     std::string* error, const std::function<void(float)>& progress) {
    FileInfo info;
    if (!readInfo(path, info, error)) return false;
    size_t index = 0;
    if (!findGriddedScan(info, &index, error)) return false;
    const ScanInfo& scan = info.scans[index];
    if (scan.rows > 65535 || scan.columns > 65535) {
        setGridError(error, "the scan grid is too large");
        return false;
    }
    Reader r;
    XmlNode root;
    if (!readHeaderAndXml(path, r, root, error)) return false;
    const XmlNode* data3D = findData3D(root);
    if (!data3D || index >= data3D->children.size()) {
        setGridError(error, "the E57 file holds no 3D scans");
        return false;
    }
    const XmlNode& scanNode = data3D->children[index];
    const XmlNode* points = findChild(&scanNode, "points");
    const XmlNode* proto = findChild(points, "prototype");
    std::vector<FieldDesc> fields;
    if (!proto || !parsePrototype(*proto, fields, nullptr)) {
        setGridError(error, "unreadable point prototype");
        return false;
    }
    uint64_t fileOffset = attrCount(points, "fileOffset");
    if (fileOffset == 0) {
        setGridError(error, "the scan has no point data");
        return false;
    }

    grid.rows = scan.rows;
    grid.columns = scan.columns;
    grid.pose = scan.pose;
    GridReadState st{grid, scan, poseMatrix(scan.pose), origin != nullptr, false};
    if (origin) std::copy(origin, origin + 3, grid.origin);
    // The declared count only sizes a first reservation; the file's size bounds it.
    grid.records.reserve(static_cast<size_t>(std::min<uint64_t>(scan.pointCount, r.fileSize)));
    tolm::adviseLargePages(grid.records.data(), grid.records.capacity() * sizeof(GridRecord));

    // Once the origin is known, each piece is made into records on the decoding thread, and
    // the round then appends them in piece order (so the records keep the decoding order).
    // Until then a round is done here, as it holds the point that fixes the origin.
    tolm::LargeArray<GridRecord> staged;
    staged.allocate(
        static_cast<size_t>(std::min<uint64_t>(kDecodeRoundRecords, std::max<uint64_t>(scan.pointCount, 1))));
    constexpr size_t kRoundPieces = kDecodeRoundRecords / kDecodePieceRecords;
    size_t made[kRoundPieces];
    uint8_t outside[kRoundPieces];
    bool staging = st.hasOrigin;
    DecodeOptions options;
    options.onPiece = [&](size_t piece, const Pt* pts, size_t n) {
        if (!staging) return;
        GridRecord* list = staged.data + piece * kDecodePieceRecords;
        size_t m = 0;
        bool out = false;
        for (size_t j = 0; j < n; ++j)
            if (gridRecordOf(st, pts[j], list[m], out)) ++m;
        made[piece] = m;
        outside[piece] = out;
    };
    // The list's pages touched on all threads once the decoder has found the declared count
    // within what the section can hold (the appends alone, on this thread, spent most of the
    // read waiting for the kernel to zero them); not when memory is short: the list then grows
    // as it did.
    bool touched = false;
    options.onRound = [&](const Pt* pts, size_t n) {
        if (!touched) {
            touched = true;
            const uint64_t bytes = uint64_t(grid.records.capacity()) * sizeof(GridRecord);
            const uint64_t avail = tolm::platform::availableMemoryBytes();
            if (avail != 0 && bytes <= avail / 2)
                tolm::touchPagesInParallel(grid.records.data(), size_t(bytes));
        }
        if (!staging) {
            addGridRecords(st, pts, n);
            staging = st.hasOrigin;
            return;
        }
        for (size_t k = 0, pieces = (n + kDecodePieceRecords - 1) / kDecodePieceRecords; k < pieces; ++k) {
            const GridRecord* list = staged.data + k * kDecodePieceRecords;
            grid.records.insert(grid.records.end(), list, list + made[k]);
            if (outside[k]) st.outside = true;
        }
    };
    auto onProgress = [&](uint64_t done) {
        if (progress)
            progress(static_cast<float>(std::min(
                1.0,
                static_cast<double>(done) / static_cast<double>(std::max<uint64_t>(scan.pointCount, 1)))));
        return true;
    };
    if (!decodePointBatches(r, fileOffset, fields, scan.pointCount, readLimits(scanNode), nullptr, onProgress,
                            error, nullptr, options))
        return false;
    if (st.outside) setGridError(error, "some points carry a row or column outside the declared grid");
    if (grid.records.empty()) {
        setGridError(error, "the gridded scan holds no valid points");
        return false;
    }
    return true;
}

}  // namespace

bool readScanGrid(const std::filesystem::path& path, const double* origin, ScanGrid& grid, std::string* error,
                  const std::function<void(float)>& progress) {
    grid = ScanGrid();
    try {
        return readGriddedScan(path, origin, grid, error, progress);
    } catch (const std::bad_alloc&) {
        setGridError(error, "not enough memory to read the scan grid");
        return false;
    }
}

}  // namespace e57
