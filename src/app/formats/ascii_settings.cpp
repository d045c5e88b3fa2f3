/*
 * Cuts lines of delimited text into cells, reads numbers from them, and keeps the decoder settings
 * of a text cloud as one line of key=value tokens in a small file. Saving writes that file into
 * the source's octree folder under a comment line naming the source. Loading prefers that copy and
 * falls back to an older file beside the source only when its first line names this source. The
 * same first line decides whether older files beside the source may be moved into the octree
 * folder. The functions share no changing state; settings pass through DecoderSettings.
 */
#include "formats/ascii_settings.h"

#include <cstring>
#include <system_error>

#include "formats/converter.h"
#include "formats/text_numbers.h"
#include "platform/atomic_file.h"

namespace fs = std::filesystem;

namespace ascii {

namespace {

// Indexed by role number, so the order must follow the role constants; settings files store the
// same numbers.
const char* const kRoleLabels[kRoleCount] = {"Ignore", "X", "Y",         "Z",     "R",
                                             "G",      "B", "Intensity", "Class", "Name"};

inline bool settingsBlank(char c) {
    // The cast keeps bytes from 128 up, such as UTF-8 text, from comparing as negative and being
    // trimmed as blanks.
    return static_cast<unsigned char>(c) <= 32;
}

std::string_view trimCell(std::string_view c) {
    while (!c.empty() && settingsBlank(c.front())) c.remove_prefix(1);
    while (!c.empty() && settingsBlank(c.back())) c.remove_suffix(1);
    return c;
}

// atoi with saturation instead of overflow: optional blanks and sign, then leading digits.
int32_t settingsAtoi(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // Holding the value at one above the int32 maximum keeps the next multiplication far from
        // int64 overflow and still lets -2147483648 through; a positive value loses that extra one
        // below.
        if (v > 2147483648ll) v = 2147483648ll;
    }
    if (negative) v = -v;
    if (v > 2147483647ll) v = 2147483647ll;
    return static_cast<int32_t>(v);
}

// The error_code overload does not throw; a path that cannot be examined counts as absent.
bool fileExistsQuietly(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The first line of a small text file (CR and LF removed); empty when it cannot be read.
std::string settingsFirstLine(const fs::path& p) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return {};
    char buf[1024];
    // Only the first 1024 bytes are looked at, so a longer first line comes back cut.
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    std::string_view s(buf, n);
    size_t nl = s.find('\n');
    if (nl != std::string_view::npos) s = s.substr(0, nl);
    while (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

const char* roleLabel(int role) {
    return role >= 0 && role < kRoleCount ? kRoleLabels[role] : "?";
}

const char* roleComboItems() {
    // Each label ends with a zero byte and one more closes the list. The string is static, so the
    // returned pointer stays valid after the call.
    static const std::string items = [] {
        std::string s;
        for (const char* l : kRoleLabels) {
            s += l;
            s += '\0';
        }
        s += '\0';
        return s;
    }();
    return items.c_str();
}

// The cells are views into the caller's line and are valid only as long as its text. Separator 0
// means runs of spaces and tabs, which never yield empty cells. With any other separator "1,,2"
// gives "1", "", "2", or with merge "1", "2".
void splitLine(std::string_view line, const DecoderSettings& s, std::vector<std::string_view>& cells) {
    cells.clear();
    const char* p = line.data();
    const char* end = p + line.size();
    if (s.sep == 0) {
        while (p < end) {
            while (p < end && (*p == ' ' || *p == '\t')) ++p;
            const char* b = p;
            while (p < end && *p != ' ' && *p != '\t') ++p;
            if (p > b) cells.emplace_back(b, static_cast<size_t>(p - b));
        }
        return;
    }
    const char* cellStart = p;
    bool justSplit = false;
    for (; p < end; ++p) {
        if (*p != s.sep) {
            justSplit = false;
            continue;
        }
        // With merge, only the first separator of a run closes a cell. A separator at the very
        // start of the line still closes an empty one, so the columns after it keep their place.
        if (!s.merge || !justSplit) {
            cells.emplace_back(cellStart, static_cast<size_t>(p - cellStart));
            justSplit = true;
        }
        cellStart = p + 1;  // a dropped separator of a run starts the cell after it
    }
    cells.emplace_back(cellStart, static_cast<size_t>(end - cellStart));
    for (std::string_view& c : cells) c = trimCell(c);
    // A run of separators at the line end leaves an empty last cell, which would otherwise count
    // as a column; with merge a blank line ends up with no cells at all.
    if (s.merge)
        while (!cells.empty() && cells.back().empty()) cells.pop_back();
}

void splitLine(std::string_view line, const DecoderSettings& s, std::vector<std::string>& cells) {
    std::vector<std::string_view> views;
    splitLine(line, s, views);
    cells.assign(views.begin(), views.end());
}

// The whole cell must be a number, with blanks allowed around it; on failure value is left
// untouched. In comma mode "3,5" reads as 3.5, and a cell without a comma is read as it stands.
bool parseNumber(std::string_view cell, bool comma, double* value) {
    if (cell.empty()) return false;
    char small[64];
    std::string large;
    const char* p = cell.data();
    // The cell is a view into the caller's text, so commas are replaced in a copy; cells of up to
    // 64 bytes avoid a heap allocation. No terminator is needed because the end pointer bounds the
    // reading.
    if (comma && cell.find(',') != std::string_view::npos) {
        char* copy = small;
        if (cell.size() > sizeof small) {
            large.assign(cell);
            copy = large.data();
        } else {
            std::memcpy(small, cell.data(), cell.size());
        }
        for (size_t i = 0; i < cell.size(); ++i)
            if (copy[i] == ',') copy[i] = '.';
        p = copy;
    }
    const char* end = p + cell.size();
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;  // strtod skips leading blanks
    double v = 0.0;
    const char* stop = tolm::readNumberPrefix(p, end, &v);
    if (!stop) return false;
    for (; stop < end; ++stop)
        if (!settingsBlank(*stop)) return false;
    if (value) *value = v;
    return true;
}

int countNumericFields(const std::vector<std::string>& cells, bool comma) {
    int n = 0;
    for (const std::string& c : cells)
        if (!c.empty() && parseNumber(c, comma, nullptr)) ++n;
    return n;
}

bool validateSettings(const DecoderSettings& s, std::string* why) {
    int n[4] = {0, 0, 0, 0};
    // The range test also keeps the index inside n. Roles other than X, Y and Z may be missing or
    // repeated.
    for (int32_t r : s.roles)
        if (r >= kRoleX && r <= kRoleZ) ++n[r];
    if (n[1] == 1 && n[2] == 1 && n[3] == 1) return true;
    if (why) {
        std::string text;
        auto add = [&](const char* part) {
            if (!text.empty()) text += ", ";
            text += part;
        };
        // Several reasons can apply at once: roles X, X, Z give "no Y column, a coordinate is
        // assigned twice".
        if (n[1] == 0) add("no X column");
        if (n[2] == 0) add("no Y column");
        if (n[3] == 0) add("no Z column");
        if (n[1] >= 2 || n[2] >= 2 || n[3] >= 2) add("a coordinate is assigned twice");
        *why = text;
    }
    return false;
}

std::string settingsLine(const DecoderSettings& s) {
    // The separator is written as its byte value, a comma as sep=44, because a literal tab would
    // be taken for a gap between tokens when the line is parsed.
    std::string line = "sep=" + std::to_string(static_cast<unsigned char>(s.sep)) +
                       " merge=" + (s.merge ? "1" : "0") + " comma=" + (s.comma ? "1" : "0") +
                       " skip=" + std::to_string(s.skip) + " color=" + std::to_string(s.color) +
                       " inten=" + std::to_string(s.inten) + " roles=";
    for (size_t i = 0; i < s.roles.size(); ++i) {
        if (i) line += ',';
        line += std::to_string(s.roles[i]);
    }
    return line;
}

// The first line with a roles token wins and later lines are not read. Unknown keys are ignored,
// missing ones keep their defaults, and out is left unchanged when false is returned.
bool parseSettingsText(std::string_view text, DecoderSettings& out) {
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        // Fresh settings for each line, so values from a line without roles do not leak into a
        // later one.
        DecoderSettings s;
        bool hasRoles = false;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            size_t b = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
            std::string_view token = line.substr(b, i - b);
            size_t eq = token.find('=');
            // Also passes over the empty token that trailing blanks leave.
            if (eq == std::string_view::npos) continue;
            std::string_view key = token.substr(0, eq), value = token.substr(eq + 1);
            if (key == "sep") {
                s.sep = static_cast<char>(static_cast<uint8_t>(settingsAtoi(value) & 0xFF));
            } else if (key == "merge") {
                s.merge = settingsAtoi(value) != 0;
            } else if (key == "comma") {
                s.comma = settingsAtoi(value) != 0;
            } else if (key == "skip") {
                int32_t v = settingsAtoi(value);
                s.skip = v < 0 ? 0 : v;
            } else if (key == "color") {
                s.color = settingsAtoi(value);
            } else if (key == "inten") {
                s.inten = settingsAtoi(value);
            } else if (key == "roles") {
                hasRoles = true;
                s.roles.clear();
                size_t p = 0;
                while (p <= value.size()) {
                    size_t c = value.find(',', p);
                    std::string_view piece =
                        value.substr(p, c == std::string_view::npos ? value.npos : c - p);
                    if (!piece.empty()) {
                        int32_t r = settingsAtoi(piece);
                        // Clamped to 0..9, the range of the label table.
                        s.roles.push_back(r < 0 ? 0 : (r > 9 ? 9 : r));
                    }
                    if (c == std::string_view::npos) break;
                    p = c + 1;
                }
            }
        }
        if (hasRoles) {
            out = s;
            return true;
        }
    }
    return false;
}

// The whole file name, extension included, keeps the folders of "a.txt" and "a.csv" in the same
// place apart.
fs::path octreeDirOf(const fs::path& source) {
    return fs::path(tolm::derivedFolderOf(source.string())) / (source.filename().string() + ".ascii.octree");
}

fs::path specPathInOctreeDir(const fs::path& source) {
    return octreeDirOf(source) / (source.filename().string() + ".ascii.spec");
}

fs::path namesPathInOctreeDir(const fs::path& source) {
    return octreeDirOf(source) / (source.filename().string() + ".ascii.names");
}

fs::path specPathBeside(const fs::path& source) {
    return source.parent_path() / (tolm::converterStem(source) + ".ascii.spec");
}

fs::path namesPathBeside(const fs::path& source) {
    return source.parent_path() / (tolm::converterStem(source) + ".ascii.names");
}

fs::path olderLasBeside(const fs::path& source) {
    return source.parent_path() / (tolm::converterStem(source) + ".ascii.las");
}

// Written on saving and compared letter for letter by besideFilesBelongTo, so changing the wording
// disowns settings files already beside their sources. The leading # makes the parser skip it.
std::string settingsCommentFor(const fs::path& source) {
    return "# NIRPO ASCII decoder settings for " + source.filename().string();
}

// A missing or unreadable file gives an empty first line, which never matches.
bool besideFilesBelongTo(const fs::path& source) {
    return settingsFirstLine(specPathBeside(source)) == settingsCommentFor(source);
}

bool saveSettings(const fs::path& source, const DecoderSettings& s, std::string* err) {
    fs::path target = specPathInOctreeDir(source);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    // A folder that could not be created is not reported above; it shows up here as a failed
    // write.
    std::string text = settingsCommentFor(source) + "\n" + settingsLine(s) + "\n";
    if (!tolm::writeFileAtomic(target.string(), text, nullptr)) {
        if (err) *err = "cannot write the decoder settings beside the file";
        return false;
    }
    return true;
}

bool loadSettings(const fs::path& source, DecoderSettings& s) {
    fs::path path = specPathInOctreeDir(source);
    // The older file is considered only when the octree folder has none; a copy there that does
    // not parse makes loading fail without trying the older one.
    if (!fileExistsQuietly(path) && besideFilesBelongTo(source)) path = specPathBeside(source);
    std::string text;
    if (!tolm::readFileAll(path.string(), text, nullptr)) return false;
    return parseSettingsText(text, s);
}

void moveSidecarsIntoOctreeDir(const fs::path& source) {
    // Checked once, before anything moves: the settings file is the proof of ownership and is
    // itself the first to go.
    if (!besideFilesBelongTo(source)) return;
    const fs::path dir = octreeDirOf(source);
    const fs::path las = dir / (source.filename().string() + ".ascii.las");
    struct Move {
        fs::path from, to;
    };
    // The order matters: the loop below knows the LAS by index 2 and its sidecars by the indexes
    // after it.
    const Move moves[] = {
        {specPathBeside(source), specPathInOctreeDir(source)},
        {namesPathBeside(source), namesPathInOctreeDir(source)},
        {olderLasBeside(source), las},
        {tolm::withSuffix(olderLasBeside(source), ".station.txt"), tolm::withSuffix(las, ".station.txt")},
        {tolm::withSuffix(olderLasBeside(source), ".normals"), tolm::withSuffix(las, ".normals")},
    };
    // The LAS sidecars follow the LAS only when it moves.
    bool lasMoved = false;
    for (size_t i = 0; i < std::size(moves); ++i) {
        const Move& m = moves[i];
        if (i >= 3 && !lasMoved) break;
        // A file already in the octree folder is kept and the older one stays where it is. For the
        // LAS this leaves lasMoved false, so its older station and normals files are not paired
        // with a different LAS.
        if (fileExistsQuietly(m.to) || !fileExistsQuietly(m.from)) continue;
        std::error_code ec;
        fs::create_directories(dir, ec);
        bool moved = tolm::moveFileReplace(m.from.string(), m.to.string());
        if (i == 2) lasMoved = moved;
    }
}

}  // namespace ascii
