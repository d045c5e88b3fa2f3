// LASzip stores its chunk table compressed with its own arithmetic coder; we decode it with a
// small, bounds-checked copy of that coder so a damaged table is refused with our message
// instead of being trusted by the library.
#include "cloudstore/laz_chunk_table.h"

#include <algorithm>
#include <cstring>

#include "cloudstore/file_io.h"

namespace tolm {

namespace {

template <class T>
T lctGet(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Bytes from the file in blocks; past the end it hands out zeros and remembers it.
struct LctBytes {
    int fd = -1;
    uint64_t at = 0, end = 0;
    uint8_t buf[4096];
    size_t have = 0, pos = 0;
    bool pastEnd = false;
    uint8_t next() {
        if (pos == have) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, end > at ? end - at : 0));
            have = want ? fio::preadFull(fd, buf, want, at) : 0;
            at += have;
            pos = 0;
            if (have == 0) {
                pastEnd = true;
                return 0;
            }
        }
        return buf[pos++];
    }
};

constexpr uint32_t kLctMinLength = 0x01000000u;
constexpr uint32_t kLctBitShift = 13;
constexpr uint32_t kLctBitMaxCount = 1u << kLctBitShift;
constexpr uint32_t kLctSymShift = 15;
constexpr uint32_t kLctSymMaxCount = 1u << kLctSymShift;

struct LctBitModel {
    uint32_t zeroCount = 1, count = 2, zeroProb = 1u << (kLctBitShift - 1), cycle = 4, untilUpdate = 4;
    void update() {
        if ((count += cycle) > kLctBitMaxCount) {
            count = (count + 1) >> 1;
            zeroCount = (zeroCount + 1) >> 1;
            if (zeroCount == count) ++count;
        }
        zeroProb = (zeroCount * (0x80000000u / count)) >> (31 - kLctBitShift);
        cycle = std::min<uint32_t>((5 * cycle) >> 2, 64);
        untilUpdate = cycle;
    }
};

struct LctSymbolModel {
    uint32_t symbols = 0, total = 0, cycle = 0, untilUpdate = 0, tableSize = 0, tableShift = 0;
    std::vector<uint32_t> dist, counts, table;
    explicit LctSymbolModel(uint32_t n) : symbols(n), dist(n), counts(n, 1) {
        if (n > 16) {
            uint32_t bits = 3;
            while (n > (1u << (bits + 2))) ++bits;
            tableSize = 1u << bits;
            tableShift = kLctSymShift - bits;
            table.assign(tableSize + 2, 0);
        }
        cycle = n;
        update();
        untilUpdate = cycle = (n + 6) >> 1;
    }
    void update() {
        if ((total += cycle) > kLctSymMaxCount) {
            total = 0;
            for (uint32_t& c : counts) total += (c = (c + 1) >> 1);
        }
        const uint32_t scale = 0x80000000u / total;
        uint32_t sum = 0, s = 0;
        for (uint32_t k = 0; k < symbols; ++k) {
            dist[k] = (scale * sum) >> (31 - kLctSymShift);
            sum += counts[k];
            if (tableSize == 0) continue;
            const uint32_t w = dist[k] >> tableShift;
            while (s < w && s < tableSize) table[++s] = k - 1;
        }
        if (tableSize) {
            table[0] = 0;
            while (s <= tableSize) table[++s] = symbols - 1;
        }
        cycle = std::min((5 * cycle) >> 2, (symbols + 6) << 3);
        untilUpdate = cycle;
    }
};

