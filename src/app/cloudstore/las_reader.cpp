#include "cloudstore/las_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "cloudstore/file_io.h"
#include "cloudstore/laz_cursor.h"

namespace tolm {

namespace {

constexpr size_t kLasMinHeader = 227;
constexpr size_t kLasFullHeader = 375;
constexpr size_t kLasReadBlockBytes = 4u << 20;  // a batch is read in pieces of at most this

template <class T>
T getLe(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

int32_t colorOffsetOf(uint8_t f) {
    switch (f) {
        case 2:
            return 20;
        case 3:
        case 5:
            return 28;
        case 7:
        case 8:
        case 10:
            return 30;
        default:
            return -1;
    }
}

// Chunk size of the LASzip record ("laszip encoded", 22204) among the variable-length records
// that follow the public header; 0 when absent or not chunked. compressor receives the
// record's compressor (0 when absent).
uint32_t lazChunkSizeOf(int fd, uint64_t headerSize, uint64_t dataOffset, uint32_t vlrCount, uint16_t* compressor) {
    *compressor = 0;
    uint64_t at = headerSize;
    for (uint32_t i = 0; i < vlrCount && at + 54 <= dataOffset; ++i) {
        uint8_t h[54];
        if (fio::preadFull(fd, h, sizeof h, at) != sizeof h) return 0;
        const uint16_t recordId = getLe<uint16_t>(h + 18);
        const uint16_t length = getLe<uint16_t>(h + 20);
        if (std::memcmp(h + 2, "laszip encoded", 14) == 0 && recordId == 22204 && length >= 16) {
            uint8_t v[16];
            if (fio::preadFull(fd, v, sizeof v, at + 54) != sizeof v) return 0;
            *compressor = getLe<uint16_t>(v);
            if (*compressor != 2 && *compressor != 3) return 0;  // pointwise: one stream, no chunks
            return getLe<uint32_t>(v + 12);
        }
        at += 54ull + length;
    }
    return 0;
}

// The header's sizes and the chains of variable-length records (before the points) and
// extended ones (LAS 1.4, after them) must lie inside the file: LASzip trusts them and, on a
// cut or lying file, allocates without bound or frees what it never set.
bool lasLayoutFits(int fd, uint64_t fileSize, uint64_t headerSize, uint64_t dataOffset, uint32_t vlrCount,
                   const uint8_t* h, size_t got, std::string* why) {
    const std::string size = " (the file has " + std::to_string(fileSize) + " bytes)";
    if (headerSize < kLasMinHeader || headerSize > dataOffset) {
        *why = "broken LAS header: a header size of " + std::to_string(headerSize) +
               " bytes does not fit before the point data at " + std::to_string(dataOffset);
        return false;
    }
    if (dataOffset > fileSize) {
        *why = "broken LAS header: the point data offset " + std::to_string(dataOffset) +
               " lies past the end of the file" + size;
        return false;
    }
    if (vlrCount > (dataOffset - headerSize) / 54) {
        *why = "broken LAS header: " + std::to_string(vlrCount) +
               " variable-length records cannot fit before the point data";
        return false;
    }
    uint64_t at = headerSize;
    for (uint32_t i = 0; i < vlrCount; ++i) {
        uint8_t v[54];
        if (fio::preadFull(fd, v, sizeof v, at) != sizeof v) {
            *why = "cannot read the variable-length records";
            return false;
        }
        at += 54ull + getLe<uint16_t>(v + 20);
        if (at > dataOffset) {
            *why = "broken LAS header: variable-length record " + std::to_string(i + 1) +
                   " runs past the start of the point data";
            return false;
        }
    }
    // Extended records exist from LAS 1.4 on, in a header of at least 375 bytes.
    if (h[24] != 1 || h[25] < 4 || headerSize < kLasFullHeader || got < kLasFullHeader) return true;
    const uint64_t evlrStart = getLe<uint64_t>(h + 235);
    const uint32_t evlrCount = getLe<uint32_t>(h + 243);
    if (evlrCount == 0) return true;
    if (evlrStart < dataOffset || evlrStart > fileSize || evlrCount > (fileSize - evlrStart) / 60) {
        *why = "broken LAS header: its " + std::to_string(evlrCount) +
               " extended variable-length records do not fit in the file" + size;
        return false;
    }
    at = evlrStart;
    for (uint32_t i = 0; i < evlrCount; ++i) {
        uint8_t v[60];
        if (fio::preadFull(fd, v, sizeof v, at) != sizeof v) {
            *why = "broken LAS header: extended variable-length record " + std::to_string(i + 1) +
                   " lies past the end of the file" + size;
            return false;
        }
        const uint64_t length = getLe<uint64_t>(v + 20);
        if (length > fileSize - at - 60) {
            *why = "broken LAS header: extended variable-length record " + std::to_string(i + 1) +
                   " runs past the end of the file" + size;
            return false;
        }
        at += 60 + length;
    }
    return true;
}

// LASzip's own record describes its items after 34 fixed bytes, 6 bytes an item; LASzip reads
// as many items as the record's count says and, past the record, frees pointers it never set.
bool lazRecordFits(int fd, uint64_t headerSize, uint64_t dataOffset, uint32_t vlrCount) {
    uint64_t at = headerSize;
    for (uint32_t i = 0; i < vlrCount && at + 54 <= dataOffset; ++i) {
        uint8_t h[54];
        if (fio::preadFull(fd, h, sizeof h, at) != sizeof h) return false;
        const uint16_t length = getLe<uint16_t>(h + 20);
        if (std::memcmp(h + 2, "laszip encoded", 14) == 0 && getLe<uint16_t>(h + 18) == 22204) {
            uint8_t items[2];
            if (length < 34 || fio::preadFull(fd, items, 2, at + 54 + 32) != 2) return false;
            return 34u + 6u * getLe<uint16_t>(items) <= length;
        }
        at += 54ull + length;
    }
    return true;
}

void toLasPoint(const LasReader& r, const LasRawPoint& raw, LasPoint& p) {
    p.x = r.coordinate(0, raw.X);
    p.y = r.coordinate(1, raw.Y);
    p.z = r.coordinate(2, raw.Z);
    p.red = raw.red;
    p.green = raw.green;
    p.blue = raw.blue;
    p.intensity = raw.intensity;
    p.classification = raw.classification;
    p.hasColor = raw.hasColor != 0;
}

}  // namespace

void decodeLasRecord(const uint8_t* rec, uint16_t recordLength, int32_t colorOffset, int32_t classOffset,
                     LasRawPoint& out) {
    out.X = getLe<int32_t>(rec);
    out.Y = getLe<int32_t>(rec + 4);
    out.Z = getLe<int32_t>(rec + 8);
    out.intensity = getLe<uint16_t>(rec + 12);
    out.classification = classOffset < recordLength ? rec[classOffset] : 0;
    if (colorOffset >= 0 && colorOffset + 6 <= recordLength) {
        out.red = getLe<uint16_t>(rec + colorOffset);
        out.green = getLe<uint16_t>(rec + colorOffset + 2);
        out.blue = getLe<uint16_t>(rec + colorOffset + 4);
        out.hasColor = 1;
    } else {
        out.red = out.green = out.blue = 0;
        out.hasColor = 0;
    }
}

LasReader::LasReader() = default;

LasReader::~LasReader() {
    close();
}

void LasReader::close() {
    laz_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool LasReader::hasColor() const {
    return colorOffsetOf(pointFormat) >= 0;
}

bool LasReader::open(const std::string& filePath, std::string* error) {
    close();
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        close();
        return false;
    };
    path = filePath;
    pointsRead = 0;
    lastError.clear();
    fd_ = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return fail("cannot open file: " + filePath);
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return fail("cannot open file: " + filePath);
    fileSize = static_cast<uint64_t>(st.st_size);

    uint8_t h[kLasFullHeader] = {};
    const size_t got = fio::preadFull(fd_, h, sizeof h, 0);
    if (got < kLasMinHeader) return fail("file too small to be a LAS public header");
    if (std::memcmp(h, "LASF", 4) != 0) return fail("not a LAS file (missing LASF signature)");

    versionMajor = h[24];
    versionMinor = h[25];
    headerSize = getLe<uint16_t>(h + 94);
    pointDataOffset = getLe<uint32_t>(h + 96);
    vlrCount = getLe<uint32_t>(h + 100);
    pointFormat = h[104] & 63;
    compressed = (h[104] & 0xC0) != 0;
    recordLength = getLe<uint16_t>(h + 105);
    pointCount = getLe<uint32_t>(h + 107);
    if (versionMajor == 1 && versionMinor >= 4 && headerSize >= 375 && got >= 255) {
        const uint64_t wide = getLe<uint64_t>(h + 247);
        if (wide != 0) pointCount = wide;
    }
    for (int i = 0; i < 3; ++i) {
        scale[i] = getLe<double>(h + 131 + 8 * i);
        offset[i] = getLe<double>(h + 155 + 8 * i);
        max[i] = getLe<double>(h + 179 + 16 * i);
        min[i] = getLe<double>(h + 187 + 16 * i);
    }
    colorOffset = colorOffsetOf(pointFormat);
    classOffset = pointFormat < 6 ? 15 : 16;

    // The header sizes every read that follows: check it against the format and the file.
    if (pointFormat > 10)
        return fail("unsupported LAS point format " + std::to_string(pointFormat) +
                    " (formats 0 to 10 exist)");
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(scale[i]) || !std::isfinite(offset[i]))
            return fail("broken LAS header: its scale factors and offsets must be finite numbers");
    }
    if (pointDataOffset < kLasMinHeader)
        return fail("broken LAS header: the point data offset " + std::to_string(pointDataOffset) +
                    " lies inside the 227-byte public header");
    if (!compressed && recordLength < 14)
        return fail("broken LAS header: a point record length of " + std::to_string(recordLength) +
                    " bytes cannot hold a point");
    std::string why;
    if (!lasLayoutFits(fd_, fileSize, headerSize, pointDataOffset, vlrCount, h, got, &why)) return fail(why);
    if (!compressed) {
        const uint64_t present = fileSize > pointDataOffset ? (fileSize - pointDataOffset) / recordLength : 0;
        availablePoints = std::min(pointCount, present);
        return true;
    }
    availablePoints = pointCount;
    if (!lazRecordFits(fd_, headerSize, pointDataOffset, vlrCount))
        return fail("broken LAZ file: its LASzip record is damaged");
    uint16_t compressor = 0;
    lazChunkSize = lazChunkSizeOf(fd_, headerSize, pointDataOffset, vlrCount, &compressor);
    // LASzip decodes garbage (and has crashed) when the compressed points are cut off: a
    // chunked file must hold the chunk table's position and something after it, which that
    // position points into unless it is the "not written" -1.
    if (pointCount > 0) {
        const bool chunked = compressor == 2 || compressor == 3;
        const uint64_t first = pointDataOffset + (chunked ? 8u : 0u);
        if (fileSize <= first)
            return fail("the file is truncated: it ends before its compressed points");
        int64_t table = -1;
        if (chunked && fio::preadFull(fd_, &table, 8, pointDataOffset) != 8)
            return fail("cannot read " + filePath);
        if (chunked && table != -1 && (table < static_cast<int64_t>(first) || static_cast<uint64_t>(table) > fileSize - 8))
            return fail("broken LAZ file: its chunk table lies outside the file");
        // The table starts with its version (0) and its number of chunks: one per chunk of
        // the chunk size, or (variable chunks) at least one and at most one a point. LASzip
        // writes through a null pointer on a table that says otherwise.
        uint32_t tableHead[2] = {0, 0};
        if (chunked && table != -1) {
            if (fio::preadFull(fd_, tableHead, 8, static_cast<uint64_t>(table)) != 8)
                return fail("cannot read " + filePath);
            const uint64_t chunks = tableHead[1];
            const bool variable = lazChunkSize == 0xFFFFFFFFu;
            const bool countFits = variable ? chunks >= 1 && chunks <= pointCount
                                            : lazChunkSize == 0 || chunks == (pointCount + lazChunkSize - 1) / lazChunkSize;
            if (tableHead[0] != 0 || !countFits) return fail("broken LAZ file: its chunk table is damaged");
        }
    }
    return openLaz(error) || fail(error ? *error : std::string());
}

