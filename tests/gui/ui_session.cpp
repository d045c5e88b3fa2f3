#include "gui/ui_session.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>

namespace gui {

Session::Session(std::vector<std::string> a, std::map<std::string, std::string> extraEnv, Screen sc)
    : screen(sc), x(sc), args(std::move(a)) {
    env = programEnv(x.display(), dir.path);
    for (auto& [k, v] : extraEnv) env[k] = v;
}

Session::~Session() {
    automation.close();
    delete program;
    delete client;
}

bool Session::start(uint64_t frames) {
    if (!x.ok()) return false;
    statusTaken_ = 0;  // a new program numbers its messages afresh
    program = new Program(env, args);
    client = new XClient(x.display());
    // A loaded X server may refuse a connection for a moment: a few more tries.
    for (int i = 0; i < 50 && !client->ok(); ++i) {
        delete client;
        ::usleep(100000);
        client = new XClient(x.display());
    }
    // Each failing step says which it was: a start that fails on a loaded machine is otherwise
    // silent.
    auto fail = [&](const char* why) {
        std::fprintf(stderr, "[session] start failed: %s\n%s\n", why, program ? program->err().c_str() : "");
        return false;
    };
    if (!program->started()) return fail("the program did not spawn");
    if (!client->ok()) return fail("no connection to the X server");
    if (!program->waitForLine("[window] shown")) return fail("no \"[window] shown\" line");
    if (!program->waitForFrames(frames)) return fail("no frames");
    window = client->findWindow(program->pid());
    if (window == 0) return fail("the program's window was not found");
    if (!automation.connect((dir.path / "automation.sock").string())) return fail("no automation socket");
    return true;
}

Json Session::request(const std::string& json) {
    if (program) program->drain();
    std::string reply;
    Json j;
    if (!automation.request(json, reply) || !Json::parse(reply, j)) return Json{};
    return j;
}

long long Session::frame() {
    Json r = request(R"({"cmd":"ping"})");
    return r["ok"].boolean() ? static_cast<long long>(r["frame"].num(-1)) : -1;
}

bool Session::waitFrames(int n) {
    long long target = frame() + n;
    return waitUntil([&] { return frame() >= target; }, n * 4 + 100);
}

bool Session::waitUntil(const std::function<bool()>& pred, int maxFrames) {
    long long start = frame();
    if (start < 0) return false;
    // pred is checked once per newly published frame, so a slow renderer only slows the test
    // down. Between frames the test sleeps a little: polling flat out would take a core from the
    // program it waits for. The time guard only catches a program that stopped drawing.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
    for (long long last = start;;) {
        if (pred()) return true;
        if (last - start >= maxFrames) return false;
        long long f;
        while ((f = frame()) == last) {
            if (std::chrono::steady_clock::now() > guard) return pred();
            if (program) program->drain();
            ::usleep(2000);
        }
        if (f < 0) return false;
        last = f;
    }
}

bool Session::waitFor(const std::function<bool()>& pred, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    for (long long last = frame();;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        // Until a new frame or half a second, whichever comes first (a check may grab the screen).
        for (int i = 0; i < 250; ++i) {
            if (program) program->drain();
            ::usleep(2000);
            const long long f = frame();
            if (f != last) {
                last = f;
                break;
            }
        }
    }
}

bool Session::statusSeen(const std::function<bool(const std::string&)>& pred, std::string* taken) {
    const Json w = windows();
    const Json& recent = w["status_recent"];
    double newest = statusTaken_;
    for (const Json& m : recent.a) newest = std::max(newest, m["serial"].num());
    if (pred(w["status"].str())) {
        statusTaken_ = newest;
        if (taken) *taken = w["status"].str();
        return true;
    }
    for (const Json& m : recent.a) {
        const double serial = m["serial"].num();
        if (serial > statusTaken_ && pred(m["text"].str())) {
            statusTaken_ = serial;
            if (taken) *taken = m["text"].str();
            return true;
        }
    }
    return false;
}

bool Session::waitForStatus(const std::function<bool(const std::string&)>& pred, int maxFrames, std::string* taken) {
    return waitUntil([&] { return statusSeen(pred, taken); }, maxFrames);
}

std::string Session::statusLog() {
    const Json w = windows();
    std::string out = "status: '" + w["status"].str() + "'; before it:";
    for (const Json& m : w["status_recent"].a)
        out += "\n  [frame " + std::to_string(static_cast<long long>(m["frame"].num())) + "] " + m["text"].str();
    return out;
}

Json Session::findNth(const std::string& label, const std::string& window, int nth) {
    std::string req = R"({"cmd":"find","visible_only":true,"nth":)" + std::to_string(nth) + R"(,"label":)";
    tolm::jsonAppendString(req, label);
    if (!window.empty()) {
        req += R"(,"window":)";
        tolm::jsonAppendString(req, window);
    }
    req += "}";
    Json r = request(req);
    return r["found"].boolean() ? r["item"] : Json{};
}

namespace {
bool hasSize(const Json& item) { return item["rect"][2].num() > 0 && item["rect"][3].num() > 0; }
}  // namespace

Json Session::find(const std::string& label, const std::string& window) {
    // Some items (tabs) are described before they are added in a frame, which leaves a record
    // without a rectangle beside the real one: take the first match that has a size.
    Json first;
    for (int nth = 0; nth < 8; ++nth) {
        Json item = findNth(label, window, nth);
        if (item.type == Json::Null) break;
        if (hasSize(item)) return item;
        if (first.type == Json::Null) first = item;
    }
    return first;
}

std::vector<Json> Session::findAll(const std::string& label, const std::string& window) {
    std::vector<Json> out;
    for (int nth = 0; nth < 16; ++nth) {
        Json item = findNth(label, window, nth);
        if (item.type == Json::Null) break;
        if (hasSize(item)) out.push_back(item);
    }
    return out;
}

bool Session::centre(const Json& item, int& cx, int& cy) {
    const Json& r = item["rect"];
    if (r.type != Json::Array || r.a.size() != 4) return false;
    cx = static_cast<int>(std::lround(r[0].num() + r[2].num() / 2));
    cy = static_cast<int>(std::lround(r[1].num() + r[3].num() / 2));
    return true;
}

Json Session::windows() { return request(R"({"cmd":"windows"})"); }

bool Session::xdotool(const std::vector<std::string>& a) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), a.begin(), a.end());
    std::vector<char*> av;
    for (auto& s : argv) av.push_back(s.data());
    av.push_back(nullptr);
    std::string disp = "DISPLAY=" + x.display();
    std::string path = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    char* ev[] = {disp.data(), path.data(), nullptr};
    pid_t pid;
    if (::posix_spawnp(&pid, "xdotool", nullptr, nullptr, av.data(), ev) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {
// The "windows" reply's bit of an X button (1 left, 2 middle, 3 right).
unsigned buttonBit(int xButton) { return xButton == 1 ? 1u : xButton == 3 ? 2u : xButton == 2 ? 4u : 0u; }
}  // namespace

bool Session::waitForPointer(int px, int py) {
    return waitUntil(
        [&] {
            Json m = windows()["mouse"];
            return std::abs(m[0].num(-1e9) - px) <= 1.0 && std::abs(m[1].num(-1e9) - py) <= 1.0;
        },
        600);
}

// No --sync: a move to where the pointer already is sends no motion, and xdotool would wait
// for one (about 16 s). The program seeing the pointer there is the wait that counts.
bool Session::moveTo(int px, int py) {
    return xdotool({"mousemove", std::to_string(px), std::to_string(py)}) && waitForPointer(px, py);
}

namespace {
// Dear ImGui joins two presses into a double click within 0.30 s and 6 px; a little more of
// each, so a second click of a test at the same spot stays a click of its own.
constexpr double kDoubleClickSeconds = 0.45;
constexpr int kDoubleClickReach = 8;
}  // namespace

bool Session::waitOutDoubleClick(int px, int py) {
    if (std::abs(px - lastPressX_) > kDoubleClickReach || std::abs(py - lastPressY_) > kDoubleClickReach) return true;
    return waitUntil([&] { return windows()["time"].num(-1e9) > lastPressTime_ + kDoubleClickSeconds; }, 600);
}

void Session::notePress(int px, int py) {
    lastPressX_ = px;
    lastPressY_ = py;
    lastPressTime_ = windows()["time"].num(0);
}

bool Session::button(int b, bool down) {
    if (!xdotool({down ? "mousedown" : "mouseup", std::to_string(b)})) return false;
    const unsigned bit = buttonBit(b);
    return waitUntil(
        [&] {
            Json w = windows();
            const unsigned held = static_cast<unsigned>(w["buttons"].num(0));
            return ((held & bit) != 0) == down;
        },
        600);
}

// Hover first so Dear ImGui sees the item under the pointer before the press; then the clicks
// go as one command, and the program has taken them once it counted every press and the button
// is up.
bool Session::clicksAt(int cx, int cy, int b, int count) {
    if (!moveTo(cx, cy) || !waitOutDoubleClick(cx, cy)) return false;
    // The "windows" reply counts presses left, right, middle.
    const size_t slot = b == 1 ? 0 : b == 3 ? 1 : 2;
    const double before = windows()["presses"][slot].num(0);
    std::vector<std::string> args{"click"};
    if (count > 1) args.insert(args.end(), {"--repeat", std::to_string(count), "--delay", "80"});
    args.push_back(std::to_string(b));
    if (!xdotool(args)) return false;
    const unsigned bit = buttonBit(b);
    const bool taken = waitUntil(
        [&] {
            Json w = windows();
            return w["presses"][slot].num(0) >= before + count && (static_cast<unsigned>(w["buttons"].num(0)) & bit) == 0;
        },
        600);
    if (taken) notePress(cx, cy);
    return taken;
}

// Press and release go together: Dear ImGui hands the release out a frame after the press (its
// input queue trickles), so waiting for the press between them only costs a frame.
bool Session::clickAt(int cx, int cy, int b) {
    if (clicksAt(cx, cy, b, 1)) return true;
    // The click may end the program (Exit): then the release is not seen, and that is fine.
    return program && frame() < 0;
}

bool Session::doubleClickAt(int cx, int cy, int b) { return clicksAt(cx, cy, b, 2); }

bool Session::click(const std::string& label, const std::string& window) {
    int cx, cy;
    Json item = find(label, window);
    return centre(item, cx, cy) && clickAt(cx, cy);
}

bool Session::drag(int x0, int y0, int x1, int y1, int b, int steps) {
    if (!moveTo(x0, y0) || !waitOutDoubleClick(x0, y0) || !button(b, true)) return false;
    notePress(x0, y0);
    for (int i = 1; i <= steps; ++i)
        if (!moveTo(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps)) return false;
    return button(b, false);
}

bool Session::key(const std::string& keysym) { return xdotool({"key", keysym}) && waitFrames(2); }

bool Session::keyRepeated(const std::string& keysym, int times) {
    return xdotool({"key", "--repeat", std::to_string(times), "--delay", "10", keysym}) && waitFrames(3);
}

bool Session::hold(const std::string& keysym, bool down) {
    return xdotool({down ? "keydown" : "keyup", keysym}) && waitFrames(2);
}

bool Session::type(const std::string& text) { return xdotool({"type", "--delay", "20", text}) && waitFrames(3); }

bool Session::scroll(int cx, int cy, int clicks) {
    if (!moveTo(cx, cy)) return false;
    const std::string b = clicks > 0 ? "4" : "5";
    // One click at a time, each seen before the next, as a hand turns a wheel.
    for (int i = 0; i < std::abs(clicks); ++i) {
        const double before = windows()["wheel"].num(0);
        if (!xdotool({"click", b})) return false;
        if (!waitUntil([&] { return std::abs(windows()["wheel"].num(0) - before) >= 0.5; }, 600)) return false;
    }
    return true;
}

bool Session::restart(uint64_t frames) {
    if (close() != 0) return false;
    delete program;
    delete client;
    program = nullptr;
    client = nullptr;
    window = 0;
    return start(frames);
}

Json Session::windowNamed(const Json& windows, const std::string& name) {
    for (const Json& w : windows["windows"].a)
        if (w["name"].str() == name) return w;
    return Json{};
}

int Session::close() {
    if (!client || !program) {
        automation.close();
        return -1;
    }
    client->requestClose(window);
    // A project with changes asks before it quits; the tests leave without saving. Once the
    // program has gone, frame() fails and the wait ends.
    const std::string ask = "Exit NIRPO?";
    if (waitUntil([&] { return find("Quit", ask).type == Json::Object; }, 600)) click("Quit", ask);
    automation.close();
    const int status = program->waitForExit();
    if (status != 0) {
        // A crash leaves its report in the session's folder, which goes with the test: show it.
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dir.path / "localappdata", ec), end; !ec && it != end;
             it.increment(ec))
            if (it->path().extension() == ".txt")
                std::fprintf(stderr, "== %s\n%s\n", it->path().c_str(), readText(it->path()).c_str());
        std::fprintf(stderr, "== exit status %d; the program's own output:\n%s\n", status, program->err().c_str());
    }
    return status;
}

