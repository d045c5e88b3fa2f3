/*
 * Draws the shared widgets of the desktop interface: floating and docked panels, tooltips,
 * labelled property rows, choice buttons, collapsible cards, and the style they use. A panel goes
 * through beginPanel, which finds it a place, opens it through the dock layer and notes on a stack
 * whether it really began; endPanel reads that stack, so the two must pair up. Cards nest in a
 * similar way, with their colour and the room kept for help markers on stacks that endCard
 * unwinds. Property rows go through propLabel, which places the label and sets the width of the
 * field drawn straight after it. State lives in file globals and function statics with no locking,
 * next to Dear ImGui's own current context.
 */
#include "shell/gui/widgets.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "cloudstore/small_helpers.h"
#include "common/text.h"
#include "dock/float_place.h"
#include "dock/gui/dock.h"
#include "imgui_internal.h"
#include "shell/gui_colours_file.h"
#include "shell/panel_states.h"

namespace tolm {

namespace {
// One entry for each beginPanel not yet ended: true when dock::Begin ran and so needs dock::End,
// false when the panel was closed.
std::vector<bool> gPanelStack;
// Position and size from before a panel was maximised, by panel name. Kept in memory only, so a
// panel can be found maximised with no entry here.
std::map<std::string, ImRect> gRestoreRects;
// The panel whose outline is flashing; empty means none. There is one slot, so a new flash
// replaces a running one.
std::string gFlashName;
double gFlashStart = 0.0;
std::vector<ImVec4> gCardColours;
// Width the innermost open card keeps free at its right edge for help markers; zero outside cards.
// helpMarker adds it back to reach that strip.
float gHelpReserve = 0.0f;
// The reserves of the enclosing cards, put back one by one by endCard.
std::vector<float> gHelpReserveStack;

const ImVec4 kDimText(0.46f, 0.49f, 0.56f, 1.0f);

// The visible part of a label, cut at the first "##": "Size##left" gives "Size". A label without
// the mark is returned whole.
std::string labelText(const char* label) {
    const char* hash = std::strstr(label, "##");
    return hash ? std::string(label, static_cast<size_t>(hash - label)) : std::string(label);
}

// Hidden widget id for a property field, since propLabel has already drawn the text. It keeps what
// follows "##", so "Size##left" and "Size##right" stay two fields. Only the first 95 bytes of the
// label count, so longer labels must differ before that.
std::string propId(const char* label) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "##p_%.95s", label);
    return buf;
}

// Also true when the window has already been begun in this frame, so the answer does not depend on
// whether the caller runs before or after the panel. A null window gives false.
bool drawnLastFrame(ImGuiWindow* w) { return w && w->LastFrameActive >= ImGui::GetFrameCount() - 1; }

// Pushes nothing for a null font, so the caller must test the same pointer before calling PopFont,
// as beginPanel and cardHeader do.
void pushFont(ImFont* f, float scale) {
    if (f) ImGui::PushFont(f, scale * widgetFonts().bodySize);
}
}  // namespace

WidgetFonts& widgetFonts() {
    static WidgetFonts f;
    return f;
}

// Zero selects the older card look, anything else the newer one. Cards read it as they are drawn,
// but the palette is only repainted by applyPalette, which takes its skin as an argument.
int& guiSkin() {
    static int skin = 1;
    return skin;
}

// The single pending request for a panel's context menu. beginPanel fills it on a right click on a
// docked tab, and a later click overwrites it.
PanelMenuRequest& panelMenuRequest() {
    static PanelMenuRequest r;
    return r;
}

// ---- panels ---------------------------------------------------------------------------------

