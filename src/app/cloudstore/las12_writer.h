// The one LAS writer every producer of LAS files uses (converters, synthetic clouds, saving a
// cloud's points): a public header, no variable-length records, records with colour.
// LAS 1.2 point format 2 (26 bytes) unless the layout asks for format 3 (34 bytes, with GPS
// time) or LAS 1.4 point format 7 (36 bytes, GPS time and 8-bit classes). Written under
// "<path>.tmp" and renamed into place once the header is complete.
//
// A copy of a source file (openCopy) keeps the source's version, point format, record length,
// scale, header fields and variable-length records, extended ones included, and writes LAS or,
// through LASzip, LAZ; its header's counts and bounds are those of the records written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cloudstore/las_record_source.h"
#include "platform/atomic_file.h"

namespace tolm {

constexpr uint32_t kLas12HeaderSize = 227;
constexpr uint32_t kLas12RecordSize = 26;
constexpr uint32_t kLas14HeaderSize = 375;

// Version and point format of a written file: 1.2 with format 2 or 3, or 1.4 with format 7.
struct LasLayout {
    uint8_t versionMinor = 2;
    uint8_t pointFormat = 2;
};
uint32_t lasHeaderSize(const LasLayout& l);
uint32_t lasRecordSize(const LasLayout& l);
// LAS 1.2 keeps the low five bits of a class (the upper three are flags) and a 32-bit count.
constexpr int kLas12MaxClass = 31;

struct Las12Header {
    LasLayout layout;
    uint16_t globalEncoding = 0;
    std::string systemId;        // at most 32 bytes, zero-padded
    std::string software;        // at most 32 bytes, zero-padded
    uint16_t creationDay = 0;
    uint16_t creationYear = 0;
    uint64_t pointCount = 0;     // must fit 32 bits in a LAS 1.2 file
    uint32_t pointsByReturn[5] = {0, 0, 0, 0, 0};
    double scale[3] = {0.001, 0.001, 0.001};
    double offset[3] = {0.0, 0.0, 0.0};
    double min[3] = {0.0, 0.0, 0.0};
    double max[3] = {0.0, 0.0, 0.0};
};

// The header bytes of its layout (lasHeaderSize: 227 or 375). A LAS 1.4 file with point
// format 7 gives its counts in the 64-bit fields only.
void encodeLas12Header(const Las12Header& h, uint8_t* out);

// One record: X, Y, Z as stored integers, intensity, the return byte as LAS 1.2 packs it
// (return number in bits 0-2, number of returns in bits 3-5), the classification byte, GPS
// time (formats 3 and 7), 16-bit colour. Every other byte is 0.
struct Las12Record {
    int32_t x = 0, y = 0, z = 0;
    uint16_t intensity = 0;
    uint8_t returnByte = 0;
    uint8_t classification = 0;
    uint16_t red = 0, green = 0, blue = 0;
    double gpsTime = 0.0;
};
void encodeLas12Record(const Las12Record& r, uint8_t out[kLas12RecordSize]);
// The record in the layout's format (lasRecordSize bytes).
void encodeLasRecord(const Las12Record& r, const LasLayout& l, uint8_t* out);

// Stored integer of a coordinate: round((v - offset) / scale), half away from zero. False when
// it does not fit the 32-bit field (the point lies too far from the offset at this scale).
// Inline, with its own rounding in place of the library's call: converters run it three times
// a point.
inline bool lasStoredCoordinate(double v, double offset, double scale, int32_t* out) {
    const double q = (v - offset) / scale;
    // The rounded value fits exactly when q lies within half a unit of the range; NaN does not.
    if (!(q > -2147483648.5 && q < 2147483647.5)) return false;
    int64_t t = static_cast<int64_t>(q);             // toward zero
    const double frac = q - static_cast<double>(t);  // exact: |q| is far below 2^52
    if (frac >= 0.5)
        ++t;
    else if (frac <= -0.5)
        --t;
    *out = static_cast<int32_t>(t);
    return true;
}

class Las12Writer {
public:
    // Opens "<path>.tmp" and writes a placeholder header for the layout; the header given to
    // finish must have the same layout.
    bool open(const std::string& path, std::string* error = nullptr, LasLayout layout = {});
    // Appends a record; records are buffered and written in blocks of 65,536.
    bool add(const Las12Record& r);
    // Appends count records already encoded in the writer's layout (producers that encode on
    // several threads).
    bool addEncoded(const uint8_t* records, uint64_t count);
    uint64_t count() const { return count_; }
    // Writes the remaining records and the final header (its pointCount is set to the number
    // of records added), then moves the file into place. False with a reason on any failure;
    // the old file at path is then untouched.
    bool finish(Las12Header header, std::string* error = nullptr);
    void abandon();
    Las12Writer() = default;
    ~Las12Writer();
    Las12Writer(const Las12Writer&) = delete;
    Las12Writer& operator=(const Las12Writer&) = delete;
    // errno of the file's first failure, 0 when none.
    int systemError() const { return file_.systemError(); }

    // Starts a copy of the source's layout with the given offset (the source's own unless
    // moved points need another); records are then added encoded in the source's format.
    bool openCopy(const std::string& path, const LasFileFrame& frame, const double offset[3], bool compressed,
                  std::string* error);
    // Ends a copy: the header's counts, returns and bounds from the records written, the
    // extended records after the points, the file moved into place.
    bool finishCopy(std::string* error);
    // The stored bounds of the records a copy wrote (valid after one record).
    const int32_t* copyLow() const { return lo_; }
    const int32_t* copyHigh() const { return hi_; }

private:
    bool flush();
    void tally(const uint8_t* records, uint64_t count);
    bool writeLaz(const uint8_t* records, uint64_t count);
    bool openLaz(std::string* error);
    bool finishLaz(std::string* error);
    std::vector<uint8_t> copyHeader(uint64_t tailStart) const;
    bool copy_ = false;
    bool laz_ = false;
    LasFileFrame frame_;
    double offset_[3] = {0, 0, 0};
    std::string path_;
    void* lazWriter_ = nullptr;
    uint64_t byReturn_[15] = {};
    int32_t lo_[3] = {0, 0, 0}, hi_[3] = {0, 0, 0};
    AtomicFile file_;
    LasLayout layout_;
    uint32_t recordSize_ = kLas12RecordSize;
    std::vector<uint8_t> buf_;
    uint64_t count_ = 0;
};

}  // namespace tolm
