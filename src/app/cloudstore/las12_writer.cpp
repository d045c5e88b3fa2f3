/*
 * Writes LAS points in blocks and the real header last. open() reserves the header's space with
 * zeros, added points gather in a buffer that is flushed whenever it is full, and finish() flushes
 * the rest, writes the header at offset 0 and commits the file. The layout given to open() fixes
 * the header and record sizes until then. The header has to wait because it holds the final point
 * count.
 */
#include "cloudstore/las12_writer.h"

#include <cmath>
#include <cstring>

namespace tolm {

namespace {
// At 36 bytes a record, a full block is 2,359,296 bytes.
constexpr size_t kBlockRecords = 65536;

// Copies bytes instead of casting p, because fields such as the doubles at offset 131 are not
// aligned.
template <class T>
void put(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);  // x86-64 and every target here is little-endian
}

// Longer text is cut at n with no terminator. Shorter text relies on the caller having zeroed the
// field.
void putText(uint8_t* p, const std::string& s, size_t n) {
    std::memcpy(p, s.data(), s.size() < n ? s.size() : n);
}
}  // namespace

uint32_t lasHeaderSize(const LasLayout& l) {
    return l.versionMinor >= 4 ? kLas14HeaderSize : kLas12HeaderSize;
}

uint32_t lasRecordSize(const LasLayout& l) {
    switch (l.pointFormat) {
        case 3: return 34;
        case 7: return 36;
        default: return kLas12RecordSize;
    }
}

void encodeLas12Header(const Las12Header& h, uint8_t* out) {
    const uint32_t size = lasHeaderSize(h.layout);
    const bool wide = h.layout.pointFormat >= 6;  // legacy counts stay 0
    std::memset(out, 0, size);
    std::memcpy(out, "LASF", 4);
    put<uint16_t>(out + 6, h.globalEncoding);
    out[24] = 1;
    out[25] = h.layout.versionMinor;
    putText(out + 26, h.systemId, 32);
    putText(out + 58, h.software, 32);
    put<uint16_t>(out + 90, h.creationDay);
    put<uint16_t>(out + 92, h.creationYear);
    put<uint16_t>(out + 94, static_cast<uint16_t>(size));
    // The offset to the point data equals the header size, since no variable length records are
    // written between them.
    put<uint32_t>(out + 96, size);
    put<uint32_t>(out + 100, 0);
    out[104] = h.layout.pointFormat;
    put<uint16_t>(out + 105, static_cast<uint16_t>(lasRecordSize(h.layout)));
    if (!wide) {
        put<uint32_t>(out + 107, static_cast<uint32_t>(h.pointCount));
        for (int i = 0; i < 5; ++i) put<uint32_t>(out + 111 + 4 * i, h.pointsByReturn[i]);
    }
    for (int i = 0; i < 3; ++i) {
        put<double>(out + 131 + 8 * i, h.scale[i]);
        put<double>(out + 155 + 8 * i, h.offset[i]);
        // Each axis stores max before min, 16 bytes a pair: x at 179 and 187, y at 195 and 203.
        put<double>(out + 179 + 16 * i, h.max[i]);
        put<double>(out + 187 + 16 * i, h.min[i]);
    }
    // The shorter header ends here; writing on would run past the size the caller was told.
    if (size < kLas14HeaderSize) return;
    // Waveform start (227), extended records (235, 243): none.
    put<uint64_t>(out + 247, h.pointCount);
    // The 1.4 header has fifteen return counters; the ten not filled here stay 0 from the memset.
    for (int i = 0; i < 5; ++i) put<uint64_t>(out + 255 + 8 * i, h.pointsByReturn[i]);
}

void encodeLas12Record(const Las12Record& r, uint8_t out[kLas12RecordSize]) {
    encodeLasRecord(r, LasLayout{}, out);
}