namespace {
dock::Rect toRect(ImVec2 pos, ImVec2 size) { return dock::Rect{pos.x, pos.y, size.x, size.y}; }

// Rectangles a new floating panel should not open over: every other floating panel on screen
// and the Open panel (its Browse and Load buttons are what a first start needs).
std::vector<dock::Rect> takenRects(const char* self) {
    std::vector<dock::Rect> taken;
    for (ImGuiWindow* w : GImGui->Windows) {
        // WasActive looks at the last frame, so a panel that opened earlier in this frame is not
        // found here; placedThisFrame covers that case.
        if (!w->WasActive || w->Hidden || !w->Name || std::strcmp(w->Name, self) == 0) continue;
        if (w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) continue;
        if (std::strncmp(w->Name, "##", 2) == 0) continue;  // the dock host and other hidden hosts
        const bool isOpen = std::strcmp(w->Name, "Open") == 0;
        // A docked panel does not count with its full area, with one exception: the Open panel
        // while its tab is in front. A docked tab that is hidden adds nothing.
        if (dock::IsWindowDocked(w->Name) && (!isOpen || !dock::IsWindowTabVisible(w->Name))) {
            // A docked node's tab bar stays in reach: its list button is how a hidden tab is
            // found, and a panel opened over it would hide it.
            if (dock::IsWindowTabVisible(w->Name))
                taken.push_back(toRect(w->Pos, ImVec2(w->Size.x, ImGui::GetFrameHeightWithSpacing() * 2.0f + 12.0f)));
            continue;
        }
        taken.push_back(toRect(w->Pos, w->Size));
    }
    return taken;
}

// Rectangles handed out this frame (two panels opened in one frame must not share a spot).
std::vector<dock::Rect>& placedThisFrame() {
    static std::vector<dock::Rect> placed;
    static int frame = -1;
    // The first call in a new frame empties the list. From the next frame on, the panels are found
    // as real windows by takenRects.
    if (frame != ImGui::GetFrameCount()) {
        frame = ImGui::GetFrameCount();
        placed.clear();
    }
    return placed;
}

// True through the frame in which the work area differs from the last frame's (the first frame
// included): the screen shrank, the window was resized or maximised.
bool workAreaChanged(const dock::Rect& work) {
    static dock::Rect last;
    static int frame = -1;
    static bool changed = false;
    // The comparison runs once a frame and its answer is kept. Without that, the first panel to
    // ask would overwrite the remembered area and the panels after it would see no change.
    if (frame != ImGui::GetFrameCount()) {
        frame = ImGui::GetFrameCount();
        changed = frame <= 1 || last.x != work.x || last.y != work.y || last.w != work.w || last.h != work.h;
        last = work;
    }
    return changed;
}

// A floating panel whose saved or current place lies partly off the work area (saved on a larger
// screen, or the screen shrank) is brought inside when it appears and when the area changes --
// never while it merely sits there, so a panel the user drags half off stays put.
void keepPanelInside(const char* name, ImGuiWindowFlags flags, const dock::Rect& work) {
    // Three cases: a window that exists is checked when it appears or the area changed, one known
    // only from saved settings is checked before its first Begin, and one with neither is left for
    // placeFloatingPanel to place.
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    dock::Rect r;
    if (w) {
        const bool appearing = w->LastFrameActive < ImGui::GetFrameCount() - 1;
        if (!appearing && !workAreaChanged(work)) return;
        // SizeFull is the size when not collapsed; Size would be just the title bar for a
        // collapsed panel and lose its real height.
        r = toRect(w->Pos, w->SizeFull);
    } else if (const ImGuiWindowSettings* st = ImGui::FindWindowSettingsByID(ImHashStr(name))) {
        r = dock::Rect{float(st->Pos.x), float(st->Pos.y), float(st->Size.x), float(st->Size.y)};
    } else {
        return;
    }
    // Panels that size themselves or cannot be resized are only moved, never given another size.
    const bool fixedSize = flags & (ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoResize);
    const dock::Rect in = dock::keepInside(work, r);
    // Set only when the place really changes. A next-window position applies to the next Begin, so
    // this must run right before the panel is begun.
    if (in.x != r.x || in.y != r.y) ImGui::SetNextWindowPos(ImVec2(in.x, in.y), ImGuiCond_Always);
    if (!fixedSize && (in.w != r.w || in.h != r.h)) ImGui::SetNextWindowSize(ImVec2(in.w, in.h), ImGuiCond_Always);
}
}  // namespace

// A floating panel that has no place yet (never shown, nothing saved) opens at a usable size
// on a free spot of the work area; one saved too small to use grows when it appears again.
void placeFloatingPanel(const char* name, ImGuiWindowFlags flags) {
    // Must run directly before the panel's Begin, as beginPanel does for panels that are not
    // docked: it works by setting the position and size of the next window, and reads what the
    // caller has already asked for.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const dock::Rect work = toRect(vp->WorkPos, vp->WorkSize);
    keepPanelInside(name, flags, work);
    if (flags & (ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoResize)) return;
    const dock::Rect size = dock::floatingPanelSize(work);
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    // First showing: there is neither a live window nor a saved entry. Everything below this block
    // deals with panels that already have a place.
    if (!w && !ImGui::FindWindowSettingsByID(ImHashStr(name))) {
        // A panel that asks for its own first place or size keeps it.
        const ImGuiNextWindowDataFlags asked = GImGui->NextWindowData.HasFlags;
        const bool ownPos = asked & ImGuiNextWindowDataFlags_HasPos, ownSize = asked & ImGuiNextWindowDataFlags_HasSize;
        const ImVec2 askedSize = GImGui->NextWindowData.SizeVal;
        // The spot is searched with the size the panel asked for, or the usual size if it asked
        // for none.
        const float w0 = ownSize ? askedSize.x : size.w, h0 = ownSize ? askedSize.y : size.h;
        if (ownPos && ownSize) return;
        std::vector<dock::Rect> taken = takenRects(name);
        std::vector<dock::Rect>& placed = placedThisFrame();
        // Adds the spots given out earlier in this frame, which takenRects cannot see yet.
        taken.insert(taken.end(), placed.begin(), placed.end());
        dock::Rect r = dock::floatingSpot(work, w0, h0, taken);
        // A panel that asked for more room than is free opens at the usual size where that is
        // free, rather than on top of another panel (its text wraps).
        const auto coversOne = [&](const dock::Rect& x) {
            return std::any_of(taken.begin(), taken.end(), [&](const dock::Rect& t) { return dock::overlaps(x, t); });
        };
        // Whether the size in r must be applied. A panel that asked for its own size already has
        // it pending, so r only replaces it when the smaller fallback below is chosen.
        bool sizeTaken = !ownSize;
        // The fallback is tried only if the found spot covers another panel and the usual size is
        // smaller in at least one direction. With 900 x 400 asked and 500 x 600 usual, it tries
        // 500 x 400: no side grows past what was asked.
        if (ownSize && !ownPos && coversOne(r) && (size.w < w0 || size.h < h0)) {
            const dock::Rect smaller = dock::floatingSpot(work, std::min(w0, size.w), std::min(h0, size.h), taken);
            if (!coversOne(smaller)) {
                r = smaller;
                sizeTaken = true;
            }
        }
        placed.push_back(r);
        if (!ownPos) ImGui::SetNextWindowPos(ImVec2(r.x, r.y), ImGuiCond_Always);
        if (sizeTaken) ImGui::SetNextWindowSize(ImVec2(r.w, r.h), ImGuiCond_Always);
        return;
    }
    const bool appearing = !w || w->LastFrameActive < ImGui::GetFrameCount() - 1;
    // Grows a panel below 60 % of the usual size in either direction, and only as it appears, so a
    // user can still shrink it while it is open. With a usual size of 400 x 300, a saved 230 x 500
    // is under the 240 limit and becomes 400 x 500: the larger side is kept.
    if (w && appearing && (w->SizeFull.x < size.w * 0.6f || w->SizeFull.y < size.h * 0.6f))
        ImGui::SetNextWindowSize(ImVec2(std::max(w->SizeFull.x, size.w), std::max(w->SizeFull.y, size.h)),
                                 ImGuiCond_Always);
}

