/*
 * Writes and reads the small files kept beside a point cloud: packed normals in binary, and
 * stations, times and point names as text. The text forms are built by functions of their own, and
 * the writers hand the result to the atomic file helpers. Readers empty their output first and
 * return false on a file they cannot open or whose content breaks the format. The normals carry a
 * count that must match the caller's, because they belong to the points by position alone.
 */
#include "formats/sidecars.h"

#include <cmath>
#include <cstdio>
#include <charconv>
#include <cstring>

#include "cloudstore/station_file.h"
#include "formats/converter.h"
#include "formats/e57_convert.h"
#include "platform/atomic_file.h"

namespace tolm {

namespace {

int8_t normalComponentByte(double v) {
    // The scale is 127 both ways, so 0 is exact and -128 is never made: 0.5 gives 63.5, rounded to
    // 64, and 1.2 gives 152, cut to 127.
    double q = std::round(v * 127.0);
    if (!(q >= -127.0)) q = -127.0;  // NaN lands here too
    if (q > 127.0) q = 127.0;
    return static_cast<int8_t>(q);
}

}  // namespace

PackedNormal packNormal(double nx, double ny, double nz) {
    PackedNormal n;
    n.x = normalComponentByte(nx);
    n.y = normalComponentByte(ny);
    n.z = normalComponentByte(nz);
    n.valid = 1;
    return n;
}

glm::dvec3 unpackNormal(const PackedNormal& n) {
    // The valid flag is not looked at, and rounding leaves the length only near 1: byte 64 comes
    // back as 0.504, not 0.5.
    return glm::dvec3(n.x, n.y, n.z) / 127.0;
}

bool writeNormalsSidecar(const std::filesystem::path& path, const std::vector<PackedNormal>& normals,
                         std::string* error) {
    AtomicFile f;
    if (!f.open(path.string(), error)) return false;
    uint64_t count = normals.size();
    // The layout is the magic, a 64-bit count, then the structs just as they lie in memory. A
    // change to PackedNormal therefore changes the format, and readNormalsSidecar has to follow.
    f.write(kNormalsMagic, 8);
    f.write(&count, sizeof count);
    f.write(normals.data(), normals.size() * sizeof(PackedNormal));
    return f.commit(error);
}

bool readNormalsSidecar(const std::filesystem::path& path, uint64_t expectedCount,
                        std::vector<PackedNormal>& out) {
    out.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char head[kNormalsHeaderSize];
    uint64_t count = 0;
    bool ok = std::fread(head, 1, sizeof head, f) == sizeof head && std::memcmp(head, kNormalsMagic, 8) == 0;
    if (ok) {
        std::memcpy(&count, head + 8, sizeof count);
        // Checked before the resize, so a damaged count cannot size the allocation.
        ok = count == expectedCount;
    }
    if (ok) {
        out.resize(count);  // count equals the caller's LAS point count, not an outside number
        ok = std::fread(out.data(), sizeof(PackedNormal), count, f) == count;
    }
    std::fclose(f);
    // A read that stops short has already filled part of out; clearing it keeps callers from
    // pairing those normals with points.
    if (!ok) out.clear();
    return ok;
}

std::string stationFileText(const std::vector<glm::dvec3>& stations) {
    // No stations give an empty text, which readStationSidecar accepts as a file with none.
    std::string text;
    char line[128];
    for (const glm::dvec3& s : stations) {
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", s.x, s.y, s.z);
        text += line;
    }
    return text;
}

bool writeStationSidecar(const std::filesystem::path& lasPath, const std::vector<glm::dvec3>& stations,
                         std::string* error) {
    return writeFileAtomic(withSuffix(lasPath, kStationFileSuffix).string(), stationFileText(stations),
                           error);
}

bool readStationSidecar(const std::filesystem::path& lasPath, std::vector<glm::dvec3>& out) {
    out.clear();
    std::string text;
    if (!readFileAll(withSuffix(lasPath, kStationFileSuffix).string(), text)) return false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The last line may lack its newline.
        if (end == std::string::npos) end = text.size();
        const char* p = text.data() + at;
        const char* e = text.data() + end;
        at = end + 1;
        double v[3];
        int got = 0;
        // Takes up to three numbers from the line; a fourth, or anything that is not a number,
        // refuses the whole file. Stations of earlier lines are then still in out, so callers must
        // go by the result.
        for (;;) {
            while (p < e && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
            if (p == e) break;
            if (got == 3) return false;
            const std::from_chars_result r = std::from_chars(p, e, v[got]);
            // from_chars also accepts "inf" and "nan", so the value itself has to be tested.
            if (r.ec != std::errc() || !std::isfinite(v[got])) return false;
            p = r.ptr;
            ++got;
        }
        if (got == 0) continue;  // a blank line
        if (got != 3) return false;
        out.emplace_back(v[0], v[1], v[2]);
    }
    return true;
}

std::string timeSidecarLine(double start, double end, bool atomicClock, bool ownTimes) {
    char line[160];
    std::snprintf(line, sizeof line, "%.3f %.3f %d %s %s\n", start, end, atomicClock ? 1 : 0,
                  ownTimes ? "scan" : "file", e57::gpsTimeText(start).c_str());
    return line;
}

bool writeTimeSidecar(const std::filesystem::path& lasPath, const std::string& text, std::string* error) {
    const std::filesystem::path path = withSuffix(lasPath, ".time.txt");
    // An empty text means no times: the file is removed, and the error_code overload keeps a
    // missing one from throwing.
    if (text.empty()) {
        std::error_code ec;
        std::filesystem::remove(path, ec);  // times of an older version of the file
        return true;
    }
    return writeFileAtomic(path.string(), text, error);
}

std::string namesFileText(const std::string& cloudFileName, const std::vector<NamedPoint>& points) {
    std::string text = "# NIRPO point names for " + cloudFileName + "  (x y z name)\n";
    char coords[128];
    for (const NamedPoint& p : points) {
        std::snprintf(coords, sizeof coords, "%.4f %.4f %.4f ", p.x, p.y, p.z);
        text += coords;
        // The name comes last on its line, so spaces inside it cannot be mistaken for the gaps
        // between coordinates; only line breaks have to go.
        for (char c : p.name) text += (c == '\n' || c == '\r') ? ' ' : c;  // one line a point
        text += '\n';
    }
    return text;
}

bool writeNamesFile(const std::filesystem::path& path, const std::string& cloudFileName,
                    const std::vector<NamedPoint>& points, std::string* error) {
    return writeFileAtomic(path.string(), namesFileText(cloudFileName, points), error);
}

}  // namespace tolm
