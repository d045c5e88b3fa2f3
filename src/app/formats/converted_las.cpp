/*
 * Encodes points as LAS records, hands them to the writer held in ConvertedLas and closes the file
 * with a matching header. openConvertedLas has to come first, then either add function in any mix,
 * then finishConvertedLas or abandonConvertedLas. The first finite point fixes the offset, and
 * every later record is relative to it. Refusals, the size limit and write errors are gathered as
 * state in ConvertedLas rather than ending the run, so a converter can poll convertedLasFailed
 * between batches.
 */
#include "formats/converted_las.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "formats/work_split.h"

namespace tolm {

namespace {

constexpr double kConvertedScale = 0.001;
constexpr size_t kPointsPerEncodeThread = 8192;
constexpr size_t kPointsPerEncodePiece = 4096;

// Has to hold before fixOffset runs: an offset made from a NaN or infinite coordinate would make
// storedMillimetres refuse all later points.
bool finitePoint(const ConvertedPoint& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// With a step of 1.0, x = 1234.567 gives offset 1234 and a stored value of 567; x = -0.5 gives
// offset -1 and 500. The offset must not change afterwards, since records already encoded depend
// on it. offsetStep must not be zero.
void fixOffset(ConvertedLas& las, const ConvertedPoint& p) {
    const double v[3] = {p.x, p.y, p.z};
    for (int i = 0; i < 3; ++i) las.offset[i] = std::floor(v[i] / las.offsetStep) * las.offsetStep;
    las.hasOffset = true;
}

// The record of a point, or false when it cannot be stored.
bool encodeConverted(const ConvertedLas& las, const ConvertedPoint& p, uint8_t* out) {
    Las12Record r;
    if (!storedMillimetres(p.x, las.offset[0], &r.x) || !storedMillimetres(p.y, las.offset[1], &r.y) ||
        !storedMillimetres(p.z, las.offset[2], &r.z))
        return false;
    r.intensity = p.intensity;
    // Bits 0-2 hold the return number and bits 3-5 the number of returns: 1 + (1 << 3) = 9.
    r.returnByte = 9;  // return 1 of 1
    r.classification = p.classification;
    r.red = p.red;
    r.green = p.green;
    r.blue = p.blue;
    encodeLas12Record(r, out);
    return true;
}

// Starts inverted, so merging the bounds of a piece that stored nothing changes nothing.
struct EncodeBounds {
    double min[3] = {1e300, 1e300, 1e300};
    double max[3] = {-1e300, -1e300, -1e300};
    void grow(const ConvertedPoint& p) {
        const double v[3] = {p.x, p.y, p.z};
        for (int i = 0; i < 3; ++i) {
            min[i] = std::min(min[i], v[i]);
            max[i] = std::max(max[i], v[i]);
        }
    }
};

// One piece of addConvertedPoints: its records packed from its first slot on.
struct EncodeChunk {
    size_t begin = 0, end = 0;
    size_t stored = 0;
    EncodeBounds bounds;
};

// Each row needs the original x, y and z, so the results go to a copy. With r = {0,-1,0, 1,0,0,
// 0,0,1} and no shift, (1, 2, 3) becomes (-2, 1, 3).
ConvertedPoint moved(const ConvertedPoint& p, const PointTransform* m) {
    if (!m) return p;
    ConvertedPoint q = p;
    q.x = m->r[0] * p.x + m->r[1] * p.y + m->r[2] * p.z + m->t[0];
    q.y = m->r[3] * p.x + m->r[4] * p.y + m->r[5] * p.z + m->t[1];
    q.z = m->r[6] * p.x + m->r[7] * p.y + m->r[8] * p.z + m->t[2];
    return q;
}

// Runs on several threads at once: las is only read, and each piece writes just its own chunk,
// record slots and lasIndex entries. Indices are relative to the piece until addConvertedPoints
// adds the base.
void encodeChunk(const ConvertedLas& las, const ConvertedPoint* pts, EncodeChunk& c, uint8_t* records,
                 uint32_t* lasIndex, const PointTransform* transform) {
    for (size_t i = c.begin; i < c.end; ++i) {
        ConvertedPoint p = moved(pts[i], transform);
        // The slot advances only after a stored point, so a refused one leaves no gap. If point
        // 4098 of a piece starting at 4096 is refused, point 4099 takes slot 4098.
        bool ok = encodeConverted(las, p, records + (c.begin + c.stored) * kLas12RecordSize);
        if (lasIndex) lasIndex[i] = ok ? static_cast<uint32_t>(c.stored) : kNotStored;
        if (!ok) continue;
        c.bounds.grow(p);
        ++c.stored;
    }
}

void mergeBounds(ConvertedLas& las, const EncodeBounds& b) {
    for (int i = 0; i < 3; ++i) {
        las.min[i] = std::min(las.min[i], b.min[i]);
        las.max[i] = std::max(las.max[i], b.max[i]);
    }
}

}  // namespace

bool openConvertedLas(ConvertedLas& las, const ConverterKind& kind, const std::filesystem::path& target,
                      std::string* error) {
    // Only the pointer is kept, so kind must live until finishConvertedLas has run. offsetStep and
    // emptyMessage are not reset here, which lets a converter set them before opening.
    las.kind = &kind;
    las.target = target;
    las.hasOffset = false;
    las.refused = 0;
    las.tooLarge = false;
    las.writeFailed = false;
    for (int i = 0; i < 3; ++i) {
        las.offset[i] = 0.0;
        las.min[i] = 1e300;
        las.max[i] = -1e300;
    }
    if (!las.writer.open(target.string(), nullptr)) {
        if (error) *error = kind.cannotWrite;
        return false;
    }
    return true;
}

bool addConvertedPoint(ConvertedLas& las, const ConvertedPoint& p) {
    if (!finitePoint(p)) {
        ++las.refused;
        return false;
    }
    // Stopping at this count keeps the highest index at 4,294,967,294, one below kNotStored.
    if (las.writer.count() >= kMaxLas12Points) {
        las.tooLarge = true;
        return false;
    }
    if (!las.hasOffset) fixOffset(las, p);
    uint8_t rec[kLas12RecordSize];
    if (!encodeConverted(las, p, rec)) {
        ++las.refused;
        return false;
    }
    EncodeBounds b;
    b.grow(p);
    mergeBounds(las, b);
    // A failed write still returns true; it shows through convertedLasFailed.
    if (!las.writer.addEncoded(rec, 1)) las.writeFailed = true;
    return true;
}

void addConvertedPoints(ConvertedLas& las, const ConvertedPoint* pts, size_t n, uint32_t* lasIndex,
                        const PointTransform* transform) {
    if (n == 0) return;
    // The offset has to be settled before the threads start, and from the moved point, because
    // that is what gets encoded.
    for (size_t i = 0; i < n && !las.hasOffset; ++i) {
        ConvertedPoint p = moved(pts[i], transform);
        if (finitePoint(p)) fixOffset(las, p);
    }
    if (las.scratch.size < n * kLas12RecordSize) las.scratch.allocate(n * kLas12RecordSize);
    // Rounded up: 10,000 points make three pieces, the last with 1,808.
    std::vector<EncodeChunk> chunks((n + kPointsPerEncodePiece - 1) / kPointsPerEncodePiece);
    for (size_t c = 0; c < chunks.size(); ++c) {
        chunks[c].begin = c * kPointsPerEncodePiece;
        chunks[c].end = std::min(n, chunks[c].begin + kPointsPerEncodePiece);
    }
    uint8_t* records = las.scratch.data;
    forEachPiece(chunks.size(), workThreads(n, kPointsPerEncodeThread),
                 [&](size_t c) { encodeChunk(las, pts, chunks[c], records, lasIndex, transform); });

    // In point order: the records go out, the indices become LAS indices.
    for (const EncodeChunk& c : chunks) {
        las.refused += (c.end - c.begin) - c.stored;
        // Read anew for each piece, as the writes before it have advanced the count.
        uint64_t base = las.writer.count();
        // With 4,294,967,000 points written and 4,096 in the piece, 295 still fit. The inner min
        // keeps the unsigned subtraction from wrapping.
        uint64_t take = std::min<uint64_t>(c.stored, kMaxLas12Points - std::min(base, kMaxLas12Points));
        if (take < c.stored) las.tooLarge = true;
        if (take > 0 && !las.writer.addEncoded(records + c.begin * kLas12RecordSize, take))
            las.writeFailed = true;
        // Covers the whole piece even when take cut it short; tooLarge then makes
        // finishConvertedLas drop the file, so those bounds are not written.
        mergeBounds(las, c.bounds);
        if (!lasIndex) continue;
        // With base 10,000, piece index 5 becomes 10,005; an index at or past take was never
        // written.
        for (size_t i = c.begin; i < c.end; ++i)
            if (lasIndex[i] != kNotStored)
                lasIndex[i] = lasIndex[i] < take ? static_cast<uint32_t>(base + lasIndex[i]) : kNotStored;
    }
}

bool convertedLasFailed(const ConvertedLas& las) {
    return las.tooLarge || las.writeFailed;
}

bool finishConvertedLas(ConvertedLas& las, std::string* error) {
    // A cloud over the limit is dropped whole, not cut to the points that fitted.
    uint64_t n = las.writer.count();
    if (n == 0 || las.tooLarge) {
        las.writer.abandon();
        if (error) {
            *error = n == 0 ? las.emptyMessage : "cloud too large for LAS 1.2";
            if (n == 0 && las.refused > 0) *error += " -- " + refusedPointsNote(las);
        }
        return false;
    }
    Las12Header h;
    h.systemId = "NIRPO";
    h.software = las.kind ? las.kind->software : "NIRPO";
    h.creationYear = 2026;
    // Every record is written as return 1 of 1, so the first count equals the total; the point
    // limit makes the cast lossless.
    h.pointsByReturn[0] = static_cast<uint32_t>(n);
    for (int i = 0; i < 3; ++i) {
        h.scale[i] = kConvertedScale;
        h.offset[i] = las.offset[i];
        h.min[i] = las.min[i];
        h.max[i] = las.max[i];
    }
    // Only the start of the writer's message is compared, so its wording matters: were it to
    // change there, a failed rename would be reported as a failed write.
    std::string why;
    if (!las.writer.finish(h, &why)) {
        // The writer names the failing step; the user sees whether the data or the rename failed.
        bool moveFailed = why.rfind("cannot move into place", 0) == 0;
        if (error)
            *error = moveFailed ? "could not move the converted LAS into place" : "write failed (disk full?)";
        return false;
    }
    return true;
}

void abandonConvertedLas(ConvertedLas& las) {
    las.writer.abandon();
}

// The limit applies to each axis: 2,147,483,647 mm is about 2,147 km.
std::string refusedPointsNote(const ConvertedLas& las) {
    if (las.refused == 0) return {};
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "%llu points were left out: their coordinates are not numbers or lie more than "
                  "2,147 km from the first point, beyond what a LAS 1.2 file stores at 1 mm.",
                  static_cast<unsigned long long>(las.refused));
    return buf;
}

void appendNote(std::string& notes, const std::string& note) {
    if (note.empty()) return;
    if (!notes.empty()) notes += ' ';
    notes += note;
}

}  // namespace tolm
