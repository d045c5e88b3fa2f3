/*
 * Turns the state of one cloud into a line of blank-separated words and back. The line starts with
 * a head read purely by position (pose, two flags, layer, active pivot, pivots), followed by
 * groups that each open with a keyword. The parser splits the line into words and hands one
 * WordReader down through the group readers, so each group must take exactly the words the writer
 * gave it. The first group that does not read ends the parsing, and what was applied before it
 * stays. Doubts are referred to by number from later groups, which ties the order of those groups.
 */
#include "cloudstore/project_cloud_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tolm {

namespace cloud_line_detail {

// Nine significant digits bring back a float exactly but not a double: 123456.789012 is written as
// 123456.789.
void appendFormat(std::string& out, const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    out += buf;
}

void appendInt(std::string& out, long long v) {
    out += std::to_string(v);
}

std::vector<std::string> splitWords(const std::string& s) {
    std::vector<std::string> words;
    size_t i = 0;
    // The casts keep bytes from 0x80 up from reaching isspace as negative values, for which it is
    // undefined.
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        size_t b = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        // Blanks at the end of the line leave i equal to b; without the test they would add an
        // empty word.
        if (i > b) words.push_back(s.substr(b, i - b));
    }
    return words;
}

// A stream of words read one value at a time; a failed read leaves the position unusable.
struct WordReader {
    // Held by reference, so the list must outlive the reader.
    const std::vector<std::string>& words;
    size_t pos = 0;

    bool atEnd() const { return pos >= words.size(); }

