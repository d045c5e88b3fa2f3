// One running program driven as a person uses it: its own X server, settings folder and
// automation socket; widgets found by label through automation and clicked or typed at through
// the X server with xdotool.
//
// How a test waits (the machine may be two busy cores drawing on the CPU):
// - After an action, wait for the condition the test then checks, never for a count of frames
//   or seconds: waitUntil(pred, maxFrames) with pred reading the automation reply (an item that
//   shows, a window's rectangle, the cloud state), or gui::waitForImage (view_images.h) for a
//   picture, polled once per published frame. maxFrames is a generous limit that only a hang
//   reaches; a slow machine merely takes more frames to get there.
// - clickAt, click, drag and scroll return once the program has seen the pointer where it was
//   sent, the button go down and up and the wheel turn (the "windows" reply's mouse, buttons
//   and wheel), so the program has handled the input when they return -- not yet drawn it.
// - A published frame is not yet on the screen (the snapshot is taken before the frame is
//   presented): a test that reads pixels waits for the picture it expects.
// - waitFrames(n) is pacing only, for input nothing reports (a key press); never to let a
//   result appear.
// - State that comes without frames (a file another process writes), or a wait whose frame
//   count would be a guess: waitFor(pred), limited by wall time.
// - A status message: waitForStatus, never the line alone -- another message can replace it
//   before the poll; the program reports its last messages too.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gui/gui_harness.h"
#include "support/automation_client.h"
#include "support/json_value.h"

namespace gui {

using nirpo_test::Json;

class Session {
public:
    explicit Session(std::vector<std::string> args = {}, std::map<std::string, std::string> extraEnv = {},
                     Screen screen = {});
    // Waits for the window and frames, then connects to the automation socket.
    bool start(uint64_t frames = 3);

    Json request(const std::string& json);
    // The published frame number (-1 when the program does not answer).
    long long frame();
    // Until n more frames were published.
    bool waitFrames(int n);
    // Until pred() holds, checking once a frame, at most maxFrames frames.
    bool waitUntil(const std::function<bool()>& pred, int maxFrames = 600);
    // Until pred() holds, checking on every new frame and at least every half second, for at
    // most seconds of wall time (a generous limit only a hang reaches).
    bool waitFor(const std::function<bool()>& pred, double seconds = 120.0);

    // Whether pred takes the status line, or a message shown since the one the previous take
    // took (the program lists its last messages, so one replaced before this poll still counts).
    // taken: the message's text.
    bool statusSeen(const std::function<bool(const std::string&)>& pred, std::string* taken = nullptr);
    // Until statusSeen(pred), at most maxFrames frames.
    bool waitForStatus(const std::function<bool(const std::string&)>& pred, int maxFrames = 600,
                       std::string* taken = nullptr);
    // The status line and the messages before it, for a failure's message.
    std::string statusLog();

    // The first visible item with that label (exactly, or its visible part); a null value when
    // there is none.
    Json find(const std::string& label, const std::string& window = "");
    // Every visible match of a label that has a size (at most 16).
    std::vector<Json> findAll(const std::string& label, const std::string& window = "");
    // The centre of an item's rectangle, in screen pixels.
    static bool centre(const Json& item, int& x, int& y);
    Json windows();

    // Moves the pointer and clicks (button 1 left, 2 middle, 3 right); returns once the program
    // has seen the button go down and up at that spot.
    bool clickAt(int x, int y, int button = 1);
    bool click(const std::string& label, const std::string& window = "");
    // Two clicks 80 ms apart at one spot, as a hand double-clicks; returns once the program has
    // taken both presses and seen the button up again.
    bool doubleClickAt(int x, int y, int button = 1);
    bool drag(int x0, int y0, int x1, int y1, int button = 1, int steps = 4);
    bool key(const std::string& keysym);
    // The same key pressed times times in a row.
    bool keyRepeated(const std::string& keysym, int times);
    // Presses or releases a key and leaves it so (Ctrl held over a click).
    bool hold(const std::string& keysym, bool down);
    bool type(const std::string& text);
    // Wheel clicks over a spot (positive: away from the user); returns once the program has seen
    // every click.
    bool scroll(int x, int y, int clicks);
    // Until the program sees the pointer at (x, y) (screen pixels).
    bool waitForPointer(int x, int y);
    // Moves the pointer there (no click) and waits until the program sees it.
    bool hover(int x, int y) { return moveTo(x, y); }

    // Closes the window as the window manager would and waits; the exit status.
    int close();
    // Closes the program and starts it again with the same settings folder.
    bool restart(uint64_t frames = 3);
    // A window record of the last windows reply by name (null when absent).
    static Json windowNamed(const Json& windows, const std::string& name);

