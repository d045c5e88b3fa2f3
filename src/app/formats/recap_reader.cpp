// Reading ReCap scans. Every size the file gives is checked in 64 bits against the file before
// it sizes a buffer, and a header transform that is not a number skips the scan.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "formats/recap_reader.h"
#include "formats/text_numbers.h"

namespace recap {

namespace fs = std::filesystem;

namespace {

// Turns ReCap input into points in stages: a source path becomes a list of scans, a scan's header
// and node table become an RcsInfo, and that RcsInfo drives the page decoding. The header pass
// must run first and leave ok set, because the point pass takes its offsets and sizes from what
// was checked there. Each pass opens the file for itself and they share only the RcsInfo. Pages
// lie back to back in node order, so a page is found by summing the sizes before it. Positions are
// scaled, then rotated, then translated.
template <class T>
T rcsAt(const uint8_t* p, size_t off) {
    // Fields sit at unaligned offsets such as 297 and 309, so the bytes are copied out instead of
    // read through a cast pointer. The range is not checked here; the caller must know that the
    // field lies inside the buffer.
    T v;
    std::memcpy(&v, p + off, sizeof v);
    return v;
}

// Closes the handle on every return path. Keep it to one owner: a copy would close the same handle
// twice.
struct RcsFile {
    std::FILE* f = nullptr;
    ~RcsFile() {
        if (f) std::fclose(f);
    }
    bool readAt(uint64_t off, void* dst, size_t n) {
        if (fseeko(f, static_cast<off_t>(off), SEEK_SET) != 0) return false;
        return std::fread(dst, 1, n, f) == n;
    }
};

std::string rcsName(const fs::path& p) { return p.filename().string(); }

bool rcsFail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// Rz(c) Ry(b) Rx(a), rows.
void rcsRotation(const double a3[3], double R[9]) {
    const double ca = std::cos(a3[0]), sa = std::sin(a3[0]), cb = std::cos(a3[1]), sb = std::sin(a3[1]),
                 cc = std::cos(a3[2]), sc = std::sin(a3[2]);
    // Row-major, as rcsDecodePosition multiplies it. Angles (0, 0, 90 degrees) give the rows (0,
    // -1, 0), (1, 0, 0), (0, 0, 1), which turn (1, 0, 0) into (0, 1, 0).
    const double m[9] = {cc * cb, cc * sb * sa - sc * ca, cc * sb * ca + sc * sa,
                         sc * cb, sc * sb * sa + cc * ca, sc * sb * ca - cc * sa,
                         -sb,     cb * sa,                cb * ca};
    std::memcpy(R, m, sizeof m);
}

bool rcsRotated(const RcsInfo& info) {
    return std::fabs(info.rotation[0]) > 1e-12 || std::fabs(info.rotation[1]) > 1e-12 ||
           std::fabs(info.rotation[2]) > 1e-12;
}

}  // namespace

std::vector<fs::path> listRecapScans(const fs::path& source, std::string* error) {
    if (tolm::toLower(source.extension().string()) == ".rcs") return {source};
    const fs::path folder = source.parent_path() / (tolm::converterStem(source) + " Support");
    std::vector<fs::path> out;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) {
        fs::directory_iterator it(folder, ec), end;
        // increment(ec) reports a failure through ec instead of throwing, and the check after the
        // loop then drops the partial list, so a caller never converts some of the scans as if
        // they were all.
        for (; !ec && it != end; it.increment(ec))
            if (tolm::toLower(it->path().extension().string()) == ".rcs") out.push_back(it->path());
        if (ec) {
            if (error) *error = "cannot list \"" + folder.filename().string() + "\": " + ec.message();
            return {};
        }
    }
    // Directory iteration has no defined order; sorting keeps the scan order the same from run to
    // run.
    std::sort(out.begin(), out.end());
    if (out.empty() && error)
        *error = "no .rcs scans found in \"" + folder.filename().string() + "\" next to the project";
    return out;
}