// The decoder keeps length >= 2^24 between symbols, so no division below can be by zero;
// a damaged stream shows as an empty interval or a value outside it, which marks it bad.
struct LctDecoder {
    LctBytes& in;
    uint32_t value = 0, length = 0xFFFFFFFFu;
    bool bad = false;
    explicit LctDecoder(LctBytes& b) : in(b) {
        for (int i = 0; i < 4; ++i) value = (value << 8) | in.next();
    }
    void renorm() {
        if (length == 0) {  // an empty interval: only a damaged stream gives one
            bad = true;
            length = kLctMinLength;
            return;
        }
        do value = (value << 8) | in.next();
        while ((length <<= 8) < kLctMinLength);
    }
    uint32_t bit(LctBitModel& m) {
        const uint32_t x = m.zeroProb * (length >> kLctBitShift);
        const uint32_t b = value >= x;
        if (b == 0) {
            length = x;
            ++m.zeroCount;
        } else {
            value -= x;
            length -= x;
        }
        if (length < kLctMinLength) renorm();
        if (--m.untilUpdate == 0) m.update();
        return b;
    }
    uint32_t symbol(LctSymbolModel& m) {
        uint32_t sym = 0, x = 0, y = length;
        if (m.tableSize) {
            const uint32_t dv = value / (length >>= kLctSymShift);
            const uint32_t t = dv >> m.tableShift;
            // A value in the sliver above the last full step of the interval looks up one
            // entry past the table's size (the table holds it); only one further is damage.
            if (t > m.tableSize) {
                bad = true;
                return 0;
            }
            sym = m.table[t];
            uint32_t n = m.table[t + 1] + 1;
            while (n > sym + 1) {
                const uint32_t k = (sym + n) >> 1;
                if (m.dist[k] > dv) n = k;
                else sym = k;
            }
            x = m.dist[sym] * length;
            if (sym != m.symbols - 1) y = m.dist[sym + 1] * length;
        } else {
            length >>= kLctSymShift;
            uint32_t n = m.symbols, k = n >> 1;
            do {
                const uint32_t z = length * m.dist[k];
                if (z > value) {
                    n = k;
                    y = z;
                } else {
                    sym = k;
                    x = z;
                }
            } while ((k = (sym + n) >> 1) != sym);
        }
        if (y < x || value < x) {
            bad = true;
            return 0;
        }
        value -= x;
        length = y - x;
        if (length < kLctMinLength) renorm();
        ++m.counts[sym];
        if (--m.untilUpdate == 0) m.update();
        return sym;
    }
    uint32_t raw(uint32_t bits) {  // bits <= 16 per step
        const uint32_t sym = value / (length >>= bits);
        value -= length * sym;
        if (length < kLctMinLength) renorm();
        if (sym >= (1u << bits)) bad = true;
        return sym;
    }
    uint32_t rawBits(uint32_t bits) {
        if (bits > 19) {
            const uint32_t low = raw(16);
            return (rawBits(bits - 16) << 16) | low;
        }
        return raw(bits);
    }
};

// LASzip's integer coder at 32 bits with two contexts (the table's counts and sizes): the
// number of bits k of the correction, then the correction, its top 8 bits modelled.
struct LctIntegers {
    LctDecoder& dec;
    std::vector<LctSymbolModel> kModels;
    LctBitModel zeroOrOne;
    std::vector<LctSymbolModel> corrector;  // index k-1 for k = 1..32
    explicit LctIntegers(LctDecoder& d) : dec(d) {
        kModels.assign(2, LctSymbolModel(33));
        for (uint32_t k = 1; k <= 32; ++k) corrector.emplace_back(1u << std::min<uint32_t>(k, 8));
    }
    uint32_t decode(uint32_t pred, int context) {
        const uint32_t k = dec.symbol(kModels[static_cast<size_t>(context)]);
        uint32_t c;
        if (k == 0) {
            c = dec.bit(zeroOrOne);
        } else if (k < 32) {
            c = dec.symbol(corrector[k - 1]);
            if (k > 8) c = (c << (k - 8)) | dec.rawBits(k - 8);
            if (c >= (1u << (k - 1))) c += 1;
            else c -= (1u << k) - 1;  // negative corrections, in two's complement
        } else {
            c = 0x80000000u;
        }
        return pred + c;
    }
};

// Layers at the head of each chunk of a layered file, per item; 0 for an item such a file
// cannot hold (LASzip itself refuses those).
uint64_t lctLayersOf(const LaszipItem& it) {
    switch (it.type) {
        case 10: return 9;  // point14: returns and XY, Z, class, flags, intensity, angle, user, source, time
        case 11: return 1;   // rgb14
        case 12: return 2;   // rgb + nir
        case 13: return 1;   // wave packet14
        case 14: return it.size;  // one layer a byte
        default: return 0;
    }
}

bool lctFail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

}  // namespace

bool readLaszipRecord(int fd, uint64_t headerSize, uint64_t dataOffset, uint32_t vlrCount, LaszipRecord* out) {
    *out = LaszipRecord{};
    uint64_t at = headerSize;
    for (uint32_t i = 0; i < vlrCount && at + 54 <= dataOffset; ++i) {
        uint8_t h[54];
        if (fio::preadFull(fd, h, sizeof h, at) != sizeof h) return true;
        const uint16_t length = lctGet<uint16_t>(h + 20);
        if (std::memcmp(h + 2, "laszip encoded", 14) == 0 && lctGet<uint16_t>(h + 18) == 22204) {
            std::vector<uint8_t> v(length);
            if (length < 34 || fio::preadFull(fd, v.data(), length, at + 54) != length) return false;
            const uint16_t count = lctGet<uint16_t>(v.data() + 32);
            if (34u + 6u * count > length) return false;
            out->found = true;
            out->compressor = lctGet<uint16_t>(v.data());
            out->chunkSize = lctGet<uint32_t>(v.data() + 12);
            for (uint16_t k = 0; k < count; ++k) {
                const uint8_t* p = v.data() + 34 + 6 * k;
                out->items.push_back({lctGet<uint16_t>(p), lctGet<uint16_t>(p + 2), lctGet<uint16_t>(p + 4)});
            }
            return true;
        }
        at += 54ull + length;
    }
    return true;
}