    Screen screen;
    TempDir dir;
    XServer x;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    Program* program = nullptr;
    XClient* client = nullptr;
    nirpo_test::AutomationClient automation;
    unsigned long window = 0;
    ~Session();

private:
    // The serial number of the last status message a wait took.
    double statusTaken_ = 0;
    bool xdotool(const std::vector<std::string>& args);
    // Moves the pointer and waits until the program sees it there.
    bool moveTo(int x, int y);
    // Count clicks of one button at a spot, sent as one command.
    bool clicksAt(int x, int y, int button, int count);
    // Where and when (program time) the last press went: a press there again waits until it
    // can no longer join that one as a double click, as a hand's second click would.
    int lastPressX_ = -100000, lastPressY_ = -100000;
    double lastPressTime_ = -1e9;
    bool waitOutDoubleClick(int x, int y);
    void notePress(int x, int y);
    // Presses or releases a mouse button and waits until the program sees it so.
    bool button(int button, bool down);
    // The nth visible match of a label (a null value when there is none).
    Json findNth(const std::string& label, const std::string& window, int nth);
};

// Tests of a status message's text.
inline std::function<bool(const std::string&)> textHas(std::string part) {
    return [part = std::move(part)](const std::string& t) { return t.find(part) != std::string::npos; };
}
inline std::function<bool(const std::string&)> textStarts(std::string prefix) {
    return [prefix = std::move(prefix)](const std::string& t) { return t.rfind(prefix, 0) == 0; };
}
inline std::function<bool(const std::string&)> textIs(std::string text) {
    return [text = std::move(text)](const std::string& t) { return t == text; };
}

// The file dialog's window name in automation replies.
inline constexpr const char* kFileDialog = "##filedialog";

// The cloud state the program reports once pred holds (or when the frames run out).
Json cloudStateWhen(Session& s, const std::function<bool(const Json&)>& pred, int maxFrames = 4000);

// Clicks an item, waiting for it to show first.
bool clickWhenShown(Session& s, const std::string& label, const std::string& window, int frames = 600);

// Brings a docked panel to the front of its node as a user would: through each node's tab
// list (tabs that do not fit scroll off the bar), then the panel's entry. True once it shows.
bool showDockedPanel(Session& s, const std::string& panel, int frames = 600);

// Turns the wheel over a window until an item with that label shows in it (items scrolled out
// of a panel are not drawn): down to the window's end first, then up to its top. The item, or a
// null value when it is not there.
Json revealInWindow(Session& s, const std::string& label, const std::string& window);
// The same with the item found by the caller (a label's prefix, say): a null value while absent.
// upFirst: towards the window's top first (an item known to be near it).
Json revealInWindow(Session& s, const std::function<Json()>& findItem, const std::string& window,
                    bool upFirst = false);

// Clicks an item once it is in sight and enabled: its window (the open modal one when none is
// named) is scrolled to it first, as an item scrolled above a window's top is still listed.
bool clickInSight(Session& s, const std::string& label, const std::string& window, int frames = 1200);

// Sets a checkbox, clicking again should a click be lost (a click while a panel's rows still
// settle can miss the box). A window taller than the screen is named: the box is scrolled into
// sight first, as one below the screen's edge reports no state.
bool setTicked(Session& s, const std::string& label, const std::string& window, bool on);

// Brings the pointer over an item and waits until the item stands still under it;
// (x, y) is then its centre, for a click with a modifier held.
bool pointAt(Session& s, const std::string& label, const std::string& window, int& x, int& y, int frames = 1200);

// Answers the open file dialog with a typed path: the name field emptied, the path typed and
// Return, or the confirm button should the key be lost on a loaded machine. True once the
// dialog has closed.
bool answerFileDialog(Session& s, const std::string& path, const std::string& confirm = "Save");

// Presses a key until pred holds: a press that arrives with a busy frame can be lost, so up
// to `tries` presses, each watched for `frames` frames. Only for keys whose repeat is harmless
// once pred holds.
bool keyUntil(Session& s, const std::string& keysym, const std::function<bool()>& pred, int tries = 3,
              int frames = 300);

// keyUntil for a key with a modifier (Shift+X): the modifier is held down around each press
// rather than sent in one burst with the key, which a busy frame can take as the key alone
// (an unshifted X arms a tool instead of clearing the selection). The modifier is up again
// while pred is checked.
bool chordUntil(Session& s, const std::string& modifier, const std::string& keysym, const std::function<bool()>& pred,
                int tries = 3, int frames = 300);

// Empties the text field that has the keyboard: Ctrl+A, then End and BackSpace for up to
// maxChars characters (a select-all that arrives with a busy frame can be missed).
bool clearField(Session& s, int maxChars = 64);

// A stand-in for the desktop opener (xdg-open) that writes down what it was asked to open: the
// PATH to start the program with, and the file the stand-in writes.
struct OpenerStandIn {
    std::string path;
    fs::path record;
};
OpenerStandIn openerStandIn(const fs::path& dir);

// Clicks a text field and waits until the program takes text input, so keys typed next
// (ctrl+a included) reach the field and not the window behind it.
bool focusField(Session& s, const std::string& label, const std::string& window, int frames = 600);

// Types a value into a drag field (its id, found in the named window or the open modal one):
// Ctrl+click turns it into a text field, the text is replaced and Return ends the edit. True
// once the field has let the keyboard go.
bool typeIntoDrag(Session& s, const std::string& id, const std::string& value, const std::string& window = "");

}  // namespace gui