bool readRcsHeader(const fs::path& path, RcsInfo& info, std::string* error) {
    info = RcsInfo();
    info.path = path;
    const std::string N = rcsName(path);
    RcsFile file;
    file.f = std::fopen(path.c_str(), "rb");
    if (!file.f) return rcsFail(error, "cannot open " + N);
    if (fseeko(file.f, 0, SEEK_END) != 0) return rcsFail(error, N + ": too small to be an RCS scan");
    const uint64_t size = static_cast<uint64_t>(ftello(file.f));
    uint8_t h[kRcsHeaderBytes];
    if (size < kRcsHeaderBytes || !file.readAt(0, h, sizeof h)) return rcsFail(error, N + ": too small to be an RCS scan");
    if (std::memcmp(h, "ADOCT", 5) != 0) return rcsFail(error, N + ": not a ReCap scan (no ADOCT magic)");
    const uint32_t version = rcsAt<uint32_t>(h, 8);
    if (version != 3) return rcsFail(error, N + ": unsupported RCS version " + std::to_string(version));
    bool finite = true;
    for (int i = 0; i < 3; ++i) {
        info.translation[i] = rcsAt<double>(h, 16 + 8 * i);
        info.rotation[i] = rcsAt<double>(h, 40 + 8 * i);
        info.scale[i] = rcsAt<double>(h, 64 + 8 * i);
        finite = finite && std::isfinite(info.translation[i]) && std::isfinite(info.rotation[i]) &&
                 std::isfinite(info.scale[i]);
    }
    // Filled before the first structural test, so the declared count and the colour flag are set
    // even for a scan that is then reported as unusable.
    info.declaredPoints = rcsAt<uint32_t>(h, 216);
    info.hasColour = h[224] != 0;
    // Returns true with ok still false: the file is a scan, but one that must not be passed to
    // readRcsPoints.
    auto problem = [&](const char* why) {
        info.error = why;
        return true;
    };
    if (!finite) return problem("its placement in the header is not a number");
    const uint32_t sections = rcsAt<uint32_t>(h, 297);
    // The table must end inside the 512 bytes already read: 8 sections end at 309 + 192 = 501,
    // while 9 would end at 525 and are refused.
    if (sections < 1 || sections > 16 || kRcsSectionTable + 24ull * sections > kRcsHeaderBytes)
        return problem("unrecognised section table");
    bool structured = false;
    uint64_t payloadSize = 0;
    for (uint32_t s = 0; s < sections; ++s) {
        const size_t e = kRcsSectionTable + 24u * s;
        const uint64_t off = rcsAt<uint64_t>(h, e), len = rcsAt<uint64_t>(h, e + 8), type = rcsAt<uint64_t>(h, e + 16);
        // The first test catches a 64-bit wrap: an offset of 2^64 - 8 with length 16 sums to 8,
        // which would pass the size test alone.
        if (off + len < off || off + len > size) return problem("corrupt section table");
        if (type == 3) {
            info.nodeTableOffset = off;
            // Eight bytes precede the entries, and the count comes from the section length: 744
            // bytes give (744 - 8) / 368 = 2 nodes.
            if (len < 8 || (len - 8) % kRcsNodeEntry != 0) return problem("unexpected node table size");
            info.nodeCount = (len - 8) / kRcsNodeEntry;
        } else if (type == 11) {
            info.payloadOffset = off;
            info.payloadEnd = off + len;
            payloadSize = len;
        } else if (type == 6 || type == 7) {
            structured = true;
        }
    }
    if (structured) return problem("structured scan (spherical encoding) -- unify or export the project in ReCap Pro first");
    if (info.nodeCount == 0 || payloadSize == 0) return problem("no point payload found");
    // The node table lies inside the file (checked above), so its size is bounded by the file's.
    std::vector<uint8_t> nodes(static_cast<size_t>(info.nodeCount) * kRcsNodeEntry);
    if (!file.readAt(info.nodeTableOffset + 8, nodes.data(), nodes.size())) return problem("truncated node table");
    uint64_t pages = 0;
    for (uint64_t i = 0; i < info.nodeCount; ++i) {
        const uint8_t* E = nodes.data() + i * kRcsNodeEntry;
        const uint64_t n = rcsAt<uint32_t>(E, 100), bytes = rcsAt<uint32_t>(E, 104);
        const uint32_t layout = rcsAt<uint32_t>(E, 108);
        info.pointCount += n;
        // This lower bound keeps every record offset computed in readRcsPoints inside its page.
        // Three records need at least 60 bytes when layout is 0 and 48 otherwise; n is 64 bits
        // wide, so the product cannot overflow.
        if (bytes < (layout ? 16 : 20) * n) return problem("page/record size mismatch (unknown layout variant)");
        pages += bytes;
    }
    // An exact match is needed because pages are located only by adding up these sizes; it also
    // keeps the last page inside the payload.
    if (pages != payloadSize) return problem("page sizes do not add up (unknown layout variant)");
    if (info.pointCount == 0) return problem("empty scan");
    info.ok = true;
    return true;
}

void rcsDecodePosition(const RcsInfo& info, const double cellMin[3], uint64_t key, double out[3]) {
    // The key holds millimetre offsets of 18 bits each: x from bit 0, y from bit 18, z from bit
    // 36. An x field of 1500 with a cell minimum of 2.0 gives 3.5 before scaling.
    double v[3];
    for (int a = 0; a < 3; ++a)
        v[a] = (double((key >> (18 * a)) & 0x3FFFF) * 0.001 + cellMin[a]) * info.scale[a];
    if (rcsRotated(info)) {
        double R[9];
        rcsRotation(info.rotation, R);
        // Built in a separate array because each row needs all three unrotated values.
        const double r[3] = {R[0] * v[0] + R[1] * v[1] + R[2] * v[2], R[3] * v[0] + R[4] * v[1] + R[5] * v[2],
                             R[6] * v[0] + R[7] * v[1] + R[8] * v[2]};
        std::memcpy(v, r, sizeof r);
    }
    for (int a = 0; a < 3; ++a) out[a] = v[a] + info.translation[a];
}

