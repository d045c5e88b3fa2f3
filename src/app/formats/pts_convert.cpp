/*
 * Turns one scanner text file into a converted LAS, reading the source twice. convertToLas first
 * probes it for a total and a note, and ends there when the target is still fresh; otherwise it
 * reads again and passes each accepted point through ptsRecordOf into the open LAS. The file
 * extension alone decides between PTX and PTS, and that one test picks the converter kind, the
 * paths and the parser. On success the error string carries notes instead of a failure, so callers
 * must go by the returned bool.
 */
#include "formats/pts_convert.h"

#include <algorithm>

#include "formats/converted_las.h"
#include "formats/pts_reader.h"

namespace pts {

namespace {

const tolm::ConverterKind& ptsKindOf(const std::filesystem::path& source) {
    return isPtx(source) ? tolm::kPtxConverter : tolm::kPtsConverter;
}

tolm::ConvertedPoint ptsRecordOf(const Pt& p) {
    tolm::ConvertedPoint c;
    c.x = p.x;
    c.y = p.y;
    c.z = p.z;
    // Widens 0..255 to the full 16 bits: 0 stays 0 and 255 * 257 gives 65535.
    c.intensity = static_cast<uint16_t>(p.intensity * 257u);
    if (p.hasColour) {
        c.red = tolm::colourFrom8Bit(static_cast<uint8_t>(p.red));
        c.green = tolm::colourFrom8Bit(static_cast<uint8_t>(p.green));
        c.blue = tolm::colourFrom8Bit(static_cast<uint8_t>(p.blue));
    } else {
        tolm::colourWithoutSourceColour(c, p.hasIntensity != 0, static_cast<uint8_t>(p.intensity));
    }
    return c;
}

std::string ptsNoteOf(const PtsInfo& info, const ReadCounts& counts) {
    std::string note;
    if (info.isPtx && counts.misses > 0)
        note = std::to_string(counts.misses) + " grid cells were misses (dropped)";
    if (!info.note.empty()) note = note.empty() ? info.note : note + "; " + info.note;
    if (counts.skipped > 0) {
        std::string s = std::to_string(counts.skipped) + " line(s) could not be read and were skipped";
        note = note.empty() ? s : note + "; " + s;
    }
    if (counts.beyondCount > 0) {
        std::string s = std::to_string(counts.beyondCount) +
                        " line(s) after the points the count line announces were left out";
        note = note.empty() ? s : note + "; " + s;
    }
    return note;
}

}  // namespace

std::filesystem::path convertedLasPath(const std::filesystem::path& source) {
    return tolm::legacyLasPath(source, ptsKindOf(source));
}

std::filesystem::path convertedTarget(const std::filesystem::path& source) {
    return tolm::convertedTargetFor(source, ptsKindOf(source));
}

uint64_t countPoints(const std::filesystem::path& source) {
    PtsInfo info;
    // For PTX this counts grid cells, so it can exceed the points a conversion writes, which
    // leaves out the misses.
    return probePts(source, &info, nullptr) ? info.totalPoints : 0;
}

bool convertToLas(const std::filesystem::path& source, std::filesystem::path* out, std::string* error,
                  const tolm::ConvertProgress& progress) {
    PtsInfo info;
    if (!probePts(source, &info, error)) return false;
    const tolm::ConverterKind& kind = ptsKindOf(source);
    std::filesystem::path target = tolm::prepareConversionTarget(source, kind);
    if (tolm::convertedIsFresh(source, target)) {
        *out = target;
        // Only the probe's note is available here: misses and skipped lines are counted by
        // readPts, which does not run for a fresh target.
        if (error) *error = info.note;
        return true;
    }

    tolm::ConvertedLas las;
    if (!tolm::openConvertedLas(las, kind, target, error)) return false;
    const char* stage = info.isPtx ? "Reading PTX scans" : "Reading PTS points";
    // The total may be an estimate, or the first of several count lines, so lines can pass it; the
    // clamp then holds the fraction at 1.
    auto onProgress = [&](uint64_t lines) {
        if (progress && info.totalPoints > 0)
            progress(std::clamp(static_cast<float>(static_cast<double>(lines) /
                                                   static_cast<double>(info.totalPoints)),
                                0.0f, 1.0f),
                     stage);
    };
    // Returning false makes readPts stop and still return true, so a failed write has to surface
    // through finishConvertedLas below.
    auto onPoint = [&](const Pt& p) {
        tolm::addConvertedPoint(las, ptsRecordOf(p));
        return !tolm::convertedLasFailed(las);
    };
    ReadCounts counts;
    std::string why;
    if (!readPts(source, info.isPtx, onPoint, onProgress, &why, &counts)) {
        tolm::abandonConvertedLas(las);
        if (error) *error = why;
        return false;
    }
    if (!tolm::finishConvertedLas(las, error)) return false;
    *out = target;
    std::string note = ptsNoteOf(info, counts);
    tolm::appendNote(note, tolm::refusedPointsNote(las));
    if (error) *error = note;
    return true;
}

}  // namespace pts
