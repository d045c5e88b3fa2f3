/*
 * Starts an X server and a child program, gathers what the program prints, and looks at its window
 * from outside through Xlib. The server comes first because its display name goes into the
 * environment map that Program hands to the child. Program keeps both output streams in growing
 * buffers that pump() fills, and the waiting methods are loops around pump() with a shared time
 * limit. Failures come back as empty strings, false, 0 or -1 rather than exceptions, so a caller
 * checks ok() or started() before going on. XClient finds windows by process id and works on the
 * handles it returned.
 */
#include "gui/gui_harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace gui {

namespace {

using Clock = std::chrono::steady_clock;

// Stops at 0 because poll() takes a negative timeout as "wait without end".
int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The pointers refer into v's own strings, so v must outlive the result and stay unchanged. The
// closing null marks the end of the list for the spawn calls.
std::vector<char*> cStrings(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (std::string& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Xlib's default handler ends the process on a protocol error. With this one the failing call
// returns its failure value, which the callers test.
int harnessXError(Display*, XErrorEvent*) {
    return 0;
}  // a window gone between calls is fine

}  // namespace

TempDir::TempDir() {
    // Process id and random number together keep test processes that run at the same time out of
    // one another's folders.
    std::random_device rd;
    path =
        fs::temp_directory_path() / ("nirpo_gui_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
    fs::create_directories(path);
}

TempDir::~TempDir() {
    // The error_code form keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
}

XServer::XServer(Screen screen) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    // The child inherits the write end under this same number, since pipe() sets no close-on-exec
    // flag; Xvfb is told the number as text.
    std::string fd = std::to_string(fds[1]);
    const std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height) + "x24";
    std::vector<std::string> argv{"Xvfb", "-displayfd", fd, "-screen", "0", size, "-nolisten", "tcp"};
    auto args = cStrings(argv);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    int rc = ::posix_spawnp(&pid_, "Xvfb", &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        pid_ = -1;
        ::close(fds[0]);
        return;
    }
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    auto deadline = Clock::now() + std::chrono::milliseconds(kGuardMs);
    char c;
    while (msLeft(deadline) > 0) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, msLeft(deadline)) <= 0) break;
        // With the parent's write end closed, a server that dies early makes read() return 0 here
        // instead of leaving the loop to wait out the guard.
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    // Without a number display_ stays empty, which ok() reports as failure.
    if (!number.empty()) display_ = ":" + number;
}

XServer::~XServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
}

// The map becomes the child's whole environment, so a variable missing here is unset in the
// program. An empty display leaves DISPLAY out altogether.
std::map<std::string, std::string> programEnv(const std::string& display, const fs::path& dir) {
    std::map<std::string, std::string> env;
    // LP_NUM_THREADS caps lavapipe's threads when several GUI tests share a machine.
    for (const char* keep : {"PATH", "HOME", "LP_NUM_THREADS"})
        if (const char* v = std::getenv(keep)) env[keep] = v;
    if (!display.empty()) env["DISPLAY"] = display;
    env["NIRPO_SETTINGS_DIR"] = dir.string();
    env["LOCALAPPDATA"] = (dir / "localappdata").string();
    env["VK_ICD_FILENAMES"] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    env["NIRPO_NO_DIALOGS"] = "1";
    env["NIRPO_NO_SPLASH"] = "1";
    env["NIRPO_PRINT_FRAMES"] = "1";
    env["NIRPO_AUTOMATION_SOCKET"] = (dir / "automation.sock").string();
    return env;
}