// Each path pushes exactly one entry on gPanelStack, so endPanel must follow every call, even one
// that returned false. The contents are drawn only on true.
bool beginPanel(const char* name, bool* open, ImGuiWindowFlags flags) {
    if (open && !*open) {
        gPanelStack.push_back(false);
        return false;
    }
    const WidgetFonts& f = widgetFonts();
    bool docked = dock::IsWindowDocked(name);
    if (!docked) placeFloatingPanel(name, flags);
    // The title font is active only around Begin, so it shapes the title bar; it is popped before
    // any contents are drawn.
    pushFont(f.title, f.titleScale);
    // Docked panels show no close button; the dock layer draws their tabs.
    bool shown = docked ? dock::Begin(name, nullptr, flags) : dock::Begin(name, open, flags);
    if (f.title) ImGui::PopFont();
    gPanelStack.push_back(true);
    if (docked && dock::IsTabRightClicked(name)) {
        // The request keeps the caller's open flag by pointer, and that may be null. The flag has
        // to outlive the request.
        PanelMenuRequest& r = panelMenuRequest();
        r.name = name;
        r.open = open;
        r.armed = true;
    }
    // dock::Begin has run even though nothing is shown, so the entry pushed above stays true and
    // endPanel still calls dock::End.
    if (!shown) return false;
    panelHeaderButtons(name, flags);
    if (ImGui::GetStyle().WindowPadding.y > 0) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 8.0f);
    return true;
}

// An empty stack makes this a no-op, for instance after resetPanelStack. A closed panel pops its
// entry without touching the dock layer.
void endPanel() {
    if (gPanelStack.empty()) return;
    bool began = gPanelStack.back();
    gPanelStack.pop_back();
    if (began) dock::End();
}

// Forgets the open entries without calling dock::End for them, so any window still begun has to be
// ended by other means.
void resetPanelStack() { gPanelStack.clear(); }

// Floating panels get a maximise / restore button; they fill the main window's work area
// (there are no operating-system windows of their own).
void panelHeaderButtons(const char* name, ImGuiWindowFlags flags) {
    // Works on the current window, so it must run between Begin and End. Docked panels and panels
    // of fixed size get no button.
    if (flags & (ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (dock::IsWindowDocked(name)) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    // Maximised is judged from the geometry, within 2 pixels, and not from a stored flag. A
    // maximised panel that the user then moves or resizes counts as normal again and can be
    // maximised anew.
    bool maximised = std::fabs(pos.x - vp->WorkPos.x) < 2 && std::fabs(pos.y - vp->WorkPos.y) < 2 &&
                     std::fabs(size.x - vp->WorkSize.x) < 2 && std::fabs(size.y - vp->WorkSize.y) < 2;
    float h = ImGui::GetFrameHeight();
    float avail = ImGui::GetContentRegionAvail().x;
    ImVec2 start = ImGui::GetCursorPos();
    // Puts the button against the right edge: with 300 pixels free and a button 24 wide it moves
    // 276 along. If the room is no more than two buttons wide, it stays at the left.
    if (avail > 2 * h) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + avail - h);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2, 2));
    bool pressed = ImGui::Button(maximised ? "><##panelmax" : "[]##panelmax", ImVec2(h, h));
    ImGui::PopStyleVar();
    if (ImGui::IsItemHovered())
        tolm::tooltip("%s", maximised ? "Restore this panel to its previous size"
                                          : "Maximise this panel to fill this monitor");
    // Back to where the contents start, so the button takes no row of its own and the panel's
    // first line shares its height.
    ImGui::SetCursorPos(start);
    if (!pressed) return;
    if (maximised) {
        auto it = gRestoreRects.find(name);
        if (it != gRestoreRects.end()) {
            ImGui::SetWindowPos(it->second.Min);
            ImGui::SetWindowSize(it->second.GetSize());
        } else {
            // Nothing remembered for this panel: it gets half the work area, centred. An area of
            // 1600 x 900 gives 800 x 450, placed 400 and 225 in from the corner.
            ImGui::SetWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x / 4, vp->WorkPos.y + vp->WorkSize.y / 4));
            ImGui::SetWindowSize(ImVec2(vp->WorkSize.x / 2, vp->WorkSize.y / 2));
        }
    } else {
        // Saved before the window is changed, from the position and size read at the top of this
        // function.
        gRestoreRects[name] = ImRect(pos, ImVec2(pos.x + size.x, pos.y + size.y));
        ImGui::SetWindowPos(vp->WorkPos);
        ImGui::SetWindowSize(vp->WorkSize);
    }
}

// Call before the window's Begin. The centre is applied only when the window appears, so the user
// can move it afterwards; the pivot of one half makes the point the window's middle and not its
// corner.
void centreNextWindow(bool topMost) {
    (void)topMost;  // no operating-system windows of their own: nothing to keep on top
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x / 2, vp->WorkPos.y + vp->WorkSize.y / 2),
                            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

void startPanelFlash(const char* name) {
    gFlashName = name;
    gFlashStart = ImGui::GetTime();
}

// Never closes anything. A closed window only has its flag set here and is drawn when its owner
// next begins it; an open one is brought to the front and focused.
void openOrFocusWindow(bool* open, const char* name) {
    if (!*open) {
        *open = true;
        return;
    }
    dock::FocusTab(name);
    ImGui::SetWindowFocus(name);
}

