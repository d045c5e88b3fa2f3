// The copy side of the LAS writer: a source's layout kept, its records written as LAS or LAZ.
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>

#include <laszip/laszip_api.h>

#include "cloudstore/las12_writer.h"
#include "cloudstore/las_reader.h"
#include "cloudstore/las_record_codec.h"

namespace tolm {

namespace {


// Bytes of a source header beyond this size are user data, which openLaz passes to LASzip
// separately.
uint32_t standardHeaderSize(uint8_t minor) { return minor >= 4 ? 375 : minor == 3 ? 235 : 227; }

// The plain text stands alone when there is no writer or LASzip gives no message.
std::string laszipError(void* w, const char* what) {
    laszip_CHAR* why = nullptr;
    if (w) laszip_get_error(w, &why);
    return std::string(what) + (why && *why ? std::string(": ") + why : std::string());
}

}  // namespace

// An unfinished LAZ copy still holds a LASzip handle and its temporary file. finishLaz nulls the
// handle, so a finished copy is left alone.
Las12Writer::~Las12Writer() {
    if (lazWriter_) abandon();
}

// LASzip writes the temporary file itself, outside file_, so that file is unlinked here after the
// writer is closed. Nulling the handle lets a second call, such as the destructor's after a
// failure, skip this part.
void Las12Writer::abandon() {
    if (lazWriter_) {
        laszip_close_writer(lazWriter_);
        laszip_destroy(lazWriter_);
        lazWriter_ = nullptr;
        ::unlink((path_ + ".tmp").c_str());
    }
    file_.abandon();
}

// For LAS, the header goes out first with zero counts and finishCopy overwrites it at offset 0.
// That works because copyHeader keeps the length of the source header, so the records behind it do
// not move.
bool Las12Writer::openCopy(const std::string& path, const LasFileFrame& frame, const double offset[3], bool compressed,
                           std::string* error) {
    copy_ = true;
    laz_ = compressed;
    frame_ = frame;
    path_ = path;
    for (int a = 0; a < 3; ++a) offset_[a] = offset[a];
    std::fill(std::begin(byReturn_), std::end(byReturn_), 0);
    // Reversed extremes let the first record set both bounds. They mean nothing before that, and
    // copyHeader writes 0 for an empty copy.
    lo_[0] = lo_[1] = lo_[2] = std::numeric_limits<int32_t>::max();
    hi_[0] = hi_[1] = hi_[2] = std::numeric_limits<int32_t>::min();
    count_ = 0;
    recordSize_ = frame.recordLength;
    buf_.clear();
    if (laz_) return openLaz(error);
    if (!file_.open(path, error)) return false;
    const std::vector<uint8_t> h = copyHeader(0);
    bool ok = file_.write(h.data(), h.size());
    for (const std::vector<uint8_t>& v : frame_.vlrs) ok = ok && file_.write(v.data(), v.size());
    return ok && file_.write(frame_.afterVlrs.data(), frame_.afterVlrs.size());
}

// Records are in the source's format, with X, Y, Z at bytes 0, 4 and 8 and the return number in
// byte 14. recordSize_ is the stride, so extra bytes at the end of a record are stepped over.
void Las12Writer::tally(const uint8_t* records, uint64_t count) {
    const bool wide = frame_.format >= 6;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* r = records + i * recordSize_;
        for (int a = 0; a < 3; ++a) {
            const int32_t v = lasGet<int32_t>(r + 4 * a);
            lo_[a] = std::min(lo_[a], v);
            hi_[a] = std::max(hi_[a], v);
        }
        // The return number has four bits from format 6 on and three before: a byte 0x4A is return
        // 10 in format 7 but return 2 in format 3. A return number of 0 is counted nowhere, so the
        // sum over byReturn_ can be less than count_.
        const int ret = wide ? (r[14] & 15) : (r[14] & 7);
        if (ret >= 1 && ret <= 15) ++byReturn_[ret - 1];
    }
}