Program::Program(std::map<std::string, std::string> env, std::vector<std::string> args) {
    int out[2], err[2];
    // Close-on-exec drops the original pipe ends in the child, while the dup2 copies on 1 and 2
    // stay open. Once the parent closes its write ends too, the child's exit shows up as end of
    // stream.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv{std::string(NIRPO_BINARY_DIR) + "/nirpo"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    auto a = cStrings(argv);
    auto e = cStrings(envText);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    if (::posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
}

Program::~Program() {
    // After waitForExit() has reaped the child its id may belong to another process, so it must
    // not be signalled again.
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
}

// Reads what is there on either stream; false when both are closed.
bool Program::pump(int timeoutMs) {
    // poll() skips a negative descriptor, so a stream that has closed can stay in the array.
    pollfd p[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    int n = ::poll(p, 2, timeoutMs);
    // An interrupted poll counts as still open, so the callers' loops try again.
    if (n < 0) return errno == EINTR;
    char buf[4096];
    bool open = false;
    for (int i = 0; i < 2; ++i) {
        int& fd = i == 0 ? outFd_ : errFd_;
        if (fd < 0) continue;
        open = true;
        // A hang-up can come with text still in the pipe. Reading goes on over later calls until
        // read() returns 0, and that closes the stream.
        if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got > 0) {
            (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(got));
        } else if (got == 0) {
            ::close(fd);
            fd = -1;
        }
    }
    return open;
}

bool Program::waitForLine(const std::string& prefix) {
    auto deadline = Clock::now() + std::chrono::milliseconds(kGuardMs);
    for (;;) {
        size_t nl;
        while ((nl = out_.find('\n', scanned_)) != std::string::npos) {
            std::string line = out_.substr(scanned_, nl - scanned_);
            // Lines that don't match are consumed too, so a later wait can't find a line that an
            // earlier one passed over. An unfinished last line stays for the next pump.
            scanned_ = nl + 1;
            if (line.compare(0, prefix.size(), prefix) == 0) return true;
        }
        if (msLeft(deadline) == 0 || !pump(std::min(msLeft(deadline), 500))) return false;
    }
}

bool Program::waitForFrames(uint64_t frames) {
    for (;;) {
        if (!waitForLine("[frame] ")) return false;
        // scanned_ lies just past the matched line's newline, so the search for the previous
        // newline starts two back. With "a\n[frame] 7\n" scanned_ is 12, the search from 10 finds
        // 1, the line starts at 2, and 8 characters on stands the 7.
        size_t end = out_.rfind('\n', scanned_ - 2);
        size_t start = end == std::string::npos ? 0 : end + 1;
        if (std::strtoull(out_.c_str() + start + 8, nullptr, 10) >= frames) return true;
    }
}

// Keeps reading while it waits, because a child blocked on a full pipe would not get to its exit.
// A second call returns the stored status.
int Program::waitForExit() {
    if (pid_ <= 0) return -1;
    auto deadline = Clock::now() + std::chrono::milliseconds(kGuardMs);
    while (!exited_) {
        int status = 0;
        pid_t w = ::waitpid(pid_, &status, WNOHANG);
        if (w == pid_) {
            exited_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (msLeft(deadline) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            exited_ = true;
            break;
        }
        if (!pump(50)) ::usleep(20000);
    }
    // Collects what was still in the pipes at the exit, so out() and err() include the last lines.
    while (pump(0) && (outFd_ >= 0 || errFd_ >= 0)) {
    }
    return status_;
}

XClient::XClient(const std::string& display) {
    // The handler is set for the whole process, not for this one display.
    XSetErrorHandler(harnessXError);
    dpy_ = XOpenDisplay(display.c_str());
}

XClient::~XClient() {
    if (dpy_) XCloseDisplay(static_cast<Display*>(dpy_));
}

std::vector<unsigned long> XClient::viewableWindows(pid_t pid) {
    Display* d = static_cast<Display*>(dpy_);
    Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned int n = 0;
    std::vector<unsigned long> found;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return found;
    for (unsigned int i = 0; i < n; ++i) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &data) == Success &&
            data && items == 1) {
            XWindowAttributes wa;
            // Xlib hands over 32-bit properties as unsigned long values, even where long has 64
            // bits, hence the cast before comparing.
            if (static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid &&
                XGetWindowAttributes(d, children[i], &wa) && wa.map_state == IsViewable)
                found.push_back(children[i]);
        }
        if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
}

