/*
 * Reads and writes two text formats: the layouts file and the comma-separated "key:value" panel
 * flags. The layouts file is read line by line through one shared position, except for each
 * block's ini text, which is taken by byte count because it may hold any lines itself. Reader and
 * writer therefore have to agree on the order of a block's fields and on the line feed after the
 * ini bytes. Numbers in both formats go through one lenient conversion that yields 0 when it finds
 * none.
 */
#include "shell/layouts_file.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace tolm {

// An empty result can be a blank line or the end of the text, so callers compare pos with the
// text's size to tell them apart.
std::string nextLine(const std::string& text, size_t& pos) {
    if (pos >= text.size()) {
        pos = text.size();
        return {};
    }
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string::npos ? text.size() : lf;
    std::string line = text.substr(pos, end - pos);
    pos = lf == std::string::npos ? text.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

namespace {
bool startsWith(const std::string& s, const char* p) { return s.compare(0, std::strlen(p), p) == 0; }

// Decimal conversion that stops at the first character that is not part of the number.
template <class T>
T leadingNumber(const std::string& s, size_t from = 0) {
    // from_chars leaves v alone when there is no number or it does not fit the type, so both give
    // 0. "100,budget" gives 100.
    T v = 0;
    const char* b = s.data() + std::min(from, s.size());
    std::from_chars(b, s.data() + s.size(), v);
    return v;
}
}  // namespace

// The outputs are reset before the header is checked, so a false return leaves no layouts and
// current at -1. Only the header's prefix is compared, not the number after it.
bool parseLayoutsFile(const std::string& text, std::vector<Layout>& layouts, int& current) {
    layouts.clear();
    current = -1;
    size_t pos = 0;
    if (!startsWith(nextLine(text, pos), "NIRPO-LAYOUTS")) return false;
    std::string currentName;
    bool haveCurrent = false;
    std::string pending;  // a line read ahead that may start the next block
    bool havePending = false;
    // The first test lets a line that was read ahead be handled even when it was the last one in
    // the text.
    while (havePending || pos < text.size()) {
        std::string line = havePending ? pending : nextLine(text, pos);
        havePending = false;
        if (line.empty()) continue;
        // Only the name is kept for now, because the layout it refers to usually comes further
        // down.
        if (startsWith(line, "current=")) {
            currentName = line.substr(8);
            haveCurrent = true;
            continue;
        }
        if (line != "[layout]") continue;
        // The fields are expected in exactly this order, the one formatLayoutsFile writes.
        static const char* const kPrefix[5] = {"name=", "panels=", "secs=", "views=", "ini="};
        std::string field[5];
        bool ok = true;
        for (int i = 0; i < 5; ++i) {
            if (pos >= text.size()) {
                ok = false;
                break;
            }
            std::string f = nextLine(text, pos);
            if (!startsWith(f, kPrefix[i])) {
                // A broken block is dropped; the line that broke it may begin the next one.
                pending = f;
                // If "[layout]" follows directly after "name=A", block A is dropped, and the line
                // read ahead opens the next block instead of being lost.
                havePending = true;
                ok = false;
                break;
            }
            field[i] = f.substr(std::strlen(kPrefix[i]));
        }
        if (!ok) continue;
        Layout l;
        l.name = field[0];
        l.panels = field[1];
        l.secs = field[2];
        l.views = leadingNumber<int32_t>(field[3]);
        uint64_t count = leadingNumber<uint64_t>(field[4]);
        // Limits the count to the bytes left, so a text cut short yields a shorter ini and pos
        // never passes the end.
        count = std::min<uint64_t>(count, text.size() - pos);
        l.ini = text.substr(pos, static_cast<size_t>(count));
        pos += static_cast<size_t>(count);
        // Steps over the line feed the writer puts after the ini bytes; it is not part of the
        // count.
        if (pos < text.size() && text[pos] == '\n') ++pos;
        // Tested only once pos is past the ini bytes; skipping the block earlier would have its
        // ini read as lines of the file.
        if (l.name.empty()) continue;
        layouts.push_back(std::move(l));
    }
    // With duplicate names the last match wins; with no match current stays -1.
    if (haveCurrent)
        for (size_t i = 0; i < layouts.size(); ++i)
            if (layouts[i].name == currentName) current = static_cast<int>(i);
    return true;
}

std::string formatLayoutsFile(const std::vector<Layout>& layouts, int current) {
    std::string out = "NIRPO-LAYOUTS 1\n";
    // An index outside the list writes no "current=" line, which reads back as -1.
    if (current >= 0 && current < static_cast<int>(layouts.size()))
        out += "current=" + layouts[static_cast<size_t>(current)].name + "\n";
    for (const Layout& l : layouts) {
        // The ini size is in bytes and is taken from the string itself, so line feeds or a
        // "[layout]" line inside the ini do not end the block.
        out += "[layout]\nname=" + l.name + "\npanels=" + l.panels + "\nsecs=" + l.secs +
               "\nviews=" + std::to_string(l.views) + "\nini=" + std::to_string(l.ini.size()) + "\n";
        out += l.ini;
        out += "\n";
    }
    return out;
}

std::string formatPanelFlags(const PanelFlagValues& v) {
    // The text without its numbers is 242 characters; 30 numbers of at most 11 characters bring it
    // to 572, so the buffer holds any 32-bit values.
    char buf[760];
    std::snprintf(buf, sizeof buf,
                  "spectator:%d,workplane:%d,ptedit:%d,open:%d,view3d:%d,viewvr:%d,beta:%d,debug:%d,draw:%d,"
                  "controls:%d,layers:%d,surfaces:%d,status:%d,compact:%d,multiwin:%d,lod:%d,budget:%d,"
                  "memguard:%d,winx:%d,winy:%d,winw:%d,winh:%d,winmax:%d,layerpanel:%d,regpanel:%d,ctrlpts:%d,"
                  "open:%d,skin:%d,geofeat:%d,scangrid:%d",
                  v.spectator, v.workplane, v.ptedit, v.open, v.view3d, v.viewvr, v.beta, v.debug, v.draw,
                  v.controls, v.section, v.surfaces, v.status, v.compact, v.multiwin, v.lod, v.budget, v.memguard,
                  v.winx, v.winy, v.winw, v.winh, v.winmax, v.layerpanel, v.regpanel, v.ctrlpts, v.open, v.skin,
                  v.geofeat, v.scangrid);
    return buf;
}

void parsePanelFlags(const std::string& text, PanelFlagValues& v) {
    // Placement from an earlier text must not survive one that has none. posGiven then tells a
    // real "winx:0" from an absent key.
    v.winx = v.winy = v.winw = v.winh = v.winmax = 0;
    v.posGiven = false;
    size_t pos = 0;
    while (true) {
        size_t colon = text.find(':', pos);
        if (colon == std::string::npos) break;
        size_t comma = text.find(',', colon);
        std::string key = text.substr(pos, colon - pos);
        // The conversion stops at the comma. A missing number counts as 0, so a flag goes off and
        // "lod:" is clamped to 1, while "lod:250" becomes 100.
        int val = leadingNumber<int>(text, colon + 1);
        const bool on = val != 0;
        if (key == "spectator") v.spectator = on;
        else if (key == "workplane") v.workplane = on;
        else if (key == "ptedit") v.ptedit = on;
        else if (key == "open" || key == "opensave" || key == "openv2") v.open = on;
        else if (key == "view3d") v.view3d = on;
        else if (key == "viewvr") v.viewvr = on;
        else if (key == "beta") v.beta = on;
        else if (key == "debug") v.debug = on;
        else if (key == "draw") v.draw = on;
        else if (key == "controls") v.controls = on;
        else if (key == "layers") v.section = on;
        else if (key == "surfaces") v.surfaces = on;
        else if (key == "status") v.status = on;
        else if (key == "compact") v.compact = on;
        else if (key == "multiwin") v.multiwin = on;
        else if (key == "lod") v.lod = std::clamp(val, 1, 100);
        else if (key == "budget") v.budget = std::clamp(val, 1, 5000);
        else if (key == "memguard") v.memguard = std::clamp(val, 0, 2);
        else if (key == "winx") { v.winx = val; v.posGiven = true; }
        else if (key == "winy") { v.winy = val; v.posGiven = true; }
        else if (key == "winw") v.winw = val;
        else if (key == "winh") v.winh = val;
        else if (key == "winmax") v.winmax = val;
        else if (key == "layerpanel") v.layerpanel = on;
        else if (key == "regpanel") v.regpanel = on;
        else if (key == "ctrlpts") v.ctrlpts = on;
        else if (key == "skin") v.skin = val == 1 ? 1 : 0;
        else if (key == "geofeat") v.geofeat = on;
        else if (key == "scangrid") v.scangrid = on;
        // The last pair has no comma after it. Unknown keys fall through the chain unused, and a
        // repeated key takes its last value.
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
}

}  // namespace tolm
