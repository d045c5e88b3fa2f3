/*
 * Converts a text point cloud to a LAS file and keeps the point names in a text file of their own.
 * convertToLas reuses a target that is still fresh, and otherwise reads line by line: cells become
 * an AsciiPoint, which is written at once or held until the colour and intensity ranges are known.
 * AsciiJob carries that state through the helpers. The LAS is finished first, then the names, then
 * the settings, and this order decides what a failure leaves behind.
 */
#include "formats/ascii_convert.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "formats/converted_las.h"
#include "formats/text_lines.h"
#include "formats/text_numbers.h"
#include "platform/atomic_file.h"

namespace fs = std::filesystem;

namespace ascii {

namespace {

constexpr size_t kAsciiHeldBack = 4096;
constexpr uint64_t kAsciiProgressBytes = uint64_t(4) << 20;

// The column of each role (-1 when none): the last column for 1..8, the first for Name.
struct AsciiColumns {
    int col[kRoleCount];
    // True when red, green and blue all have a column; one or two of them count as no colour.
    bool colour = false;
    size_t need = 0;  // cells a line must have (the Name column does not count)
};

// For columns X, Y, Z, Name the widest counted index is 2, so need is 3 and a line that lacks its
// name still decodes.
AsciiColumns asciiColumnsOf(const DecoderSettings& s) {
    AsciiColumns c;
    std::fill(std::begin(c.col), std::end(c.col), -1);
    int widest = -1;
    for (size_t i = 0; i < s.roles.size(); ++i) {
        int r = s.roles[i];
        if (r >= kRoleX && r <= kRoleClass) {
            c.col[r] = static_cast<int>(i);
            widest = std::max(widest, static_cast<int>(i));
        } else if (r == kRoleName && c.col[kRoleName] < 0) {
            c.col[kRoleName] = static_cast<int>(i);
        }
    }
    c.colour = c.col[kRoleRed] >= 0 && c.col[kRoleGreen] >= 0 && c.col[kRoleBlue] >= 0;
    c.need = static_cast<size_t>(widest + 1);
    return c;
}

struct AsciiPoint {
    double x = 0, y = 0, z = 0;
    double red = 0, green = 0, blue = 0, intensity = 0;
    uint8_t cls = 0;
    std::string_view name;  // points into the line being decoded
};

// State of one conversion. While holding is true, points gather in held with their names at the
// same index in heldNames; asciiFlushHeld settles the modes and clears both.
struct AsciiJob {
    fs::path source;
    AsciiColumns cols;
    tolm::ConvertedLas las;
    tolm::AtomicFile names;
    bool namesOpen = false;
    uint64_t namesKept = 0;
    int colourMode = kRangeAuto, intensityMode = kRangeAuto;
    bool holding = false;
    // Starting at 0 makes the observed range include 0: values from 10 to 200 are judged as 0 to
    // 200.
    double colourMin = 0, colourMax = 0, intensityMin = 0, intensityMax = 0;
    std::vector<AsciiPoint> held;
    std::vector<std::string> heldNames;
};

// Writes the "x y z name" line that readNamesFile parses. snprintf returns the length it needed,
// so coordinates too long for the buffer skip the whole line.
void asciiWriteName(AsciiJob& job, const AsciiPoint& p) {
    char coords[128];
    int n = std::snprintf(coords, sizeof coords, "%.4f %.4f %.4f ", p.x, p.y, p.z);
    if (n < 0 || n >= static_cast<int>(sizeof coords)) return;
    job.names.write(coords, static_cast<size_t>(n));
    job.names.write(p.name);
    job.names.write("\n", 1);
    ++job.namesKept;
}

void asciiWritePoint(AsciiJob& job, const AsciiPoint& p) {
    tolm::ConvertedPoint c;
    c.x = p.x;
    c.y = p.y;
    c.z = p.z;
    const bool hasIntensity = job.cols.col[kRoleIntensity] >= 0;
    uint8_t i = hasIntensity ? scaleToByte(p.intensity,
                                           job.intensityMode == kRangeAuto ? kRange255 : job.intensityMode)
                             : 0;
    // 257 spreads a byte over 16 bits: 255 * 257 = 65535, and 128 becomes 32896.
    c.intensity = static_cast<uint16_t>(i * 257u);
    c.classification = p.cls;
    if (job.cols.colour) {
        int mode = job.colourMode == kRangeAuto ? kRange255 : job.colourMode;
        c.red = tolm::colourFrom8Bit(scaleToByte(p.red, mode));
        c.green = tolm::colourFrom8Bit(scaleToByte(p.green, mode));
        c.blue = tolm::colourFrom8Bit(scaleToByte(p.blue, mode));
    } else {
        tolm::colourWithoutSourceColour(c, hasIntensity, i);
    }
    // Only stored points keep their names.
    if (tolm::addConvertedPoint(job.las, c) && job.namesOpen && !p.name.empty()) asciiWriteName(job, p);
}

// Runs when enough points are held or the file ends. The modes are settled before the first write,
// so the held points and those that follow are scaled alike and keep the file's order.
void asciiFlushHeld(AsciiJob& job) {
    if (job.colourMode == kRangeAuto && job.cols.colour)
        job.colourMode = colourModeFor(job.colourMin, job.colourMax);
    if (job.intensityMode == kRangeAuto && job.cols.col[kRoleIntensity] >= 0)
        job.intensityMode = intensityModeFor(job.intensityMin, job.intensityMax);
    for (size_t k = 0; k < job.held.size(); ++k) {
        AsciiPoint p = job.held[k];
        p.name = job.heldNames[k];
        asciiWritePoint(job, p);
    }
    job.held.clear();
    job.heldNames.clear();
    job.holding = false;  // the ranges are decided for the rest of the file
}

void asciiTakePoint(AsciiJob& job, const AsciiPoint& p) {
    if (!job.holding) {
        asciiWritePoint(job, p);
        return;
    }
    // The three channels share one range, so they are scaled alike.
    if (job.cols.colour)
        for (double v : {p.red, p.green, p.blue}) {
            job.colourMin = std::min(job.colourMin, v);
            job.colourMax = std::max(job.colourMax, v);
        }
    if (job.cols.col[kRoleIntensity] >= 0) {
        job.intensityMin = std::min(job.intensityMin, p.intensity);
        job.intensityMax = std::max(job.intensityMax, p.intensity);
    }
    // The line's bytes do not outlive the next read: a held point keeps a copy of its name.
    job.held.push_back(p);
    job.held.back().name = {};
    job.heldNames.emplace_back(p.name);
    if (job.held.size() >= kAsciiHeldBack) asciiFlushHeld(job);
}

// Cells of one line into a point; false for a bad line.
bool asciiDecodeCells(const AsciiJob& job, const std::vector<std::string_view>& cells, bool comma,
                      AsciiPoint* p) {
    const AsciiColumns& c = job.cols;
    // Guards the cell lookups below. X, Y and Z are indexed with no test for -1, so the settings
    // must name them.
    if (cells.size() < c.need) return false;
    if (!parseNumber(cells[c.col[kRoleX]], comma, &p->x) ||
        !parseNumber(cells[c.col[kRoleY]], comma, &p->y) || !parseNumber(cells[c.col[kRoleZ]], comma, &p->z))
        return false;
    if (c.col[kRoleIntensity] >= 0 && !parseNumber(cells[c.col[kRoleIntensity]], comma, &p->intensity))
        return false;
    if (c.colour && (!parseNumber(cells[c.col[kRoleRed]], comma, &p->red) ||
                     !parseNumber(cells[c.col[kRoleGreen]], comma, &p->green) ||
                     !parseNumber(cells[c.col[kRoleBlue]], comma, &p->blue)))
        return false;
    // A class that cannot be read stays 0 and does not spoil the line. Otherwise it is rounded and
    // clamped: 2.6 gives 3, 300 gives 255, -4 gives 0; the negated test sends NaN to 0.
    double cls = 0.0;
    if (c.col[kRoleClass] >= 0 && parseNumber(cells[c.col[kRoleClass]], comma, &cls)) {
        cls = std::round(cls);
        p->cls = !(cls >= 0.0) ? 0 : (cls > 255.0 ? 255 : static_cast<uint8_t>(cls));
    }
    if (c.col[kRoleName] >= 0 && static_cast<size_t>(c.col[kRoleName]) < cells.size())
        p->name = cells[c.col[kRoleName]];
    return true;
}

// Fresh means that the target holds more than a header, convertedIsFresh accepts it, and the saved
// settings equal the ones asked for; changed settings thus force a new conversion.
bool asciiIsFresh(const fs::path& source, const fs::path& target, const DecoderSettings& settings) {
    std::error_code ec;
    if (!fs::exists(target, ec)) return false;
    uintmax_t size = fs::file_size(target, ec);
    if (!ec && size <= tolm::kLas12HeaderSize) return false;  // a header without points
    if (!tolm::convertedIsFresh(source, target)) return false;
    DecoderSettings used;
    return loadSettings(source, used) && settingsLine(used) == settingsLine(settings);
}

std::string asciiNote(const AsciiJob& job, uint64_t badLines, bool namesLost) {
    std::string note;
    auto add = [&](const std::string& part) { note = note.empty() ? part : note + "; " + part; };
    if (job.namesKept > 0 && !namesLost) add(std::to_string(job.namesKept) + " point names kept");
    if (badLines > 0) add(std::to_string(badLines) + " line(s) could not be read and were skipped");
    if (namesLost) add("the point names could not be saved");
    tolm::appendNote(note, tolm::refusedPointsNote(job.las));
    return note;
}

}  // namespace

// Keeps the source's extension, so scan.txt and scan.xyz get different targets: scan.txt gives
// scan.txt.ascii.las.
fs::path convertedLasPath(const fs::path& source) {
    return fs::path(tolm::derivedFolderOf(source.string())) / (source.filename().string() + ".ascii.las");
}

// Prefers the file in the octree folder, then an older one beside the source that belongs to it.
// When neither exists, the returned path names a file still to be made.
fs::path convertedTarget(const fs::path& source) {
    fs::path inFolder = tolm::pathInOctreeDir(convertedLasPath(source));
    std::error_code ec;
    if (fs::exists(inFolder, ec)) return inFolder;
    fs::path older = olderLasBeside(source);
    if (fs::exists(older, ec) && besideFilesBelongTo(source)) return older;
    return inFolder;
}

// out must not be null, while err may be. A new conversion that succeeds puts the note from
// asciiNote in err, so callers must judge success by the return value.
bool convertToLas(const fs::path& source, const DecoderSettings& settings, fs::path* out, std::string* err,
                  const tolm::ConvertProgress& progress) {
    std::string why;
    if (!validateSettings(settings, &why)) {
        if (err) *err = "decoder settings incomplete: " + why;
        return false;
    }
    tolm::moveIntoOctreeDir(convertedLasPath(source));
    moveSidecarsIntoOctreeDir(source);
    const fs::path target = tolm::pathInOctreeDir(convertedLasPath(source));
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (asciiIsFresh(source, target, settings)) {
        *out = target;
        return true;
    }

    tolm::FileHandle in = tolm::openFileForReading(source.c_str());
    if (!in) {
        if (err) *err = "cannot open the file";
        return false;
    }
    struct stat st;
    // An unknown size becomes the largest number, so the progress stays near 0 instead of failing.
    const uint64_t sourceSize =
        ::fstat(fileno(in.get()), &st) == 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;

    AsciiJob job;
    job.source = source;
    job.cols = asciiColumnsOf(settings);
    job.las.emptyMessage = "no points decoded (check the separator and the X / Y / Z columns)";
    if (!tolm::openConvertedLas(job.las, tolm::kAsciiConverter, target, err)) return false;
    if (job.cols.col[kRoleName] >= 0) {
        // Written beside as "<names>.tmp" and moved into place only after the LAS, so a failed
        // conversion keeps the old names with the old LAS.
        job.namesOpen = job.names.open(namesPathInOctreeDir(source).string(), nullptr);
        if (job.namesOpen)
            job.names.write("# NIRPO point names for " + source.filename().string() + "  (x y z name)\n");
    }
    job.colourMode = settings.color;
    job.intensityMode = settings.inten;
    // Points are held back when a range is automatic and its columns exist; otherwise each is
    // written as it is read.
    job.holding = (job.colourMode == kRangeAuto && job.cols.colour) ||
                  (job.intensityMode == kRangeAuto && job.cols.col[kRoleIntensity] >= 0);

    tolm::LineReader reader;
    tolm::startLineReader(reader, in.get());
    std::vector<std::string_view> cells;
    std::string_view line;
    bool overlong = false;
    uint64_t lineNumber = 0, badLines = 0, reported = 0;
    while (tolm::nextLine(reader, &line, &overlong)) {
        // Counts lines as they stand in the file, blank ones too: skip = 2 drops the first two.
        if (++lineNumber <= static_cast<uint64_t>(settings.skip)) continue;
        line = tolm::withoutLineEnd(line);
        if (!tolm::lineHasText(line)) continue;
        // Made anew for each line so no value of the previous one carries over.
        AsciiPoint p;
        splitLine(line, settings, cells);
        if (overlong || !asciiDecodeCells(job, cells, settings.comma, &p)) {
            ++badLines;
            continue;
        }
        asciiTakePoint(job, p);
        if (tolm::convertedLasFailed(job.las)) break;
        // The size test avoids a division by zero, and the clamp covers a file that grows while it
        // is read.
        if (progress && sourceSize != 0 && reader.consumed - reported > kAsciiProgressBytes) {
            progress(std::clamp(static_cast<float>(static_cast<double>(reader.consumed) /
                                                   static_cast<double>(sourceSize)),
                                0.0f, 1.0f),
                     "Decoding ASCII points");
            reported = reader.consumed;
        }
    }
    // Tested before the held points are flushed, so a half-read file does not become a finished
    // LAS.
    if (reader.readError) {
        tolm::abandonConvertedLas(job.las);
        if (err) *err = "the file could not be read to its end";
        return false;
    }
    // A file of fewer than 4096 good points can arrive here with all of them still held; without
    // the flush the LAS would lack them.
    if (!job.held.empty()) asciiFlushHeld(job);
    if (!tolm::finishConvertedLas(job.las, err)) {
        job.names.abandon();
        return false;
    }
    bool namesLost = false;
    if (job.namesOpen) {
        namesLost = !job.names.commit(nullptr);
    } else if (job.cols.col[kRoleName] < 0) {
        // With no Name column this time, names from an earlier conversion would no longer match
        // the settings.
        fs::remove(namesPathInOctreeDir(source), ec);
    }
    // Saved last because asciiIsFresh compares them: saved earlier, a failed conversion could
    // leave an old LAS that passes for one made with the new settings.
    saveSettings(source, settings, nullptr);
    *out = target;
    if (err) *err = asciiNote(job, badLines, namesLost);
    return true;
}

// Lines that do not hold three numbers and a name are passed over; false means that the file could
// not be opened.
bool readNamesFile(const fs::path& path, std::vector<NamedPoint>& points) {
    points.clear();
    tolm::FileHandle f = tolm::openFileForReading(path.c_str());
    if (!f) return false;
    tolm::LineReader r;
    tolm::startLineReader(r, f.get(), 65536);
    std::string_view line;
    while (tolm::nextLine(r, &line)) {
        line = tolm::withoutLineEnd(line);
        if (line.empty() || line.front() == '#') continue;
        double v[3];
        const char* p = line.data();
        const char* end = p + line.size();
        bool ok = true;
        for (double& x : v) {
            while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
            p = tolm::readNumberPrefix(p, end, &x);
            if (!p) {
                ok = false;
                break;
            }
        }
        if (!ok) continue;
        while (p < end && static_cast<unsigned char>(*p) <= 32) ++p;
        if (p == end) continue;
        // The name is the rest of the line, inner blanks included: "1 2 3 North pillar" gives
        // "North pillar".
        points.push_back({v[0], v[1], v[2], std::string(p, static_cast<size_t>(end - p))});
    }
    return true;
}

bool loadPointNames(const fs::path& source, std::vector<NamedPoint>& points) {
    fs::path path = namesPathInOctreeDir(source);
    std::error_code ec;
    // Falls back to the file beside the source when the folder has none. If that is missing too,
    // readNamesFile empties points and returns false.
    if (!fs::exists(path, ec) && besideFilesBelongTo(source)) path = namesPathBeside(source);
    return readNamesFile(path, points);
}

}  // namespace ascii
