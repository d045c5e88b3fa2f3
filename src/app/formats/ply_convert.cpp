/*
 * Turns the vertices of a PLY file into a converted LAS. convertToLas checks the file with
 * readInfo, hands back a target that is still fresh, and otherwise opens the LAS and has
 * readVertices pass it one point at a time through a PlyPointSink. The sink writes a point at once
 * or holds it until the intensity scale is settled, so what it still holds must be flushed before
 * the LAS is finished.
 */
#include "formats/ply_convert.h"

#include <algorithm>
#include <vector>

#include "formats/converted_las.h"
#include "formats/ply_reader.h"
#include "formats/range_modes.h"
#include "formats/text_lines.h"

namespace ply {

namespace {

constexpr size_t kPlyHeldBack = 4096;

// Writes vertices into the LAS; with a floating-point intensity the first vertices are held
// back until their values show the intensity's range.
struct PlyPointSink {
    // Not owned; the LAS must stay open for as long as the sink takes points.
    tolm::ConvertedLas* las = nullptr;
    bool needsRange = false;
    bool hasColour = false, hasIntensity = false;
    int intensityMode = ascii::kRangeAuto;
    double lo = 0.0, hi = 0.0;  // start at 0 as the text converter's extremes do
    std::vector<Pt> held;
};

void plyWritePoint(PlyPointSink& s, const Pt& p) {
    tolm::ConvertedPoint c;
    c.x = p.x;
    c.y = p.y;
    c.z = p.z;
    uint16_t intensity = p.intensity;
    if (s.needsRange) intensity = ascii::scaleToByte(p.intensityValue, s.intensityMode);
    // Spreads 8 bits over 16: 255 * 257 = 65535 and 128 * 257 = 32896.
    c.intensity = static_cast<uint16_t>(intensity * 257u);
    if (s.hasColour) {
        c.red = tolm::colourFrom8Bit(static_cast<uint8_t>(p.red));
        c.green = tolm::colourFrom8Bit(static_cast<uint8_t>(p.green));
        c.blue = tolm::colourFrom8Bit(static_cast<uint8_t>(p.blue));
    } else {
        tolm::colourWithoutSourceColour(c, s.hasIntensity, static_cast<uint8_t>(intensity));
    }
    tolm::addConvertedPoint(*s.las, c);
}

// The mode is settled before the loop because plyWritePoint scales by it. Points that come later
// skip the holding once the mode is no longer kRangeAuto.
void plyFlushHeld(PlyPointSink& s) {
    if (s.intensityMode == ascii::kRangeAuto) s.intensityMode = ascii::intensityModeFor(s.lo, s.hi);
    for (const Pt& p : s.held) plyWritePoint(s, p);
    s.held.clear();
}

// False tells readVertices to stop, so a LAS that can no longer be written does not cost a read of
// the rest of the file.
bool plyTakePoint(PlyPointSink& s, const Pt& p) {
    if (!s.needsRange || s.intensityMode != ascii::kRangeAuto) {
        plyWritePoint(s, p);
    } else {
        if (p.intensityValue == p.intensityValue) {  // not-a-number takes no part in the range
            s.lo = std::min(s.lo, p.intensityValue);
            s.hi = std::max(s.hi, p.intensityValue);
        }
        s.held.push_back(p);
        if (s.held.size() >= kPlyHeldBack) plyFlushHeld(s);
    }
    return !tolm::convertedLasFailed(*s.las);
}

}  // namespace

std::filesystem::path convertedLasPath(const std::filesystem::path& source) {
    return tolm::legacyLasPath(source, tolm::kPlyConverter);
}

std::filesystem::path convertedTarget(const std::filesystem::path& source) {
    return tolm::convertedTargetFor(source, tolm::kPlyConverter);
}

uint64_t countPoints(const std::filesystem::path& source) {
    FileInfo info;
    return readInfo(source, info, nullptr) ? info.vertexCount : 0;
}

bool convertToLas(const std::filesystem::path& source, std::filesystem::path* out, std::string* error,
                  const tolm::ConvertProgress& progress) {
    FileInfo info;
    if (!readInfo(source, info, error)) return false;
    std::filesystem::path target = tolm::prepareConversionTarget(source, tolm::kPlyConverter);
    if (tolm::convertedIsFresh(source, target)) {
        *out = target;
        // On success error carries a note and not a failure, so callers must go by the return
        // value.
        if (error) *error = info.note;
        return true;
    }

    tolm::FileHandle f = tolm::openFileForReading(source.c_str());
    if (!f) {
        if (error) *error = "cannot open " + source.filename().string();
        return false;
    }
    // readInfo used a handle of its own; parsing the header again brings this one to the first
    // byte of the data, where readVertices has to start.
    Header h;
    if (!readHeader(f.get(), h, error)) return false;
    int vi = findElement(h, "vertex");
    if (vi < 0) {
        if (error) *error = "the PLY file has no vertex element";
        return false;
    }
    VertexMap map = mapVertexProperties(h.elements[vi]);

    tolm::ConvertedLas las;
    if (!tolm::openConvertedLas(las, tolm::kPlyConverter, target, error)) return false;
    PlyPointSink sink;
    sink.las = &las;
    sink.needsRange = map.intensityNeedsRange;
    sink.hasColour = map.hasColour();
    sink.hasIntensity = map.intensity >= 0;
    std::string readerNote, why;
    const uint64_t total = info.vertexCount;
    auto onProgress = [&](uint64_t done) {
        if (progress && total > 0)
            progress(std::clamp(static_cast<float>(static_cast<double>(done) / static_cast<double>(total)),
                                0.0f, 1.0f),
                     "Reading PLY vertices");
    };
    bool read = readVertices(
        f.get(), h, vi, map, [&](const Pt& p) { return plyTakePoint(sink, p); }, onProgress, &readerNote,
        &why);
    // A sink that stops the loop still gives true, so false here means that the PLY itself could
    // not be read.
    if (!read) {
        tolm::abandonConvertedLas(las);
        if (error) *error = why;
        return false;
    }
    // A file with fewer than kPlyHeldBack vertices never reaches the flush in plyTakePoint.
    if (!sink.held.empty()) plyFlushHeld(sink);
    if (!tolm::finishConvertedLas(las, error)) return false;
    *out = target;
    std::string note = info.note;
    if (!readerNote.empty()) note = note.empty() ? readerNote : readerNote + "; " + note;
    tolm::appendNote(note, tolm::refusedPointsNote(las));
    if (error) *error = note;
    return true;
}

}  // namespace ply
