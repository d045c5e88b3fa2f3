// The widgets every panel is built from: panel windows (docked or floating), cards, property
// rows, choice buttons, tinted buttons, help markers, and the style they rest on.
#pragma once

#include <string>
#include <vector>

#include "imgui.h"
#include "render/colour_scale.h"

namespace tolm {

// Fonts and sizes the widgets draw with; set up at start-up. Null fonts draw with the current
// font.
struct WidgetFonts {
    ImFont* title = nullptr;    // bold, drawn at titleScale x bodySize
    ImFont* section = nullptr;  // drawn at sectionScale x bodySize
    float bodySize = 19.0f;
    float titleScale = 1.5f;
    float sectionScale = 1.3f;
    bool symbol = false;        // the symbol font with U+24D8 was merged
};
WidgetFonts& widgetFonts();

// 1 "New look", 0 "Old look" (any non-zero value is the new look).
int& guiSkin();

// The panel context-menu request armed by a right click on a docked panel's tab.
struct PanelMenuRequest {
    std::string name;
    bool* open = nullptr;
    bool armed = false;
};
PanelMenuRequest& panelMenuRequest();

bool beginPanel(const char* name, bool* open, ImGuiWindowFlags flags = 0);
void endPanel();
// Empties the begin stack; the frame loop calls it after each new frame starts.
void resetPanelStack();
void panelHeaderButtons(const char* name, ImGuiWindowFlags flags);
void placeFloatingPanel(const char* name, ImGuiWindowFlags flags);
void centreNextWindow(bool topMost);
void openOrFocusWindow(bool* open, const char* name);
void togglePanel(bool* open, const char* name);
// A panel picked from a menu: shown in front, or closed when it already is.
void pickPanel(bool* open, const char* name);
void startPanelFlash(const char* name);
void drawPanelFlash();

// Tooltips wrap at about 40 em, never wider than the screen leaves room for.
float tooltipWrapWidth();
// A tooltip with the formatted text, wrapped (call while the item is hovered).
void tooltip(const char* fmt, ...) IM_FMTARGS(1);
// The same for the last item, when it is hovered as tooltips are (shown on disabled items too).
void itemTooltip(const char* fmt, ...) IM_FMTARGS(1);
// A text wrapped to the room left on the row, broken only at blanks (wrapAtBlanks): for texts
// with figures, which Dear ImGui's own wrapping may split after their decimal point.
void textWrappedAtBlanks(const std::string& text);
// Reports the last drawn item (a text, which Dear ImGui gives no id) to the automation hooks
// under the given id, with the text as its label.
void reportText(const char* id, const char* text);

// The panels' one palette for tinted buttons and cards: go (green), stop or delete (red),
// browse (blue), run a job (orange), settings and merge (teal), tools (sky).
inline constexpr float kUiGreen[3] = {0.27f, 0.66f, 0.35f};
inline constexpr float kUiRed[3] = {0.78f, 0.30f, 0.30f};
inline constexpr float kUiBlue[3] = {0.30f, 0.52f, 0.90f};
inline constexpr float kUiOrange[3] = {0.88f, 0.53f, 0.18f};
inline constexpr float kUiTeal[3] = {0.13f, 0.66f, 0.60f};
inline constexpr float kUiSky[3] = {0.16f, 0.62f, 0.78f};

bool colourButton(const char* label, const float rgb[3], ImVec2 size = ImVec2(0, 0));
// Keeps the next item on the last one's line when width more pixels fit before the window's
// right edge; otherwise it starts the next line (a narrow panel never clips it).
void sameLineIfFits(float width);
// The width of a button with that label (the text before "##"), or of a slider of itemWidth
// with its label beside it.
float buttonWidth(const char* label);
float labelledItemWidth(const char* label, float itemWidth);
void helpMarker(const char* text);
float helpMarkerWidth();

void propLabel(const char* label);
bool propColour3(const char* label, float rgb[3]);
bool propCombo(const char* label, int* current, const char* itemsZeroSeparated);
bool propDragFloat(const char* label, float* v, float speed, float vmin, float vmax, const char* format = "%.3f");
bool propSliderFloat(const char* label, float* v, float vmin, float vmax, const char* format = "%.3f",
                     ImGuiSliderFlags flags = 0);
bool propChoiceButtons(const char* label, int* current, const char* const* items, int count, int perRow);
bool choiceButtons(const char* id, int* current, const char* const* items, int count, int perRow, float wrapX);

void applyCompactStyle(bool compact);
void applyPalette(int skin);
void applyColourOverrides();
// The style colour names in index order (for the GUI colours file).
std::vector<std::string> styleColourNames();

bool beginCard(const char* title, const float rgb[3], bool defaultOpen, const char* id = nullptr);
void endCard();
bool cardHeader(const char* title, const char* id, const float rgb[3], bool defaultOpen);

// A horizontal colour-scale bar of the given height across the available width.
void drawColourScaleBar(const std::vector<GradStop>& stops, float height);

// The x position of property-row controls and their widest width.
constexpr float kPropColumn = 195.0f;
constexpr float kPropMaxWidth = 320.0f;

}  // namespace tolm