bool lazChunksFit(int fd, uint64_t fileSize, uint64_t dataOffset, uint64_t pointCount, const LaszipRecord& rec,
                  std::vector<LazChunk>* chunksOut, std::string* why) {
    if (chunksOut) chunksOut->clear();
    if (pointCount == 0) return true;
    const bool chunked = rec.compressor == 2 || rec.compressor == 3;
    const uint64_t first = dataOffset + (chunked ? 8u : 0u);
    if (fileSize <= first) return lctFail(why, "the file is truncated: it ends before its compressed points");
    if (!chunked) return true;
    const std::string damaged = "broken LAZ file: its chunk table is damaged";
    // The table's position comes first; -1 (a writer that could not seek back) puts it in the
    // file's last 8 bytes, as LASzip reads it.
    int64_t table = -1;
    if (fio::preadFull(fd, &table, 8, dataOffset) != 8) return lctFail(why, "cannot read the chunk table's position");
    if (table == -1 && fio::preadFull(fd, &table, 8, fileSize - 8) != 8)
        return lctFail(why, "cannot read the chunk table's position");
    if (table < static_cast<int64_t>(first) || static_cast<uint64_t>(table) > fileSize - 8)
        return lctFail(why, "broken LAZ file: its chunk table lies outside the file");
    const uint64_t tableAt = static_cast<uint64_t>(table);
    uint32_t head[2] = {0, 0};  // version 0, number of chunks
    if (fio::preadFull(fd, head, 8, tableAt) != 8) return lctFail(why, "cannot read the chunk table");
    const uint64_t count = head[1];
    const bool variable = rec.chunkSize == 0xFFFFFFFFu;
    // One chunk per chunk size of points, or (variable chunks) at least one and at most one a
    // point; each chunk is at least a byte, so the count is bounded by the file before it sizes
    // anything.
    // Every chunk starts with its first point whole; a layered chunk then gives its point count
    // and the byte size of every layer, and LASzip reserves each layer at that size.
    uint64_t rawBytes = 0, layers = 0;
    bool layersKnown = rec.compressor == 3;
    for (const LaszipItem& it : rec.items) {
        const uint64_t n = lctLayersOf(it);
        layersKnown = layersKnown && n > 0;
        rawBytes += it.size;
        layers += n;
    }
    const uint64_t headBytes = layersKnown ? rawBytes + 4 + 4 * layers : std::max<uint64_t>(rawBytes, 1);
    const bool countFits = variable ? count >= 1 && count <= pointCount
                                    : rec.chunkSize == 0 || count == (pointCount + rec.chunkSize - 1) / rec.chunkSize;
    if (head[0] != 0 || !countFits || count > (tableAt - first) / headBytes) return lctFail(why, damaged);
    if (rec.chunkSize == 0) return true;  // no size to count the chunks' points by

    // Checked chunk by chunk as the table is decoded: nothing is sized by the count.
    LctBytes bytes;
    bytes.fd = fd;
    bytes.at = tableAt + 8;
    bytes.end = fileSize;
    LctDecoder dec(bytes);
    LctIntegers ints(dec);
    uint32_t lastPoints = 0, lastBytes = 0;
    uint64_t start = first, points = 0;
    std::vector<LazChunk> chunks;
    std::vector<uint32_t> sizes;
    for (uint64_t i = 0; i < count; ++i) {
        LazChunk c;
        if (variable) c.points = lastPoints = ints.decode(lastPoints, 0);
        else c.points = std::min<uint64_t>(rec.chunkSize, pointCount - points);
        c.bytes = lastBytes = ints.decode(lastBytes, 1);
        c.start = start;
        if (dec.bad || bytes.pastEnd || c.points == 0 || c.bytes > tableAt - start) return lctFail(why, damaged);
        if (c.bytes < headBytes)
            return lctFail(why, "broken LAZ file: chunk " + std::to_string(i + 1) + " of " + std::to_string(count) +
                                    " declares more bytes than it holds");
        if (layersKnown) {
            sizes.resize(static_cast<size_t>(layers));
            const size_t want = sizes.size() * 4;
            if (fio::preadFull(fd, sizes.data(), want, c.start + rawBytes + 4) != want)
                return lctFail(why, "cannot read the chunk table");
            uint64_t sum = 0;
            for (uint32_t v : sizes) sum += v;
            if (sum > c.bytes - headBytes)
                return lctFail(why, "broken LAZ file: chunk " + std::to_string(i + 1) + " of " +
                                        std::to_string(count) + " declares more bytes than it holds");
        }
        start += c.bytes;
        points += c.points;
        if (points > pointCount)
            return lctFail(why, "broken LAZ file: its chunk table holds more points than its header's " +
                                    std::to_string(pointCount));
        if (chunksOut) chunks.push_back(c);
    }
    if (points != pointCount)
        return lctFail(why, "broken LAZ file: its chunk table holds " + std::to_string(points) +
                                " points but its header " + std::to_string(pointCount));
    if (chunksOut) *chunksOut = std::move(chunks);
    return true;
}

}  // namespace tolm