Json cloudStateWhen(Session& s, const std::function<bool(const Json&)>& pred, int maxFrames) {
    Json cloud;
    s.waitUntil(
        [&] {
            cloud = s.windows()["cloud"];
            return pred(cloud);
        },
        maxFrames);
    return cloud;
}

bool clickWhenShown(Session& s, const std::string& label, const std::string& window, int frames) {
    s.waitUntil([&] { return s.find(label, window).type == Json::Object; }, frames);
    return s.click(label, window);
}

bool showDockedPanel(Session& s, const std::string& panel, int frames) {
    auto shown = [&] {
        Json w = Session::windowNamed(s.windows(), panel);
        return w.type == Json::Object && w["visible"].boolean() && w["tab_visible"].boolean();
    };
    // A panel with a key: the key brings a tab that is behind another forward (a first press
    // may only open a closed panel), which needs no click on a scrolled tab bar.
    static const std::pair<const char*, const char*> kKeys[] = {
        {"Open", "ctrl+KP_0"},     {"View VR", "ctrl+KP_1"},          {"View 3D", "ctrl+KP_2"},
        {"Draw / Edit", "ctrl+KP_3"}, {"Surfaces", "ctrl+KP_4"},      {"Work plane", "ctrl+KP_5"},
        {"Point cloud edit", "ctrl+KP_6"}, {"Controls", "ctrl+KP_7"}, {"Section", "ctrl+KP_8"},
        {"Layers", "ctrl+KP_Add"}};
    for (const auto& [name, key] : kKeys) {
        if (panel != name) continue;
        for (int press = 0; press < 3 && !shown(); ++press)
            if (!s.windows()["want_text_input"].boolean() && s.key(key)) s.waitUntil(shown, 60);
        if (shown()) return true;
    }
    // The View menu: picking a panel there opens it in front or brings its hidden tab forward
    // (a second pick, should the first have closed a panel that was in sight after all).
    for (int pick = 0; pick < 2 && !shown(); ++pick) {
        if (s.windows()["want_text_input"].boolean()) s.key("Escape");
        if (!s.click("View") ||
            !s.waitUntil([&] { return s.find(panel, "###Menu_00").type == Json::Object; }, 60)) {
            s.key("Escape");
            continue;
        }
        if (s.click(panel, "###Menu_00")) s.waitUntil(shown, frames);
    }
    if (shown()) return true;
    // Otherwise, or when the menu did not bring it: a few rounds over the nodes' tab lists (a
    // panel just shown may take a frame or two to settle in its node).
    for (int round = 0; round < 6; ++round) {
        if (shown()) return true;
        std::vector<std::string> fronts;
        const Json reply = s.windows();  // the loop must not run over a dead temporary
        for (const Json& w : reply["windows"].a)
            if (w["docked"].boolean() && w["visible"].boolean() && w["tab_visible"].boolean() && !w["child"].boolean())
                fronts.push_back(w["name"].str());
        for (const std::string& front : fronts) {
            // The tab bar scrolls with a panel's contents: the panel goes back to its top.
            const Json list = revealInWindow(s, [&] { return s.find("##docktablist", front); }, front, true);
            int x = 0, y = 0;
            if (!Session::centre(list, x, y) || !s.clickAt(x, y)) continue;
            // The list shows from its second frame (the first only measures it); once it is up,
            // it names the panel or the panel is in another node.
            auto listUp = [&] {
                const Json reply = s.windows();  // the loop must not run over a dead temporary
                for (const Json& w : reply["windows"].a)
                    if (w["name"].str().rfind("##Combo_", 0) == 0 && w["visible"].boolean()) return true;
                return false;
            };
            s.waitUntil([&] { return listUp() || s.find(panel, "##Combo_").type == Json::Object; }, frames);
            if (s.waitUntil([&] { return s.find(panel, "##Combo_").type == Json::Object; }, 10))
                return s.click(panel, "##Combo_") && s.waitUntil(shown, frames);
            s.key("Escape");
            s.waitUntil([&] { return s.find("##docktablist", front).type == Json::Object; }, 60);
        }
        s.waitFrames(2);
    }
    return shown();
}