    bool word(std::string* out) {
        if (atEnd()) return false;
        *out = words[pos++];
        return true;
    }
    bool real(double* out) {
        if (atEnd()) return false;
        const std::string& w = words[pos];
        char* stop = nullptr;
        errno = 0;
        double v = std::strtod(w.c_str(), &stop);
        // The whole word has to be a number: "1.5x" is refused, and so are "nan", "inf" and a
        // value too large for a double, which strtod returns as infinity.
        if (stop != w.c_str() + w.size() || !std::isfinite(v)) return false;
        *out = v;
        ++pos;
        return true;
    }
    template <class Int>
    bool integer(Int* out) {
        if (atEnd()) return false;
        const std::string& w = words[pos];
        const char* b = w.data();
        // from_chars takes no leading plus. Reading *b is defined even for an empty word, since a
        // string's data ends in a null character.
        if (*b == '+') ++b;
        Int v{};
        auto r = std::from_chars(b, w.data() + w.size(), v);
        // A value outside the range of Int sets ec, so 3000000000 is refused for an int32_t
        // instead of wrapping. For an unsigned Int a minus sign is refused too.
        if (r.ec != std::errc() || r.ptr != w.data() + w.size()) return false;
        *out = v;
        // The position moves on only after success, so a refused word is still the current one.
        ++pos;
        return true;
    }
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Pivots read before a failing one remain in out, so the caller passes a temporary list and drops
// it on false. The caller also bounds count.
bool readPivots(WordReader& r, uint64_t count, std::vector<CloudLinePivot>* out) {
    for (uint64_t i = 0; i < count; ++i) {
        std::string word;
        CloudLinePivot p;
        if (!r.word(&word) || !unhexWord(word, &p.name)) return false;
        if (!r.real(&p.p[0]) || !r.real(&p.p[1]) || !r.real(&p.p[2])) return false;
        out->push_back(std::move(p));
    }
    return true;
}

// Takes seven words, all integers but the fifth, and joins them again with single blanks. Integers
// are rewritten in plain form: "1 +2 03 4 ab 5 6" gives "1 2 3 4 ab 5 6". out is set only when all
// seven read.
bool readGuided(WordReader& r, std::string* out) {
    std::string parts[7];
    for (int i = 0; i < 7; ++i) {
        if (i == 4) {
            if (!r.word(&parts[i])) return false;
        } else {
            long long v;
            if (!r.integer(&v)) return false;
            parts[i] = std::to_string(v);
        }
    }
    std::string joined = parts[0];
    for (int i = 1; i < 7; ++i) joined += " " + parts[i];
    *out = joined;
    return true;
}

// Fills out as it goes, so after false it may be half filled; pass a local.
bool readLink(WordReader& r, CloudLineLink* out) {
    std::string word;
    if (!r.word(&word) || !unhexWord(word, &out->otherPath)) return false;
    for (double& f : out->figures)
        if (!r.real(&f)) return false;
    for (double& v : out->rows)
        if (!r.real(&v)) return false;
    return true;
}

// The order of the twelve words must match the "pstyle" part of writeCloudLine. All are read
// before the first is stored, so a failure leaves s as it was.
bool readStyle(WordReader& r, CloudLineStyle* s) {
    double size, base, opacity, glow, angle;
    int32_t bigger, round, mix, intensity, scale, byNormal, horizontal;
    if (!r.real(&size) || !r.integer(&bigger) || !r.real(&base) || !r.integer(&round) || !r.real(&opacity) ||
        !r.integer(&mix) || !r.real(&glow) || !r.integer(&intensity) || !r.integer(&scale) ||
        !r.integer(&byNormal) || !r.integer(&horizontal) || !r.real(&angle))
        return false;
    // Values out of range are pulled to the nearest limit and do not fail the line: a size of 100
    // becomes 64, an opacity of 0 becomes 0.05.
    s->pointSize = static_cast<float>(std::clamp(size, 0.5, 64.0));
    s->biggerWhenClose = bigger != 0;
    s->baseDistance = static_cast<float>(std::clamp(base, 0.05, 1000.0));
    s->roundPoints = round != 0;
    s->opacity = static_cast<float>(std::clamp(opacity, 0.05, 1.0));
    s->mixingMode = std::clamp(mix, 0, 5);
    s->glowAmount = static_cast<float>(std::clamp(glow, 0.0, 1.0));
    s->intensityColouring = intensity != 0;
    s->intensityScale = std::max(scale, 0);
    s->colourByNormal = byNormal != 0;
    s->horizontalFilter = horizontal != 0;
    s->horizontalAngle = static_cast<float>(std::clamp(angle, 0.0, 89.0));
    return true;
}

// The keywords after the pivots, one after another until the words end or one fails.
void readKeywords(WordReader& r, CloudLineData& d) {
    std::string key;
    std::vector<int> doubtKept;  // each gdoubt read: its place in d.guidedDoubts, -1 dropped
    while (r.word(&key)) {
        if (key == "shift") {
            double s[3];
            // Read into a local first, so that a shift cut off after two numbers does not leave
            // d.shift mixed.
            if (!r.real(&s[0]) || !r.real(&s[1]) || !r.real(&s[2])) return;
            std::copy(s, s + 3, d.shift);
        } else if (key == "glock") {
            long long v;
            if (!r.integer(&v)) return;
            d.bundleFollow = v != 0;
        } else if (key == "guided") {
            std::string g;
            if (!readGuided(r, &g)) return;
            // The words are consumed even when there is no path to keep them for; otherwise the
            // next keyword would be looked for in the middle of this group.
            if (!d.path.empty()) d.guided = g;
        } else if (key == "link") {
            CloudLineLink link;
            if (!readLink(r, &link)) return;
            // The first link to a path wins, and links already in d before the parse count as
            // well.
            bool known = std::any_of(d.links.begin(), d.links.end(),
                                     [&](const CloudLineLink& l) { return l.otherPath == link.otherPath; });
            if (!known && !d.path.empty() && !link.otherPath.empty()) d.links.push_back(link);
        } else if (key == "pstyle") {
            // Starts from the present style, so a field that the group does not carry keeps its
            // value.
            CloudLineStyle s = d.style;
            if (!readStyle(r, &s)) return;
            // The filters belong to the cloud's path; without one only the style is kept.
            if (d.path.empty()) {
                s.colourByNormal = d.style.colourByNormal;
                s.horizontalFilter = d.style.horizontalFilter;
                s.horizontalAngle = d.style.horizontalAngle;
            } else {
                d.filtersRead = true;
            }
            d.style = s;
            d.styleRead = true;
        } else if (key == "alike") {
            long long v;
            if (!r.integer(&v)) return;
            d.alike = v != 0;
        } else if (key == "solve") {
            int32_t state, component, fixed;
            if (!r.integer(&state) || !r.integer(&component) || !r.integer(&fixed)) return;
            // A state outside 0 to 15 is stored as -1, the value for none.
            d.solveState = state >= 0 && state < 16 ? state : -1;
            d.solveComponent = std::max(component, 0);
            d.regFixed = fixed != 0;
        } else if (key == "gdoubt") {
            CloudLineDoubt doubt;
            std::string other, text;
            int32_t alike, loose;
            if (!r.word(&other) || !r.integer(&alike) || !r.integer(&loose) || !r.word(&text) ||
                !unhexWord(other, &doubt.otherPath) || !unhexWord(text, &doubt.text))
                return;
            doubt.alike = alike != 0;
            doubt.looseFit = loose != 0;
            // A dropped doubt still takes a number, since the later groups count doubts as
            // written. With d.guidedDoubts empty at first and the second of three dropped,
            // doubtKept is 0, -1, 1, and "gtwin 2" reaches guidedDoubts[1].
            const bool kept = !d.path.empty() && !doubt.otherPath.empty();
            doubtKept.push_back(kept ? int(d.guidedDoubts.size()) : -1);
            if (kept) d.guidedDoubts.push_back(doubt);
        } else if (key == "gtwin") {
            // Numbered by the doubts as written, which all come before the first of these.
            int32_t index, count;
            // The count is checked before the allocation, so a damaged number cannot ask for a
            // huge block.
            if (!r.integer(&index) || !r.integer(&count) || count < 1 || count > kMostTwinPoses) return;
            // All 12 values of each pose are read before the index is looked at, so a group for a
            // dropped or unknown doubt is skipped whole and the next keyword is found.
            std::vector<std::array<double, 12>> rows(static_cast<size_t>(count));
            for (auto& m : rows)
                for (double& v : m)
                    if (!r.real(&v)) return;
            if (index >= 0 && size_t(index) < doubtKept.size() && doubtKept[size_t(index)] >= 0)
                d.guidedDoubts[size_t(doubtKept[size_t(index)])].otherRelatives = std::move(rows);
        } else if (key == "gseen") {
            // Numbered as gtwin's are.
            int32_t index;
            if (!r.integer(&index)) return;
            if (index >= 0 && size_t(index) < doubtKept.size() && doubtKept[size_t(index)] >= 0)
                d.guidedDoubts[size_t(doubtKept[size_t(index)])].checkedAgain = true;
        } else {
            // The number of words belonging to an unknown keyword cannot be told, so there is no
            // place to resume from.
            return;
        }
    }
}

}  // namespace cloud_line_detail

