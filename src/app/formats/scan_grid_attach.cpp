// Matching an octree folder's points to the E57 grid by millimetre key, then the orientation
// analysis that tells the panel which way the raster runs.
#include "formats/scan_grid_attach.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "cloudstore/loaded_octree.h"
#include "cloudstore/octree_format.h"
#include "formats/large_array.h"
#include "formats/scan_grid_join.h"
#include "formats/text_numbers.h"
#include "formats/work_split.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"

namespace tolm::sg {

namespace {

namespace fs = std::filesystem;

// Work memory of a chunk of points: the points, their cells, the records found and the
// look-up's two entry arrays. A chunk takes at least kMinChunkBytes.
constexpr size_t kChunkBytesPerPoint =
    sizeof(OctreePoint) + sizeof(GridCell) + sizeof(uint32_t) + 2 * sizeof(KeyEntry);
constexpr uint64_t kMinChunkBytes = uint64_t(144) << 20;
constexpr size_t kPiecePoints = 65536;  // points (or records) a thread takes at a time
constexpr size_t kMaxSamples = 400000;

bool sgInKeyRange(int64_t v) { return v >= kKeyMin && v <= kKeyMax; }

// Half away from zero, as llround, but inline (it runs six times a point); a non-finite or
// huge value gives a number outside the key range. Below 2^52 the fraction is exact.
int64_t sgRoundMm(double v) {
    if (!(std::fabs(v) <= 4.0e9)) return INT64_MAX;
    int64_t t = static_cast<int64_t>(v);
    const double frac = v - static_cast<double>(t);
    if (frac >= 0.5) ++t;
    else if (frac <= -0.5) --t;
    return t;
}

// A point's position in millimetres from the grid's origin, and its rounded key; false when it
// has no key (not finite, or beyond the key range).
struct SgChunk {
    const OctreePoint* points = nullptr;
    const double* cloudMin = nullptr;
    const double* origin = nullptr;
};

bool sgPointMm(const SgChunk& c, size_t i, double mm[3], int32_t k[3]) {
    const OctreePoint& p = c.points[i];
    if (std::isnan(p.x)) return false;
    mm[0] = (double(p.x) + c.cloudMin[0] - c.origin[0]) * 1000.0;
    mm[1] = (double(p.y) + c.cloudMin[1] - c.origin[1]) * 1000.0;
    mm[2] = (double(p.z) + c.cloudMin[2] - c.origin[2]) * 1000.0;
    for (int a = 0; a < 3; ++a) {
        const int64_t v = sgRoundMm(mm[a]);
        if (!sgInKeyRange(v)) return false;
        k[a] = int32_t(v);
    }
    return true;
}

bool sgPointProbe(const void* ctx, size_t i, KeyEntry& e) {
    double mm[3];
    int32_t k[3];
    if (!sgPointMm(*static_cast<const SgChunk*>(ctx), i, mm, k)) return false;
    e.mixed = mixKey(millimetreKey(k[0], k[1], k[2]));
    e.value = static_cast<uint32_t>(i);
    return true;
}

// Points without a record of their own key, and the neighbouring key tried in this round.
struct SgMisses {
    void clear() {
        at.clear();
        mm.clear();
        key.clear();
    }
    std::vector<uint32_t> at;      // index in the chunk
    std::vector<double> mm;        // three a miss
    std::vector<int32_t> key;      // three a miss
    int d[3] = {0, 0, 0};
};

bool sgNeighbourProbe(const void* ctx, size_t j, KeyEntry& e) {
    const SgMisses& m = *static_cast<const SgMisses*>(ctx);
    const int64_t kx = int64_t(m.key[3 * j]) + m.d[0], ky = int64_t(m.key[3 * j + 1]) + m.d[1],
                  kz = int64_t(m.key[3 * j + 2]) + m.d[2];
    if (!sgInKeyRange(kx) || !sgInKeyRange(ky) || !sgInKeyRange(kz)) return false;
    e.mixed = mixKey(millimetreKey(int32_t(kx), int32_t(ky), int32_t(kz)));
    e.value = static_cast<uint32_t>(j);
    return true;
}

GridCell sgCellOf(uint32_t value) {
    GridCell c;
    c.row = static_cast<uint16_t>(value & 0xFFFF);
    c.col = static_cast<uint16_t>(value >> 16);
    return c;
}

// Fills the raster cells of a chunk: each point takes the first record of its own millimetre
// key, else the nearest record of the 26 neighbouring keys within 1.5 mm (the first of equals
// in the order dx, dy, dz from -1 to 1). False when memory runs out.
// The work memory of the chunks, kept from one to the next.
struct SgWork {
    JoinScratch join;
    LargeArray<uint32_t> found;
    SgMisses m;
    std::vector<double> best;
    std::vector<uint32_t> nearest, hit;
};

bool sgPlaceChunk(const KeyJoinIndex& index, const SgChunk& chunk, size_t n, GridCell* cells, uint64_t& placed,
                  uint64_t& exact, SgWork& w) {
    if (w.found.size < n) w.found.allocate(n);
    uint32_t* found = w.found.data;
    std::fill(found, found + n, kNoMatch);
    if (!lookUpKeys(index, ProbeSource{n, sgPointProbe, &chunk}, found, w.join)) return false;
    // The exact matches on several threads; the misses are then gathered in point order.
    const size_t pieces = (n + kPiecePoints - 1) / kPiecePoints;
    std::vector<uint64_t> exactIn(pieces, 0);
    forEachPiece(pieces, workThreads(n, kPiecePoints), [&](size_t k) {
        uint64_t e = 0;
        for (size_t i = k * kPiecePoints, to = std::min(n, i + kPiecePoints); i < to; ++i) {
            cells[i] = GridCell();
            if (found[i] != kNoMatch) {
                cells[i] = sgCellOf(found[i]);
                ++e;
            }
        }
        exactIn[k] = e;
    });
    for (const uint64_t e : exactIn) {
        placed += e;
        exact += e;
    }
    SgMisses& m = w.m;
    m.clear();
    for (size_t i = 0; i < n; ++i) {
        if (found[i] != kNoMatch) continue;
        double mm[3];
        int32_t k[3];
        if (!sgPointMm(chunk, i, mm, k)) continue;
        m.at.push_back(static_cast<uint32_t>(i));
        m.mm.insert(m.mm.end(), mm, mm + 3);
        m.key.insert(m.key.end(), k, k + 3);
    }
    if (m.at.empty()) return true;
    const size_t misses = m.at.size();
    std::vector<double>& best = w.best;
    std::vector<uint32_t>&nearest = w.nearest, &hit = w.hit;
    best.assign(misses, 2.25);
    nearest.assign(misses, kNoMatch);
    hit.resize(misses);
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dz = -1; dz <= 1; ++dz) {
                if (dx == 0 && dy == 0 && dz == 0) continue;
                m.d[0] = dx, m.d[1] = dy, m.d[2] = dz;
                std::fill(hit.begin(), hit.end(), kNoMatch);
                if (!lookUpKeys(index, ProbeSource{misses, sgNeighbourProbe, &m}, hit.data(), w.join)) return false;
                for (size_t j = 0; j < misses; ++j) {
                    if (hit[j] == kNoMatch) continue;
                    // The record's position is its key.
                    const double ex = double(m.key[3 * j] + dx) - m.mm[3 * j],
                                 ey = double(m.key[3 * j + 1] + dy) - m.mm[3 * j + 1],
                                 ez = double(m.key[3 * j + 2] + dz) - m.mm[3 * j + 2];
                    const double d = ex * ex + ey * ey + ez * ez;
                    if (d < best[j]) {
                        best[j] = d;
                        nearest[j] = hit[j];
                    }
                }
            }
    for (size_t j = 0; j < misses; ++j)
        if (nearest[j] != kNoMatch) {
            cells[m.at[j]] = sgCellOf(nearest[j]);
            ++placed;
        }
    return true;
}

bool sgFail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// Wall and process CPU time since the last stage's end.
struct SgClock {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = sgCpuNow();
    static double sgCpuNow() {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
    }
    void stage(double& wallSeconds, double& cpuSeconds) {
        const auto now = std::chrono::steady_clock::now();
        const double c = sgCpuNow();
        wallSeconds = std::chrono::duration<double>(now - wall).count();
        cpuSeconds = c - cpu;
        wall = now;
        cpu = c;
    }
};

bool sgCancelled(const Ctl* ctl) { return ctl && ctl->cancel.load() != 0; }

void sgProgress(Ctl* ctl, float f) {
    if (ctl) ctl->progress.store(f);
}

// Sums of one direction of neighbour pairs.
struct SgPairs {
    uint64_t n = 0;
    double absAz = 0, az = 0, absEl = 0, el = 0;
    std::vector<float> samples;
};

double sgMedianDegrees(std::vector<float>& s) {
    if (s.empty()) return 0.0;
    auto mid = s.begin() + static_cast<std::ptrdiff_t>(s.size() / 2);
    std::nth_element(s.begin(), mid, s.end());
    return static_cast<double>(*mid) * 180.0 / M_PI;
}

}  // namespace

