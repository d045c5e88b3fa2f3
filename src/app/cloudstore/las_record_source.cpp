/*
 * Reads a LAS or LAZ file for copying: everything around the points goes into a frame in memory,
 * and the points are then handed out in order as records of the file's own format. Opening
 * validates the file with LasReader, gathers header, variable-length records and tail, and starts
 * LASzip only for compressed files. Reading then advances one shared position, by positioned reads
 * for LAS and through LASzip's point and the record codec for LAZ, so it needs a successful open
 * first. Separate functions derive the frame of a copy in another format or version.
 */
#include "cloudstore/las_record_source.h"

#include <fcntl.h>
#include <algorithm>
#include <cstring>

#include <laszip/laszip_api.h>

#include "cloudstore/las_reader.h"
#include "cloudstore/las_record_codec.h"

namespace tolm {

namespace {


constexpr size_t kVlrHeader = 54;

bool isLaszipVlr(const uint8_t* v) {
    // The ID field is 16 bytes and may fill them without a terminator; the 17th byte ends the
    // string for strcmp.
    char id[17] = {};
    std::memcpy(id, v + 2, 16);
    return std::strcmp(id, "laszip encoded") == 0 && lasGet<uint16_t>(v + 18) == 22204;
}

// Succeeds only when all n bytes were read. On a short read out still has size n, so callers must
// not use it after false.
bool readAt(int fd, uint64_t at, uint64_t n, std::vector<uint8_t>& out) {
    out.resize(static_cast<size_t>(n));
    return n == 0 || fio::preadFull(fd, out.data(), static_cast<size_t>(n), at) == n;
}

}  // namespace

// Starts from a full copy, so records and tail carry over. The header's own bytes for point format
// and record length stay as in the source; only the frame's fields change.
LasFileFrame recodedFrame(const LasFileFrame& f, uint8_t format, uint8_t versionMinor, uint16_t extraBytes) {
    LasFileFrame w = f;
    w.format = format;
    w.recordLength = static_cast<uint16_t>(lasStandardRecordLength(format) + extraBytes);
    if (versionMinor != f.versionMinor) {
        // The new version's header: the common 227 bytes kept, its own fields after them 0.
        const uint16_t size = versionMinor >= 4 ? 375 : versionMinor == 3 ? 235 : 227;
        w.header.assign(size, 0);
        std::memcpy(w.header.data(), f.header.data(), std::min<size_t>(227, f.header.size()));
        w.header[25] = versionMinor;
        lasPut<uint16_t>(w.header.data() + 94, size);
        w.versionMinor = versionMinor;
        // The new header holds zeros for the extended records, and the frame's fields must agree
        // with it.
        if (versionMinor >= 4) w.evlrStart = 0, w.evlrCount = 0;
    }
    if (format >= 6)  // a LAS 1.4 file of formats 6-10 gives its coordinate system as WKT
        lasPut<uint16_t>(w.header.data() + 6, static_cast<uint16_t>(lasGet<uint16_t>(w.header.data() + 6) | 16));
    return w;
}

// Format 1 (28 bytes) stored in 32-byte records has 4 extra bytes, so the copy in format 6 gets 30
// + 4 = 34. A record shorter than its format counts as having none.
LasFileFrame widenedFrame(const LasFileFrame& f) {
    if (f.format >= 6 && f.versionMinor >= 4) return f;
    const uint16_t standard = lasStandardRecordLength(f.format);
    return recodedFrame(f, lasWideFormat(f.format), 4,
                        static_cast<uint16_t>(f.recordLength > standard ? f.recordLength - standard : 0));
}

LasRecordSource::LasRecordSource() = default;
LasRecordSource::~LasRecordSource() { close(); }

// laz_ is null afterwards, so a second call, such as the destructor's after a failed open, does
// nothing.
void LasRecordSource::close() {
    if (laz_) {
        laszip_close_reader(laz_);
        laszip_destroy(laz_);
        laz_ = nullptr;
    }
}

bool LasRecordSource::open(const std::string& path, std::string* error) {
    close();
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        close();
        return false;
    };
    // The reader's checks first: a header or chunk table that lies never reaches LASzip.
    LasReader check;
    if (!check.open(path, error)) return false;
    LasFileFrame& f = frame_;
    // Clears what an earlier open left, since the record list below is appended to.
    f = LasFileFrame{};
    f.versionMinor = check.versionMinor;
    f.format = check.pointFormat;
    f.recordLength = check.recordLength;
    f.pointCount = check.pointCount;
    f.compressed = check.compressed;
    for (int a = 0; a < 3; ++a) f.scale[a] = check.scale[a], f.offset[a] = check.offset[a];
    pointDataOffset_ = check.pointDataOffset;
    const uint64_t fileSize = check.fileSize;
    check.close();

