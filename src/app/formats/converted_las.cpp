#include "formats/converted_las.h"

#include <cmath>
#include <cstdio>

namespace tolm {

namespace {
constexpr double kConvertedScale = 0.001;
}

bool openConvertedLas(ConvertedLas& las, const ConverterKind& kind, const std::filesystem::path& target,
                      std::string* error) {
    las.kind = &kind;
    las.target = target;
    las.hasOffset = false;
    las.refused = 0;
    las.tooLarge = false;
    las.writeFailed = false;
    for (int i = 0; i < 3; ++i) {
        las.offset[i] = 0.0;
        las.min[i] = 1e300;
        las.max[i] = -1e300;
    }
    if (!las.writer.open(target.string(), nullptr)) {
        if (error) *error = kind.cannotWrite;
        return false;
    }
    return true;
}

bool addConvertedPoint(ConvertedLas& las, const ConvertedPoint& p) {
    const double v[3] = {p.x, p.y, p.z};
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
        ++las.refused;
        return false;
    }
    if (las.writer.count() >= kMaxLas12Points) {
        las.tooLarge = true;
        return false;
    }
    if (!las.hasOffset) {
        for (int i = 0; i < 3; ++i) las.offset[i] = std::floor(v[i] / las.offsetStep) * las.offsetStep;
        las.hasOffset = true;
    }
    Las12Record r;
    if (!lasStoredCoordinate(v[0], las.offset[0], kConvertedScale, &r.x) ||
        !lasStoredCoordinate(v[1], las.offset[1], kConvertedScale, &r.y) ||
        !lasStoredCoordinate(v[2], las.offset[2], kConvertedScale, &r.z)) {
        ++las.refused;
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (v[i] < las.min[i]) las.min[i] = v[i];
        if (v[i] > las.max[i]) las.max[i] = v[i];
    }
    r.intensity = p.intensity;
    r.returnByte = 9;  // return 1 of 1
    r.classification = p.classification;
    r.red = p.red;
    r.green = p.green;
    r.blue = p.blue;
    if (!las.writer.add(r)) las.writeFailed = true;
    return true;
}

bool convertedLasFailed(const ConvertedLas& las) { return las.tooLarge || las.writeFailed; }

bool finishConvertedLas(ConvertedLas& las, std::string* error) {
    uint64_t n = las.writer.count();
    if (n == 0 || las.tooLarge) {
        las.writer.abandon();
        if (error) {
            *error = n == 0 ? las.emptyMessage : "cloud too large for LAS 1.2";
            if (n == 0 && las.refused > 0) *error += " -- " + refusedPointsNote(las);
        }
        return false;
    }
    Las12Header h;
    h.systemId = "NIRPO";
    h.software = las.kind ? las.kind->software : "NIRPO";
    h.creationYear = 2026;
    h.pointsByReturn[0] = static_cast<uint32_t>(n);
    for (int i = 0; i < 3; ++i) {
        h.scale[i] = kConvertedScale;
        h.offset[i] = las.offset[i];
        h.min[i] = las.min[i];
        h.max[i] = las.max[i];
    }
    std::string why;
    if (!las.writer.finish(h, &why)) {
        // The writer names the failing step; the user sees whether the data or the rename failed.
        bool moveFailed = why.rfind("cannot move into place", 0) == 0;
        if (error) *error = moveFailed ? "could not move the converted LAS into place" : "write failed (disk full?)";
        return false;
    }
    return true;
}

void abandonConvertedLas(ConvertedLas& las) { las.writer.abandon(); }

std::string refusedPointsNote(const ConvertedLas& las) {
    if (las.refused == 0) return {};
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "%llu points were left out: their coordinates are not numbers or lie more than "
                  "2,147 km from the first point, beyond what a LAS 1.2 file stores at 1 mm.",
                  static_cast<unsigned long long>(las.refused));
    return buf;
}

void appendNote(std::string& notes, const std::string& note) {
    if (note.empty()) return;
    if (!notes.empty()) notes += ' ';
    notes += note;
}

}  // namespace tolm
