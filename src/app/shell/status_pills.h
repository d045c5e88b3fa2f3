// The pills of the status overlay: what they say and in which accent, from the state of the
// frame. The drawing is in the GUI library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolm {

// Accents of the overlay, by their palette names.
enum class PillAccent { Blue, Teal, Green, Red, Yellow, Cyan, Slate };

struct StatusPill {
    std::string text;
    PillAccent accent = PillAccent::Slate;
    int kind = 0;  // 0 plain, 1 the VR timing pill (click resets the peak), 2 the tracking pill, 3 the points pill
};

struct StatusInputs {
    float fps = 0.0f;
    bool hasCloud = false;
    uint64_t points = 0;
    // Open clouds. With more than one, points counts them all and the pill says how many: a
    // bare count of the selected cloud reads as the whole scene's.
    int clouds = 0;
    int drawTool = 0;   // the VR drawing tool
    int mouseTool = -1;  // the desktop drawing tool while drawing with the mouse, else -1
    bool vrRunning = false;
    bool vrVirtual = false;
    float vrFrameMs = 0.0f, vrPeakMs = 0.0f;
    bool vrTracked = true;
    uint32_t vrDropouts = 0;
    float vrUntrackedPct = 0.0f;
    int snapBits = 0;
    std::vector<std::string> layerNames;
    int activeLayer = 0;
    int selectedPoints = 0;
};

std::vector<StatusPill> statusPills(const StatusInputs& in);

// A progress row of a running job.
struct ProgressRow {
    const char* label = "";
    float fraction = 0.0f;
    std::string detail;
};

// The strip's height: one line of pills (font size + 6 + 12) and a row per job.
float statusStripHeight(float fontSize, float frameHeight, float itemSpacingY, const std::vector<ProgressRow>& rows);

// The status text cut to fit a width: characters removed from its end until it plus "..." fits
// (measure gives a text's width); empty when less than 24 px would be left.
std::string fitStatusText(const std::string& text, float width, float (*measure)(const std::string&));

}  // namespace tolm