Json revealInWindow(Session& s, const std::string& label, const std::string& window) {
    return revealInWindow(s, [&] { return s.find(label, window); }, window);
}

Json revealInWindow(Session& s, const std::function<Json()>& findItem, const std::string& scrolledWindow, bool upFirst) {
    std::string window = scrolledWindow;
    // Found once its middle is well inside the window's visible part: a middle on the clip's
    // edge is not hovered, so a click there would land on nothing.
    auto inSight = [&](const Json& item, const Json& w) {
        int x = 0, y = 0;
        const Json& c = w["clip"];
        constexpr double kMargin = 3.0;
        return item.type == Json::Object && Session::centre(item, x, y) && x >= c[0].num() + kMargin &&
               x <= c[0].num() + c[2].num() - kMargin && y >= c[1].num() + kMargin &&
               y <= c[1].num() + c[3].num() - kMargin;
    };
    Json w = Session::windowNamed(s.windows(), window);
    Json item = findItem();
    if (w.type != Json::Object || inSight(item, w)) return item;
    // A card just opened grows the window's scroll range a frame later: read it once settled.
    s.waitFrames(2);
    w = Session::windowNamed(s.windows(), window);
    item = findItem();
    if (w.type != Json::Object || inSight(item, w)) return item;
    // Out of sight in a window that does not scroll but holds a child that does (a dialog's
    // settings under buttons that stay): that child's wheel brings it.
    const Json all = s.windows();
    if (w["scroll"]["max_y"].num() <= 0.5)
        for (const Json& c : all["windows"].a)
            if (c["name"].str().rfind(window + "/", 0) == 0 && c["scroll"]["max_y"].num() > 0.5) {
                window = c["name"].str();
                w = c;
                break;
            }
    for (int dir : {upFirst ? 1 : -1, upFirst ? -1 : 1}) {
        // Bounded by the window's scroll reaching its end; the count only stops a wheel that
        // does not scroll at all.
        for (int turn = 0; turn < 40; ++turn) {
            const double y = w["scroll"]["y"].num(), maxY = w["scroll"]["max_y"].num();
            if (dir < 0 ? y >= maxY - 0.5 : y <= 0.5) break;
            // Near the window's left edge, clear of the fields and lists that take the wheel.
            const int x = static_cast<int>(w["rect"][0].num() + 6);
            const int cy = static_cast<int>(w["rect"][1].num() + w["rect"][3].num() / 2);
            if (!s.scroll(x, cy, 3 * dir)) return Json{};
            // The wheel moves the window from the next frame on.
            s.waitUntil([&] { return Session::windowNamed(s.windows(), window)["scroll"]["y"].num() != y; }, 30);
            w = Session::windowNamed(s.windows(), window);
            item = findItem();
            if (w.type != Json::Object) return Json{};
            if (inSight(item, w)) return item;
        }
    }
    return inSight(item, w) ? item : Json{};
}