bool readCloudMin(const std::string& octreeDir, double out[3]) {
    std::string text;
    if (!readFileAll(octreeFile(octreeDir, kOctreeMetadataFile), text)) return false;
    return metadataTriple(text, "cloudMin", out);
}

bool lasOffsetInFolder(const std::string& octreeDir, double out[3]) {
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(octreeDir), ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || toLower(it->path().extension().string()) != ".las") continue;
        std::FILE* f = std::fopen(it->path().c_str(), "rb");
        if (!f) continue;
        unsigned char h[227];
        const bool whole = std::fread(h, 1, sizeof h, f) == sizeof h;
        std::fclose(f);
        if (!whole || std::memcmp(h, "LASF", 4) != 0) continue;
        for (int i = 0; i < 3; ++i) std::memcpy(&out[i], h + 155 + 8 * i, 8);
        return true;
    }
    return false;
}

std::string findE57(const std::string& cloudPath, const std::string& octreeDir) {
    std::error_code ec;
    const fs::path cloud = fs::path(cloudPath);
    if (toLower(cloud.extension().string()) == ".e57" && fs::is_regular_file(cloud, ec)) return cloudPath;
    std::string dir = octreeDir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.empty()) return {};
    const fs::path folder = fs::path(dir);
    const std::string name = folder.filename().string();
    if (name.size() <= 11 || toLower(name).compare(name.size() - 11, 11, ".e57.octree") != 0) return {};
    const fs::path candidate = folder.parent_path() / name.substr(0, name.size() - 7);
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
    return {};
}

