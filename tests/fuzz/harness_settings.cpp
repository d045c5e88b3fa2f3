// The program's own settings files, which a user may edit or a crash may cut: layouts, colour
// scales, GUI colours, the recent lists, panel flags and section states. The first byte of an
// input picks the reader.
#include "fuzz/fuzz_harness.h"
#include "shell/gui_colours_file.h"
#include "shell/layouts_file.h"
#include "shell/panel_states.h"
#include "shell/recent_files.h"
#include "shell/scales_file.h"

namespace {

// The values are the first bytes of the inputs, so reordering them or inserting one changes which
// reader a stored corpus or regression file reaches. The last one is the count of kinds, 6, and
// must stay last.
enum SettingsFuzzKind { kLayouts, kScales, kColours, kRecent, kFlags, kSections, kSettingsKinds };

// Builds one made-up name per style colour, "Colour0" onwards, once; parsing, formatting and the
// seed all use this same list, so names written by one are known to the other.
const std::vector<std::string>& settingsFuzzColourNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (int i = 0; i < tolm::kStyleColourCount; ++i) n.push_back("Colour" + std::to_string(i));
        return n;
    }();
    return names;
}

void settingsFuzzRun(const uint8_t* data, size_t size) {
    if (size == 0) return;
    // The text begins after the selector byte; an input of one byte gives its reader an empty
    // text.
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The remainder maps any byte to a reader: 8 % 6 is 2, the GUI colours.
    switch (data[0] % kSettingsKinds) {
        case kLayouts: {
            std::vector<tolm::Layout> layouts;
            int current = -1;
            // Layouts are written back only when the parser accepted the text, so the formatter
            // sees just what a successful parse yields.
            if (tolm::parseLayoutsFile(text, layouts, current)) tolm::formatLayoutsFile(layouts, current);
            break;
        }
        case kScales:
            tolm::formatScalesFile(tolm::parseScalesFile(text));
            break;
        case kColours:
            tolm::parseGuiColours(text, settingsFuzzColourNames());
            tolm::formatGuiColours(settingsFuzzColourNames());
            // The overrides and the accent palette outlive the call, so they are reset here;
            // otherwise one input's colours would leak into the next and a failure could not be
            // repeated from its input alone.
            tolm::colourOverrides() = tolm::ColourOverrides();
            tolm::resetAccentPalette();
            break;
        case kRecent: {
            fuzz::clearScratch();
            const std::string path = fuzz::writeScratch("nirpo_recent.txt", text);
            std::vector<std::string> list = tolm::readRecentList(path, 8);
            tolm::pushRecent(list, "/data/new.las", 8);
            // The parity of the path's length takes the place of a look at the disk, so the
            // outcome depends on the input alone: "/data/new.las" has 13 characters and gives
            // false.
            tolm::pruneRecent(list, [](const std::string& p) { return p.size() % 2 == 0; });
            break;
        }
        case kFlags: {
            tolm::PanelFlagValues v;
            tolm::parsePanelFlags(text, v);
            tolm::formatPanelFlags(v);
            break;
        }
        case kSections:
            tolm::parsePanelStates(text);
            // The section states are shared too and are emptied for the same reason.
            tolm::sectionRestore().clear();
            break;
    }
}

std::vector<std::string> settingsFuzzSeeds() {
    // Puts the kind in front as the selector byte, which settingsFuzzRun takes off again.
    auto with = [](SettingsFuzzKind k, const std::string& text) { return std::string(1, static_cast<char>(k)) + text; };
    tolm::Layout layout{"Survey", "[Window][View 3D]\nPos=0,0\nSize=800,600\n", "spectator:1,workplane:0,",
                        "1:1,2:0", 3};
    tolm::ColourScale scale{"Heat", {{0.0f, 0, 0, 1}, {0.5f, 0, 1, 0}, {1.0f, 1, 0, 0}}};
    tolm::PanelFlagValues flags;
    flags.workplane = false;
    // Most seeds come from the program's own formatters. The recent list is written by hand to mix
    // both line endings and an empty line, and the section states end with an id of
    // 18446744073709551615, the largest unsigned 64-bit value.
    return {with(kLayouts, tolm::formatLayoutsFile({layout, tolm::Layout{"Plain", "", "", "", 0}}, 1)),
            with(kScales, tolm::formatScalesFile({scale})),
            with(kColours, tolm::formatGuiColours(settingsFuzzColourNames())),
            with(kRecent, "/data/a.las\n/data/b.e57\r\n\n/data/c.nirpo\n"),
            with(kFlags, tolm::formatPanelFlags(flags)),
            with(kSections, "1:1,2:0,33:1,18446744073709551615:1")};
}

const bool kSettingsFuzzRegistered = fuzz::registerHarness({"settings", {}, settingsFuzzSeeds, settingsFuzzRun, {}});

}  // namespace