// Zeroes the whole record first, so fields not set below read as 0. out must have room for
// lasRecordSize(l) bytes.
void encodeLasRecord(const Las12Record& r, const LasLayout& l, uint8_t* out) {
    std::memset(out, 0, lasRecordSize(l));
    put<int32_t>(out + 0, r.x);
    put<int32_t>(out + 4, r.y);
    put<int32_t>(out + 8, r.z);
    put<uint16_t>(out + 12, r.intensity);
    // Colour moves with the GPS time: at 20 without one, at 28 after the time at 20 in format 3,
    // and at 30 after the time at 22 in format 7.
    uint32_t colourAt = 20;
    // returnByte packs both numbers in three bits each and format 7 gives them four: 0x12, return
    // 2 of 2, becomes 0x22.
    if (l.pointFormat == 7) {
        // Return number in bits 0-3, number of returns in bits 4-7.
        out[14] = static_cast<uint8_t>((r.returnByte & 7) | ((r.returnByte >> 3 & 7) << 4));
        out[16] = r.classification;
        put<double>(out + 22, r.gpsTime);
        colourAt = 30;
    } else {
        out[14] = r.returnByte;
        out[15] = r.classification;
        if (l.pointFormat == 3) {
            put<double>(out + 20, r.gpsTime);
            colourAt = 28;
        }
    }
    put<uint16_t>(out + colourAt, r.red);
    put<uint16_t>(out + colourAt + 2, r.green);
    put<uint16_t>(out + colourAt + 4, r.blue);
}

bool Las12Writer::open(const std::string& path, std::string* error, LasLayout layout) {
    copy_ = laz_ = false;
    layout_ = layout;
    recordSize_ = lasRecordSize(layout);
    count_ = 0;
    buf_.clear();
    buf_.reserve(kBlockRecords * recordSize_);
    if (!file_.open(path, error)) return false;
    // Holds the header's place, so its size must match what finish() writes or the points would
    // start at the wrong offset.
    uint8_t zero[kLas14HeaderSize] = {};
    return file_.write(zero, lasHeaderSize(layout));
}

// A write error shows only on the call that fills a block; the other calls just buffer and return
// true.
bool Las12Writer::add(const Las12Record& r) {
    size_t at = buf_.size();
    buf_.resize(at + recordSize_);
    encodeLasRecord(r, layout_, buf_.data() + at);
    ++count_;
    if (buf_.size() >= kBlockRecords * recordSize_) return flush();
    return true;
}

bool Las12Writer::addEncoded(const uint8_t* records, uint64_t count) {
    if (copy_) tally(records, count);
    if (laz_) return writeLaz(records, count);
    bool ok = true;
    while (count > 0) {
        // With 65000 records waiting and 1000 arriving, room is 536: those fill the block, it is
        // flushed, and 464 start the next.
        uint64_t room = kBlockRecords - buf_.size() / recordSize_;
        uint64_t n = count < room ? count : room;
        buf_.insert(buf_.end(), records, records + n * recordSize_);
        count_ += n;
        records += n * recordSize_;
        count -= n;
        // flush() stands first so that it still runs after an earlier failure; otherwise the full
        // buffer would leave no room and the loop would not end.
        if (buf_.size() >= kBlockRecords * recordSize_) ok = flush() && ok;
    }
    return ok;
}

// Empties the buffer even when the write failed, so those records are not tried again.
bool Las12Writer::flush() {
    bool ok = file_.write(buf_.data(), buf_.size());
    buf_.clear();
    return ok;
}

bool Las12Writer::finish(Las12Header header, std::string* error) {
    // The 1.2 header counts points in 32 bits, while 1.4 also has a 64-bit count.
    if (count_ > 0xFFFFFFFFull && layout_.versionMinor < 4) {
        if (error) *error = "too many points for a LAS 1.2 file (more than 4,294,967,295)";
        file_.abandon();
        return false;
    }
    // The caller's layout and point count are overwritten with what was really written; the
    // bounds, scale and return counts are taken as given.
    header.layout = layout_;
    header.pointCount = count_;
    uint8_t h[kLas14HeaderSize];
    encodeLas12Header(header, h);
    // The points go first, and a failed flush skips the header and abandons the file.
    if (!flush() || !file_.writeAt(0, h, lasHeaderSize(layout_))) {
        if (error) *error = "write failed (disk full?)";
        file_.abandon();
        return false;
    }
    return file_.commit(error);
}

}  // namespace tolm