    fd_ = fio::openRead(path);
    if (!fd_.ok()) return fail("cannot open file: " + path);
    // At least 227 bytes are kept, so the fixed offsets read below, such as 100 for the record
    // count, lie inside the buffer.
    const uint16_t headerSize = std::max<uint16_t>(check.headerSize, 227);
    if (!readAt(fd_.fd, 0, headerSize, f.header)) return fail("cannot read the header of " + path);
    const uint32_t vlrCount = lasGet<uint32_t>(f.header.data() + 100);
    uint64_t at = headerSize;
    for (uint32_t i = 0; i < vlrCount; ++i) {
        std::vector<uint8_t> v;
        // The 54-byte header is read alone to learn the data length, then the record is read
        // whole. A record that would run into the points ends the loop with at still on its start,
        // so its bytes are kept in afterVlrs.
        if (at + kVlrHeader > pointDataOffset_ || !readAt(fd_.fd, at, kVlrHeader, v)) break;
        const uint64_t len = lasGet<uint16_t>(v.data() + 20);
        if (at + kVlrHeader + len > pointDataOffset_ || !readAt(fd_.fd, at, kVlrHeader + len, v)) break;
        if (!isLaszipVlr(v.data())) f.vlrs.push_back(std::move(v));
        at += kVlrHeader + len;
    }
    if (at < pointDataOffset_ && !readAt(fd_.fd, at, pointDataOffset_ - at, f.afterVlrs))
        return fail("cannot read the records of " + path);

    // Waveform packets kept inside the file (global encoding bit 1) and extended records.
    const uint16_t encoding = lasGet<uint16_t>(f.header.data() + 6);
    // Each field is read only when the header is long enough: the waveform start ends at 227 + 8 =
    // 235, the extended record count at 243 + 4 = 247.
    if (f.versionMinor >= 3 && headerSize >= 235 && (encoding & 2)) f.waveformStart = lasGet<uint64_t>(f.header.data() + 227);
    if (f.versionMinor >= 4 && headerSize >= 247) {
        f.evlrStart = lasGet<uint64_t>(f.header.data() + 235);
        f.evlrCount = lasGet<uint32_t>(f.header.data() + 243);
        // A start without records must not pull a tail into the frame.
        if (f.evlrCount == 0) f.evlrStart = 0;
    }
    uint64_t tail = 0;
    // The tail begins at the lower start that lies within the file and not before the points. With
    // waveforms at 5000 and extended records at 9000 it begins at 5000 and holds both.
    for (uint64_t s : {f.waveformStart, f.evlrStart})
        if (s >= pointDataOffset_ && s < fileSize && (tail == 0 || s < tail)) tail = s;
    if (tail > 0) {
        f.tailStart = tail;
        if (!readAt(fd_.fd, tail, fileSize - tail, f.tail)) return fail("cannot read the extended records of " + path);
    }

    next_ = 0;
    if (!f.compressed) return true;
    laszip_BOOL isCompressed = 0;
    // LASzip's calls return nonzero on failure, so the reader is opened only once it was created;
    // fail then releases it through close.
    if (laszip_create(&laz_) || laszip_open_reader(laz_, path.c_str(), &isCompressed))
        return fail("cannot open the LAZ file " + path);
    return true;
}

bool LasRecordSource::read(uint64_t n, uint8_t* out, std::string* error) {
    const LasFileFrame& f = frame_;
    // The inner min keeps the unsigned subtraction from wrapping. With 100 points and 90 read,
    // asking for 11 is refused before anything is read.
    if (n > f.pointCount - std::min(next_, f.pointCount)) {
        if (error) *error = "the file holds fewer records than its header says";
        return false;
    }
    if (!f.compressed) {
        const size_t bytes = static_cast<size_t>(n * f.recordLength);
        // With points at byte 400, 34-byte records and next_ = 10, the read starts at 400 + 340 =
        // 740. next_ moves only after a full read, so a failed call leaves the position unchanged.
        if (fio::preadFull(fd_.fd, out, bytes, pointDataOffset_ + next_ * f.recordLength) != bytes) {
            if (error) *error = "the file ends before its last record";
            return false;
        }
        next_ += n;
        return true;
    }
    // This is LASzip's own point, refilled by each laszip_read_point, so it must be packed into
    // out before the next one is read.
    laszip_point_struct* p = nullptr;
    if (laszip_get_point_pointer(laz_, &p)) return false;
    // next_ advances with each decoded record, unlike the LAS path: after a failure it names the
    // record that did not decode, and the ones before it are already in out.
    for (uint64_t i = 0; i < n; ++i, ++next_) {
        if (laszip_read_point(laz_)) {
            laszip_CHAR* why = nullptr;
            laszip_get_error(laz_, &why);
            if (error) *error = std::string("LAZ decode failed at record ") + std::to_string(next_) + (why ? ": " + std::string(why) : "");
            return false;
        }
        laszipToLasRecord(*p, f.format, f.recordLength, out + i * f.recordLength);
    }
    return true;
}

}  // namespace tolm
