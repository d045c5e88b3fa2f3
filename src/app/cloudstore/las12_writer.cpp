#include "cloudstore/las12_writer.h"

#include <cmath>
#include <cstring>

namespace tolm {

namespace {
constexpr size_t kBlockRecords = 65536;

template <class T>
void put(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);  // x86-64 and every target here is little-endian
}

void putText(uint8_t* p, const std::string& s, size_t n) {
    std::memcpy(p, s.data(), s.size() < n ? s.size() : n);
}
}  // namespace

void encodeLas12Header(const Las12Header& h, uint8_t out[kLas12HeaderSize]) {
    std::memset(out, 0, kLas12HeaderSize);
    std::memcpy(out, "LASF", 4);
    out[24] = 1;
    out[25] = 2;
    putText(out + 26, h.systemId, 32);
    putText(out + 58, h.software, 32);
    put<uint16_t>(out + 90, h.creationDay);
    put<uint16_t>(out + 92, h.creationYear);
    put<uint16_t>(out + 94, static_cast<uint16_t>(kLas12HeaderSize));
    put<uint32_t>(out + 96, kLas12HeaderSize);
    put<uint32_t>(out + 100, 0);
    out[104] = 2;
    put<uint16_t>(out + 105, static_cast<uint16_t>(kLas12RecordSize));
    put<uint32_t>(out + 107, static_cast<uint32_t>(h.pointCount));
    for (int i = 0; i < 5; ++i) put<uint32_t>(out + 111 + 4 * i, h.pointsByReturn[i]);
    for (int i = 0; i < 3; ++i) {
        put<double>(out + 131 + 8 * i, h.scale[i]);
        put<double>(out + 155 + 8 * i, h.offset[i]);
        put<double>(out + 179 + 16 * i, h.max[i]);
        put<double>(out + 187 + 16 * i, h.min[i]);
    }
}

void encodeLas12Record(const Las12Record& r, uint8_t out[kLas12RecordSize]) {
    std::memset(out, 0, kLas12RecordSize);
    put<int32_t>(out + 0, r.x);
    put<int32_t>(out + 4, r.y);
    put<int32_t>(out + 8, r.z);
    put<uint16_t>(out + 12, r.intensity);
    out[14] = r.returnByte;
    out[15] = r.classification;
    put<uint16_t>(out + 20, r.red);
    put<uint16_t>(out + 22, r.green);
    put<uint16_t>(out + 24, r.blue);
}

bool Las12Writer::open(const std::string& path, std::string* error) {
    count_ = 0;
    buf_.clear();
    buf_.reserve(kBlockRecords * kLas12RecordSize);
    if (!file_.open(path, error)) return false;
    uint8_t zero[kLas12HeaderSize] = {};
    return file_.write(zero, sizeof zero);
}

bool Las12Writer::add(const Las12Record& r) {
    size_t at = buf_.size();
    buf_.resize(at + kLas12RecordSize);
    encodeLas12Record(r, buf_.data() + at);
    ++count_;
    if (buf_.size() >= kBlockRecords * kLas12RecordSize) return flush();
    return true;
}

bool Las12Writer::addEncoded(const uint8_t* records, uint64_t count) {
    bool ok = true;
    while (count > 0) {
        uint64_t room = kBlockRecords - buf_.size() / kLas12RecordSize;
        uint64_t n = count < room ? count : room;
        buf_.insert(buf_.end(), records, records + n * kLas12RecordSize);
        count_ += n;
        records += n * kLas12RecordSize;
        count -= n;
        if (buf_.size() >= kBlockRecords * kLas12RecordSize) ok = flush() && ok;
    }
    return ok;
}

bool Las12Writer::flush() {
    bool ok = file_.write(buf_.data(), buf_.size());
    buf_.clear();
    return ok;
}

bool Las12Writer::finish(Las12Header header, std::string* error) {
    if (count_ > 0xFFFFFFFFull) {
        if (error) *error = "too many points for a LAS 1.2 file (more than 4,294,967,295)";
        file_.abandon();
        return false;
    }
    header.pointCount = count_;
    uint8_t h[kLas12HeaderSize];
    encodeLas12Header(header, h);
    if (!flush() || !file_.writeAt(0, h, sizeof h)) {
        if (error) *error = "write failed (disk full?)";
        file_.abandon();
        return false;
    }
    return file_.commit(error);
}

}  // namespace tolm