unsigned long XClient::findWindow(pid_t pid) {
    // The main window is the largest: a splash may be showing beside it.
    Display* d = static_cast<Display*>(dpy_);
    unsigned long best = 0;
    // Starts below any real area so that the first readable window wins; on a tie the earlier one
    // stays.
    long bestArea = -1;
    for (unsigned long w : viewableWindows(pid)) {
        XWindowAttributes wa;
        if (!XGetWindowAttributes(d, w, &wa)) continue;
        long area = static_cast<long>(wa.width) * wa.height;
        if (area > bestArea) {
            best = w;
            bestArea = area;
        }
    }
    return best;
}

std::string XClient::windowName(unsigned long w) {
    Display* d = static_cast<Display*>(dpy_);
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::string name;
    // The length counts 32-bit units, so 1024 reads up to 4096 bytes of the name. A missing
    // property leaves name empty and leads to the fallback below.
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &items, &after,
                           &data) == Success &&
        data) {
        name.assign(reinterpret_cast<char*>(data), items);
    }
    if (data) XFree(data);
    if (name.empty()) {
        char* plain = nullptr;
        if (XFetchName(d, w, &plain) && plain) {
            name = plain;
            XFree(plain);
        }
    }
    return name;
}

void XClient::requestClose(unsigned long w) {
    Display* d = static_cast<Display*>(dpy_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    // Sends the queued event now; otherwise it could sit in Xlib's buffer until some later call.
    XFlush(d);
}

bool XClient::grab(unsigned long w, int& width, int& height, std::vector<uint8_t>& rgb) {
    // A size beyond any window, cut down by the other grab(). If that fails, width and height keep
    // this value.
    width = height = 1 << 30;
    return grab(w, 0, 0, width, height, rgb);
}

bool XClient::grab(unsigned long w, int x, int y, int& width, int& height, std::vector<uint8_t>& rgb) {
    Display* d = static_cast<Display*>(dpy_);
    XWindowAttributes wa;
    if (!XGetWindowAttributes(d, w, &wa)) return false;
    const int x0 = std::clamp(x, 0, wa.width), y0 = std::clamp(y, 0, wa.height);
    // Added as long so that a huge width can't overflow int. For x = -10 and width = 50 on a 1280
    // wide window, x0 is 0, x1 is 40, and the caller gets width 40 back.
    const int x1 = static_cast<int>(std::clamp<long>(long(x) + width, 0, wa.width));
    const int y1 = static_cast<int>(std::clamp<long>(long(y) + height, 0, wa.height));
    if (x1 <= x0 || y1 <= y0) return false;
    XImage* img = XGetImage(d, w, x0, y0, x1 - x0, y1 - y0, AllPlanes, ZPixmap);
    if (!img) return false;
    width = x1 - x0;
    height = y1 - y0;
    rgb.resize(static_cast<size_t>(width) * height * 3);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            unsigned long px = XGetPixel(img, col, row);
            uint8_t* o = &rgb[(static_cast<size_t>(row) * width + col) * 3];
            // Takes red from the high byte and blue from the low one, the usual layout of a 24-bit
            // screen; the image's own colour masks are not consulted.
            o[0] = static_cast<uint8_t>((px >> 16) & 0xFF);
            o[1] = static_cast<uint8_t>((px >> 8) & 0xFF);
            o[2] = static_cast<uint8_t>(px & 0xFF);
        }
    XDestroyImage(img);
    return true;
}

size_t distinctColours(const std::vector<uint8_t>& rgb) {
    std::set<uint32_t> colours;
    // An incomplete last pixel is left out: 7 bytes count as two pixels.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        colours.insert((uint32_t(rgb[i]) << 16) | (uint32_t(rgb[i + 1]) << 8) | rgb[i + 2]);
    return colours.size();
}

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> out;
    // A folder that can't be opened gives an empty list instead of an exception. The order of the
    // names is unspecified.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    return out;
}

// A file that can't be opened reads as an empty string, the same as an empty file.
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace gui