// The source's header with this file's layout, counts and bounds; the tail (extended records,
// waveform packets) starting at tailStart.
std::vector<uint8_t> Las12Writer::copyHeader(uint64_t tailStart) const {
    // Starting from the source's bytes keeps each field that is not overwritten below, such as the
    // GUID, the global encoding and any user bytes at the end.
    std::vector<uint8_t> h = frame_.header;
    uint8_t* p = h.data();
    uint64_t vlrBytes = 0;
    for (const std::vector<uint8_t>& v : frame_.vlrs) vlrBytes += v.size();
    // The 32-byte field is cleared first, or the end of a longer source name would remain behind
    // the new one.
    std::memset(p + 58, 0, 32);
    std::memcpy(p + 58, "NIRPO", 5);
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    // tm_yday counts from 0 and tm_year from 1900, while the header holds a day from 1 and the
    // full year.
    lasPut<uint16_t>(p + 90, static_cast<uint16_t>(t.tm_yday + 1));
    lasPut<uint16_t>(p + 92, static_cast<uint16_t>(t.tm_year + 1900));
    // The point offset must equal what openCopy writes before the points: a 227-byte header, one
    // 154-byte variable-length record and 2 bytes after it give 383.
    lasPut<uint32_t>(p + 96, static_cast<uint32_t>(h.size() + vlrBytes + frame_.afterVlrs.size()));
    lasPut<uint32_t>(p + 100, static_cast<uint32_t>(frame_.vlrs.size()));
    p[104] = frame_.format;
    lasPut<uint16_t>(p + 105, frame_.recordLength);
    // Formats 6-10 leave the legacy counts 0; the others give them where they fit 32 bits.
    const bool legacy = frame_.format < 6 && count_ <= 0xFFFFFFFFull;
    lasPut<uint32_t>(p + 107, legacy ? static_cast<uint32_t>(count_) : 0u);
    for (int i = 0; i < 5; ++i)
        lasPut<uint32_t>(p + 111 + 4 * i, legacy ? static_cast<uint32_t>(std::min<uint64_t>(byReturn_[i], 0xFFFFFFFFull)) : 0u);
    const bool any = count_ > 0;
    for (int a = 0; a < 3; ++a) {
        lasPut<double>(p + 131 + 8 * a, frame_.scale[a]);
        lasPut<double>(p + 155 + 8 * a, offset_[a]);
        const double s = frame_.scale[a];
        // Each axis stores its maximum before its minimum, 16 bytes per pair. Both come from the
        // stored integers with the scale and offset written above: 2500 at scale 0.001 and offset
        // 1000 gives 1002.5.
        lasPut<double>(p + 179 + 16 * a, any ? static_cast<double>(hi_[a]) * s + offset_[a] : 0.0);
        lasPut<double>(p + 187 + 16 * a, any ? static_cast<double>(lo_[a]) * s + offset_[a] : 0.0);
    }
    // The waveform data keeps its distance from the start of the tail: with a source tail at 5000,
    // waveforms at 5060 and the new tail at 8000, the field becomes 8060. It is 0 while the tail's
    // place is unknown.
    if (h.size() >= 235 && frame_.waveformStart)
        lasPut<uint64_t>(p + 227, tailStart ? tailStart + (frame_.waveformStart - frame_.tailStart) : 0);
    // Length alone is not enough: an older version can have a header this long whose bytes from
    // 235 on are user data.
    if (h.size() >= 375 && frame_.versionMinor >= 4) {
        lasPut<uint64_t>(p + 235, tailStart && frame_.evlrStart ? tailStart + (frame_.evlrStart - frame_.tailStart) : 0);
        lasPut<uint32_t>(p + 243, tailStart && frame_.evlrStart ? frame_.evlrCount : 0u);
        lasPut<uint64_t>(p + 247, count_);
        for (int i = 0; i < 15; ++i) lasPut<uint64_t>(p + 255 + 8 * i, byReturn_[i]);
    }
    return h;
}

