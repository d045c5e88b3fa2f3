/*
 * Keeps section open states under hashed ids and renames windows inside ini text. Saving reads one
 * map and loading fills the other, so a loaded text does not by itself change the current states.
 */
#include "shell/panel_states.h"

#include <charconv>

namespace tolm {

// An FNV-1a style hash: XOR a byte, then multiply, wrapping at 64 bits. Saved texts hold these
// keys, so changing either constant would leave earlier saved states unmatched.
uint64_t sectionKey(const std::string& id) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (unsigned char c : id) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

std::unordered_map<uint64_t, bool>& sectionStates() {
    static std::unordered_map<uint64_t, bool> m;
    return m;
}

std::unordered_map<uint64_t, bool>& sectionRestore() {
    static std::unordered_map<uint64_t, bool> m;
    return m;
}

// Gives pairs such as "123:1,456:0", in the map's unspecified order.
std::string formatPanelStates() {
    std::string out;
    for (const auto& [key, open] : sectionStates()) {
        if (!out.empty()) out += ',';
        out += std::to_string(key);
        out += open ? ":1" : ":0";
    }
    return out;
}

void parsePanelStates(const std::string& text) {
    auto& r = sectionRestore();
    r.clear();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t colon = text.find(':', pos);
        if (colon == std::string::npos) break;
        size_t comma = text.find(',', colon);
        uint64_t key = 0;
        std::from_chars(text.data() + pos, text.data() + colon, key);
        // Key 0 means no number was read and is dropped. Only a 1 right after the colon counts as
        // open.
        if (key != 0) r[key] = colon + 1 < text.size() && text[colon + 1] == '1';
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
}

namespace {
bool replaceAtLineStarts(std::string& ini, const std::string& from, const std::string& to) {
    bool changed = false;
    size_t pos = 0;
    while ((pos = ini.find(from, pos)) != std::string::npos) {
        if (pos == 0 || ini[pos - 1] == '\n') {
            ini.replace(pos, from.size(), to);
            // Continues behind the new text, so a replacement that contains the old one is not
            // replaced again.
            pos += to.size();
            changed = true;
        } else {
            pos += from.size();
        }
    }
    return changed;
}

// Dock-state lines: "Tab=<node>,<name>" and "Front=<node>,<name>", the name ending the line.
bool renameDockEntries(std::string& ini, const std::string& oldName, const std::string& newName) {
    bool changed = false;
    size_t pos = 0;
    while (pos < ini.size()) {
        size_t end = ini.find('\n', pos);
        if (end == std::string::npos) end = ini.size();
        size_t lineEnd = end;
        // Leaves a carriage return out of the name, so CRLF lines match too and keep their ending.
        if (lineEnd > pos && ini[lineEnd - 1] == '\r') --lineEnd;
        if (ini.compare(pos, 4, "Tab=") == 0 || ini.compare(pos, 6, "Front=") == 0) {
            // The whole rest of the line must equal the old name: "Tab=2,Open" matches "Open",
            // "Tab=2,Open/Save" does not.
            size_t comma = ini.find(',', pos);
            if (comma != std::string::npos && comma < lineEnd &&
                ini.compare(comma + 1, lineEnd - comma - 1, oldName) == 0) {
                ini.replace(comma + 1, lineEnd - comma - 1, newName);
                // Moves the line end along with the text: "Open/Save" to "Open" shortens it by 5.
                end = end + newName.size() - oldName.size();
                changed = true;
            }
        }
        pos = end + 1;
    }
    return changed;
}
}  // namespace

bool renameIniWindow(std::string& ini, const std::string& oldName, const std::string& newName) {
    // Both passes run before the results are combined; joining the calls with || would skip the
    // dock lines once a section header had changed.
    bool a = replaceAtLineStarts(ini, "[Window][" + oldName + "]", "[Window][" + newName + "]");
    bool b = renameDockEntries(ini, oldName, newName);
    return a || b;
}

}  // namespace tolm
