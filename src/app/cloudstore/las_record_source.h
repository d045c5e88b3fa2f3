// A LAS or LAZ file read for a save that copies it: its public header, its variable-length
// records and extended ones (the coordinate system among them) as bytes, and its point records
// in order, each as the bytes of its own format (a LAZ file's decoded through LASzip).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cloudstore/file_io.h"

namespace tolm {

// A little-endian field of a LAS record or header (every target here is little-endian).
template <class T>
T lasGet(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
void lasPut(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// What a copy of the file keeps besides its points, as the file held it.
struct LasFileFrame {
    std::vector<uint8_t> header;  // the public header, headerSize bytes
    std::vector<std::vector<uint8_t>> vlrs;  // each record whole (54-byte header and data); LASzip's own left out
    std::vector<uint8_t> afterVlrs;  // bytes between the last record and the points
    // From the first extended record (LAS 1.4) or the waveform packets (LAS 1.3) to the end.
    std::vector<uint8_t> tail;
    uint64_t tailStart = 0;        // where the tail began in the file
    uint64_t waveformStart = 0;    // header's start of waveform data (0 when none inside)
    uint64_t evlrStart = 0;        // header's start of the first extended record (0 when none)
    uint32_t evlrCount = 0;
    uint8_t versionMinor = 2;
    uint8_t format = 0;            // without the compression bits
    uint16_t recordLength = 0;
    uint64_t pointCount = 0;
    double scale[3] = {1, 1, 1};
    double offset[3] = {0, 0, 0};
    bool compressed = false;
};

// The frame of a LAS 1.4 copy of a file in its wide point format (lasWideFormat): the same
// header fields and records around the points, the extra bytes after the wider fields.
LasFileFrame widenedFrame(const LasFileFrame& f);
// The frame of a copy in another point format and version, extraBytes past its fields; the
// header re-laid for the version where it changes.
LasFileFrame recodedFrame(const LasFileFrame& f, uint8_t format, uint8_t versionMinor, uint16_t extraBytes);

class LasRecordSource {
public:
    LasRecordSource();
    ~LasRecordSource();
    LasRecordSource(const LasRecordSource&) = delete;
    LasRecordSource& operator=(const LasRecordSource&) = delete;

    // Reads the header, the records around the points and, for LAZ, opens LASzip's reader.
    bool open(const std::string& path, std::string* error);
    const LasFileFrame& frame() const { return frame_; }
    // The next n records into out (n * recordLength bytes); false when the file ends early or
    // does not decode.
    bool read(uint64_t n, uint8_t* out, std::string* error);

private:
    void close();
    LasFileFrame frame_;
    fio::Fd fd_;
    uint64_t pointDataOffset_ = 0;
    uint64_t next_ = 0;
    void* laz_ = nullptr;
    std::vector<uint8_t> extra_;
};

}  // namespace tolm