// Closes the panel only if it was drawn lately and holds the focus; an open panel without focus is
// focused and flashed first, so closing it takes a second call.
void togglePanel(bool* open, const char* name) {
    // A hidden docked tab is brought forward, never closed (its window may not exist yet:
    // a tab that was never in front has not been begun).
    if (*open && dock::IsWindowDocked(name) && !dock::IsWindowTabVisible(name)) {
        dock::FocusTab(name);
        startPanelFlash(name);
        return;
    }
    // No window yet, so there is no focus to judge by and the flag is simply flipped.
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    if (!w) {
        *open = !*open;
        // Shown again in a node: its tab comes to the front, not behind the others.
        if (*open) {
            dock::FocusTab(name);
            startPanelFlash(name);
        }
        return;
    }
    ImGuiWindow* nav = GImGui->NavWindow;
    // The focus may sit in a child window of the panel, so its root is compared and not the
    // focused window itself.
    if (*open && drawnLastFrame(w) && nav && nav->RootWindow == w) {
        *open = false;
        return;
    }
    *open = true;
    dock::FocusTab(name);
    ImGui::SetWindowFocus(name);
    startPanelFlash(name);
}

// Unlike togglePanel this does not ask for the focus: a panel that is visible is closed at once,
// even when another one is focused.
void pickPanel(bool* open, const char* name) {
    // Only a panel in sight is closed by its tick: a ticked one behind another tab, or one that
    // was never drawn, is brought forward instead.
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    const bool inSight = *open && drawnLastFrame(w) && !(dock::IsWindowDocked(name) && !dock::IsWindowTabVisible(name));
    if (inSight) {
        *open = false;
        return;
    }
    *open = true;
    dock::FocusTab(name);
    // A panel opened for the first time has no window to focus yet; FocusTab and the flash work
    // from its name.
    if (w) ImGui::SetWindowFocus(name);
    startPanelFlash(name);
}

void drawPanelFlash() {
    if (gFlashName.empty()) return;
    double elapsed = ImGui::GetTime() - gFlashStart;
    ImGuiWindow* w = ImGui::FindWindowByName(gFlashName.c_str());
    // Until the panel has been drawn, the name is kept and the clock runs on. A panel opened by
    // this click can thus start flashing a frame later, while one that is not drawn within 1.1
    // seconds loses its flash.
    if (elapsed >= 1.1 || !drawnLastFrame(w)) {
        if (elapsed >= 1.1) gFlashName.clear();
        return;
    }
    // Fades from 1 to 0. Halfway, at 0.55 seconds, f is 0.5, so the outline has an alpha of 115
    // and is 3 pixels thick, down from 230 and 4.
    float f = 1.0f - static_cast<float>(elapsed / 1.1);
    ImU32 col = IM_COL32(255, 214, 90, static_cast<int>(230 * f));
    ImGui::GetForegroundDrawList()->AddRect(ImVec2(w->Pos.x + 1, w->Pos.y + 1),
                                            ImVec2(w->Pos.x + w->Size.x - 1, w->Pos.y + w->Size.y - 1), col, 6.0f,
                                            0, 2.0f + 2.0f * f);
}

// ---- buttons, markers, rows -----------------------------------------------------------------

bool colourButton(const char* label, const float rgb[3], ImVec2 size) {
    // The base colour is darkened to 62 % at rest and 82 % under the mouse, and shown in full
    // while pressed, so one colour gives all three states.
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(rgb[0] * 0.62f, rgb[1] * 0.62f, rgb[2] * 0.62f, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(rgb[0] * 0.82f, rgb[1] * 0.82f, rgb[2] * 0.82f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(rgb[0], rgb[1], rgb[2], 1.0f));
    bool pressed = ImGui::Button(label, size);
    ImGui::PopStyleColor(3);
    return pressed;
}

namespace {
// Plain characters stand in when no symbol font is set. The width is measured from the same glyph
// that is drawn, so both must come from here.
const char* markerGlyph() { return widgetFonts().symbol ? "\xE2\x93\x98" : "(?)"; }
}  // namespace

float helpMarkerWidth() { return ImGui::CalcTextSize(markerGlyph()).x; }

// Goes right after the item it explains. If there is no room left in the line, the marker is
// pulled back to the right edge, over the item if need be, instead of being clipped.
void helpMarker(const char* text) {
    ImGui::SameLine();
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    float width = helpMarkerWidth();
    // Inside a card the work area was narrowed by the reserve, so adding it back gives the true
    // edge. With an edge at 400 and a reserve of 24, items end at 376 and the marker may reach
    // 398.
    float limit = std::min(w->InnerClipRect.Max.x, w->WorkRect.Max.x + gHelpReserve) - 2.0f;
    float x = ImGui::GetCursorScreenPos().x;
    if (x + width > limit) ImGui::SetCursorScreenPos(ImVec2(std::max(limit - width, w->WorkRect.Min.x), ImGui::GetCursorScreenPos().y));
    ImGui::TextDisabled("%s", markerGlyph());
    if (ImGui::IsItemHovered()) tooltip("%s", text);
}

float tooltipWrapWidth() {
    // 40 em reads as a paragraph; the tooltip's padding and a margin must fit on the screen too.
    const float screen = ImGui::GetMainViewport()->WorkSize.x;
    const float room = screen - 2.0f * ImGui::GetStyle().WindowPadding.x - 32.0f;
    // With a font size of 16, 40 em is 640 pixels; a screen of 500 with a padding of 10 leaves
    // 448, which wins. The floor of 8 em keeps the width usable, and positive, on a tiny screen.
    return std::max(std::min(40.0f * ImGui::GetFontSize(), room), 8.0f * ImGui::GetFontSize());
}

namespace {
void tooltipV(const char* fmt, va_list args) {
    if (!ImGui::BeginTooltip()) return;
    // The wrap position is measured from the window's left, not from the text, so the cursor's
    // offset is added.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + tooltipWrapWidth());
    ImGui::TextV(fmt, args);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}
}  // namespace

// Shows the tooltip without any test, so the caller must have checked that the item is hovered.
// itemTooltip does that check itself.
void tooltip(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    tooltipV(fmt, args);
    va_end(args);
}

void itemTooltip(const char* fmt, ...) {
    // Tests the item drawn last, with the hover rules and delays the style sets for tooltips.
    // Leaving here is fine because the argument list has not been started.
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip)) return;
    va_list args;
    va_start(args, fmt);
    tooltipV(fmt, args);
    va_end(args);
}