// The count is checked before the LAS and LAZ paths part, since a header before 1.4 has only a
// 32-bit count in either.
bool Las12Writer::finishCopy(std::string* error) {
    if (frame_.versionMinor < 4 && count_ > 0xFFFFFFFFull) {
        if (error) *error = "too many points for a LAS 1." + std::to_string(frame_.versionMinor) + " file (more than 4,294,967,295)";
        abandon();
        return false;
    }
    if (laz_) return finishLaz(error);
    if (!flush()) {
        if (error) *error = "write failed (disk full?)";
        abandon();
        return false;
    }
    // flush must come first: records still in the buffer would otherwise land after this position
    // and the tail offsets would be wrong. 0 stands for no tail.
    const uint64_t tailStart = frame_.tail.empty() ? 0 : file_.bytesWritten();
    const std::vector<uint8_t> h = copyHeader(tailStart);
    if (!file_.write(frame_.tail.data(), frame_.tail.size()) || !file_.writeAt(0, h.data(), h.size())) {
        if (error) *error = "write failed (disk full?)";
        abandon();
        return false;
    }
    return file_.commit(error);
}

bool Las12Writer::openLaz(std::string* error) {
    // Going through abandon destroys the LASzip handle and removes the temporary file, so a failed
    // open leaves no writer behind.
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        abandon();
        return false;
    };
    if (frame_.versionMinor > 4)
        return fail("LAZ holds LAS 1.0 to 1.4 and the source is LAS 1." + std::to_string(frame_.versionMinor) +
                    ": save it as LAS");
    if (laszip_create(&lazWriter_)) return fail("cannot start LASzip");
    // The LASzip header is filled from the same bytes a LAS copy would get, so both outputs carry
    // the same identity, software and date fields.
    const std::vector<uint8_t> hb = copyHeader(0);
    const uint8_t* p = hb.data();
    laszip_header_struct h{};
    h.file_source_ID = lasGet<uint16_t>(p + 4);
    h.global_encoding = lasGet<uint16_t>(p + 6);
    h.project_ID_GUID_data_1 = lasGet<uint32_t>(p + 8);
    h.project_ID_GUID_data_2 = lasGet<uint16_t>(p + 12);
    h.project_ID_GUID_data_3 = lasGet<uint16_t>(p + 14);
    std::memcpy(h.project_ID_GUID_data_4, p + 16, 8);
    h.version_major = 1;
    h.version_minor = frame_.versionMinor;
    std::memcpy(h.system_identifier, p + 26, 32);
    std::memcpy(h.generating_software, p + 58, 32);
    h.file_creation_day = lasGet<uint16_t>(p + 90);
    h.file_creation_year = lasGet<uint16_t>(p + 92);
    const uint32_t standard = standardHeaderSize(frame_.versionMinor);
    h.header_size = static_cast<laszip_U16>(std::max<size_t>(hb.size(), standard));
    // A LAS 1.2 header of 245 bytes has 245 - 227 = 18 bytes of user data. The min in the next
    // statement keeps the start iterator inside a header shorter than the standard size.
    h.user_data_in_header_size = hb.size() > standard ? static_cast<laszip_U32>(hb.size() - standard) : 0;
    std::vector<uint8_t> userHeader(hb.begin() + std::min<size_t>(hb.size(), standard), hb.end());
    h.user_data_in_header = userHeader.empty() ? nullptr : userHeader.data();
    h.point_data_format = frame_.format;
    h.point_data_record_length = frame_.recordLength;
    h.x_scale_factor = frame_.scale[0], h.y_scale_factor = frame_.scale[1], h.z_scale_factor = frame_.scale[2];
    h.x_offset = offset_[0], h.y_offset = offset_[1], h.z_offset = offset_[2];
    std::vector<laszip_vlr_struct> vlrs(frame_.vlrs.size());
    uint64_t vlrBytes = 0;
    for (size_t i = 0; i < vlrs.size(); ++i) {
        // A stored record is its 54-byte header followed by its data, so each needs at least 54
        // bytes. The data pointer leads into frame_ and is not owned by the LASzip struct.
        const std::vector<uint8_t>& v = frame_.vlrs[i];
        vlrs[i].reserved = lasGet<uint16_t>(v.data());
        std::memcpy(vlrs[i].user_id, v.data() + 2, 16);
        vlrs[i].record_id = lasGet<uint16_t>(v.data() + 18);
        vlrs[i].record_length_after_header = lasGet<uint16_t>(v.data() + 20);
        std::memcpy(vlrs[i].description, v.data() + 22, 32);
        vlrs[i].data = const_cast<uint8_t*>(v.data() + 54);
        vlrBytes += v.size();
    }
    h.number_of_variable_length_records = static_cast<laszip_U32>(vlrs.size());
    h.vlrs = vlrs.empty() ? nullptr : vlrs.data();
    std::vector<uint8_t> after = frame_.afterVlrs;
    h.user_data_after_header_size = static_cast<laszip_U32>(after.size());
    h.user_data_after_header = after.empty() ? nullptr : after.data();
    h.offset_to_point_data = static_cast<laszip_U32>(h.header_size + vlrBytes + after.size());
    // h points into vlrs, userHeader and after, so these locals must still exist when this call
    // reads them.
    if (laszip_set_header(lazWriter_, &h)) return fail(laszipError(lazWriter_, "LASzip refused the header"));
    if (laszip_open_writer(lazWriter_, (path_ + ".tmp").c_str(), 1))
        return fail(laszipError(lazWriter_, "cannot open the file for writing"));
    return true;
}

