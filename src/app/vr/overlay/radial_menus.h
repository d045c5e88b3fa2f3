// The left hand's six radial menus: which button opens which, the items, the stick's sector
// rule, the choose-on-release and flick rules, and the menu's drawing around the hand.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vr/overlay/overlay_primitives.h"

namespace tolm {

enum XrRadial : int32_t { RadialNone = 0, RadialTool, RadialSelect, RadialSnap, RadialHud, RadialExtras, RadialClass };

struct RadialRgb {
    uint8_t r, g, b;
};

const char* radialTitle(int32_t menu);
RadialRgb radialColour(int32_t menu);
// Items of a menu (CLASS: max(1, classes)).
int radialItemCount(int32_t menu, size_t classCount);
// The label of item i; CLASS items are labelled by their class code.
std::string radialItemLabel(int32_t menu, int item, const std::vector<uint8_t>& classCodes);
// "GROUND", "BLDG", ... by ASPRS code; "CLS %d" from 19 on.
std::string classLabel(int code);

// The item the stick (x right, y forward) points at among n: -1 within 0.4 of the centre.
int radialHighlight(float x, float y, int n);

// Button states of one frame that the menus read (trigger and grip above 0.6 count as down).
struct RadialButtons {
    bool leftGrip = false, leftTrigger = false, leftX = false, leftY = false, rightA = false, rightB = false;
};

// What a frame of the menus asks the session to do.
struct RadialAction {
    enum Kind { None, Choose, Flick } kind = None;
    int32_t menu = RadialNone;
    int item = -1;
};

struct RadialState {
    int32_t openRadial = RadialNone;
    int radialHighlight = -1;
    bool snapFlickArmed = false;
    RadialButtons prev;
    std::vector<uint8_t> classCodes;  // copied when CLASS opens
    double lastActionTime = -1e9;
};

// Inputs of the radial step besides the buttons.
struct RadialInputs {
    RadialButtons buttons;
    float stickX = 0, stickY = 0;
    bool menuPanelOpen = false;
    bool guideBusy = false;      // a two-trigger guide is being placed
    bool pointSelectOn = false;  // right B then toggles add/remove instead of EXTRAS
    bool classMenuReady = false;
    std::vector<uint8_t> classCodes;  // the desktop's offer, read under its mutex by the caller
    double now = 0;
};

// One frame: opening and closing in the fixed order, the highlight, and the choose or flick
// it ends with (at most one a frame; the caller runs its effect). Records the action time.
RadialAction radialStep(RadialState& st, const RadialInputs& in);
// True for 0.5 s after a choose or flick that closed a menu: the left stick does not fly.
bool radialHoldsStick(const RadialState& st, double now);

// Lit items as the session reports them.
struct RadialLit {
    int tool = 0;               // vrTool (8 Move: none lit)
    bool pointSelectOn = false;
    int pointSelectMode = 0;    // 0 brush, 1 box
    int brushShape = 0;
    uint32_t snapMask = 0;      // bits 1 vertex, 2 line, 4 midpoint, 8 cloud, 16 plane
    bool continuous = false;
    int orthoMode = 0;
    bool planeLocked = false;
};
bool radialItemLit(int32_t menu, int item, const RadialLit& lit);
// The SNAP items' mask bits (item 0 clears the mask).
uint32_t snapItemBit(int item);

// The open menu's geometry and text in its panel plane (model: left hand position x head
// rotation). classPalette gives CLASS item colours (r, g, b per code).
void buildRadialMenu(const RadialState& st, const RadialLit& lit, const std::array<RadialRgb, 256>& classPalette,
                     const VrTextAtlas& atlas, std::vector<PointVertex>& geom, std::vector<TextVertex>& text);

}  // namespace tolm