// Call between two items, with the width of the coming one. If the last item ends at 300, a
// spacing of 8 and a width of 90 give 398, which fits an edge of 400; otherwise the next item
// starts a new line.
void sameLineIfFits(float width) {
    const float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width;
    if (right <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) ImGui::SameLine();
}

float buttonWidth(const char* label) {
    // The last argument leaves out what follows "##", which the button does not draw either.
    return ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

// Full width of a field with its label at the right, for sameLineIfFits. A field of 120 with a
// spacing of 6 and a text of 50 takes 176; a label that is all hidden id adds nothing, not even
// the spacing.
float labelledItemWidth(const char* label, float itemWidth) {
    const float text = ImGui::CalcTextSize(label, nullptr, true).x;
    return itemWidth + (text > 0.0f ? ImGui::GetStyle().ItemInnerSpacing.x + text : 0.0f);
}

void textWrappedAtBlanks(const std::string& text) {
    // At least one pixel, so the wrapping never gets a zero or negative width in a collapsed or
    // very narrow panel.
    const float room = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    auto measure = [](const std::string& t) { return ImGui::CalcTextSize(t.c_str()).x; };
    for (const std::string& line : wrapAtBlanks(text, room, measure)) ImGui::TextUnformatted(line.c_str());
}

// Gives the item drawn last a name and a text that the test engine can read. Call it straight
// after that item, as its rectangle is taken. Without the test engine the macros are empty, hence
// the casts to void at the end.
void reportText(const char* id, const char* text) {
    ImGuiContext& g = *GImGui;
    const ImGuiID iid = ImGui::GetID(id);
    const ImRect bb(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    IMGUI_TEST_ENGINE_ITEM_ADD(iid, bb, nullptr);
    IMGUI_TEST_ENGINE_ITEM_INFO(iid, text, 0);
    (void)g;
    (void)bb;
}

// The field must be the very next item: both its position and its width are set here and are used
// up by whatever is drawn next.
void propLabel(const char* label) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("%s", labelText(label).c_str());
    // Where a field may start without touching the label. If the column is at 110 and the label
    // ends at 132, a spacing of 8 moves this one field to 140.
    const float labelEnd = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x;
    ImGui::SameLine(kPropColumn);
    // A label longer than the label column moves its field along instead of running under it.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (at.x < labelEnd) ImGui::SetCursorScreenPos(ImVec2(labelEnd, at.y));
    ImGui::SetNextItemWidth(std::min(ImGui::GetContentRegionAvail().x, kPropMaxWidth));
}

bool propColour3(const char* label, float rgb[3]) {
    propLabel(label);
    return ImGui::ColorEdit3(propId(label).c_str(), rgb, ImGuiColorEditFlags_NoInputs);
}

// The items come in Dear ImGui's form, each ended by a zero byte with one more zero after the
// last.
bool propCombo(const char* label, int* current, const char* items) {
    propLabel(label);
    ImGuiContext& g = *GImGui;  // the automation hook's macro reads it
    const std::string id = propId(label);
    // Taken in the same id scope as the combo below, so that both give the same id.
    const ImGuiID iid = ImGui::GetID(id.c_str());
    const bool changed = ImGui::Combo(id.c_str(), current, items, 20);
    // Dear ImGui's combo hands the automation no label, so it could not be found like the
    // other fields; it is named here by its id.
    IMGUI_TEST_ENGINE_ITEM_INFO(iid, id.c_str(), ImGui::GetItemID() == iid ? ImGui::GetItemStatusFlags() : 0);
    (void)g;
    (void)iid;
    return changed;
}

bool propDragFloat(const char* label, float* v, float speed, float vmin, float vmax, const char* format) {
    propLabel(label);
    // The clamp flag also holds values typed into the field to the range, not just dragged ones.
    return ImGui::DragFloat(propId(label).c_str(), v, speed, vmin, vmax, format, ImGuiSliderFlags_AlwaysClamp);
}

bool propSliderFloat(const char* label, float* v, float vmin, float vmax, const char* format,
                     ImGuiSliderFlags flags) {
    propLabel(label);
    // Typed values can leave the range here unless the caller passes the clamping flag.
    return ImGui::SliderFloat(propId(label).c_str(), v, vmin, vmax, format, flags);
}

// Draws a set of buttons of which one is lit. It returns true on any press, even of the choice
// that is already current. wrapX is where later rows start, measured from the window's left; the
// first button goes where the cursor stands.
bool choiceButtons(const char* id, int* current, const char* const* items, int count, int perRow, float wrapX) {
    ImGui::PushID(id);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, ImGui::GetStyle().ItemSpacing.y));
    bool changed = false;
    // Read after the push above, so this is the narrow gap of 2 and the fit test below agrees with
    // the real layout.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            // A new row after perRow buttons, and sooner where the panel is too narrow for the
            // next one: every choice stays in reach.
            const float right = ImGui::GetItemRectMax().x + spacing + buttonWidth(items[i]);
            const bool fits = right <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
            // With perRow at 3, buttons 3 and 6 start new rows; with 0 or less, only the width
            // decides.
            if ((perRow > 0 && i % perRow == 0) || !fits)
                ImGui::SetCursorPosX(wrapX);
            else
                ImGui::SameLine();
        }
        // Read before the button is drawn, so a press lights the new choice from the next frame
        // on. A current value outside the list lights none.
        bool cur = *current == i;
        ImGui::PushStyleColor(ImGuiCol_Button, cur ? ImVec4(0.13f, 0.47f, 0.58f, 1) : ImVec4(0.16f, 0.19f, 0.25f, 1));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                              cur ? ImVec4(0.16f, 0.58f, 0.70f, 1) : ImVec4(0.23f, 0.29f, 0.38f, 1));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.16f, 0.72f, 0.85f, 1));
        // The index keeps two choices with the same text apart.
        ImGui::PushID(i);
        if (ImGui::Button(items[i])) {
            *current = i;
            changed = true;
        }
        ImGui::PopID();
        ImGui::PopStyleColor(3);
    }
    ImGui::PopStyleVar();
    ImGui::PopID();
    return changed;
}