bool LasReader::openLaz(std::string* error) {
    laz_ = std::make_unique<LazCursor>();
    if (!laz_->open(path, error)) {
        laz_.reset();
        return false;
    }
    return true;
}

uint64_t LasReader::readRawBatch(LasRawPoint* out, uint64_t maxPoints) {
    if (pointsRead >= pointCount || maxPoints == 0 || fd_ < 0) return 0;
    uint64_t n = std::min(maxPoints, pointCount - pointsRead);
    if (compressed) {
        if (!laz_) return 0;
        uint64_t k = laz_->read(n, pointFormat, out, &lastError);
        pointsRead += k;
        return k;
    }
    if (pointsRead >= availablePoints) {
        lastError = "the file ends before its last point";
        return 0;
    }
    n = std::min(n, availablePoints - pointsRead);
    if (!readRecordsAt(pointsRead, n, out, scratch_)) {
        lastError = "cannot read " + path;
        return 0;
    }
    pointsRead += n;
    return n;
}

uint64_t LasReader::readBatch(std::vector<LasPoint>& out, uint64_t maxPoints) {
    out.clear();
    if (pointsRead >= pointCount || maxPoints == 0) return 0;
    const uint64_t n = std::min<uint64_t>({maxPoints, pointCount - pointsRead, 1u << 20});
    std::vector<LasRawPoint> raw(static_cast<size_t>(n));
    const uint64_t k = readRawBatch(raw.data(), n);
    out.resize(static_cast<size_t>(k));
    for (uint64_t i = 0; i < k; ++i) toLasPoint(*this, raw[i], out[i]);
    return k;
}