bool clickInSight(Session& s, const std::string& label, const std::string& window, int frames) {
    const std::string scrolled = window.empty() ? s.windows()["modal"]["name"].str() : window;
    s.waitUntil([&] { return s.find(label, window).type == Json::Object; }, 60);
    if (revealInWindow(s, [&] { return s.find(label, window); }, scrolled).type != Json::Object) return false;
    auto enabled = [&] {
        const Json item = s.find(label, window);
        return item.type == Json::Object && !item["status"]["disabled"].boolean();
    };
    int x = 0, y = 0;
    return s.waitUntil(enabled, frames) && pointAt(s, label, window, x, y, frames) && s.clickAt(x, y);
}

bool setTicked(Session& s, const std::string& label, const std::string& window, bool on) {
    auto ticked = [&] { return s.find(label, window)["status"]["checked"].boolean(); };
    for (int i = 0; i < 3; ++i) {
        const Json box = window.empty() ? s.find(label) : revealInWindow(s, label, window);
        if (box.type == Json::Object && ticked() == on) return true;
        if (!clickInSight(s, label, window)) return false;
        if (s.waitUntil([&] { return ticked() == on; }, 300)) return true;
    }
    return false;
}

bool pointAt(Session& s, const std::string& label, const std::string& window, int& x, int& y, int frames) {
    // Where it was a moment ago: a wheel's last notches can still move the window
    // after it came in sight, and the pointer coming over a panel can move its items (a click
    // sent with the move once landed on the button above), so the pointer is brought first, as
    // a hand does, and the item must stand still under it.
    double lastY = -1e9;
    auto ready = [&] {
        const Json item = s.find(label, window);
        if (item.type != Json::Object) return false;
        const double top = item["rect"][1].num();
        const bool still = top == lastY;
        lastY = top;
        return still;
    };
    if (!s.waitUntil(ready, frames)) return false;
    if (!Session::centre(s.find(label, window), x, y) || !s.hover(x, y)) return false;
    lastY = -1e9;
    return s.waitUntil(ready, frames) && Session::centre(s.find(label, window), x, y);
}

