/*
 * Reads and writes gradients as text blocks: a header line, then for each scale "[scale]",
 * "name=", "stops=" and one line of four numbers per stop. Numbers go through sscanf and snprintf,
 * which follow LC_NUMERIC, so the decimal point relies on that staying "C".
 */
#include "shell/scales_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/layouts_file.h"

namespace tolm {

std::vector<ColourScale> parseScalesFile(const std::string& text) {
    std::vector<ColourScale> out;
    size_t pos = 0;
    // Only the word is compared; the version number after it is not checked.
    if (nextLine(text, pos).compare(0, 12, "NIRPO-SCALES") != 0) return out;
    while (pos < text.size()) {
        std::string line = nextLine(text, pos);
        if (line != "[scale]") continue;
        if (pos >= text.size()) break;
        std::string name = nextLine(text, pos);
        // A damaged block ends the reading, but the scales already collected are still returned.
        if (name.compare(0, 5, "name=") != 0 || pos >= text.size()) break;
        std::string stops = nextLine(text, pos);
        if (stops.compare(0, 6, "stops=") != 0) break;
        // With "stops=9" six stops are read, and the outer loop then skips the other three lines
        // because they are not "[scale]".
        long count = std::clamp(std::strtol(stops.c_str() + 6, nullptr, 10), 0L, 6L);
        ColourScale s;
        s.name = name.substr(5);
        for (long i = 0; i < count && pos < text.size(); ++i) {
            std::string st = nextLine(text, pos);
            float v[4];
            // A malformed stop line still uses up one of the count.
            if (std::sscanf(st.c_str(), "%f %f %f %f", &v[0], &v[1], &v[2], &v[3]) != 4) continue;
            GradStop g;
            g.pos = std::clamp(v[0], 0.0f, 1.0f);
            g.r = std::clamp(v[1], 0.0f, 1.0f);
            g.g = std::clamp(v[2], 0.0f, 1.0f);
            g.b = std::clamp(v[3], 0.0f, 1.0f);
            s.stops.push_back(g);
        }
        if (s.stops.size() >= 2 && !s.name.empty()) out.push_back(std::move(s));
    }
    return out;
}

std::string formatScalesFile(const std::vector<ColourScale>& scales) {
    std::string out = "NIRPO-SCALES 1\n";
    char buf[128];
    for (const ColourScale& s : scales) {
        out += "[scale]\nname=" + s.name + "\nstops=" + std::to_string(s.stops.size()) + "\n";
        for (const GradStop& g : s.stops) {
            // %g keeps six significant digits, so a value may change slightly on its first round
            // trip.
            std::snprintf(buf, sizeof buf, "%g %g %g %g\n", g.pos, g.r, g.g, g.b);
            out += buf;
        }
    }
    return out;
}

}  // namespace tolm
