// Reader of LAS 1.0 to 1.4 files and, through LASzip, of LAZ files: the public header, then
// the point records in batches. Every header field that sizes a read is checked against the
// file first, so a lying header never sizes an allocation.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tolm {

// One point as handed out: scaled coordinates, 16-bit colour and intensity, the class byte,
// GPS time (0 in formats without it).
struct LasPoint {
    double x = 0, y = 0, z = 0;
    uint16_t red = 0, green = 0, blue = 0;
    uint16_t intensity = 0;
    uint8_t classification = 0;
    bool hasColor = false;
    double gpsTime = 0.0;
};

// A record decoded without scaling: the stored integers. The builder works on these.
struct LasRawPoint {
    int32_t X = 0, Y = 0, Z = 0;
    uint16_t intensity = 0;
    uint16_t red = 0, green = 0, blue = 0;
    uint8_t classification = 0;
    uint8_t hasColor = 0;
    double gpsTime = 0.0;  // 0 in formats without it
};

// The bytes of a record of point format f as the standard defines it (0 for no format).
uint16_t lasStandardRecordLength(uint8_t f);
// Where a record of point format f keeps its GPS time; -1 in formats without it.
int32_t lasGpsTimeOffset(uint8_t f);

class LazCursor;

// A batch of uncompressed records is read in pieces of at most this many bytes.
inline constexpr size_t kLasReadBlockBytes = 4u << 20;

class LasReader {
public:
    LasReader();
    ~LasReader();
    LasReader(const LasReader&) = delete;
    LasReader& operator=(const LasReader&) = delete;

    // Opens the file and reads its header; a LAZ file also gets its LASzip reader. False with
    // the reason in error (when given).
    bool open(const std::string& path, std::string* error = nullptr);
    void close();
    // Point formats 2, 3, 5, 7, 8 and 10 carry RGB.
    bool hasColor() const;
    bool hasGpsTime() const { return gpsOffset >= 0; }
    // Bytes of each record past its format's fields (extra bytes).
    uint16_t extraBytes() const;
    // Appends up to maxPoints points, at most 1,048,576 a call (out is cleared first); 0 at the
    // end or on a failure (lastError then says why).
    uint64_t readBatch(std::vector<LasPoint>& out, uint64_t maxPoints);
    // The same records without scaling, into out (room for maxPoints).
    uint64_t readRawBatch(LasRawPoint* out, uint64_t maxPoints);
    // The next batch starts again at the first point.
    void rewind();

    // Uncompressed files only: decodes records [first, first + count) with positioned reads,
    // safe to call from several threads at once (each with its own scratch buffer, which is
    // kept between calls). False when they are not all in the file.
    bool readRecordsAt(uint64_t first, uint64_t count, LasRawPoint* out, std::vector<uint8_t>& scratch) const;
    // The same with a scratch buffer of the caller's of at least readScratchBytes(count) bytes.
    bool readRecordsAt(uint64_t first, uint64_t count, LasRawPoint* out, uint8_t* scratch) const;
    // Bytes of the scratch buffer for count records: at most a read block's (kLasReadBlockBytes)
    // worth, at least one record.
    size_t readScratchBytes(uint64_t count) const;
    // Uncompressed files only: the stored bytes of records [first, first + count) into buf
    // (count * recordLength bytes), for a caller that decodes only some of them whole; safe
    // from several threads.
    bool readBytesAt(uint64_t first, uint64_t count, uint8_t* buf) const;
    // Uncompressed files only: records [first, first + count) leave the page cache (whole
    // pages within them; the file is untouched), for a caller that reads them no more.
    void forgetCachedRecords(uint64_t first, uint64_t count) const;
    // A LAZ file whose chunks let several readers start at chunk boundaries.
    bool lazSeekable() const { return compressed && lazChunkSize > 0 && lazChunkSize != 0xFFFFFFFFu; }
    // Scaled coordinate of a stored integer on an axis.
    double coordinate(int axis, int32_t stored) const { return stored * scale[axis] + offset[axis]; }

    // Header fields, in the LAS standard's widths.
    uint8_t versionMajor = 0, versionMinor = 0;
    uint16_t globalEncoding = 0;
    uint16_t headerSize = 0;
    uint32_t pointDataOffset = 0;
    uint32_t vlrCount = 0;
    uint8_t pointFormat = 0;  // byte 104 with its two top bits cleared
    uint16_t recordLength = 0;
    uint64_t pointCount = 0;
    bool compressed = false;
    double scale[3] = {1, 1, 1};
    double offset[3] = {0, 0, 0};
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
    uint64_t pointsRead = 0;
    int32_t colorOffset = -1;
    int32_t classOffset = 15;
    int32_t gpsOffset = -1;
    std::string path;

    // What the file really holds: for an uncompressed file the complete records present
    // (at most pointCount); for a LAZ file pointCount.
    uint64_t availablePoints = 0;
    uint64_t fileSize = 0;
    uint32_t lazChunkSize = 0;  // from the LASzip record; 0 when not chunked
    std::string lastError;      // why the last batch ended early

private:
    bool openLaz(std::string* error);
    std::vector<uint8_t> scratch_;
    int fd_ = -1;
    std::unique_ptr<LazCursor> laz_;
};

// Decodes one uncompressed record of a file with the reader's layout.
void decodeLasRecord(const uint8_t* rec, uint16_t recordLength, int32_t colorOffset, int32_t classOffset,
                     int32_t gpsOffset, LasRawPoint& out);
// The stored X, Y and Z of an uncompressed record (every point format starts with them).
inline void lasStoredPosition(const uint8_t* rec, int32_t xyz[3]) {
    std::memcpy(xyz, rec, 3 * sizeof(int32_t));
}

}  // namespace tolm
