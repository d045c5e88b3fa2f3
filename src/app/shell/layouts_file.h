// The layouts file "nirpo_layouts.txt" and the panel-flags text that layouts, projects and
// the autosave share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolm {

struct Layout {
    std::string name;
    std::string ini;     // Dear ImGui's ini text, any bytes
    std::string panels;  // panel-flags text
    std::string secs;    // section-state text
    int32_t views = 0;   // bit 0 main 3D view, bits 1..3 the extra views
};

// The next line of text from pos (to the next line feed or the end); pos moves past the line
// feed; one trailing carriage return is dropped.
std::string nextLine(const std::string& text, size_t& pos);

// Reads a layouts file. A malformed or nameless block is skipped and reading goes on with the
// next block. Returns false when the text lacks the header (no layouts).
bool parseLayoutsFile(const std::string& text, std::vector<Layout>& layouts, int& current);
std::string formatLayoutsFile(const std::vector<Layout>& layouts, int current);

// What the panel-flags text carries.
struct PanelFlagValues {
    bool spectator = true, workplane = true, ptedit = true, open = true, view3d = true, viewvr = true;
    bool beta = false, debug = false, draw = true, controls = true;
    bool section = true;  // key "layers": the Section panel
    bool surfaces = true, status = true, compact = true, multiwin = false;
    int lod = 100, budget = 5000, memguard = 1;
    int winx = 0, winy = 0, winw = 0, winh = 0, winmax = 0;
    bool posGiven = false;
    bool layerpanel = true, regpanel = false, ctrlpts = false;
    int skin = 1;
    bool geofeat = false, scangrid = false;
};

std::string formatPanelFlags(const PanelFlagValues& v);
// Applies the pairs of a panel-flags text over v (keys not in the text keep their values);
// window placement fields start from zero and "not given".
void parsePanelFlags(const std::string& text, PanelFlagValues& v);

}  // namespace tolm
