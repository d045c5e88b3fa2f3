/*
 * Opens an E57 file and serves its payload as one continuous run of bytes, hiding the checksum
 * that ends each page. openFile and setPageSize must come before readLogical, which splits a
 * request at page borders, gets pages through loadPageBlock and tests their CRC on demand. The
 * block cache and page size live in the Reader, so a change of file or page size empties the
 * cache. readHeaderAndXml runs the whole sequence and leaves the Reader open for reading point
 * data.
 */
#include "formats/e57_container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace e57 {

namespace {

// Slicing-by-8 tables of the reflected Castagnoli polynomial, built at compile time so that
// concurrent first uses need no guard.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// Entry t[s][i] is the effect of byte i followed by s zero bytes. Table 0 must be complete before
// the second loop, which looks up arbitrary bytes in it.
constexpr CrcTables makeCrcTables() {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}

constexpr CrcTables kCrcTables = makeCrcTables();

#if defined(__x86_64__)
// The target attribute lets this one function use SSE4.2 in a build for older processors, so it
// may only be called after haveCrcInstruction returns true.
__attribute__((target("sse4.2"))) uint32_t crc32cHardware(const void* data, size_t bytes, uint32_t crc) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t c = ~crc;
    while (bytes >= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        c = _mm_crc32_u64(c, v);
        p += 8;
        bytes -= 8;
    }
    uint32_t c32 = static_cast<uint32_t>(c);
    while (bytes--) c32 = _mm_crc32_u8(c32, *p++);
    return ~c32;
}

bool haveCrcInstruction() {
    // The processor is asked once; later calls reuse the answer.
    static const bool have = __builtin_cpu_supports("sse4.2");
    return have;
}
#endif

// Read size of 1 MiB: with 1024-byte pages one block holds 1024 pages.
constexpr uint64_t kReadBlockBytes = 1 << 20;

void setReaderError(std::string* error, const std::string& message) {
    if (error) *error = message;
}

// The page checksum is stored high byte first, unlike the header fields, which are copied as they
// lie.
uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Brings the block holding page into the cache.
bool loadPageBlock(Reader& r, uint64_t page, std::string* error) {
    if (page >= r.blockFirst && page < r.blockFirst + r.blockPages) return true;
    // Emptied before anything can fail, so that an error never leaves a half-filled block looking
    // valid.
    r.blockPages = 0;
    // Bounding the page number first keeps the multiplication below from overflowing. The page
    // equal to the quotient passes, as it may be a partial last page; in a 2048-byte file with
    // 1024-byte pages, page 2 passes here and is refused by the start test.
    if (page > r.fileSize / r.pageSize) {
        setReaderError(error, "E57 file ends mid-page (truncated?)");
        return false;
    }
    uint64_t start = page * r.pageSize;
    if (start >= r.fileSize) {
        setReaderError(error, "read past the end of the E57 file (truncated?)");
        return false;
    }
    uint64_t pages = kReadBlockBytes / r.pageSize;
    if (pages < 1) pages = 1;
    uint64_t want = pages * r.pageSize;
    if (want > r.fileSize - start) want = r.fileSize - start;
    r.block.resize(want);
    uint64_t got = 0;
    while (got < want) {
        ssize_t n = ::pread(r.fd, r.block.data() + got, want - got, static_cast<off_t>(start + got));
        // A signal interrupted the read before any data arrived, so it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            setReaderError(error, "cannot read " + r.name + ": " + std::strerror(errno));
            return false;
        }
        // The file may have shrunk since its size was recorded; what was read so far is still
        // kept.
        if (n == 0) break;
        got += static_cast<uint64_t>(n);
    }
    if (got == 0) {
        setReaderError(error, "read past the end of the E57 file (truncated?)");
        return false;
    }
    r.blockFirst = page;
    r.blockBytes = got;
    // Rounded up so that a cut last page gets a slot: 2560 bytes at 1024 per page make 3 slots,
    // the last with 512 bytes.
    r.blockPages = (got + r.pageSize - 1) / r.pageSize;
    r.pageVerified.assign(r.blockPages, 0);
    return true;
}

}  // namespace

// Consumes eight bytes per step with one lookup each. The first byte uses table 7 because seven
// more follow it in the step. Inverting on entry and exit lets a result be passed back in as crc
// to continue over the next piece.
uint32_t crc32cPortable(const void* data, size_t bytes, uint32_t crc) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~crc;
    while (bytes >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= c;
        c = kCrcTables[7][lo & 0xFF] ^ kCrcTables[6][(lo >> 8) & 0xFF] ^ kCrcTables[5][(lo >> 16) & 0xFF] ^
            kCrcTables[4][lo >> 24] ^ kCrcTables[3][hi & 0xFF] ^ kCrcTables[2][(hi >> 8) & 0xFF] ^
            kCrcTables[1][(hi >> 16) & 0xFF] ^ kCrcTables[0][hi >> 24];
        p += 8;
        bytes -= 8;
    }
    while (bytes--) c = (c >> 8) ^ kCrcTables[0][(c ^ *p++) & 0xFF];
    return ~c;
}

uint32_t crc32c(const void* data, size_t bytes, uint32_t crc) {
#if defined(__x86_64__)
    if (haveCrcInstruction()) return crc32cHardware(data, bytes, crc);
#endif
    return crc32cPortable(data, bytes, crc);
}

Reader::~Reader() {
    if (fd >= 0) ::close(fd);
}

