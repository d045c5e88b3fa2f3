#include "formats/e57_decode.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "edit/parallel_for.h"
#include "formats/large_array.h"
#include "formats/work_split.h"

namespace e57 {

namespace {

constexpr uint64_t kBatchRecords = kDecodeRoundRecords;
constexpr uint64_t kQueuePad = 16;                           // zero bytes after every queue
constexpr uint64_t kMaxQueuedBytes = 256ull << 20;
constexpr size_t kColumnChunk = 1024;
constexpr size_t kColumnValues = 65536;
constexpr uint64_t kRecordsPerThread = 16384;
constexpr size_t kRecordsPerPiece = kDecodePieceRecords;
constexpr uint64_t kSectionHeaderSize = 32;

// Leaves the bytes a queue grows by as they are: a packet's buffer is read over them at once,
// and zeroing them first cost the reading thread a second pass over every byte of the section.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) {}
    template <class U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};

// The not yet decoded part of one field's bytestream.
struct FieldQueue {
    std::vector<uint8_t, UninitialisedAllocator<uint8_t>> bytes;  // used bytes, then kQueuePad zero bytes
    uint64_t used = 0;
    uint64_t bitPos = 0;
    uint64_t availableBits() const { return used * 8 - bitPos; }
};

// The looked-up roles, in the plan's table order.
constexpr int kTabled = 6;
constexpr int kTabledRoles[kTabled] = {kRoleRed, kRoleGreen, kRoleBlue, kRoleIntensity, kRoleRowIndex, kRoleColumnIndex};
constexpr int kTableBits = 16;

struct ValueRange {
    double lo = 0.0, hi = 0.0;
};

// What the decoding of one section needs to know, fixed before the first packet.
struct DecodePlan {
    const std::vector<FieldDesc>* fields = nullptr;
    int roleField[15];  // the field of each role (the last one when repeated), -1 for none
    std::vector<int> invalidFields;
    bool sphericalFromRange = false;
    bool intensityOn = false;
    ValueRange intensity;
    bool colourOn = false;
    ValueRange colour[3];
    uint64_t bitsPerRecord = 0;
    // The channels (red, green, blue, intensity) and grid indices (row, column) of integer
    // fields of at most kTableBits bits, looked up by the stored integer (empty: decoded as
    // values): each entry is what the value's own arithmetic makes of it, once a stored value
    // instead of once a point. Red's entry is -1 where its value is negative (no colour).
    std::vector<int32_t> table[kTabled];
    std::vector<char> rawField;  // by field: decoded as its stored integers for a table
};

void setDecodeError(std::string* error, const std::string& message) {
    if (error) *error = message;
}

ValueRange declaredRange(const FieldDesc& f) {
    ValueRange r{f.minimum, f.maximum};
    if (f.scaled) {
        r.lo = f.minimum * f.scale + f.offset;
        r.hi = f.maximum * f.scale + f.offset;
    }
    return r;
}

DecodePlan makeDecodePlan(const std::vector<FieldDesc>& fields, const Limits& limits,
                          bool* defaultIntensity) {
    DecodePlan plan;
    plan.fields = &fields;
    std::fill(std::begin(plan.roleField), std::end(plan.roleField), -1);
    for (size_t i = 0; i < fields.size(); ++i) {
        const FieldDesc& f = fields[i];
        plan.roleField[f.role] = static_cast<int>(i);
        if (f.role == kRoleCartesianInvalid || f.role == kRoleSphericalInvalid)
            plan.invalidFields.push_back(static_cast<int>(i));
        plan.bitsPerRecord += static_cast<uint64_t>(f.bits);
    }
    plan.sphericalFromRange = plan.roleField[kRoleRange] >= 0 && plan.roleField[kRoleCartesianX] < 0;

    if (int i = plan.roleField[kRoleIntensity]; i >= 0) {
        const FieldDesc& f = fields[i];
        ValueRange r = declaredRange(f);
        plan.intensityOn = true;
        if (f.hasMinMax && r.hi > r.lo) {
            plan.intensity = r;
        } else if (limits.hasIntensityLimits) {
            plan.intensity = {limits.intensityMinimum, limits.intensityMaximum};
        } else {
            plan.intensity = {0.0, f.isFloat ? 1.0 : 255.0};
            if (defaultIntensity) *defaultIntensity = true;
        }
    }
    plan.colourOn = plan.roleField[kRoleRed] >= 0;
    for (int c = 0; c < 3; ++c) {
        plan.colour[c] = {0.0, 255.0};
        int i = plan.roleField[kRoleRed + c];
        if (i < 0) continue;
        const FieldDesc& f = fields[i];
        ValueRange r = declaredRange(f);
        if (f.hasMinMax && r.hi > r.lo)
            plan.colour[c] = r;
        else if (limits.hasColourLimits)
            plan.colour[c] = {limits.colourMinimum[c], limits.colourMaximum[c]};
        else
            plan.colour[c] = {0.0, f.isFloat ? 1.0 : 255.0};
    }
    return plan;
}

// bits (1..64) of the stream starting at bit pos, least significant first. The queue's zero
// pad makes the 9-byte reach safe.
inline uint64_t readStreamBits(const uint8_t* data, uint64_t pos, int bits) {
    const uint8_t* p = data + (pos >> 3);
    unsigned shift = static_cast<unsigned>(pos & 7);
    uint64_t w;
    std::memcpy(&w, p, 8);
    uint64_t v = w >> shift;
    if (shift + static_cast<unsigned>(bits) > 64) v |= static_cast<uint64_t>(p[8]) << (64 - shift);
    return bits == 64 ? v : v & ((uint64_t(1) << bits) - 1);
}

// An integer field's value of its stored integer raw.
inline double integerValue(const FieldDesc& f, uint64_t raw) { return static_cast<double>(raw) + f.minimum; }
inline double scaledValue(const FieldDesc& f, uint64_t raw) {
    return (static_cast<double>(raw) + f.minimum) * f.scale + f.offset;
}

// Values of one field for n records starting at record first of the current round.
void decodeColumn(const FieldDesc& f, const FieldQueue& q, uint64_t first, size_t n, double* out) {
    const uint8_t* data = q.bytes.data();
    const int bits = f.bits;
    if (bits == 0) {
        double v = f.scaled ? f.minimum * f.scale + f.offset : f.minimum;
        std::fill(out, out + n, v);
        return;
    }
    uint64_t pos = q.bitPos + first * static_cast<uint64_t>(bits);
    if (f.isFloat && bits == 32) {
        if ((pos & 7) == 0) {
            const uint8_t* p = data + (pos >> 3);
            for (size_t i = 0; i < n; ++i) {
                float v;
                std::memcpy(&v, p + 4 * i, 4);
                out[i] = v;
            }
            return;
        }
        for (size_t i = 0; i < n; ++i, pos += 32) {
            uint32_t raw = static_cast<uint32_t>(readStreamBits(data, pos, 32));
            float v;
            std::memcpy(&v, &raw, 4);
            out[i] = v;
        }
        return;
    }
    if (f.isFloat) {
        if ((pos & 7) == 0) {
            std::memcpy(out, data + (pos >> 3), n * 8);
            return;
        }
        for (size_t i = 0; i < n; ++i, pos += 64) {
            uint64_t raw = readStreamBits(data, pos, 64);
            std::memcpy(&out[i], &raw, 8);
        }
        return;
    }
    if (f.scaled) {
        for (size_t i = 0; i < n; ++i, pos += static_cast<uint64_t>(bits))
            out[i] = scaledValue(f, readStreamBits(data, pos, bits));
    } else {
        for (size_t i = 0; i < n; ++i, pos += static_cast<uint64_t>(bits))
            out[i] = integerValue(f, readStreamBits(data, pos, bits));
    }
}

// The stored integers of a tabled field for n records starting at record first of the round.
void decodeRawColumn(const FieldDesc& f, const FieldQueue& q, uint64_t first, size_t n, uint16_t* out) {
    const uint8_t* data = q.bytes.data();
    const int bits = f.bits;
    uint64_t pos = q.bitPos + first * static_cast<uint64_t>(bits);
    if (bits == 8 && (pos & 7) == 0) {
        const uint8_t* p = data + (pos >> 3);
        for (size_t i = 0; i < n; ++i) out[i] = p[i];
        return;
    }
    for (size_t i = 0; i < n; ++i, pos += static_cast<uint64_t>(bits))
        out[i] = static_cast<uint16_t>(readStreamBits(data, pos, bits));
}

inline uint16_t scaledChannel(double raw, const ValueRange& r, double top) {
    double v;
    if (r.hi > r.lo) {
        v = (raw - r.lo) / (r.hi - r.lo);
        v = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
        v *= top;
    } else {
        v = raw < 0.0 ? 0.0 : (raw > top ? top : raw);
    }
    if (!(v >= 0.0)) v = 0.0;  // NaN
    // v + 0.5 is positive: its truncation is its floor, without a call to floor per channel.
    return static_cast<uint16_t>(static_cast<int32_t>(v + 0.5));
}

inline int32_t gridIndex(double v) {
    // Rounded half away from zero by its integer part and the (exact) rest, as round would,
    // without a call to round per index; values near or past the int range take round.
    if (v > -2147483648.0 && v < 2147483647.0) {
        const int32_t i = static_cast<int32_t>(v);
        const double rest = v - static_cast<double>(i);
        return rest >= 0.5 ? i + 1 : (rest <= -0.5 ? i - 1 : i);
    }
    v = std::round(v);
    if (!(v >= -2147483648.0)) return INT32_MIN;
    return v > 2147483647.0 ? INT32_MAX : static_cast<int32_t>(v);
}

// Tables for the plan's looked-up roles where a field of at most kTableBits bits has fewer
// stored values than the section has records (a table costs a value's arithmetic per entry).
void addTables(DecodePlan& plan, uint64_t recordCount) {
    const std::vector<FieldDesc>& fields = *plan.fields;
    plan.rawField.assign(fields.size(), 0);
    for (int t = 0; t < kTabled; ++t) {
        const int at = plan.roleField[kTabledRoles[t]];
        if (at < 0) continue;
        const FieldDesc& f = fields[size_t(at)];
        if (f.isFloat || f.bits <= 0 || f.bits > kTableBits || (uint64_t(1) << f.bits) > recordCount) continue;
        std::vector<int32_t>& table = plan.table[t];
        table.resize(size_t(1) << f.bits);
        for (uint64_t raw = 0; raw < table.size(); ++raw) {
            const double v = f.scaled ? scaledValue(f, raw) : integerValue(f, raw);
            if (t >= 4)
                table[raw] = gridIndex(v);
            else if (t == 3)
                table[raw] = scaledChannel(v, plan.intensity, 65535.0);
            else
                table[raw] = t == 0 && !(v >= 0.0) ? -1 : scaledChannel(v, plan.colour[t], 255.0);
        }
        plan.rawField[size_t(at)] = 1;
    }
}

// Builds points from the columns of n records (raw: a tabled field's stored integers).
void assemblePoints(const DecodePlan& plan, const double* const* col, const uint16_t* const* raw, size_t n,
                    Pt* out) {
    const int* rf = plan.roleField;
    const double* cx = rf[kRoleCartesianX] >= 0 ? col[rf[kRoleCartesianX]] : nullptr;
    const double* cy = rf[kRoleCartesianY] >= 0 ? col[rf[kRoleCartesianY]] : nullptr;
    const double* cz = rf[kRoleCartesianZ] >= 0 ? col[rf[kRoleCartesianZ]] : nullptr;
    const double* range = rf[kRoleRange] >= 0 ? col[rf[kRoleRange]] : nullptr;
    const double* az = rf[kRoleAzimuth] >= 0 ? col[rf[kRoleAzimuth]] : nullptr;
    const double* el = rf[kRoleElevation] >= 0 ? col[rf[kRoleElevation]] : nullptr;
    const double* rgb[3];
    for (int c = 0; c < 3; ++c) rgb[c] = rf[kRoleRed + c] >= 0 ? col[rf[kRoleRed + c]] : nullptr;
    const double* inten = rf[kRoleIntensity] >= 0 ? col[rf[kRoleIntensity]] : nullptr;
    const double* row = rf[kRoleRowIndex] >= 0 ? col[rf[kRoleRowIndex]] : nullptr;
    const double* column = rf[kRoleColumnIndex] >= 0 ? col[rf[kRoleColumnIndex]] : nullptr;
    const int32_t* table[kTabled];
    const uint16_t* stored[kTabled];
    for (int t = 0; t < kTabled; ++t) {
        table[t] = plan.table[t].empty() ? nullptr : plan.table[t].data();
        stored[t] = table[t] ? raw[rf[kTabledRoles[t]]] : nullptr;
    }
    auto channel = [&](int t, size_t k, const double* value, const ValueRange& r, double top) -> uint16_t {
        if (table[t]) return static_cast<uint16_t>(table[t][stored[t][k]]);
        return scaledChannel(value ? value[k] : -1.0, r, top);
    };
    auto index = [&](int t, size_t k, const double* value, int32_t& to) {
        if (table[t])
            to = table[t][stored[t][k]];
        else if (value)
            to = gridIndex(value[k]);
    };

    for (size_t k = 0; k < n; ++k) {
        Pt p;
        if (cx) p.x = cx[k];
        if (cy) p.y = cy[k];
        if (cz) p.z = cz[k];
        if (plan.sphericalFromRange) {
            double r = range[k], a = az ? az[k] : 0.0, e = el ? el[k] : 0.0;
            double ce = std::cos(e);
            p.x = r * ce * std::cos(a);
            p.y = r * ce * std::sin(a);
            p.z = r * std::sin(e);
        }
        for (int f : plan.invalidFields)
            if (col[f][k] != 0.0) p.valid = false;
        index(4, k, row, p.row);
        index(5, k, column, p.column);
        if (plan.colourOn && (table[0] ? table[0][stored[0][k]] >= 0 : rgb[0][k] >= 0.0)) {
            p.red = channel(0, k, rgb[0], plan.colour[0], 255.0);
            p.green = channel(1, k, rgb[1], plan.colour[1], 255.0);
            p.blue = channel(2, k, rgb[2], plan.colour[2], 255.0);
        }
        if (plan.intensityOn) p.intensity = channel(3, k, inten, plan.intensity, 65535.0);
        out[k] = p;
    }
}

// A decoding thread's columns, kept from piece to piece.
struct ColumnScratch {
    std::vector<double> buffer;
    std::vector<const double*> col;
    std::vector<uint16_t> rawBuffer;
    std::vector<const uint16_t*> raw;
};

// Decodes records [first, first + n) of the current round into out.
void decodeRecordRange(const DecodePlan& plan, const std::vector<FieldQueue>& queues, uint64_t first,
                       size_t n, Pt* out, ColumnScratch& s) {
    const std::vector<FieldDesc>& fields = *plan.fields;
    // Columns of a few hundred kilobytes at most, however many fields the prototype has.
    size_t chunk = std::clamp<size_t>(kColumnValues / fields.size(), 1, kColumnChunk);
    if (s.buffer.size() != fields.size() * chunk) {
        s.buffer.assign(fields.size() * chunk, 0.0);
        s.rawBuffer.assign(fields.size() * chunk, 0);
        s.col.resize(fields.size());
        s.raw.resize(fields.size());
        for (size_t f = 0; f < fields.size(); ++f) {
            s.col[f] = s.buffer.data() + f * chunk;
            s.raw[f] = s.rawBuffer.data() + f * chunk;
        }
    }
    for (size_t done = 0; done < n; done += chunk) {
        size_t m = std::min(chunk, n - done);
        for (size_t f = 0; f < fields.size(); ++f)
            if (plan.rawField[f])
                decodeRawColumn(fields[f], queues[f], first + done, m, s.rawBuffer.data() + f * chunk);
            else
                decodeColumn(fields[f], queues[f], first + done, m, s.buffer.data() + f * chunk);
        assemblePoints(plan, s.col.data(), s.raw.data(), m, out + done);
    }
}

size_t decodeThreadCount(const DecodeOptions& options, uint64_t records) {
    if (options.threads > 0) return static_cast<size_t>(options.threads);
    return tolm::workThreads(static_cast<size_t>(records), kRecordsPerThread);
}

// Decodes n records of the current round in pieces handed out to the crew's threads (kept for
// the whole section: starting threads every round cost more than small rounds' decoding):
// every field is fixed-width, so record i of a field starts at bit i x bits of its stream.
// False when a worker could not get its memory.
// The calling thread first runs readAhead (the next round's packets), then joins the others.
bool decodeRound(const DecodePlan& plan, const std::vector<FieldQueue>& queues, size_t n, Pt* out,
                 tolm::WorkerCrew& crew, std::vector<ColumnScratch>& scratch, const DecodePieceFn& onPiece,
                 const std::function<void()>& readAhead) {
    const size_t pieces = (n + kRecordsPerPiece - 1) / kRecordsPerPiece;
    std::atomic<size_t> next{0};
    try {
        crew.run([&](size_t w) {
            if (w == 0 && readAhead) readAhead();
            for (size_t piece; (piece = next.fetch_add(1)) < pieces;) {
                size_t b = piece * kRecordsPerPiece, e = std::min(n, b + kRecordsPerPiece);
                decodeRecordRange(plan, queues, b, e - b, out + b, scratch[w]);
                if (onPiece) onPiece(piece, out + b, e - b);
            }
        });
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

uint64_t decodableRecords(const DecodePlan& plan, const std::vector<FieldQueue>& queues) {
    uint64_t n = UINT64_MAX;
    for (size_t f = 0; f < queues.size(); ++f) {
        uint64_t bits = static_cast<uint64_t>((*plan.fields)[f].bits);
        if (bits > 0) n = std::min(n, queues[f].availableBits() / bits);
    }
    return n;
}

// Starts the queues of the next round with what is left of this round's after its n records.
void carryOver(const DecodePlan& plan, const std::vector<FieldQueue>& from, uint64_t n,
               std::vector<FieldQueue>& to) {
    for (size_t f = 0; f < from.size(); ++f) {
        const FieldQueue& q = from[f];
        FieldQueue& t = to[f];
        const uint64_t bitEnd = q.bitPos + n * static_cast<uint64_t>((*plan.fields)[f].bits);
        const uint64_t drop = bitEnd / 8;
        t.used = q.used - drop;
        t.bitPos = bitEnd - drop * 8;
        t.bytes.assign(q.bytes.begin() + static_cast<ptrdiff_t>(drop),
                       q.bytes.begin() + static_cast<ptrdiff_t>(q.used));
        t.bytes.resize(t.used + kQueuePad, 0);
    }
}

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The section's packets as the decoder walks them.
struct PacketWalk {
    uint64_t offset = 0;      // logical offset of the next packet
    uint64_t sectionEnd = 0;  // logical end of the section
    uint64_t queued = 0;      // bytes waiting in the queues
};

// Reads the next packet, appending a data packet's buffers to the queues.
bool readNextPacket(Reader& r, const DecodePlan& plan, PacketWalk& w, std::vector<FieldQueue>& queues,
                    uint64_t recordCount, std::string* error) {
    if (w.sectionEnd < w.offset || w.sectionEnd - w.offset < 4) {
        setDecodeError(error, "E57 point data ends before all " + std::to_string(recordCount) +
                                  " declared points were read (truncated or corrupt section)");
        return false;
    }
    uint8_t head[6];
    if (!readLogical(r, w.offset, head, 4, true, error)) return false;
    uint64_t length = static_cast<uint64_t>(le16(head + 2)) + 1;
    if (length < 4) {  // cannot happen with a 16-bit length, kept for the format's own rule
        setDecodeError(error, "corrupt E57 packet (zero length)");
        return false;
    }
    if (length > w.sectionEnd - w.offset) {
        setDecodeError(error, "corrupt E57 packet (it runs past the end of its section)");
        return false;
    }
    if (head[0] != 1) {  // index and empty packets
        w.offset += length;
        return true;
    }
    if (length < 6 || !readLogical(r, w.offset, head, 6, true, error)) {
        if (length < 6) setDecodeError(error, "corrupt E57 packet (data packet too short)");
        return false;
    }
    const std::vector<FieldDesc>& fields = *plan.fields;
    uint64_t streams = le16(head + 4);
    if (streams != fields.size()) {
        setDecodeError(error, "E57 packet declares " + std::to_string(streams) +
                                  " bytestreams but the prototype has " + std::to_string(fields.size()));
        return false;
    }
    uint64_t headerBytes = 6 + 2 * streams;
    std::vector<uint8_t> lengths(2 * streams);
    if (headerBytes > length) {
        setDecodeError(error, "corrupt E57 packet (bytestream table overruns the packet)");
        return false;
    }
    if (!readLogical(r, w.offset + 6, lengths.data(), lengths.size(), true, error)) return false;
    uint64_t total = 0;
    for (uint64_t s = 0; s < streams; ++s) total += le16(lengths.data() + 2 * s);
    if (headerBytes + total > length) {
        setDecodeError(error, "corrupt E57 packet (bytestream buffers overrun the packet)");
        return false;
    }
    uint64_t at = w.offset + headerBytes;
    for (uint64_t s = 0; s < streams; ++s) {
        uint64_t n = le16(lengths.data() + 2 * s);
        if (n == 0) continue;
        FieldQueue& q = queues[s];
        q.bytes.resize(q.used + n + kQueuePad);
        if (!readLogical(r, at, q.bytes.data() + q.used, n, true, error)) return false;
        std::fill(q.bytes.begin() + static_cast<ptrdiff_t>(q.used + n), q.bytes.end(), 0);
        q.used += n;
        at += n;
    }
    w.offset += length;
    w.queued = 0;
    for (const FieldQueue& q : queues) w.queued += q.used;
    if (w.queued > kMaxQueuedBytes) {
        setDecodeError(error, "corrupt E57 point data (bytestreams out of step)");
        return false;
    }
    return true;
}

// Reads packets until the queues hold want records.
bool fillQueues(Reader& r, const DecodePlan& plan, PacketWalk& w, std::vector<FieldQueue>& queues,
                uint64_t want, uint64_t recordCount, std::string* error) {
    while (decodableRecords(plan, queues) < want)
        if (!readNextPacket(r, plan, w, queues, recordCount, error)) return false;
    return true;
}

// Reads the section header and fixes where the packets start and end.
bool openSection(Reader& r, uint64_t sectionPhysical, const DecodePlan& plan, uint64_t recordCount,
                 PacketWalk& w, std::string* error) {
    uint64_t start = logicalOffset(r, sectionPhysical);
    uint8_t h[kSectionHeaderSize];
    if (!readLogical(r, start, h, sizeof h, true, error)) return false;
    if (h[0] != 1) {
        setDecodeError(error, "not a CompressedVector section (bad section id)");
        return false;
    }
    uint64_t sectionLength, dataPhysical;
    std::memcpy(&sectionLength, h + 8, 8);
    std::memcpy(&dataPhysical, h + 16, 8);
    uint64_t fileLogical =
        (r.fileSize / r.pageSize) * r.payload + std::min(r.fileSize % r.pageSize, r.payload);
    // The declared length bounds the packets; one that does not fit the file is not trusted.
    w.sectionEnd = fileLogical;
    if (sectionLength >= kSectionHeaderSize && sectionLength <= fileLogical &&
        start <= fileLogical - sectionLength)
        w.sectionEnd = start + sectionLength;
    w.offset = logicalOffset(r, dataPhysical);
    if (w.offset < start + kSectionHeaderSize || w.offset > w.sectionEnd) {
        setDecodeError(error, "corrupt E57 point section (its data lies outside the section)");
        return false;
    }
    // Every record takes bitsPerRecord bits of the section's bytes: a larger count is a lie
    // that would otherwise drive the decoding (and its allocations) far past the data.
    double capacityBits = static_cast<double>(w.sectionEnd - w.offset) * 8.0;
    double needBits =
        static_cast<double>(recordCount) * static_cast<double>(std::max<uint64_t>(1, plan.bitsPerRecord));
    if (plan.bitsPerRecord == 0) needBits = static_cast<double>(recordCount) / 64.0;
    if (needBits > capacityBits) {
        setDecodeError(error, "the scan declares more points (" + std::to_string(recordCount) +
                                  ") than its point data can hold (truncated or corrupt file)");
        return false;
    }
    return true;
}

}  // namespace

PoseMatrix poseMatrix(const Pose& p) {
    PoseMatrix m;
    double w = p.qw, x = p.qx, y = p.qy, z = p.qz;
    m.r[0] = 1 - 2 * (y * y + z * z);
    m.r[1] = 2 * (x * y - w * z);
    m.r[2] = 2 * (x * z + w * y);
    m.r[3] = 2 * (x * y + w * z);
    m.r[4] = 1 - 2 * (x * x + z * z);
    m.r[5] = 2 * (y * z - w * x);
    m.r[6] = 2 * (x * z - w * y);
    m.r[7] = 2 * (y * z + w * x);
    m.r[8] = 1 - 2 * (x * x + y * y);
    m.t[0] = p.tx;
    m.t[1] = p.ty;
    m.t[2] = p.tz;
    return m;
}

void applyPose(const Pose& pose, double& x, double& y, double& z) {
    applyPose(poseMatrix(pose), x, y, z);
}

bool decodePointBatches(Reader& r, uint64_t sectionPhysical, const std::vector<FieldDesc>& fields,
                        uint64_t recordCount, const Limits& limits, const PointBatchFn& onBatch,
                        const DecodeProgressFn& progress, std::string* error, bool* defaultIntensity,
                        const DecodeOptions& options) {
    if (fields.empty()) {
        setDecodeError(error, "unreadable point prototype");
        return false;
    }
    DecodePlan plan = makeDecodePlan(fields, limits, defaultIntensity);
    addTables(plan, recordCount);
    PacketWalk walk;
    if (!openSection(r, sectionPhysical, plan, recordCount, walk, error)) return false;

    // Two sets of queues: while the threads decode a round from one, the calling thread reads
    // the next round's packets into the other.
    std::vector<FieldQueue> queues(fields.size()), ahead(fields.size());
    for (size_t f = 0; f < fields.size(); ++f) {
        // Room for a round's values and one packet more, so that the queue never moves.
        uint64_t roundBytes = kBatchRecords * static_cast<uint64_t>(fields[f].bits) / 8;
        for (std::vector<FieldQueue>* set : {&queues, &ahead}) {
            (*set)[f].bytes.reserve(roundBytes + 65536 + 4096 + kQueuePad);
            (*set)[f].bytes.assign(kQueuePad, 0);
        }
    }
    tolm::LargeArray<Pt> points;  // one round's points, reused
    std::optional<tolm::WorkerCrew> crew;
    std::vector<ColumnScratch> scratch;
    try {
        crew.emplace(decodeThreadCount(options, std::min(kBatchRecords, recordCount)));
        scratch.resize(crew->workers());
    } catch (const std::bad_alloc&) {
        setDecodeError(error, "out of memory while decoding E57 points");
        return false;
    }
    uint64_t decoded = 0;
    uint64_t want = std::min(kBatchRecords, recordCount);
    if (!fillQueues(r, plan, walk, queues, want, recordCount, error)) return false;
    while (decoded < recordCount) {
        size_t n = static_cast<size_t>(want);
        const uint64_t nextWant = std::min(kBatchRecords, recordCount - decoded - n);
        carryOver(plan, queues, n, ahead);
        // A failure of the read ahead is reported after this round's points, as a read at its
        // turn would be.
        bool aheadOk = true;
        std::string aheadError;
        std::exception_ptr aheadThrew;
        auto readAhead = [&] {
            try {
                aheadOk = fillQueues(r, plan, walk, ahead, nextWant, recordCount, &aheadError);
            } catch (...) {
                aheadThrew = std::current_exception();
            }
        };
        if (points.size < n) points.allocate(n);
        if (!decodeRound(plan, queues, n, points.data, *crew, scratch, options.onPiece,
                         nextWant > 0 ? std::function<void()>(readAhead) : std::function<void()>())) {
            setDecodeError(error, "out of memory while decoding E57 points");
            return false;
        }
        if (options.onRound) options.onRound(points.data, n);

        // Hand over in slices that end on the progress multiples.
        for (size_t i = 0; i < n;) {
            uint64_t at = decoded + i;
            uint64_t nextStep = (at / kDecodeProgressStep + 1) * kDecodeProgressStep;
            size_t m = static_cast<size_t>(std::min<uint64_t>(nextStep - at, n - i));
            if (onBatch) onBatch(points.data + i, m);
            i += m;
            if ((decoded + i) % kDecodeProgressStep == 0 && progress && !progress(decoded + i)) {
                setDecodeError(error, "cancelled");
                return false;
            }
        }
        decoded += n;
        if (aheadThrew) std::rethrow_exception(aheadThrew);
        if (!aheadOk) {
            setDecodeError(error, aheadError);
            return false;
        }
        std::swap(queues, ahead);
        want = nextWant;
    }
    return true;
}

bool decodePoints(Reader& r, uint64_t sectionPhysical, const std::vector<FieldDesc>& fields,
                  uint64_t recordCount, const Limits& limits, const PointFn& onPoint,
                  const DecodeProgressFn& progress, std::string* error, bool* defaultIntensity) {
    PointBatchFn each;
    if (onPoint)
        each = [&onPoint](const Pt* pts, size_t n) {
            for (size_t i = 0; i < n; ++i) onPoint(pts[i]);
        };
    return decodePointBatches(r, sectionPhysical, fields, recordCount, limits, each, progress, error,
                              defaultIntensity);
}

}  // namespace e57
