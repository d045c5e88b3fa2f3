// Reads and writes the controller-button file. Numbers go through to_chars/from_chars so a
// comma-decimal user locale neither writes nor misreads "1,5".
#include "project/controller_config.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstring>

#include "platform/atomic_file.h"
#include "shell/vr_shared.h"

namespace tolm {

namespace {

constexpr int kSlots = 12;
// Action numbers from 0 to this one are accepted on reading; others become 0.
constexpr int32_t kLastAction = 20;
const char* const kMissingBindings = "not a valid controller config (missing bindings)";

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// Shortest form with at most six significant digits, as a stream's default format writes it.
void appendFloat(std::string& out, float v) {
    char buf[32];
    // 0.0123456789 is written as "0.0123457". Six digits with sign, point and exponent fit the
    // buffer easily, so the result is not checked for an error.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    out.append(buf, r.ptr);
}

void appendArray(std::string& out, const int32_t values[kSlots]) {
    for (int i = 0; i < kSlots; ++i) {
        if (i) out += ", ";
        out += std::to_string(values[i]);
    }
}

// The quotes are part of the search, so a key is not found inside a longer one. It is a plain text
// search that takes the first match, wherever it stands.
size_t findQuotedKey(std::string_view text, std::string_view key) {
    std::string quoted;
    quoted.reserve(key.size() + 2);
    quoted += '"';
    quoted += key;
    quoted += '"';
    return text.find(quoted);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// The key names here must stay the same as those readControllerConfig looks for.
std::string controllerConfigText(float cursorSize, float cursorThickness, const int32_t tap[12],
                                 const int32_t hold[12]) {
    std::string t = "{\n  \"version\": 1,\n  \"cursorSize\": ";
    appendFloat(t, cursorSize);
    t += ",\n  \"cursorThickness\": ";
    appendFloat(t, cursorThickness);
    t += ",\n  \"bindClick\": [";
    appendArray(t, tap);
    t += "],\n  \"bindHold\": [";
    appendArray(t, hold);
    t += "]\n}\n";
    return t;
}

// False means that the key or a colon after it is missing, and out is left alone. A value that is
// no number still returns true, with 0, as atof would give.
bool findConfigNumber(std::string_view text, std::string_view key, float* out) {
    size_t k = findQuotedKey(text, key);
    if (k == std::string_view::npos) return false;
    size_t colon = text.find(':', k);
    if (colon == std::string_view::npos) return false;
    size_t p = colon + 1;
    while (p < text.size() && isBlank(text[p])) ++p;
    if (p < text.size() && text[p] == '+') {  // atof takes a plus sign, from_chars does not
        ++p;
        // "+-3" is 0 to atof; without this test from_chars would go on to read -3.
        if (p < text.size() && text[p] == '-') {
            *out = 0.0f;
            return true;
        }
    }
    float v = 0.0f;
    auto r = std::from_chars(text.data() + p, text.data() + text.size(), v);
    // Overflow and underflow come back as the same error, so the token's own text has to tell them
    // apart.
    if (r.ec == std::errc::result_out_of_range) {
        // Too small rounds to 0 as atof does; too large is never a usable size.
        size_t end = p;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '.' ||
                                     text[end] == '-' || text[end] == '+'))
            ++end;
        std::string_view token = text.substr(p, end - p);
        size_t e = token.find_first_of("eE");
        // A minus after the exponent letter marks the small case: "1e-60" becomes 0, while "-1e60"
        // becomes minus infinity, which readControllerConfig then ignores.
        bool tiny = e != std::string_view::npos && e + 1 < token.size() && token[e + 1] == '-';
        bool negative = !token.empty() && token[0] == '-';
        v = tiny ? 0.0f : (negative ? -INFINITY : INFINITY);
    } else if (r.ec != std::errc()) {
        v = 0.0f;
    }
    *out = v;
    return true;
}

// True means that the brackets were found; the list may still be empty or short, so callers check
// its size. "[1, 2, x, 4]" gives 1 and 2.
bool findConfigIntArray(std::string_view text, std::string_view key, std::vector<int32_t>* out) {
    out->clear();
    size_t k = findQuotedKey(text, key);
    if (k == std::string_view::npos) return false;
    size_t open = text.find('[', k);
    if (open == std::string_view::npos) return false;
    size_t close = text.find(']', open);
    if (close == std::string_view::npos) return false;
    std::string_view body = text.substr(open + 1, close - open - 1);
    size_t p = 0;
    while (p < body.size()) {
        while (p < body.size() && (isBlank(body[p]) || body[p] == ',')) ++p;
        if (p >= body.size()) break;
        // Skips a plus sign only when a digit follows, so "+-3" ends the list.
        if (body[p] == '+' && (++p >= body.size() || !std::isdigit(static_cast<unsigned char>(body[p])))) break;
        int32_t v = 0;
        auto r = std::from_chars(body.data() + p, body.data() + body.size(), v);
        if (r.ec != std::errc()) break;  // a word, or a number beyond int32
        out->push_back(v);
        size_t end = static_cast<size_t>(r.ptr - body.data());
        // A token that goes on past the integer ("2.5", "3x") ends the list after its whole part.
        if (end < body.size() && !isBlank(body[end]) && body[end] != ',') break;
        p = end;
    }
    return true;
}

bool writeControllerConfig(const std::string& path, const VrShared& shared, std::string* error) {
    // The shared values are copied into plain arrays first, which is the form controllerConfigText
    // takes.
    int32_t tap[kSlots], hold[kSlots];
    for (int i = 0; i < kSlots; ++i) {
        tap[i] = shared.buttonTapAction[i].load();
        hold[i] = shared.buttonHoldAction[i].load();
    }
    std::string text = controllerConfigText(shared.cursorSize.load(), shared.cursorThickness.load(), tap, hold);
    std::string why;
    if (!writeFileAtomic(path, text, &why)) {
        setError(error, "cannot write " + path + (why.empty() ? "" : " (" + why + ")"));
        return false;
    }
    return true;
}

bool readControllerConfig(const std::string& path, VrShared& shared, std::string* error) {
    struct stat st {};
    // Folders, pipes and devices are refused before anything is opened; opening a pipe could
    // block.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        setError(error, "cannot open " + path);
        return false;
    }
    // Checked before reading, so an oversized file is not pulled into memory.
    if (static_cast<uint64_t>(st.st_size) > kControllerConfigMaxBytes) {
        setError(error, "not a controller config (larger than 1 MiB): " + path);
        return false;
    }
    std::string text;
    if (!readFileAll(path, text, nullptr)) {
        setError(error, "cannot open " + path);
        return false;
    }
    std::vector<int32_t> tap, hold;
    // Both lists are checked before the first store, so a refused file leaves the shared settings
    // as they were. More than 12 entries are allowed, and the extra ones are ignored.
    if (!findConfigIntArray(text, "bindClick", &tap) || !findConfigIntArray(text, "bindHold", &hold) ||
        tap.size() < kSlots || hold.size() < kSlots) {
        setError(error, kMissingBindings);
        return false;
    }
    for (int i = 0; i < kSlots; ++i) {
        // 20 is kept, while -1 and 21 become 0, so a bad number costs one binding and not the
        // whole file.
        shared.buttonTapAction[i].store(tap[i] >= 0 && tap[i] <= kLastAction ? tap[i] : 0);
        shared.buttonHoldAction[i].store(hold[i] >= 0 && hold[i] <= kLastAction ? hold[i] : 0);
    }
    float v = 0.0f;
    // The sizes are optional: a missing or non-finite one keeps the current value. The finite test
    // has to come before the clamp, which would let a NaN through and turn an infinity into a
    // limit.
    if (findConfigNumber(text, "cursorSize", &v) && std::isfinite(v))
        shared.cursorSize.store(std::clamp(v, kCursorSizeMin, kCursorSizeMax));
    if (findConfigNumber(text, "cursorThickness", &v) && std::isfinite(v))
        shared.cursorThickness.store(std::clamp(v, kCursorThicknessMin, kCursorThicknessMax));
    return true;
}

}  // namespace tolm