bool LasReader::readRecordsAt(uint64_t first, uint64_t count, LasRawPoint* out,
                              std::vector<uint8_t>& buf) const {
    if (compressed || fd_ < 0 || first > availablePoints || count > availablePoints - first) return false;
    const uint64_t perBlock = std::max<uint64_t>(1, kLasReadBlockBytes / recordLength);
    if (buf.size() < std::min(count, perBlock) * recordLength)
        buf.resize(static_cast<size_t>(std::min(count, perBlock) * recordLength));
    uint64_t done = 0;
    while (done < count) {
        const uint64_t n = std::min(perBlock, count - done);
        const size_t bytes = static_cast<size_t>(n * recordLength);
        if (fio::preadFull(fd_, buf.data(), bytes, pointDataOffset + (first + done) * recordLength) != bytes)
            return false;
        const uint8_t* rec = buf.data();
        for (uint64_t i = 0; i < n; ++i, rec += recordLength)
            decodeLasRecord(rec, recordLength, colorOffset, classOffset, out[done + i]);
        done += n;
    }
    return true;
}

void LasReader::rewind() {
    pointsRead = 0;
    lastError.clear();
    if (compressed && laz_) {
        std::string ignored;
        if (!laz_->open(path, &ignored)) laz_.reset();
    }
}

}  // namespace tolm