// LASzip has one point buffer, refilled for each record. The inventory update gathers the counts
// and bounds that LASzip puts in the header on closing, so finishLaz has only the tail fields to
// set. After a failure count_ holds the records that got through.
bool Las12Writer::writeLaz(const uint8_t* records, uint64_t count) {
    laszip_point_struct* p = nullptr;
    if (!lazWriter_ || laszip_get_point_pointer(lazWriter_, &p)) return false;
    for (uint64_t i = 0; i < count; ++i) {
        lasRecordToLaszip(records + i * recordSize_, frame_.format, frame_.recordLength, p);
        if (laszip_write_point(lazWriter_) || laszip_update_inventory(lazWriter_)) return false;
        ++count_;
    }
    return true;
}

bool Las12Writer::finishLaz(std::string* error) {
    // Closing writes the end of the compressed data and the final header, so the file's size can
    // be used as the tail's position only after this.
    const bool closed = laszip_close_writer(lazWriter_) == 0;
    laszip_destroy(lazWriter_);
    lazWriter_ = nullptr;
    const std::string tmp = path_ + ".tmp";
    // The handle is already gone, so abandon would not remove the temporary file; this does.
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        ::unlink(tmp.c_str());
        return false;
    };
    if (!closed) return fail("write failed (disk full?)");
    // LASzip keeps no extended records: they follow its points, and the header says where.
    if (!frame_.tail.empty() || frame_.versionMinor >= 4) {
        fio::Fd f(::open(tmp.c_str(), O_RDWR | O_CLOEXEC));
        uint64_t size = 0;
        if (!f.ok() || !fio::fileSize(tmp, &size)) return fail("cannot reopen the written file");
        uint8_t hb[375] = {};
        const size_t hn = frame_.versionMinor >= 4 ? 375 : 235;
        if (fio::preadFull(f.fd, hb, hn, 0) != hn) return fail("cannot reopen the written file");
        const uint64_t tailStart = frame_.tail.empty() ? 0 : size;
        if (!frame_.tail.empty() && !fio::pwriteFull(f.fd, frame_.tail.data(), frame_.tail.size(), size))
            return fail("write failed (disk full?)");
        if (frame_.waveformStart) lasPut<uint64_t>(hb + 227, tailStart + (frame_.waveformStart - frame_.tailStart));
        if (frame_.versionMinor >= 4) {
            // Offsets move with the tail as in copyHeader. With no tail, both the start and the
            // count become 0.
            lasPut<uint64_t>(hb + 235, frame_.evlrStart && tailStart ? tailStart + (frame_.evlrStart - frame_.tailStart) : 0);
            lasPut<uint32_t>(hb + 243, frame_.evlrStart && tailStart ? frame_.evlrCount : 0u);
        }
        // Synced before the rename, so that path_ does not come to name a file whose data has not
        // reached the disk.
        if (!fio::pwriteFull(f.fd, hb, hn, 0) || ::fsync(f.fd) != 0) return fail("write failed (disk full?)");
    }
    std::string why;
    if (!moveFileReplace(tmp, path_, &why)) return fail(why);
    return true;
}

}  // namespace tolm
