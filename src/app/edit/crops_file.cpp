// The crops file: a fixed header block, then one line per crop with every double printed to
// 17 significant digits and every float to 9, so numbers read back exactly.
#include "edit/crops_file.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <locale>
#include <sstream>
#include <system_error>

#include <glm/gtc/type_ptr.hpp>
#include <glm/matrix.hpp>

#include "platform/atomic_file.h"

namespace tolm {

namespace {

// Turns a cloud's crops into text and back, and keeps that text as crops.txt in an octree folder.
// Writing goes through a temporary file that replaces the old one on commit, while an empty list
// removes the file. Reading wants the version line before any crop and lets parseCropLine judge
// each crop line alone, so a bad one costs only itself. reframeCrops changes the matrices in
// memory only; the caller has to write them to keep them.
const char* const kHeader =
    "# NIRPO crops: the crops applied to this cloud, oldest first, one a line.\n"
    "# crop <1 hides inside, 0 outside> <view width> <view height> <16 numbers: the\n"
    "# cloud's file coordinates to the crop view's clip space, column by column>\n"
    "# <outline vertices> <x y of each, view pixels>\n"
    "nirpo-crops 1\n";

std::string joinPath(const std::string& folder, const char* name) {
    if (!folder.empty() && folder.back() != '/') return folder + "/" + name;
    return folder + name;
}

// printf of one number in the "C" convention whatever the process locale.
void appendNumber(std::string& s, const char* fmt, double v) {
    // The longest %.17g text, such as -1.7976931348623157e+308, has 24 characters, so 64 leaves
    // room for the leading space and the terminator.
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    // snprintf follows LC_NUMERIC: put a "." back should a comma stand in for it.
    for (char* c = buf; *c; ++c)
        if (*c == ',') *c = '.';
    s += buf;
}

// Expects the word "crop" to be consumed already. On false c may be partly filled, so the caller
// has to discard it.
bool parseCropLine(std::istringstream& in, Crop& c) {
    long long flag = 0;
    double w = 0, h = 0;
    if (!(in >> flag >> w >> h)) return false;
    if (!(w > 0 && w < 1000000 && h > 0 && h < 1000000)) return false;
    for (double& m : c.clipFromFile) {
        if (!(in >> m) || !std::isfinite(m)) return false;
    }
    // Read as text so that "-3" or "4.5" is refused instead of converted. Seven digits at most
    // keep n below 10000000, so it cannot overflow before the range check.
    std::string countText;
    if (!(in >> countText) || countText.empty() || countText.size() > 7) return false;
    unsigned long n = 0;
    for (char ch : countText) {
        if (ch < '0' || ch > '9') return false;
        n = n * 10 + unsigned(ch - '0');
    }
    if (n < 3 || n > 100000) return false;
    // Two numbers a vertex: a count of 4 makes the loop read 8, and a line that ends sooner fails.
    c.outline.resize(2 * n);
    for (float& f : c.outline) {
        double v = 0;
        if (!(in >> v) || !std::isfinite(v)) return false;
        f = float(v);
    }
    c.hideInside = flag != 0;
    c.viewWidth = float(w);
    c.viewHeight = float(h);
    return true;
}

}  // namespace

std::string cropsFileText(const std::vector<Crop>& crops) {
    std::string s = kHeader;
    for (const Crop& c : crops) {
        s += "crop ";
        s += c.hideInside ? "1" : "0";
        appendNumber(s, " %.9g", double(c.viewWidth));
        appendNumber(s, " %.9g", double(c.viewHeight));
        for (double m : c.clipFromFile) appendNumber(s, " %.17g", m);
        s += " " + std::to_string(c.outline.size() / 2);
        for (float f : c.outline) appendNumber(s, " %.9g", double(f));
        s += "\n";
    }
    return s;
}

bool readCrops(const std::string& folder, std::vector<Crop>& out) {
    out.clear();
    if (folder.empty()) return false;
    std::string text;
    if (!readFileAll(joinPath(folder, "crops.txt"), text)) return false;
    bool header = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        // A new stream takes the global locale, which might expect a decimal comma; the classic
        // one reads the "." that appendNumber writes.
        in.imbue(std::locale::classic());
        std::string word;
        in >> word;
        // The first line that is neither empty nor a comment has to be the version line; anything
        // else ends the read with an empty list.
        if (!header) {
            long long version = 0;
            if (word != "nirpo-crops" || !(in >> version) || version != 1) {
                out.clear();
                return false;
            }
            header = true;
            continue;
        }
        if (word != "crop") continue;
        Crop c;
        if (parseCropLine(in, c)) out.push_back(std::move(c));
    }
    // True with an empty list means a valid header without a usable crop; a file of comments alone
    // gives false.
    return header;
}

bool writeCrops(const std::string& folder, const std::vector<Crop>& crops, std::string* error) {
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(std::filesystem::u8path(folder), ec)) {
        if (error) *error = "no octree folder";
        return false;
    }
    const std::string path = joinPath(folder, "crops.txt");
    if (crops.empty()) {
        // Removing a file that does not exist sets no error, so saving no crops twice succeeds
        // both times.
        std::filesystem::remove(std::filesystem::u8path(path), ec);
        if (ec) {
            if (error) *error = "cannot remove " + path;
            return false;
        }
        return true;
    }
    AtomicFile f;
    if (!f.open(path)) {
        if (error) *error = "cannot write " + f.tempPath();
        return false;
    }
    const std::string tmp = f.tempPath();
    f.write(cropsFileText(crops));
    if (!f.ok()) {
        f.abandon();
        if (error) *error = "cannot write " + tmp;
        return false;
    }
    if (!f.commit()) {
        if (error) *error = "cannot replace " + path;
        return false;
    }
    return true;
}

void reframeCrops(std::vector<Crop>& crops, const glm::dmat4& newFromOld) {
    // A new coordinate is first taken back to the old one, then through the old clip matrix. After
    // a shift of +10 in x, a point now at 15 is clipped as 5 was. newFromOld must be invertible.
    const glm::dmat4 oldFromNew = glm::inverse(newFromOld);
    for (Crop& c : crops) {
        const glm::dmat4 m = glm::make_mat4(c.clipFromFile) * oldFromNew;
        const double* v = glm::value_ptr(m);
        // glm stores matrices column by column, the same order as clipFromFile, so the values copy
        // straight across.
        for (int k = 0; k < 16; ++k) c.clipFromFile[k] = v[k];
    }
}

}  // namespace tolm