bool answerFileDialog(Session& s, const std::string& path, const std::string& confirm) {
    if (!focusField(s, "##fdname", kFileDialog) || !clearField(s, 80) || !s.type(path) || !s.key("Return"))
        return false;
    auto closed = [&] { return s.find("##fdname", kFileDialog).type != Json::Object; };
    for (int i = 0; i < 3; ++i) {
        if (s.waitUntil(closed, 300)) return true;
        if (s.find(confirm, kFileDialog).type == Json::Object) clickInSight(s, confirm, kFileDialog, 300);
    }
    return s.waitUntil(closed, 300);
}

bool keyUntil(Session& s, const std::string& keysym, const std::function<bool()>& pred, int tries, int frames) {
    for (int i = 0; i < tries; ++i) {
        if (!s.key(keysym)) return false;
        if (s.waitUntil(pred, frames)) return true;
    }
    return false;
}

bool chordUntil(Session& s, const std::string& modifier, const std::string& keysym, const std::function<bool()>& pred,
                int tries, int frames) {
    for (int i = 0; i < tries; ++i) {
        const bool pressed = s.hold(modifier, true) && s.key(keysym);
        if (!s.hold(modifier, false) || !pressed) return false;
        if (s.waitUntil(pred, frames)) return true;
    }
    return false;
}

