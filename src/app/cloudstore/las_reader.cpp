/*
 * Opens a LAS or LAZ file, checks its header against the file and hands out its points. Later
 * reads compute their positions from the fields that open fills, so sizes and offsets that do not
 * fit are refused before a point is read. Uncompressed records are read by index and decoded here,
 * while compressed ones come from a LazCursor that keeps its own position. The batch calls advance
 * pointsRead and can leave a reason in lastError; the reads by index are const and move no
 * position.
 */
#include "cloudstore/las_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "cloudstore/file_io.h"
#include "cloudstore/laz_chunk_table.h"
#include "cloudstore/laz_cursor.h"

namespace tolm {

namespace {

// The smallest header open accepts; the 375 bytes below are the most it reads, enough for a LAS
// 1.4 header.
constexpr size_t kLasMinHeader = 227;
constexpr size_t kLasFullHeader = 375;

// Copying avoids an unaligned access, since header and record fields start at odd addresses too.
// The bytes are not swapped, so the host must be little-endian.
template <class T>
T getLe(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Byte offset of red within a record, or -1 for a format without colour. Formats 3 and 5 have it 8
// bytes later than format 2 because GPS time comes first.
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

// The header's sizes and the chains of variable-length records (before the points) and
// extended ones (LAS 1.4, after them) must lie inside the file: LASzip trusts them and, on a
// cut or lying file, allocates without bound or frees what it never set.
bool lasLayoutFits(int fd, uint64_t fileSize, uint64_t headerSize, uint64_t dataOffset, uint32_t vlrCount,
                   const uint8_t* h, size_t got, std::string* why) {
    const std::string size = " (the file has " + std::to_string(fileSize) + " bytes)";
    // This and the next check also keep the unsigned subtractions below from wrapping.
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
    // Bounds the loop before it starts: a header of 227 bytes and points at 389 leave 162 bytes,
    // room for at most 3 records of 54.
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
        // The length at byte 20 leaves out the record's own 54-byte header. A record may end
        // exactly at the point data.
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
    // evlrStart is compared with the file size before it is subtracted from it. The smallest
    // extended record has 60 bytes, which bounds the count.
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
        // The length is a 64-bit value from the file, so adding it to the position could wrap;
        // subtracting cannot, as the full 60-byte read above shows that at + 60 lies within the
        // file.
        if (length > fileSize - at - 60) {
            *why = "broken LAS header: extended variable-length record " + std::to_string(i + 1) +
                   " runs past the end of the file" + size;
            return false;
        }
        at += 60 + length;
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
    p.gpsTime = raw.gpsTime;
}

}  // namespace

// Indexed by format. 0 means an unknown format, which open refuses.
uint16_t lasStandardRecordLength(uint8_t f) {
    static const uint16_t kLength[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    return f <= 10 ? kLength[f] : 0;
}

// Returns -1 for formats 0 and 2, which have no GPS time; decodeLasRecord then gives 0.0.
int32_t lasGpsTimeOffset(uint8_t f) {
    if (f >= 6 && f <= 10) return 22;
    return f == 1 || (f >= 3 && f <= 5) ? 20 : -1;
}

// A format 2 record of 30 bytes has 30 - 26 = 4 extra bytes. A record shorter than its format
// counts as having none.
uint16_t LasReader::extraBytes() const {
    const uint16_t standard = lasStandardRecordLength(pointFormat);
    return recordLength > standard ? static_cast<uint16_t>(recordLength - standard) : 0;
}

// The first 14 bytes are read unchecked, which is why open refuses shorter uncompressed records.
// Later fields are tested against recordLength: a format 3 record cut to 30 bytes has no room for
// colour at 28 to 33, so it decodes as colourless.
void decodeLasRecord(const uint8_t* rec, uint16_t recordLength, int32_t colorOffset, int32_t classOffset,
                     int32_t gpsOffset, LasRawPoint& out) {
    out.X = getLe<int32_t>(rec);
    out.Y = getLe<int32_t>(rec + 4);
    out.Z = getLe<int32_t>(rec + 8);
    out.intensity = getLe<uint16_t>(rec + 12);
    // The whole byte is passed on, so before format 6 its upper three bits still hold the flags.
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
    out.gpsTime = gpsOffset >= 0 && gpsOffset + 8 <= recordLength ? getLe<double>(rec + gpsOffset) : 0.0;
}

LasReader::LasReader() = default;

LasReader::~LasReader() {
    close();
}

// Setting fd_ to -1 makes a repeated call harmless and makes the read methods return nothing.
void LasReader::close() {
    laz_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool LasReader::hasColor() const {
    return colorOffsetOf(pointFormat) >= 0;
}

// Any file already open is closed first. A refused file is closed again through fail, but the
// header fields read so far keep its values, so they mean something only after a true result.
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
    // The checks below compare against the file size, which a pipe or a directory does not
    // usefully give.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return fail("cannot open file: " + filePath);
    fileSize = static_cast<uint64_t>(st.st_size);

    // Zero-filled, so in a file shorter than 375 bytes the fields past its end read as 0.
    uint8_t h[kLasFullHeader] = {};
    const size_t got = fio::preadFull(fd_, h, sizeof h, 0);
    if (got < kLasMinHeader) return fail("file too small to be a LAS public header");
    if (std::memcmp(h, "LASF", 4) != 0) return fail("not a LAS file (missing LASF signature)");

    versionMajor = h[24];
    versionMinor = h[25];
    globalEncoding = getLe<uint16_t>(h + 6);
    headerSize = getLe<uint16_t>(h + 94);
    pointDataOffset = getLe<uint32_t>(h + 96);
    vlrCount = getLe<uint32_t>(h + 100);
    // The low six bits are the format and the top two mark LASzip compression: 0x83 is compressed
    // format 3.
    pointFormat = h[104] & 63;
    compressed = (h[104] & 0xC0) != 0;
    recordLength = getLe<uint16_t>(h + 105);
    pointCount = getLe<uint32_t>(h + 107);
    if (versionMajor == 1 && versionMinor >= 4 && headerSize >= 375 && got >= 255) {
        // A LAS 1.4 file may leave the 32-bit count at 0, so the 64-bit one wins unless it is
        // itself 0. The test for 255 bytes covers this field, at 247 to 254.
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
    gpsOffset = lasGpsTimeOffset(pointFormat);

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
    // 14 bytes hold X, Y, Z and intensity. The limit also rules out a zero record length, by which
    // the code below and readRecordsAt divide.
    if (!compressed && recordLength < 14)
        return fail("broken LAS header: a point record length of " + std::to_string(recordLength) +
                    " bytes cannot hold a point");
    std::string why;
    if (!lasLayoutFits(fd_, fileSize, headerSize, pointDataOffset, vlrCount, h, got, &why)) return fail(why);
    if (!compressed) {
        // Only whole records count: a file of 1000 bytes with points at 227 and 26-byte records
        // holds 773 / 26 = 29. If the header claims 50, availablePoints is 29 and pointCount stays
        // 50.
        const uint64_t present = fileSize > pointDataOffset ? (fileSize - pointDataOffset) / recordLength : 0;
        availablePoints = std::min(pointCount, present);
        return true;
    }
    // The size of a compressed file does not tell its number of points, so the header's count
    // stands.
    availablePoints = pointCount;
    LaszipRecord rec;
    if (!readLaszipRecord(fd_, headerSize, pointDataOffset, vlrCount, &rec))
        return fail("broken LAZ file: its LASzip record is damaged");
    const bool chunked = rec.compressor == 2 || rec.compressor == 3;
    lazChunkSize = chunked ? rec.chunkSize : 0;
    // LASzip trusts the chunk table and the layer sizes inside each chunk: on a cut or damaged
    // file it has written through null pointers and reserved up to 4 GB for one layer.
    if (!lazChunksFit(fd_, fileSize, pointDataOffset, pointCount, rec, nullptr, &why)) return fail(why);
    // openLaz has already put its reason in *error; fail receives a copy of it and closes the
    // file.
    return openLaz(error) || fail(error ? *error : std::string());
}

bool LasReader::openLaz(std::string* error) {
    laz_ = std::make_unique<LazCursor>();
    if (!laz_->open(path, error)) {
        // A cursor that did not open is dropped, so a non-null laz_ is one that can be read.
        laz_.reset();
        return false;
    }
    return true;
}

// out must have room for maxPoints. 0 means the end or a failure, and fewer points than asked for
// is a normal result.
uint64_t LasReader::readRawBatch(LasRawPoint* out, uint64_t maxPoints) {
    if (pointsRead >= pointCount || maxPoints == 0 || fd_ < 0) return 0;
    uint64_t n = std::min(maxPoints, pointCount - pointsRead);
    if (compressed) {
        if (!laz_) return 0;
        uint64_t k = laz_->read(n, pointFormat, out, &lastError);
        pointsRead += k;
        return k;
    }
    // Reached in a cut file once the points present have been handed out: with 29 of 50 present,
    // the first calls deliver 29 and the next one gives this reason.
    if (pointsRead >= availablePoints) {
        lastError = "the file ends before its last point";
        return 0;
    }
    n = std::min(n, availablePoints - pointsRead);
    // pointsRead moves only after the whole batch is read, so a failure leaves the position where
    // it was.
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
    // Capped at 1,048,576 points to bound the temporary buffer, so a caller asking for more must
    // loop until 0 comes back.
    const uint64_t n = std::min<uint64_t>({maxPoints, pointCount - pointsRead, 1u << 20});
    std::vector<LasRawPoint> raw(static_cast<size_t>(n));
    const uint64_t k = readRawBatch(raw.data(), n);
    out.resize(static_cast<size_t>(k));
    for (uint64_t i = 0; i < k; ++i) toLasPoint(*this, raw[i], out[i]);
    return k;
}

// Room for one block of whole records, or for count records if that is less. A larger read reuses
// the block.
size_t LasReader::readScratchBytes(uint64_t count) const {
    const uint64_t perBlock = std::max<uint64_t>(1, kLasReadBlockBytes / std::max<uint32_t>(recordLength, 1));
    return static_cast<size_t>(std::min(count, perBlock) * recordLength);
}

bool LasReader::readRecordsAt(uint64_t first, uint64_t count, LasRawPoint* out,
                              std::vector<uint8_t>& buf) const {
    // The buffer only grows, so passing the same one again, as readRawBatch does with scratch_,
    // saves allocations.
    if (buf.size() < readScratchBytes(count)) buf.resize(readScratchBytes(count));
    return readRecordsAt(first, count, out, buf.data());
}

// buf must hold readScratchBytes(count) bytes and out count points. No member changes, but calls
// running at the same time need a buffer each.
bool LasReader::readRecordsAt(uint64_t first, uint64_t count, LasRawPoint* out, uint8_t* buf) const {
    // Testing first before the subtraction keeps it from wrapping. A range reaching past the
    // records present is refused whole, not shortened.
    if (compressed || fd_ < 0 || first > availablePoints || count > availablePoints - first) return false;
    const uint64_t perBlock = std::max<uint64_t>(1, kLasReadBlockBytes / recordLength);
    uint64_t done = 0;
    while (done < count) {
        const uint64_t n = std::min(perBlock, count - done);
        const size_t bytes = static_cast<size_t>(n * recordLength);
        // A short read fails the whole call, although out may already hold the points of earlier
        // blocks.
        if (fio::preadFull(fd_, buf, bytes, pointDataOffset + (first + done) * recordLength) != bytes)
            return false;
        const uint8_t* rec = buf;
        for (uint64_t i = 0; i < n; ++i, rec += recordLength)
            decodeLasRecord(rec, recordLength, colorOffset, classOffset, gpsOffset, out[done + i]);
        done += n;
    }
    return true;
}

// Gives the records undecoded, in the source's own format, which is the form a copy made with
// openCopy takes. Unlike readRecordsAt it reads everything at once, so buf needs count *
// recordLength bytes.
bool LasReader::readBytesAt(uint64_t first, uint64_t count, uint8_t* buf) const {
    if (compressed || fd_ < 0 || first > availablePoints || count > availablePoints - first) return false;
    const size_t bytes = static_cast<size_t>(count * recordLength);
    return fio::preadFull(fd_, buf, bytes, pointDataOffset + first * recordLength) == bytes;
}

// Only a hint to the kernel that these pages can leave the cache; a later read fetches them from
// disk again. A range past the end is shortened here, not refused.
void LasReader::forgetCachedRecords(uint64_t first, uint64_t count) const {
    if (compressed || fd_ < 0 || first >= availablePoints) return;
    count = std::min(count, availablePoints - first);
    ::posix_fadvise(fd_, static_cast<off_t>(pointDataOffset + first * recordLength),
                    static_cast<off_t>(count * recordLength), POSIX_FADV_DONTNEED);
}

void LasReader::rewind() {
    pointsRead = 0;
    lastError.clear();
    if (compressed && laz_) {
        std::string ignored;
        // The cursor's position goes back to the start by opening the file anew. If that fails,
        // laz_ becomes null and readRawBatch returns 0 from then on.
        if (!laz_->open(path, &ignored)) laz_.reset();
    }
}

}  // namespace tolm