bool propChoiceButtons(const char* label, int* current, const char* const* items, int count, int perRow) {
    ImGui::AlignTextToFramePadding();
    const float left = ImGui::GetCursorPosX();
    ImGui::TextDisabled("%s", labelText(label).c_str());
    // No choices: the cursor is left beside the label, where the caller can draw something else.
    if (count < 1) {
        ImGui::SameLine(kPropColumn);
        return false;
    }
    // The first row beside the label when it fits there; in a narrow panel the rows start
    // under the label, at its left, where they have the panel's whole width.
    const int first = perRow > 0 ? std::min(perRow, count) : count;
    float row = 0.0f;
    // Width of the first row, with the same gap of 2 that choiceButtons uses. Buttons of 60, 70
    // and 50 make 184; with the column at 110 they end at 294 and fit a region that ends at 300.
    for (int i = 0; i < first; ++i) row += buttonWidth(items[i]) + (i > 0 ? 2.0f : 0.0f);
    if (kPropColumn + row <= ImGui::GetWindowContentRegionMax().x) {
        ImGui::SameLine(kPropColumn);
        return choiceButtons(label, current, items, count, perRow, kPropColumn);
    }
    ImGui::SetCursorPosX(left);
    return choiceButtons(label, current, items, count, perRow, left);
}

// ---- style ----------------------------------------------------------------------------------

void applyCompactStyle(bool compact) {
    // Both states write the same five fields, so the setting can be switched back and forth.
    // Colours are not touched, and applyPalette leaves these paddings alone.
    ImGuiStyle& s = ImGui::GetStyle();
    s.WindowPadding = compact ? ImVec2(10, 8) : ImVec2(12, 12);
    s.FramePadding = compact ? ImVec2(8, 4) : ImVec2(9, 6);
    s.ItemSpacing = compact ? ImVec2(8, 5) : ImVec2(9, 9);
    s.ItemInnerSpacing = compact ? ImVec2(6, 4) : ImVec2(8, 6);
    s.CellPadding = compact ? ImVec2(6, 3) : ImVec2(8, 5);
}

void applyPalette(int skin) {
    ImGuiStyle& s = ImGui::GetStyle();
    // Starts from the stock dark colours, so nothing from the skin or overrides used before stays
    // behind in entries that are not set below.
    ImGui::StyleColorsDark(&s);
    ImVec4* c = s.Colors;
    c[ImGuiCol_WindowBg] = ImVec4(0.09f, 0.10f, 0.13f, 1);
    c[ImGuiCol_ChildBg] = ImVec4(0.11f, 0.12f, 0.15f, 1);
    c[ImGuiCol_FrameBgHovered] = ImVec4(0.22f, 0.30f, 0.40f, 1);
    c[ImGuiCol_MenuBarBg] = ImVec4(0.12f, 0.14f, 0.18f, 1);
    c[ImGuiCol_CheckMark] = ImVec4(0.16f, 0.72f, 0.85f, 1);
    c[ImGuiCol_SliderGrab] = ImVec4(0.16f, 0.72f, 0.85f, 0.55f);
    c[ImGuiCol_SliderGrabActive] = ImVec4(0.16f, 0.72f, 0.85f, 1);
    c[ImGuiCol_Button] = ImVec4(0.20f, 0.24f, 0.31f, 1);
    c[ImGuiCol_ButtonHovered] = ImVec4(0.26f, 0.34f, 0.46f, 1);
    c[ImGuiCol_ButtonActive] = ImVec4(0.16f, 0.72f, 0.85f, 1);
    c[ImGuiCol_Header] = ImVec4(0.20f, 0.28f, 0.42f, 1);
    c[ImGuiCol_HeaderHovered] = ImVec4(0.26f, 0.36f, 0.54f, 1);
    c[ImGuiCol_SeparatorHovered] = ImVec4(0.16f, 0.72f, 0.85f, 0.55f);
    c[ImGuiCol_ResizeGrip] = ImVec4(0.16f, 0.72f, 0.85f, 0.25f);
    c[ImGuiCol_ResizeGripHovered] = ImVec4(0.16f, 0.72f, 0.85f, 0.55f);
    c[ImGuiCol_ResizeGripActive] = ImVec4(0.16f, 0.72f, 0.85f, 1);
    c[ImGuiCol_TabHovered] = ImVec4(0.30f, 0.44f, 0.66f, 1);
    c[ImGuiCol_Tab] = ImVec4(0.15f, 0.18f, 0.24f, 1);
    c[ImGuiCol_TabSelected] = ImVec4(0.24f, 0.36f, 0.56f, 1);
    c[ImGuiCol_TabSelectedOverline] = ImVec4(0.16f, 0.72f, 0.85f, 1);
    c[ImGuiCol_TabDimmed] = ImVec4(0.13f, 0.15f, 0.19f, 1);
    c[ImGuiCol_TabDimmedSelected] = ImVec4(0.20f, 0.28f, 0.42f, 1);
    c[ImGuiCol_TabDimmedSelectedOverline] = ImVec4(0.16f, 0.72f, 0.85f, 0.55f);
    s.TabBarBorderSize = 1.0f;
    s.TabBarOverlineSize = 6.0f;
    // Skin 0 is laid over the shared colours above. It also changes the two tab bar sizes, which
    // is why those are set again on every call.
    if (skin == 0) {
        c[ImGuiCol_TitleBg] = ImVec4(0.045f, 0.05f, 0.065f, 1);
        c[ImGuiCol_TitleBgActive] = ImVec4(0.07f, 0.08f, 0.10f, 1);
        c[ImGuiCol_TitleBgCollapsed] = ImVec4(0.045f, 0.05f, 0.065f, 1);
        c[ImGuiCol_Tab] = ImVec4(0.10f, 0.11f, 0.14f, 1);
        c[ImGuiCol_TabSelected] = ImVec4(0.16f, 0.18f, 0.23f, 1);
        c[ImGuiCol_TabDimmed] = ImVec4(0.08f, 0.09f, 0.11f, 1);
        c[ImGuiCol_TabDimmedSelected] = ImVec4(0.13f, 0.14f, 0.18f, 1);
        c[ImGuiCol_WindowBg] = ImVec4(0.065f, 0.075f, 0.095f, 1);
        c[ImGuiCol_ChildBg] = ImVec4(0.095f, 0.105f, 0.13f, 1);
        c[ImGuiCol_Border] = ImVec4(0.26f, 0.30f, 0.38f, 0.6f);
        c[ImGuiCol_Separator] = ImVec4(0.26f, 0.30f, 0.38f, 0.6f);
        c[ImGuiCol_Header] = ImVec4(0.18f, 0.20f, 0.25f, 1);
        c[ImGuiCol_HeaderHovered] = ImVec4(0.23f, 0.26f, 0.32f, 1);
        s.TabBarBorderSize = 2.0f;
        s.TabBarOverlineSize = 7.0f;
    }
    // Last, so that the user's own colours win over either skin.
    applyColourOverrides();
}