bool clearField(Session& s, int maxChars) {
    return s.key("ctrl+a") && s.key("Delete") && s.key("End") && s.keyRepeated("BackSpace", maxChars);
}

OpenerStandIn openerStandIn(const fs::path& dir) {
    OpenerStandIn o;
    const fs::path bin = dir / "bin";
    o.record = dir / "opened.txt";
    fs::create_directories(bin);
    {
        std::ofstream opener(bin / "xdg-open");
        opener << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << o.record.string() << "'\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    o.path = bin.string() + ":" + (path ? path : "/usr/bin:/bin");
    return o;
}

bool focusField(Session& s, const std::string& label, const std::string& window, int frames) {
    if (!clickWhenShown(s, label, window, frames)) return false;
    return s.waitUntil([&] { return s.windows()["want_text_input"].boolean(); }, frames);
}

bool typeIntoDrag(Session& s, const std::string& id, const std::string& value, const std::string& window) {
    int x = 0, y = 0;
    if (!s.waitUntil([&] { return s.find(id, window).type == Json::Object; }, 600) ||
        !Session::centre(s.find(id, window), x, y))
        return false;
    bool editing = false;
    for (int i = 0; i < 3 && !editing; ++i) {
        if (!s.hold("ctrl", true) || !s.clickAt(x, y) || !s.hold("ctrl", false)) return false;
        editing = s.waitUntil([&] { return s.windows()["want_text_input"].boolean(); }, 300);
    }
    return editing && s.key("ctrl+a") && s.type(value) && s.key("Return") &&
           s.waitUntil([&] { return !s.windows()["want_text_input"].boolean(); }, 600);
}

}  // namespace gui
