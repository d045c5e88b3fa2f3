#include "formats/ascii_guess.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "formats/range_modes.h"
#include "formats/text_lines.h"

namespace ascii {

namespace {

constexpr int kGuessRows = 40;

bool guessFail(std::string* err, const char* why) {
    if (err) *err = why;
    return false;
}

// A line scores for a separator when it has at least 3 cells of which at least 3 are numbers.
bool guessLineScores(const std::string& line, const DecoderSettings& s, std::vector<std::string>& cells) {
    splitLine(line, s, cells);
    return cells.size() >= 3 && countNumericFields(cells, s.comma) >= 3;
}

struct GuessColumnStats {
    double min = 1e300, max = -1e300;
    bool integer = true;
    bool numeric = true;
    bool hasText = false;        // a non-empty cell in some row
    std::vector<double> values;  // per row; 0 where the cell is no number
};

bool guessInRange(const GuessColumnStats& c) {
    return c.min >= 0.0 && c.max <= 65535.0;
}

// Colour as fractions of 1, as CloudCompare writes float colours: four such columns are red,
// green, blue and alpha rather than an intensity ahead of three colours.
bool guessIsFraction(const GuessColumnStats& c) {
    return c.min >= 0.0 && c.max <= 1.0;
}

// An intensity as scanners write it: 0..65535 (or a part of it, or fractions), or the signed
// 12-bit range of PTS-style files.
bool guessIsIntensity(const GuessColumnStats& c) {
    return guessInRange(c) || (c.min >= -2048.0 && c.max <= 2047.0);
}

bool guessIsConstant(const GuessColumnStats& c) {
    return c.min == c.max;
}

// The colour scale a column's values fit (fractions, 0..255, 0..65535); -1 outside them all.
int guessColourScale(const GuessColumnStats& c) {
    return guessInRange(c) ? colourModeFor(c.min, c.max) : -1;
}

double guessScaleTop(int scale) {
    return scale == kRangeUnit ? 1.0 : scale == kRange255 ? 255.0 : 65535.0;
}

// Three columns from `first` that are colours on one scale, as red, green and blue are written.
bool guessIsColourTriple(const std::vector<GuessColumnStats>& cols, const std::vector<int>& rest, size_t first) {
    if (rest.size() < first + 3) return false;
    const int scale = guessColourScale(cols[rest[first]]);
    return scale >= 0 && guessColourScale(cols[rest[first + 1]]) == scale &&
           guessColourScale(cols[rest[first + 2]]) == scale;
}

// Four values after X, Y and Z that read both as intensity, R, G, B and as R, G, B, alpha: an
// alpha is one value for every point on the colours' scale, written beside colours that change.
// Where the three columns before it are constant too, the first one changing is an intensity
// ahead of one colour (a white wall); where nothing changes, only full opacity says alpha.
bool guessIsAlphaAfterColours(const std::vector<GuessColumnStats>& cols, const std::vector<int>& rest) {
    if (rest.size() < 4 || !guessIsColourTriple(cols, rest, 0)) return false;
    const GuessColumnStats &first = cols[rest[0]], &alpha = cols[rest[3]];
    const double opaque = guessScaleTop(guessColourScale(first));
    if (!guessIsConstant(alpha) || !guessInRange(alpha) || alpha.max > opaque) return false;
    if (!guessIsConstant(cols[rest[1]]) || !guessIsConstant(cols[rest[2]])) return true;
    if (!guessIsConstant(first)) return false;
    return alpha.max == opaque;
}

// A first numeric column that counts the rows: integer, rising in every row, by 1 or ahead of
// columns that are not integers.
bool guessIsRunningNumber(const std::vector<GuessColumnStats>& cols, const std::vector<int>& numeric,
                          size_t rows, int skipped) {
    const GuessColumnStats& c = cols[numeric[0]];
    if (numeric.size() < 4 || !c.integer || rows < 2) return false;
    bool stepsOfOne = true;
    for (size_t r = 1; r < rows; ++r) {
        double step = c.values[r] - c.values[r - 1];
        if (!(step > 0.0)) return false;
        if (std::fabs(step - 1.0) > 1e-9) stepsOfOne = false;
    }
    // Four numbers a line are X Y Z and a value unless the first plainly counts the lines, by
    // one from 0 or 1, of the points or of the file (skipped lines counted): rising whole eastings
    // are coordinates, not names.
    if (numeric.size() == 4) {
        const double first = c.values[0], top = std::max(skipped, 0);
        return stepsOfOne && (first == 0.0 || first == 1.0 || first == top || first == top + 1.0);
    }
    if (stepsOfOne) return true;
    for (size_t k = 1; k <= 3 && k < numeric.size(); ++k)
        if (!cols[numeric[k]].integer) return true;
    return false;
}

}  // namespace

bool sampleLines(const std::filesystem::path& path, Sample& sample, std::string* err) {
    sample = Sample{};
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return guessFail(err, "cannot stat the file");
    sample.fileSize = static_cast<int64_t>(st.st_size);
    tolm::FileHandle f = tolm::openFileForReading(path.c_str());
    if (!f) return guessFail(err, "cannot open the file");
    tolm::LineReader r;
    tolm::startLineReader(r, f.get(), 65536);
    std::string_view line;
    while (static_cast<int>(sample.lines.size()) < kSampleLines && tolm::nextLine(r, &line)) {
        if (!tolm::lineHasText(line)) continue;
        sample.lines.emplace_back(line.substr(0, kSampleLineBytes));
    }
    sample.bytesRead = r.consumed;
    if (sample.lines.empty()) return guessFail(err, "the file has no non-empty lines");
    double average = static_cast<double>(sample.bytesRead) / static_cast<double>(sample.lines.size());
    sample.estimatedLines =
        average > 0.0 ? static_cast<uint64_t>(static_cast<double>(sample.fileSize) / average) : 0;
    return true;
}

uint64_t countPoints(const std::filesystem::path& path) {
    Sample s;
    if (!sampleLines(path, s, nullptr)) return 0;
    // Header lines are no points: those of the settings the file is decoded with, else guessed.
    DecoderSettings settings;
    if (!loadSettings(path, settings)) guessSettings(settings, s.lines);
    const uint64_t header = settings.skip > 0 ? static_cast<uint64_t>(settings.skip) : 0;
    return s.estimatedLines > header ? s.estimatedLines - header : 0;
}

int headerWordRole(const std::string& cell) {
    std::string w;
    for (char c : cell) {
        if (c >= 'A' && c <= 'Z')
            w += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
            w += c;
    }
    struct Words {
        int role;
        std::initializer_list<const char*> words;
    };
    static const Words table[] = {
        {kRoleX, {"x", "east", "easting", "e"}},
        {kRoleY, {"y", "north", "northing", "n"}},
        {kRoleZ, {"z", "elev", "elevation", "height", "h", "alt"}},
        {kRoleRed, {"r", "red", "diffuse_red"}},
        {kRoleGreen, {"g", "green", "diffuse_green"}},
        {kRoleBlue, {"b", "blue", "diffuse_blue"}},
        {kRoleIntensity, {"i", "int", "intensity", "reflectance", "refl"}},
        {kRoleClass, {"c", "cls", "class", "classification"}},
        {kRoleName,
         {"name", "id", "pt", "point", "pn", "no", "num", "number", "code", "label", "desc", "description"}},
    };
    for (const Words& t : table)
        for (const char* word : t.words)
            if (w == word) return t.role;
    return -1;
}

int previewRows(const std::vector<std::string>& lines, const DecoderSettings& settings, int maxRows,
                std::vector<std::vector<std::string>>& rows) {
    rows.clear();
    size_t first = settings.skip < 0 ? 0 : static_cast<size_t>(settings.skip);
    int widest = 0;
    for (size_t i = first; i < lines.size() && static_cast<int>(rows.size()) < maxRows; ++i) {
        rows.emplace_back();
        splitLine(lines[i], settings, rows.back());
        widest = std::max(widest, static_cast<int>(rows.back().size()));
    }
    return widest;
}

void guessColumns(const std::vector<std::string>& lines, DecoderSettings& s) {
    std::vector<std::vector<std::string>> rows;
    const int n = previewRows(lines, s, kGuessRows, rows);
    s.roles.assign(static_cast<size_t>(n), kRoleIgnore);
    if (n == 0) return;

    // The last skipped line may name the columns.
    if (s.skip >= 1 && static_cast<size_t>(s.skip) - 1 < lines.size()) {
        std::vector<std::string> header;
        splitLine(lines[static_cast<size_t>(s.skip) - 1], s, header);
        int named = 0;
        bool seen[4] = {false, false, false, false};
        for (int c = 0; c < n && c < static_cast<int>(header.size()); ++c) {
            int role = headerWordRole(header[c]);
            if (role <= 0) continue;
            s.roles[c] = role;
            ++named;
            if (role <= kRoleZ) seen[role] = true;
        }
        if (named >= 3 && seen[1] && seen[2] && seen[3]) return;
        s.roles.assign(static_cast<size_t>(n), kRoleIgnore);
    }

    std::vector<GuessColumnStats> cols(static_cast<size_t>(n));
    for (const std::vector<std::string>& row : rows) {
        for (int c = 0; c < n; ++c) {
            GuessColumnStats& st = cols[c];
            double v = 0.0;
            bool has = c < static_cast<int>(row.size());
            if (has && !row[c].empty()) st.hasText = true;
            if (!has || !parseNumber(row[c], s.comma, &v)) {
                st.numeric = false;
                st.values.push_back(0.0);
                continue;
            }
            st.values.push_back(v);
            st.min = std::min(st.min, v);
            st.max = std::max(st.max, v);
            if (std::fabs(v - std::round(v)) > 1e-9) st.integer = false;
        }
    }

    bool haveName = false;
    for (int c = 0; c < n && !haveName; ++c)
        if (!cols[c].numeric && cols[c].hasText) {
            s.roles[c] = kRoleName;
            haveName = true;
        }

    std::vector<int> numeric;
    for (int c = 0; c < n; ++c)
        if (cols[c].numeric) numeric.push_back(c);
    if (numeric.size() < 3) return;

    if (guessIsRunningNumber(cols, numeric, rows.size(), s.skip)) {
        if (!haveName) s.roles[numeric[0]] = kRoleName;
        numeric.erase(numeric.begin());
    }

    s.roles[numeric[0]] = kRoleX;
    s.roles[numeric[1]] = kRoleY;
    s.roles[numeric[2]] = kRoleZ;
    std::vector<int> rest(numeric.begin() + 3, numeric.end());
    auto inRange = [&](size_t i) { return guessInRange(cols[rest[i]]); };
    auto fraction = [&](size_t i) { return guessIsFraction(cols[rest[i]]); };
    const bool fractions = rest.size() >= 4 && fraction(0) && fraction(1) && fraction(2) && fraction(3) &&
                           !(cols[rest[0]].integer && cols[rest[1]].integer && cols[rest[2]].integer);
    if (fractions) {
        // R G B A: the alpha column has no role of its own and is left out.
        s.roles[rest[0]] = kRoleRed;
        s.roles[rest[1]] = kRoleGreen;
        s.roles[rest[2]] = kRoleBlue;
        rest.erase(rest.begin(), rest.begin() + 4);
    } else if (guessIsAlphaAfterColours(cols, rest)) {
        // R G B A with whole-number colours: the alpha is left out as above.
        s.roles[rest[0]] = kRoleRed;
        s.roles[rest[1]] = kRoleGreen;
        s.roles[rest[2]] = kRoleBlue;
        rest.erase(rest.begin(), rest.begin() + 4);
    } else if (rest.size() >= 4 && guessIsColourTriple(cols, rest, 1) && guessIsIntensity(cols[rest[0]])) {
        s.roles[rest[0]] = kRoleIntensity;
        s.roles[rest[1]] = kRoleRed;
        s.roles[rest[2]] = kRoleGreen;
        s.roles[rest[3]] = kRoleBlue;
    } else if (rest.size() >= 3) {
        if (inRange(0) && inRange(1) && inRange(2)) {
            s.roles[rest[0]] = kRoleRed;
            s.roles[rest[1]] = kRoleGreen;
            s.roles[rest[2]] = kRoleBlue;
            // R G B then a value off their scale: an intensity written after the colours.
            if (rest.size() >= 4 && guessIsIntensity(cols[rest[3]])) s.roles[rest[3]] = kRoleIntensity;
        } else if (inRange(0)) {
            s.roles[rest[0]] = kRoleIntensity;
        }
    } else if (!rest.empty() && inRange(0)) {
        s.roles[rest[0]] = kRoleIntensity;
    }

    for (int c : rest) {
        const GuessColumnStats& st = cols[c];
        if (s.roles[c] == kRoleIgnore && st.integer && st.min >= 0.0 && st.max <= 255.0) {
            s.roles[c] = kRoleClass;
            break;
        }
    }
}

DecoderSettings& guessSettings(DecoderSettings& s, const std::vector<std::string>& lines) {
    s = DecoderSettings{};
    std::vector<std::string> cells;

    const char candidates[] = {0, ',', ';', '\t', '|'};
    int best = -1;
    for (char sep : candidates) {
        DecoderSettings t;
        t.sep = sep;
        t.comma = false;
        int score = 0;
        for (const std::string& line : lines) {
            splitLine(line, t, cells);
            if (cells.size() < 3) continue;
            int numbers = 0;
            for (const std::string& c : cells)
                if (parseNumber(c, sep != ',', nullptr)) ++numbers;
            if (numbers >= 3) ++score;
        }
        if (score > best) {  // a later separator must score strictly more
            best = score;
            s.sep = sep;
        }
    }
    if (best <= 0) s.sep = 0;

    if (s.sep != ',') {
        int withDot = 0, commaNumbers = 0;
        for (const std::string& line : lines) {
            splitLine(line, s, cells);
            for (const std::string& c : cells) {
                if (c.find('.') != std::string::npos)
                    ++withDot;
                else if (c.find(',') != std::string::npos && parseNumber(c, true, nullptr))
                    ++commaNumbers;
            }
        }
        s.comma = commaNumbers >= 1 && withDot == 0;
    }

    s.skip = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (guessLineScores(lines[i], s, cells)) {
            s.skip = static_cast<int32_t>(i);
            break;
        }

    guessColumns(lines, s);
    return s;
}

}  // namespace ascii