bool openFile(Reader& r, const std::filesystem::path& path, std::string* error) {
    // A Reader can be reused, so the descriptor it still owns is closed first.
    if (r.fd >= 0) ::close(r.fd);
    r.name = path.filename().string();
    r.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // Only regular files are accepted, since the code relies on a known size and on reads at
    // arbitrary offsets.
    if (r.fd < 0 || ::fstat(r.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (r.fd >= 0) ::close(r.fd);
        // Keeps the destructor from closing the same descriptor again.
        r.fd = -1;
        setReaderError(error, "cannot open " + r.name);
        return false;
    }
    r.fileSize = static_cast<uint64_t>(st.st_size);
    r.blockPages = 0;
    return true;
}

void setPageSize(Reader& r, uint64_t pageSize) {
    r.pageSize = pageSize;
    // The last four bytes of a page are its checksum.
    r.payload = pageSize - 4;
    r.blockPages = 0;  // cached pages were cut at the old size
}

uint64_t logicalOffset(const Reader& r, uint64_t physical) {
    // With 1024-byte pages, physical 2058 is byte 10 of page 2, so it maps to 2 x 1020 + 10 =
    // 2050.
    return (physical / r.pageSize) * r.payload + physical % r.pageSize;
}

// With a payload of 1020, 20 bytes from logical 1010 come as 10 from the end of page 0 and 10 from
// the start of page 1. On failure, dest may already hold the earlier pieces.
bool readLogical(Reader& r, uint64_t logical, void* dest, size_t length, bool verify, std::string* error) {
    auto* out = static_cast<uint8_t*>(dest);
    while (length > 0) {
        uint64_t page = logical / r.payload;
        uint64_t pos = logical % r.payload;
        uint64_t piece = r.payload - pos;
        if (piece > length) piece = length;
        if (!loadPageBlock(r, page, error)) return false;
        uint64_t slot = page - r.blockFirst;
        uint64_t at = slot * r.pageSize;
        uint64_t available = r.blockBytes - at;
        if (available > r.pageSize) available = r.pageSize;
        const uint8_t* bytes = r.block.data() + at;
        // The flag spares small reads within one page from repeating the checksum; it is lost when
        // the block is replaced.
        if (verify && available == r.pageSize && !r.pageVerified[slot]) {
            if (crc32c(bytes, r.payload) != bigEndian32(bytes + r.payload)) {
                setReaderError(error, "E57 page checksum failed (file corrupt or not a real E57)");
                return false;
            }
            r.pageVerified[slot] = 1;
        }
        // A page cut short by the end of the file serves only the bytes it has.
        if (pos + piece > available) {
            setReaderError(error, "E57 file ends mid-page (truncated?)");
            return false;
        }
        std::memcpy(out, bytes + pos, piece);
        out += piece;
        logical += piece;
        length -= piece;
    }
    return true;
}

bool readHeaderAndXml(const std::filesystem::path& path, Reader& r, XmlNode& root, std::string* error,
                      FileHeader* headerOut) {
    if (!openFile(r, path, error)) return false;
    // The real page size is inside the header, so a provisional one is needed to read it. The 48
    // bytes lie within the first page's payload for any accepted size, and the checksum is left
    // out because its position is not yet known.
    setPageSize(r, 1024);
    uint8_t h[kE57HeaderSize];
    std::string why;
    if (r.fileSize < kE57HeaderSize || !readLogical(r, 0, h, sizeof h, false, &why)) {
        setReaderError(error, why.empty() ? "too small to be an E57 file" : why);
        return false;
    }
    if (std::memcmp(h, "ASTM-E57", 8) != 0) {
        setReaderError(error, r.name + ": not an E57 file (bad signature)");
        return false;
    }
    FileHeader fh;
    std::memcpy(&fh.major, h + 8, 4);
    std::memcpy(&fh.minor, h + 12, 4);
    std::memcpy(&fh.physicalLength, h + 16, 8);
    std::memcpy(&fh.xmlPhysicalOffset, h + 24, 8);
    std::memcpy(&fh.xmlLogicalLength, h + 32, 8);
    std::memcpy(&fh.pageSize, h + 40, 8);
    // Handed out before the checks below, so the caller sees the declared values even when they
    // are refused.
    if (headerOut) *headerOut = fh;
    // The lower bound leaves 60 payload bytes, enough for the header; the upper one equals the
    // read block, so a block holds at least one page.
    if (fh.pageSize < 64 || fh.pageSize > 1048576 || fh.pageSize % 4 != 0) {
        setReaderError(error, "E57 header declares an implausible page size");
        return false;
    }
    setPageSize(r, fh.pageSize);
    if (fh.xmlLogicalLength == 0 || fh.xmlLogicalLength > kMaxE57XmlBytes) {
        setReaderError(error, "E57 XML section is missing or implausibly large");
        return false;
    }
    // A section that cannot fit in the file is refused before its buffer is sized.
    uint64_t fileLogical =
        (r.fileSize / r.pageSize) * r.payload + std::min(r.fileSize % r.pageSize, r.payload);
    uint64_t xmlStart = logicalOffset(r, fh.xmlPhysicalOffset);
    // Subtracting only after the first test avoids wrap-around with huge declared values. A
    // 2500-byte file with 1024-byte pages offers 2 x 1020 + 452 = 2492 logical bytes.
    if (xmlStart > fileLogical || fh.xmlLogicalLength > fileLogical - xmlStart) {
        setReaderError(error, "read past the end of the E57 file (truncated?)");
        return false;
    }
    std::string xml(fh.xmlLogicalLength, '\0');
    if (!readLogical(r, logicalOffset(r, fh.xmlPhysicalOffset), xml.data(), xml.size(), true, error))
        return false;
    return parseXml(xml, root, error);
}

}  // namespace e57