void applyColourOverrides() {
    // Writes only the colours that are set. Removing an override does not bring back the skin's
    // colour by itself; applyPalette has to run again for that.
    const ColourOverrides& ov = colourOverrides();
    ImGuiStyle& s = ImGui::GetStyle();
    // Bounded by both counts, as the library's colour table and the stored one may differ in
    // length.
    for (int i = 0; i < ImGuiCol_COUNT && i < kStyleColourCount; ++i)
        if (ov.set[i]) s.Colors[i] = ImVec4(ov.rgba[i][0], ov.rgba[i][1], ov.rgba[i][2], ov.rgba[i][3]);
}

std::vector<std::string> styleColourNames() {
    std::vector<std::string> names;
    // In the library's index order, so a name's place in the list is its index in the style's
    // colours.
    for (int i = 0; i < ImGuiCol_COUNT; ++i) names.emplace_back(ImGui::GetStyleColorName(i));
    return names;
}

// ---- cards ----------------------------------------------------------------------------------

bool cardHeader(const char* title, const char* id, const float rgb[3], bool defaultOpen) {
    // Draws the coloured heading and tells whether the section is open. In the older look the
    // header itself is transparent and a gradient is painted behind it by hand.
    const bool newLook = guiSkin() != 0;
    ImVec4 hovered(0.7f * rgb[0], 0.7f * rgb[1], 0.7f * rgb[2], 0.7f);
    ImGui::PushStyleColor(ImGuiCol_Header, newLook ? ImVec4(0.55f * rgb[0], 0.55f * rgb[1], 0.55f * rgb[2], 0.55f)
                                                   : ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, hovered);
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, ImVec4(0.8f * rgb[0], 0.8f * rgb[1], 0.8f * rgb[2], 0.85f));
    const WidgetFonts& f = widgetFonts();
    pushFont(f.section, f.sectionScale);

    // Position and size are taken before the header moves the cursor. The gradient and the arrow
    // both use them, and the gradient must be drawn first to lie under the title.
    ImVec2 p = ImGui::GetCursorScreenPos();
    float w = ImGui::GetContentRegionAvail().x, h = ImGui::GetFrameHeight();
    if (!newLook && w > 4 && h > 1) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        ImU32 left = ImGui::GetColorU32(hovered);
        ImU32 right = ImGui::GetColorU32(
            ImVec4(0.055f * rgb[0] + 0.15f, 0.055f * rgb[1] + 0.17f, 0.055f * rgb[2] + 0.21f, 0.85f));
        float R = std::min(h / 2, ImGui::GetStyle().FrameRounding);
        // A multi-colour rectangle has no rounded corners, so the ends are separate caps in a
        // single colour. With a height of 24 and a rounding of 6, each cap is 12 wide and the
        // gradient fills what lies between.
        if (R > 0.5f) {
            dl->AddRectFilled(p, ImVec2(p.x + 2 * R, p.y + h), left, R, ImDrawFlags_RoundCornersLeft);
            dl->AddRectFilled(ImVec2(p.x + w - 2 * R, p.y), ImVec2(p.x + w, p.y + h), right, R,
                              ImDrawFlags_RoundCornersRight);
            dl->AddRectFilledMultiColor(ImVec2(p.x + 2 * R, p.y), ImVec2(p.x + w - 2 * R, p.y + h), left, right, right,
                                        left);
        } else {
            dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + h), left, right, right, left);
        }
    }

    // The id stands for the section in both the remembered state and the widget id, so a title may
    // change without losing its state if an id is given.
    std::string keyText = id ? id : title;
    uint64_t key = sectionKey(keyText);
    auto& restore = sectionRestore();
    // A state waiting to be restored is applied once and erased; left in place, it would undo each
    // click of the user on the next frame.
    if (auto it = restore.find(key); it != restore.end()) {
        ImGui::SetNextItemOpen(it->second, ImGuiCond_Always);
        restore.erase(it);
    }
    char label[256];
    std::snprintf(label, sizeof label, "%s##hdr_%s", title, keyText.c_str());
    bool open = ImGui::CollapsingHeader(label, defaultOpen ? ImGuiTreeNodeFlags_DefaultOpen : 0);
    // Noted each time the header is drawn, so the table holds the latest state of every section
    // that has been shown.
    sectionStates()[key] = open;
    if (!newLook) {
        ImVec2 pad = ImGui::GetStyle().FramePadding;
        // Painted over the header's own arrow, dark so that it stands out on the coloured left
        // end. It needs the section font still pushed, because its offset uses the font size.
        ImGui::RenderArrow(ImGui::GetWindowDrawList(),
                           ImVec2(p.x + pad.x, p.y + pad.y - 0.11f * ImGui::GetFontSize()),
                           ImGui::GetColorU32(ImVec4(0.07f, 0.08f, 0.10f, 1)), open ? ImGuiDir_Down : ImGuiDir_Right,
                           1.22f);
    }
    if (f.section) ImGui::PopFont();
    ImGui::PopStyleColor(3);
    return open;
}

