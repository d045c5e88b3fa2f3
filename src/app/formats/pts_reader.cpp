/*
 * Parses PTS and PTX text into points, with a cheap probe and a full read that follow the same
 * grammar. Both entry points open the file, wrap it in a PtsLines and hand it to a PTX or a PTS
 * routine; blank lines are dropped on the way but still numbered. A line that ends one scan or
 * section is followed by one line of lookahead, which either opens the next or ends the file.
 * Points go to the caller's callback one at a time, so nothing is gathered in memory, and a
 * callback that returns false ends the read as a success.
 */
#include "formats/pts_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "formats/text_lines.h"
#include "formats/text_numbers.h"

namespace pts {

namespace {

// Must stay a power of two: the progress tests mask with this value minus one instead of dividing.
constexpr uint64_t kPtsProgressStep = 65536;
// The shortest point line, "0 0 0" and its LF: no count may promise more lines than this allows.
constexpr uint64_t kPtsShortestPointLine = 6;

bool ptsFail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

std::string ptsCannotOpen(const std::filesystem::path& source) {
    return "cannot open " + source.filename().string();
}

uint64_t ptsFileSize(const std::filesystem::path& source, bool* known) {
    struct stat st;
    *known = ::stat(source.c_str(), &st) == 0 && st.st_size >= 0;
    return *known ? static_cast<uint64_t>(st.st_size) : 0;
}

// A text file read by non-blank lines, counting every physical line for messages.
struct PtsLines {
    tolm::LineReader reader;
    uint64_t lineNumber = 0;
};

// False means either the end of the file or a failed read; callers tell the two apart by
// in.reader.readError.
bool ptsNextNonBlank(PtsLines& in, std::string_view* line) {
    while (tolm::nextLine(in.reader, line)) {
        ++in.lineNumber;
        if (tolm::lineHasText(*line)) return true;
    }
    return false;
}

// The value of a line that holds one whole number and nothing else; false otherwise.
bool ptsSingleNumber(std::string_view line, double* v) {
    // Room for two numbers although one is wanted: a line such as "12 7" then yields 2 and is
    // turned down. The second parse below finds where the number stops, so that "12 abc" is turned
    // down as well.
    double vals[2];
    if (tolm::readLeadingNumbers(line, vals, 2) != 1) return false;
    const char* p = line.data();
    const char* end = p + line.size();
    while (p < end && static_cast<unsigned char>(*p) <= 32) ++p;
    const char* stop = tolm::readNumberPrefix(p, end, v);
    if (!stop) return false;
    while (stop < end && static_cast<unsigned char>(*stop) <= 32) ++stop;
    return stop == end;
}

// A PTS count line: one whole number, a non-negative integer.
bool ptsCountLine(std::string_view line, uint64_t* count) {
    double v = 0.0;
    // Written as !(v >= 0.0) so that a NaN fails too. The 1.8e19 limit lies just under 2^64 (about
    // 1.845e19), which keeps the cast to uint64_t defined.
    if (!ptsSingleNumber(line, &v) || !(v >= 0.0) || v != std::floor(v) || v >= 1.8e19) return false;
    *count = static_cast<uint64_t>(v);
    return true;
}

// A PTX grid size line: one number, an integer from 1 to 2^31 - 1.
bool ptxSizeLine(std::string_view line, int32_t* n) {
    double v[2];
    // Unlike a PTS count line, text after the number is not checked here; only a second number
    // disqualifies the line.
    if (tolm::readLeadingNumbers(line, v, 2) != 1) return false;
    if (!(v[0] >= 1.0 && v[0] <= 2147483647.0) || v[0] != std::floor(v[0])) return false;
    *n = static_cast<int32_t>(v[0]);
    return true;
}

struct PtxBlockHeader {
    int32_t columns = 0, rows = 0;
    double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // Stays false while the matrix is the identity to within 1e-12; such a scan's points then skip
    // ptxPlace and keep their coordinates exactly as parsed.
    bool transformed = false;
    // Both factors are widened before the multiplication, since a 32-bit product would overflow on
    // grids such as 65536 x 65536. With each side at most 2^31 - 1 the product fits in 64 bits.
    uint64_t cells() const { return static_cast<uint64_t>(columns) * static_cast<uint64_t>(rows); }
};

enum class PtxStep { Block, End, Failed };

// Reads a scan header starting at line (already read); End when line starts no scan and no
// scan was read yet is the caller's to judge.
PtxStep ptxReadHeader(PtsLines& in, std::string_view line, int scanNumber, PtxBlockHeader* b,
                      std::string* error) {
    *b = PtxBlockHeader{};
    // Kept before the rows line is read, which moves in.lineNumber on, so that the message names
    // the line where the scan should have started.
    const uint64_t firstLine = in.lineNumber;
    std::string_view next;
    if (!ptxSizeLine(line, &b->columns) || !ptsNextNonBlank(in, &next) || !ptxSizeLine(next, &b->rows)) {
        if (error)
            *error = scanNumber == 1 ? "no PTX scan blocks found"
                                     : "the PTX file holds lines that start no scan (line " +
                                           std::to_string(firstLine) + ")";
        return PtxStep::End;
    }
    const std::string malformed = "malformed PTX header of scan " + std::to_string(scanNumber) + " (line ";
    double v[8];
    for (int i = 0; i < 4; ++i) {  // scanner position and axes
        if (!ptsNextNonBlank(in, &next)) {
            if (error) *error = "the PTX file ends inside the header of scan " + std::to_string(scanNumber);
            return PtxStep::Failed;
        }
        // These four lines are only checked for three numbers each; v is overwritten by the next
        // line, and placement rests on the transform alone.
        if (tolm::readLeadingNumbers(next, v, 8) < 3) {
            if (error) *error = malformed + std::to_string(in.lineNumber) + ")";
            return PtxStep::Failed;
        }
    }
    for (int r = 0; r < 4; ++r) {  // the transform, row by row; the fourth row translates
        if (!ptsNextNonBlank(in, &next)) {
            if (error) *error = "the PTX file ends inside the header of scan " + std::to_string(scanNumber);
            return PtxStep::Failed;
        }
        if (tolm::readLeadingNumbers(next, v, 8) < 4) {
            if (error) *error = malformed + std::to_string(in.lineNumber) + ")";
            return PtxStep::Failed;
        }
        for (int c = 0; c < 4; ++c) {
            b->m[r][c] = v[c];
            // One entry off the identity is enough to mark the scan as transformed, and the flag
            // is never cleared within a header.
            if (std::fabs(v[c] - (r == c ? 1.0 : 0.0)) > 1e-12) b->transformed = true;
        }
    }
    return PtxStep::Block;
}

std::string ptxEndsInside(int scanNumber, uint64_t present, uint64_t cells) {
    return "the PTX file ends inside scan " + std::to_string(scanNumber) + ": " + std::to_string(present) +
           " of " + std::to_string(cells) + " grid cells present";
}

void ptxPlace(const PtxBlockHeader& b, Pt* p) {
    // The inputs are copied first because p is overwritten in place and each output needs all
    // three. The point is a row vector multiplied from the left: with identity axes and a fourth
    // row of 10 20 0 1, the point 1 2 3 becomes 11 22 3.
    const double x = p->x, y = p->y, z = p->z;
    p->x = x * b.m[0][0] + y * b.m[1][0] + z * b.m[2][0] + b.m[3][0];
    p->y = x * b.m[0][1] + y * b.m[1][1] + z * b.m[2][1] + b.m[3][1];
    p->z = x * b.m[0][2] + y * b.m[1][2] + z * b.m[2][2] + b.m[3][2];
}

uint16_t ptsColourByte(double v) {
    // The negated test also catches NaN, whose cast to an integer would be undefined. Fractions
    // are cut off, not rounded: 254.9 gives 254.
    if (!(v > 0.0)) return 0;  // negative or not a number
    return v >= 255.0 ? 255 : static_cast<uint16_t>(v);
}

bool probePtx(PtsLines& in, PtsInfo* info, std::string* error) {
    std::string_view line;
    if (!ptsNextNonBlank(in, &line)) return ptsFail(error, "no PTX scan blocks found");
    for (int scan = 1;; ++scan) {
        PtxBlockHeader b;
        PtxStep step = ptxReadHeader(in, line, scan, &b, error);
        // End fails the file just as Failed does: after a complete scan, any further non-blank
        // line has to open another scan.
        if (step != PtxStep::Block) return false;
        const uint64_t cells = b.cells();
        // Cell lines are counted without being parsed, so a cell line that holds no valid point
        // still counts as present.
        uint64_t present = 0;
        while (present < cells && ptsNextNonBlank(in, &line)) ++present;
        if (present < cells) return ptsFail(error, ptxEndsInside(scan, present, cells));
        info->scans.push_back({cells, b.columns, b.rows});
        // Misses are included, which matches ReadCounts::lines of the later read and lets progress
        // reach the full total.
        info->totalPoints += cells;
        if (!ptsNextNonBlank(in, &line)) break;
    }
    if (in.reader.readError) return ptsFail(error, "the PTX file could not be read to its end");
    if (info->scans.size() >= 2)
        info->note = std::to_string(info->scans.size()) + " scans, each placed by its own transform";
    return true;
}

bool probePtsList(PtsLines& in, const std::filesystem::path& source, PtsInfo* info, std::string* error) {
    std::string_view line;
    if (!ptsNextNonBlank(in, &line)) return ptsFail(error, "empty PTS file");
    bool known = false;
    const uint64_t size = ptsFileSize(source, &known);
    uint64_t count = 0;
    if (ptsCountLine(line, &count)) {
        // Rejects an impossible count before any point is read. The bound still admits a last line
        // without its LF: a count line "2" and two "0 0 0" lines take 2 + 6 + 5 = 13 bytes, and 13
        // / 6 = 2.
        if (count > size / kPtsShortestPointLine)
            return ptsFail(error, "the PTS count line promises more points than the file holds");
        info->totalPoints = count;
    } else {
        // Assumes every line is as long as the first, plus its LF: 1000 bytes with a first line of
        // 24 characters gives 40.
        info->totalPoints = known ? size / (line.size() + 1) : 0;
    }
    info->scans.push_back({info->totalPoints, 0, 0});
    if (info->totalPoints == 0) return ptsFail(error, "the PTS file holds no points");
    return true;
}

// Hands on one point line; false when the caller asked to stop.
bool ptsTakeLine(std::string_view line, const std::function<bool(const Pt&)>& onPoint,
                 const std::function<void(uint64_t)>& onProgress, ReadCounts* counts) {
    Pt p;
    if (!parsePointLine(line, &p)) {
        ++counts->skipped;
        // An unreadable line does not stop the read; it is only counted, and false is kept for a
        // stop asked for by onPoint.
        return true;
    }
    if (!onPoint(p)) return false;
    ++counts->lines;
    if ((counts->lines & (kPtsProgressStep - 1)) == 0 && onProgress) onProgress(counts->lines);
    return true;
}

// A PTS that starts with a count line is read in sections: a count line, then that many point
// lines; a multi-scan file repeats them. Lines past the last section are not points.
bool readPtsSections(PtsLines& in, uint64_t firstCount, const std::function<bool(const Pt&)>& onPoint,
                     const std::function<void(uint64_t)>& onProgress, std::string* error,
                     ReadCounts* counts) {
    std::string_view line;
    // A running total over all sections, compared with seen, which is never reset. After sections
    // of 100 and 50, declared is 150 and the second section runs from seen = 100 to 150.
    uint64_t declared = firstCount;
    uint64_t seen = 0;  // point lines of the sections so far
    for (;;) {
        while (seen < declared) {
            if (!ptsNextNonBlank(in, &line)) {
                if (in.reader.readError) return ptsFail(error, "the PTS file could not be read to its end");
                return ptsFail(error, "the PTS file ends early: " + std::to_string(seen) + " of " +
                                          std::to_string(declared) + " points present");
            }
            // Counted before parsing, so a line that turns out to hold no point still uses up one
            // of the announced lines.
            ++seen;
            if (!ptsTakeLine(line, onPoint, onProgress, counts)) return true;
        }
        if (!ptsNextNonBlank(in, &line)) break;
        uint64_t count = 0;
        if (ptsCountLine(line, &count)) {
            declared += count;
            continue;
        }
        // The line in hand is counted first, then the rest of the file. A count line found after
        // this one opens no new section.
        ++counts->beyondCount;
        while (ptsNextNonBlank(in, &line)) ++counts->beyondCount;
        break;
    }
    if (in.reader.readError) return ptsFail(error, "the PTS file could not be read to its end");
    return true;
}

bool readPtsList(PtsLines& in, const std::function<bool(const Pt&)>& onPoint,
                 const std::function<void(uint64_t)>& onProgress, std::string* error, ReadCounts* counts) {
    std::string_view line;
    if (!ptsNextNonBlank(in, &line)) return ptsFail(error, "empty PTS file");
    uint64_t count = 0;
    if (ptsCountLine(line, &count)) return readPtsSections(in, count, onPoint, onProgress, error, counts);
    // Without a count line the first line is already data, so it is handled before another is
    // read. A lone number further down has too few values for a point and is counted as skipped.
    do {
        if (!ptsTakeLine(line, onPoint, onProgress, counts)) return true;
    } while (ptsNextNonBlank(in, &line));
    if (in.reader.readError) return ptsFail(error, "the PTS file could not be read to its end");
    return true;
}

bool readPtxBlocks(PtsLines& in, const std::function<bool(const Pt&)>& onPoint,
                   const std::function<void(uint64_t)>& onProgress, std::string* error, ReadCounts* counts) {
    std::string_view line;
    if (!ptsNextNonBlank(in, &line)) return ptsFail(error, "no PTX scan blocks found");
    for (int scan = 1;; ++scan) {
        PtxBlockHeader b;
        if (ptxReadHeader(in, line, scan, &b, error) != PtxStep::Block) return false;
        const uint64_t cells = b.cells();
        for (uint64_t i = 0; i < cells; ++i) {
            if (!ptsNextNonBlank(in, &line)) return ptsFail(error, ptxEndsInside(scan, i, cells));
            Pt p;
            // A cell without a return is written as 0 0 0.
            if (parsePointLine(line, &p) && (p.x != 0.0 || p.y != 0.0 || p.z != 0.0)) {
                // Placement has to follow the miss test: a 0 0 0 cell moved by the transform would
                // land on the scan's translation and pass for a real point.
                if (b.transformed) ptxPlace(b, &p);
                if (!onPoint(p)) return true;
            } else {
                ++counts->misses;
            }
            // Hits and misses both count, so progress follows grid cells and not the points handed
            // on.
            ++counts->lines;
            if ((counts->lines & (kPtsProgressStep - 1)) == 0 && onProgress) onProgress(counts->lines);
        }
        if (!ptsNextNonBlank(in, &line)) break;
    }
    if (in.reader.readError) return ptsFail(error, "the PTX file could not be read to its end");
    return true;
}

}  // namespace

bool isPtx(const std::filesystem::path& source) {
    return tolm::toLower(source.extension().string()) == ".ptx";
}

// The range is guessed from each value alone, and the order of the tests matters. Examples: 0.5 is
// a fraction and gives 127.5, rounded to 128; -0.3 gives 0; -1024 gives 1024 / 4095 * 255, rounded
// to 64; 200 stays 200; 2048 is taken as 12-bit and gives 128. Exactly 1 counts as a fraction and
// gives 255, while 2 stays 2. NaN fails every comparison and ends in the last branch.
uint8_t intensityToByte(double v) {
    double s;
    if (v >= -1.0 && v <= 1.0) {
        s = (v < 0.0 ? 0.0 : v) * 255.0;
    } else if (v < -1.0) {
        s = std::clamp((v + 2048.0) / 4095.0, 0.0, 1.0) * 255.0;
    } else if (v <= 255.0) {
        s = v;
    } else if (v > 255.0) {
        s = std::clamp(v / 4095.0, 0.0, 1.0) * 255.0;
    } else {
        return 0;  // not a number
    }
    return static_cast<uint8_t>(std::round(s));
}

bool parsePointLine(std::string_view line, Pt* p) {
    double v[8];
    int k = tolm::readLeadingNumbers(line, v, 8);
    // Leaves *p untouched on failure; on success it is reset first, so a reused Pt keeps no colour
    // or intensity from an earlier line.
    if (k < 3) return false;
    *p = Pt{};
    p->x = v[0];
    p->y = v[1];
    p->z = v[2];
    int colourAt = -1;
    // The count of numbers fixes the layout: 4 is x y z intensity, 6 is x y z red green blue, 7
    // has both with colour from index 4. With 5 numbers the last two are ignored, and with 8 the
    // last one is.
    if (k == 4 || k >= 7) {
        p->intensity = intensityToByte(v[3]);
        p->hasIntensity = 1;
    }
    if (k == 6) colourAt = 3;
    if (k >= 7) colourAt = 4;
    if (colourAt >= 0) {
        p->red = ptsColourByte(v[colourAt]);
        p->green = ptsColourByte(v[colourAt + 1]);
        p->blue = ptsColourByte(v[colourAt + 2]);
        p->hasColour = 1;
    }
    return true;
}

bool probePts(const std::filesystem::path& source, PtsInfo* info, std::string* error) {
    *info = PtsInfo{};
    // Set before the file is opened, so the kind is known to the caller even when the probe fails.
    info->isPtx = isPtx(source);
    tolm::FileHandle f = tolm::openFileForReading(source.c_str());
    if (!f) return ptsFail(error, ptsCannotOpen(source));
    PtsLines in;
    // A PTS probe reads two lines; a PTX probe the whole file.
    tolm::startLineReader(in.reader, f.get(), info->isPtx ? tolm::kLineReaderBlock : 65536);
    return info->isPtx ? probePtx(in, info, error) : probePtsList(in, source, info, error);
}

bool readPts(const std::filesystem::path& source, bool ptx, const std::function<bool(const Pt&)>& onPoint,
             const std::function<void(uint64_t)>& onProgress, std::string* error, ReadCounts* counts) {
    ReadCounts local;
    // Points counts at a local when the caller wants none, so the readers below can update it
    // without null checks.
    if (!counts) counts = &local;
    *counts = ReadCounts{};
    tolm::FileHandle f = tolm::openFileForReading(source.c_str());
    if (!f) return ptsFail(error, ptsCannotOpen(source));
    PtsLines in;
    tolm::startLineReader(in.reader, f.get());
    // The ptx argument picks the grammar here, not the extension; the caller passes what the probe
    // found.
    return ptx ? readPtxBlocks(in, onPoint, onProgress, error, counts)
               : readPtsList(in, onPoint, onProgress, error, counts);
}

}  // namespace pts