bool gridOrientation(const e57::ScanGrid& grid, GridOrientation* out, std::string* error) {
    *out = GridOrientation();
    const int64_t nr = grid.rows, nc = grid.columns;
    if (nr < 1 || nc < 1 || nr > 65535 || nc > 65535) return true;  // nothing to orient
    if (grid.records.size() >= 0xFFFFFFFFull) return sgFail(error, "the scan grid holds too many records");
    const uint64_t cells = static_cast<uint64_t>(nr) * static_cast<uint64_t>(nc);
    const uint64_t avail = platform::availableMemoryBytes();
    // Two rasters: the record that wins each cell, then in its place the azimuth; and the
    // elevation.
    if (avail != 0 && cells * 2 * sizeof(float) > avail / 2) {
        char b[160];
        std::snprintf(b, sizeof b, "the scan's raster of %lld x %lld cells does not fit in memory", (long long)nr,
                      (long long)nc);
        return sgFail(error, b);
    }
    // The winners' raster becomes the azimuths' (fresh pages cost the kernel's zeroing).
    static_assert(sizeof(float) == sizeof(uint32_t));
    LargeArray<uint32_t> winner;  // zeroed: no record
    LargeArray<float> el;
    try {
        winner.allocate(static_cast<size_t>(cells));
        el.allocate(static_cast<size_t>(cells));
    } catch (const std::bad_alloc&) {
        return sgFail(error, "not enough memory for the scan's raster");
    }

    // The scanner's frame: the pose's rotation undone (the transpose of its matrix).
    const e57::Pose& q = grid.pose;
    double qn = std::sqrt(q.qw * q.qw + q.qx * q.qx + q.qy * q.qy + q.qz * q.qz);
    if (!(qn > 0) || !std::isfinite(qn)) qn = 1.0;
    const double w = q.qw / qn, x = q.qx / qn, y = q.qy / qn, z = q.qz / qn;
    const double R[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                            {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                            {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    // A record's direction in the scanner's frame; false when it has none.
    auto direction = [&](const e57::GridRecord& g, double v[3], double& r) {
        const double d[3] = {g.x * 0.001 + grid.origin[0] - q.tx, g.y * 0.001 + grid.origin[1] - q.ty,
                             g.z * 0.001 + grid.origin[2] - q.tz};
        for (int i = 0; i < 3; ++i) v[i] = R[0][i] * d[0] + R[1][i] * d[1] + R[2][i] * d[2];
        r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        return r >= 1e-6 && std::isfinite(r);
    };
    // A later record of a cell overwrites an earlier one: every cell keeps its last record
    // (the highest index, whichever thread sees it first), and only then are the angles taken.
    const size_t records = grid.records.size();
    forEachPiece((records + kPiecePoints - 1) / kPiecePoints, workThreads(records, kPiecePoints), [&](size_t k) {
        for (size_t i = k * kPiecePoints, to = std::min(records, i + kPiecePoints); i < to; ++i) {
            const e57::GridRecord& g = grid.records[i];
            if (g.row == e57::kOutsideGrid || g.row >= nr || g.column >= nc) continue;
            double v[3], r;
            if (!direction(g, v, r)) continue;
            std::atomic_ref<uint32_t> cell(winner[static_cast<uint64_t>(g.row) * nc + g.column]);
            const uint32_t mine = static_cast<uint32_t>(i + 1);
            uint32_t seen = cell.load(std::memory_order_relaxed);
            while (seen < mine && !cell.compare_exchange_weak(seen, mine, std::memory_order_relaxed)) {
            }
        }
    });
    const size_t cellPieces = static_cast<size_t>((cells + kPiecePoints - 1) / kPiecePoints);
    forEachPiece(cellPieces, workThreads(static_cast<size_t>(cells), kPiecePoints), [&](size_t k) {
        for (uint64_t c = k * kPiecePoints, to = std::min<uint64_t>(cells, c + kPiecePoints); c < to; ++c) {
            const uint32_t w = winner[c];
            float a = NAN, e = NAN;
            if (w != 0) {
                double v[3], r;
                direction(grid.records[w - 1], v, r);
                a = static_cast<float>(std::atan2(v[1], v[0]));
                e = static_cast<float>(std::asin(std::clamp(v[2] / r, -1.0, 1.0)));
            }
            std::memcpy(&winner[c], &a, sizeof a);
            el[c] = e;
        }
    });
    const float* az = reinterpret_cast<const float*>(winner.data);

    auto counts = [&](uint64_t i) { return !std::isnan(az[i]) && std::fabs(el[i]) <= 1.0f; };
    auto differences = [&](uint64_t a, uint64_t b, double& dAz, double& dEl) {
        dAz = double(az[b]) - double(az[a]);
        if (dAz > M_PI) dAz -= 2 * M_PI;
        if (dAz < -M_PI) dAz += 2 * M_PI;
        dEl = double(el[b]) - double(el[a]);
    };
    // The sums over blocks of rows on several threads, added in block order (the blocks do not
    // depend on the thread count, so neither does the outcome).
    const int64_t blockRows = std::max<int64_t>(1, 262144 / nc);
    const size_t blocks = static_cast<size_t>((nr + blockRows - 1) / blockRows);
    std::vector<std::array<SgPairs, 2>> sums(blocks);
    forEachPiece(blocks, workThreads(static_cast<size_t>(cells), 262144), [&](size_t b) {
        std::array<SgPairs, 2>& dir = sums[b];
        auto pair = [&](SgPairs& p, uint64_t a, uint64_t c) {
            double dAz, dEl;
            differences(a, c, dAz, dEl);
            ++p.n;
            p.absAz += std::fabs(dAz);
            p.az += dAz;
            p.absEl += std::fabs(dEl);
            p.el += dEl;
        };
        for (int64_t r = int64_t(b) * blockRows, end = std::min(nr, r + blockRows); r < end; ++r)
            for (int64_t c = 0; c < nc; ++c) {
                const uint64_t i = static_cast<uint64_t>(r) * nc + c;
                if (!counts(i)) continue;
                if (r + 1 < nr && counts(i + nc)) pair(dir[0], i, i + nc);
                if (c + 1 < nc && counts(i + 1)) pair(dir[1], i, i + 1);
            }
    });
    SgPairs dir[2];  // 0: along the rows' index (row + 1), 1: along the columns' (column + 1)
    for (const std::array<SgPairs, 2>& b : sums)
        for (int d = 0; d < 2; ++d) {
            dir[d].n += b[d].n;
            dir[d].absAz += b[d].absAz;
            dir[d].az += b[d].az;
            dir[d].absEl += b[d].absEl;
            dir[d].el += b[d].el;
        }
    // The step samples: the first pairs in visiting order, on this thread (it stops early).
    for (int64_t r = 0; r < nr && (dir[0].samples.size() < kMaxSamples || dir[1].samples.size() < kMaxSamples); ++r)
        for (int64_t c = 0; c < nc; ++c) {
            const uint64_t i = static_cast<uint64_t>(r) * nc + c;
            if (!counts(i)) continue;
            auto sample = [&](SgPairs& p, uint64_t other) {
                if (p.samples.size() >= kMaxSamples) return;
                double dAz, dEl;
                differences(i, other, dAz, dEl);
                p.samples.push_back(static_cast<float>(std::hypot(std::cos(double(el[i])) * dAz, dEl)));
            };
            if (r + 1 < nr && counts(i + nc)) sample(dir[0], i + nc);
            if (c + 1 < nc && counts(i + 1)) sample(dir[1], i + 1);
        }
    if (dir[0].n == 0 || dir[1].n == 0) return true;
    auto spread = [](const SgPairs& p) { return p.absAz / double(p.n) - p.absEl / double(p.n); };
    out->transposed = spread(dir[0]) > spread(dir[1]);
    SgPairs& along = dir[out->transposed ? 0 : 1];
    SgPairs& across = dir[out->transposed ? 1 : 0];
    out->azimuthIncreasing = along.az > 0;
    out->elevationIncreasing = across.el > 0;
    out->azimuthStep = sgMedianDegrees(along.samples);
    out->elevationStep = sgMedianDegrees(across.samples);
    return true;
}

GridOrientation gridOrientation(const e57::ScanGrid& grid) {
    GridOrientation o;
    gridOrientation(grid, &o, nullptr);
    return o;
}

bool attach(const std::string& e57Path, const std::string& octreeDir, AttachResult* result, std::string* error,
            Ctl* ctl) {
    *result = AttachResult();
    SgClock clock;
    double cloudMin[3];
    if (!readCloudMin(octreeDir, cloudMin)) return sgFail(error, "the octree has no metadata.json");
    double lasOffset[3];
    const bool haveOrigin = lasOffsetInFolder(octreeDir, lasOffset);

    e57::ScanGrid grid;
    std::string message;
    if (!e57::readScanGrid(fs::path(e57Path), haveOrigin ? lasOffset : nullptr, grid, &message,
                           [ctl](float f) { sgProgress(ctl, 0.4f * f); }))
        return sgFail(error, message.empty() ? "cannot read the scan grid" : message);
    clock.stage(result->readSeconds, result->readCpu);
    if (sgCancelled(ctl)) return sgFail(error, "cancelled");
    result->note = message;
    result->rows = grid.rows;
    result->columns = grid.columns;
    result->gridRecords = grid.records.size();
    if (grid.records.size() >= 0xFFFFFFFFull) return sgFail(error, "the scan grid holds too many records");

    // The orientation first: its raster is the one allocation that grows with rows x columns,
    // so a grid too large for memory is refused before any file is touched.
    GridOrientation orient;
    if (!gridOrientation(grid, &orient, error)) return false;
    clock.stage(result->orientSeconds, result->orientCpu);

    // The records by key; the records themselves are not needed after that.
    KeyJoinIndex index;
    if (!buildKeyJoinIndex(std::move(grid.records), &index))
        return sgFail(error, "not enough memory for the scan grid's index");
    std::vector<e57::GridRecord>().swap(grid.records);
    clock.stage(result->indexSeconds, result->indexCpu);
    if (sgCancelled(ctl)) return sgFail(error, "cancelled");

    const std::string pointsPath = octreeFile(octreeDir, kOctreePointsFile);
    std::error_code ec;
    const uint64_t size = fs::file_size(fs::path(pointsPath), ec);
    if (ec || size < 16) return sgFail(error, "the octree has no points.bin");
    result->points = size / 16;
    std::FILE* in = std::fopen(pointsPath.c_str(), "rb");
    if (!in) return sgFail(error, "cannot open points.bin");
    struct SgCloser {
        std::FILE* f;
        ~SgCloser() { std::fclose(f); }
    } closeIn{in};
    AtomicFile out;
    if (!out.open(octreeFile(octreeDir, kOctreeGridFile))) return sgFail(error, "cannot write grid.bin (read-only folder?)");

    // Chunks as large as the index's build held beyond the index (the records' entries), so that
    // matching does not raise the attach's peak memory: each chunk walks the whole index.
    const uint64_t chunkBytes = std::max<uint64_t>(kMinChunkBytes, result->gridRecords * sizeof(KeyEntry));
    const size_t chunkPoints = static_cast<size_t>(chunkBytes / kChunkBytesPerPoint);
    // Large pages for the work arrays: a fresh small page costs a fault each.
    LargeArray<OctreePoint> chunk;
    LargeArray<GridCell> cells;
    SgWork work;
    try {
        chunk.allocate(static_cast<size_t>(std::min<uint64_t>(chunkPoints, result->points)));
        cells.allocate(chunk.size);
    } catch (const std::bad_alloc&) {
        out.abandon();
        return sgFail(error, "not enough memory to match the points to the scan grid");
    }
    for (uint64_t done = 0; done < result->points;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunkPoints, result->points - done));
        if (std::fread(chunk.data, sizeof(OctreePoint), n, in) != n) {
            out.abandon();
            return sgFail(error, "points.bin is short");
        }
        const SgChunk sc{chunk.data, cloudMin, grid.origin};
        if (!sgPlaceChunk(index, sc, n, cells.data, result->placed, result->exact, work)) {
            out.abandon();
            return sgFail(error, "not enough memory to match the points to the scan grid");
        }
        out.write(cells.data, n * sizeof(GridCell));
        done += n;
        sgProgress(ctl, 0.4f + 0.55f * static_cast<float>(double(done) / double(result->points)));
        if (sgCancelled(ctl)) {
            out.abandon();
            return sgFail(error, "cancelled");
        }
    }
    clock.stage(result->matchSeconds, result->matchCpu);
    if (!out.ok()) {
        out.abandon();
        return sgFail(error, "write failed (disk full?)");
    }
    if (result->placed == 0) {
        out.abandon();
        return sgFail(error, "no point of the cloud lies on the E57's scan (another scan, or moved before saving?)");
    }
    result->transposed = orient.transposed;
    result->azimuthIncreasing = orient.azimuthIncreasing;
    result->elevationIncreasing = orient.elevationIncreasing;
    result->azimuthStep = orient.azimuthStep;
    result->elevationStep = orient.elevationStep;

    const std::string textPath = octreeFile(octreeDir, kOctreeGridTextFile);
    fs::remove(fs::path(textPath), ec);
    if (!out.commit()) return sgFail(error, "could not move grid.bin into place");

    char line[320];
    std::snprintf(line, sizeof line, "TOLMGRID1 %d %d %d %d %d %llu %llu %.6f %.6f %.6f\r\n", grid.rows,
                  grid.columns, int(orient.transposed), int(orient.azimuthIncreasing),
                  int(orient.elevationIncreasing), (unsigned long long)result->placed,
                  (unsigned long long)result->points, grid.pose.tx, grid.pose.ty, grid.pose.tz);
    if (!writeFileAtomic(textPath, line)) return sgFail(error, "cannot write grid.txt");
    sgProgress(ctl, 1.0f);
    return true;
}

}  // namespace tolm::sg