std::string hexWord(const std::string& text) {
    if (text.empty()) return "-";
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 2);
    // Unsigned, so that bytes from 0x80 up give a shift result that is a valid index into digits.
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// On false, text holds the bytes decoded before the bad pair: "41zz" leaves "A".
bool unhexWord(const std::string& word, std::string* text) {
    text->clear();
    if (word == "-") return true;
    for (size_t i = 0; i + 1 < word.size(); i += 2) {
        int hi = cloud_line_detail::hexDigit(word[i]);
        int lo = cloud_line_detail::hexDigit(word[i + 1]);
        if (hi < 0 || lo < 0) return false;
        *text += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// The head is written without keywords, so its order must stay that of parseCloudLine. The groups
// after it must keep the value counts that readKeywords expects.
std::string writeCloudLine(const CloudLineData& d, bool visible) {
    using cloud_line_detail::appendFormat;
    using cloud_line_detail::appendInt;
    std::string out;
    for (int i = 0; i < 7; ++i) {
        if (i) out += ' ';
        appendFormat(out, "%.9g", d.pose[i]);
    }
    out += d.transformLocked ? " 1" : " 0";
    out += visible ? " 1" : " 0";
    out += ' ';
    appendInt(out, d.layer);
    out += ' ';
    appendInt(out, d.activePivot);
    out += ' ';
    out += std::to_string(d.pivots.size());
    for (const CloudLinePivot& p : d.pivots) {
        out += ' ';
        out += hexWord(p.name);
        for (double v : p.p) appendFormat(out, " %.9g", v);
    }
    // A NaN component is "not 0" as well, and is written.
    if (!(d.shift[0] == 0 && d.shift[1] == 0 && d.shift[2] == 0)) {
        out += " shift";
        for (double v : d.shift) appendFormat(out, " %.9g", v);
    }
    // A group is left out when its value is the default, and the parser does not reset what it
    // does not find. Reading into a CloudLineData that is not fresh therefore keeps its old value.
    if (d.bundleFollow) out += " glock 1";
    if (!d.guided.empty()) out += " guided " + d.guided;
    for (const CloudLineLink& l : d.links) {
        out += " link ";
        out += hexWord(l.otherPath);
        for (double v : l.figures) appendFormat(out, " %.6g", v);
        for (double v : l.rows) appendFormat(out, " %.9g", v);
    }
    const CloudLineStyle& s = d.style;
    // Written even when the style is all defaults, unlike the groups around it.
    out += " pstyle";
    appendFormat(out, " %.6g", s.pointSize);
    out += s.biggerWhenClose ? " 1" : " 0";
    appendFormat(out, " %.6g", s.baseDistance);
    out += s.roundPoints ? " 1" : " 0";
    appendFormat(out, " %.6g", s.opacity);
    out += ' ';
    appendInt(out, s.mixingMode);
    appendFormat(out, " %.6g", s.glowAmount);
    out += s.intensityColouring ? " 1 " : " 0 ";
    appendInt(out, s.intensityScale);
    out += s.colourByNormal ? " 1" : " 0";
    out += s.horizontalFilter ? " 1" : " 0";
    appendFormat(out, " %.6g", s.horizontalAngle);
    if (d.alike) out += " alike 1";
    // A fixed cloud without a solve state gives "solve -1 0 1" when its component is 0; the -1
    // reads back as none.
    if (d.solveState >= 0 || d.regFixed) {
        out += " solve ";
        appendInt(out, d.solveState);
        out += ' ';
        appendInt(out, d.solveComponent);
        out += d.regFixed ? " 1" : " 0";
    }
    for (const CloudLineDoubt& g : d.guidedDoubts) {
        out += " gdoubt " + hexWord(g.otherPath);
        out += g.alike ? " 1" : " 0";
        out += g.looseFit ? " 1 " : " 0 ";
        out += hexWord(g.text);
    }
    // After every doubt, so that a reader that stops at the word has read all of them.
    for (size_t i = 0; i < d.guidedDoubts.size(); ++i) {
        const auto& rows = d.guidedDoubts[i].otherRelatives;
        // A list longer than the limit is omitted, because the reader would stop at its count and
        // lose the rest of the line.
        if (rows.empty() || rows.size() > size_t(kMostTwinPoses)) continue;
        out += " gtwin ";
        // Every doubt was written above in list order, so the list index is also the number the
        // reader gives it.
        appendInt(out, static_cast<long long>(i));
        out += ' ';
        appendInt(out, static_cast<long long>(rows.size()));
        for (const auto& m : rows)
            for (double v : m) appendFormat(out, " %.9g", v);
    }
    for (size_t i = 0; i < d.guidedDoubts.size(); ++i)
        if (d.guidedDoubts[i].checkedAgain) {
            out += " gseen ";
            appendInt(out, static_cast<long long>(i));
        }
    return out;
}

bool parseCloudLine(const std::string& line, CloudLineData& d, bool* visible) {
    using namespace cloud_line_detail;
    std::vector<std::string> words = splitWords(line);
    WordReader r{words};
    double pose[7];
    int32_t locked, shown;
    for (double& v : pose)
        if (!r.real(&v)) return false;
    if (!r.integer(&locked) || !r.integer(&shown)) return false;
    // Nothing in d or visible has been touched up to here, which is what lets false mean
    // unchanged. From here on the result is true, whatever the rest of the line holds.
    if (!(pose[6] > 1e-9 && pose[6] <= 1e9)) return false;
    std::copy(pose, pose + 7, d.pose);
    d.transformLocked = locked != 0;
    if (visible) *visible = shown != 0;

    int32_t layer = -1, active = -1;
    uint64_t count = 0;
    // If any of these three fails, or there are more than 256 pivots, only the pose and flags are
    // applied; the keywords cannot be located without passing the pivots.
    if (!r.integer(&layer) || !r.integer(&active) || !r.integer(&count) || count > 256) return true;
    std::vector<CloudLinePivot> pivots;
    if (!readPivots(r, count, &pivots)) return true;
    // Pivots replace the old list only once all have read. They go in before the active index is
    // tested, as it is held against the new size: 3 with three pivots becomes -1.
    d.pivots = std::move(pivots);
    d.activePivot = active >= 0 && static_cast<size_t>(active) < d.pivots.size() ? active : -1;
    d.layer = layer;
    readKeywords(r, d);
    return true;
}

}  // namespace tolm