bool beginCard(const char* title, const float rgb[3], bool defaultOpen, const char* id) {
    // A closed card has pushed nothing, so endCard must be called only when this returned true.
    // That is the opposite of beginPanel and endPanel.
    if (!cardHeader(title, id, rgb, defaultOpen)) return false;
    const bool newLook = guiSkin() != 0;
    ImGui::PushStyleColor(ImGuiCol_ChildBg,
                          newLook ? ImVec4(0.115f, 0.13f, 0.165f, 1) : ImVec4(0.095f, 0.105f, 0.13f, 1));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 8));
    char childId[160];
    std::snprintf(childId, sizeof childId, "##card_%s", id ? id : title);
    // The child grows with its contents in height and takes the full width. From here until
    // endCard it is the current window.
    ImGui::BeginChild(childId, ImVec2(0, 0), ImGuiChildFlags_AutoResizeY | ImGuiChildFlags_AlwaysUseWindowPadding);
    // Narrows the child's content area by one marker, its spacing and 2 pixels, so that full-width
    // items leave room for a help marker beside them. This must come after BeginChild, as it edits
    // the current window.
    float reserve = helpMarkerWidth() + ImGui::GetStyle().ItemSpacing.x + 2.0f;
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    w->WorkRect.Max.x -= reserve;
    w->ContentRegionRect.Max.x -= reserve;
    // The outer card's reserve is saved first, so that markers drawn after a nested card ends are
    // placed by the right one.
    gHelpReserveStack.push_back(gHelpReserve);
    gHelpReserve = reserve;
    gCardColours.push_back(ImVec4(rgb[0], rgb[1], rgb[2], 1));
    return true;
}

void endCard() {
    ImVec4 c(1, 1, 1, 1);
    if (!gCardColours.empty()) {
        c = gCardColours.back();
        gCardColours.pop_back();
    }
    // Falls back to zero if the stack is empty, which is the value outside any card.
    gHelpReserve = 0.0f;
    if (!gHelpReserveStack.empty()) {
        gHelpReserve = gHelpReserveStack.back();
        gHelpReserveStack.pop_back();
    }
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    float strip = guiSkin() != 0 ? 3.0f : 5.0f;
    c.w = 0.9f;
    // The coloured strip at the left is drawn while the child is still current, since it goes into
    // that window's draw list and spans its height. Coming after the contents, it lies on top of
    // them.
    ImGui::GetWindowDrawList()->AddRectFilled(w->Pos, ImVec2(w->Pos.x + strip, w->Pos.y + w->Size.y),
                                              ImGui::GetColorU32(c), 3.0f, ImDrawFlags_RoundCornersLeft);
    ImGui::EndChild();
    // Undoes the two style variables and the one colour that beginCard pushed; a change there
    // needs the same change here.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    ImGui::Spacing();
}

// ---- colour-scale bar -----------------------------------------------------------------------

void drawColourScaleBar(const std::vector<GradStop>& stops, float height) {
    ImVec2 p = ImGui::GetCursorScreenPos();
    float w = ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Paints the scale as 96 strips, each in the colour at its middle: the first is taken at about
    // 0.005, the last at about 0.995. The extra pixel of width overlaps the next strip and hides
    // gaps from rounding.
    for (int i = 0; i < 96; ++i) {
        unsigned char rgb[3];
        colourScaleBarColour(stops, (i + 0.5f) / 96.0f, rgb);
        dl->AddRectFilled(ImVec2(p.x + i * w / 96, p.y), ImVec2(p.x + (i + 1) * w / 96 + 1, p.y + height),
                          IM_COL32(rgb[0], rgb[1], rgb[2], 255));
    }
    dl->AddRect(p, ImVec2(p.x + w, p.y + height), IM_COL32(120, 130, 150, 200), 0.0f, 0, 1.0f);
    // Drawing into the list does not move the cursor, so an empty item of the same size claims the
    // space for the layout.
    ImGui::Dummy(ImVec2(w, height + 2));
}

}  // namespace tolm