bool readRcsPoints(const RcsInfo& info, tolm::ConvertedLas& las, std::string* error,
                   const std::function<void(uint64_t)>& progress) {
    const std::string N = rcsName(info.path);
    RcsFile file;
    file.f = std::fopen(info.path.c_str(), "rb");
    if (!file.f) return rcsFail(error, "cannot open " + N);
    std::vector<uint8_t> nodes(static_cast<size_t>(info.nodeCount) * kRcsNodeEntry);
    if (!file.readAt(info.nodeTableOffset + 8, nodes.data(), nodes.size())) return rcsFail(error, N + ": truncated node table");
    tolm::PointTransform move;  // rotation and translation applied as the points are stored
    const bool rotated = rcsRotated(info);
    if (rotated) rcsRotation(info.rotation, move.r);
    for (int a = 0; a < 3; ++a) move.t[a] = info.translation[a];

    std::vector<uint8_t> page;
    std::vector<tolm::ConvertedPoint> pts;
    uint64_t at = info.payloadOffset, done = 0;
    for (uint64_t i = 0; i < info.nodeCount; ++i) {
        const uint8_t* E = nodes.data() + i * kRcsNodeEntry;
        const uint64_t n = rcsAt<uint32_t>(E, 100), bytes = rcsAt<uint32_t>(E, 104);
        const uint32_t layout = rcsAt<uint32_t>(E, 108);
        const uint64_t pageAt = at;
        // Advanced before the empty check, so an entry with no points but some bytes does not
        // shift the pages after it.
        at += bytes;
        if (n == 0) continue;
        // The header pass checked the page against the payload, which lies inside the file.
        page.resize(static_cast<size_t>(bytes));
        if (!file.readAt(pageAt, page.data(), page.size())) return rcsFail(error, N + ": truncated point page");
        double cellMin[3];
        for (int a = 0; a < 3; ++a) cellMin[a] = rcsAt<double>(E, 8 * a);
        const double cell = rcsAt<double>(E, 24) - cellMin[0];
        pts.resize(static_cast<size_t>(n));
        for (uint64_t k = 0; k < n; ++k) {
            uint64_t off;
            // With a layout set, the records fill the end of the page: 3 records in 100 bytes
            // start at 52, 68 and 84. Otherwise they start at 4, 24, 44 and so on, except that a
            // lone record takes the last 16 bytes.
            if (layout) off = bytes - 16 * n + 16 * k;
            else off = n == 1 ? bytes - 16 : 20 * k + 4;
            const uint8_t* r = page.data() + off;
            const uint64_t key = rcsAt<uint64_t>(r, 0);
            // A plausibility probe on the first record of each page: in a 10 m cell an offset
            // above 15.01 m means the bytes are not laid out as assumed. Pages before the failing
            // one have already been added to las.
            if (k == 0 && cell > 1e-9) {
                for (int a = 0; a < 3; ++a)
                    if (double((key >> (18 * a)) & 0x3FFFF) * 0.001 > 1.5 * cell + 0.01)
                        return rcsFail(error, N + ": quantisation outside the cell (unknown variant)");
            }
            tolm::ConvertedPoint& p = pts[static_cast<size_t>(k)];
            // Only cell minimum and scale are applied here; move adds rotation and translation.
            // Together they must match rcsDecodePosition.
            p.x = (double(key & 0x3FFFF) * 0.001 + cellMin[0]) * info.scale[0];
            p.y = (double((key >> 18) & 0x3FFFF) * 0.001 + cellMin[1]) * info.scale[1];
            p.z = (double((key >> 36) & 0x3FFFF) * 0.001 + cellMin[2]) * info.scale[2];
            // Multiplying by 257 spreads 8 bits over the full 16: 255 becomes 65535 and 128
            // becomes 32896.
            p.intensity = static_cast<uint16_t>(r[8] * 257u);
            p.classification = static_cast<uint8_t>(key >> 54);
            // Colour bytes are stored blue, green, red from byte 9. A scan without colour gets a
            // uniform grey of 200.
            p.red = tolm::colourFrom8Bit(info.hasColour ? r[11] : 200);
            p.green = tolm::colourFrom8Bit(info.hasColour ? r[10] : 200);
            p.blue = tolm::colourFrom8Bit(info.hasColour ? r[9] : 200);
        }
        tolm::addConvertedPoints(las, pts.data(), pts.size(), nullptr, &move);
        if (tolm::convertedLasFailed(las)) return true;  // the finish names the reason
        done += n;
        if (progress && i % 64 == 0) progress(done);
    }
    if (progress) progress(done);
    return true;
}

}  // namespace recap
