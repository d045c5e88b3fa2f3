// Drives the built nirpo program: a private X server per test (Xvfb picks a free display),
// the program started with its own settings folder, its output read line by line, and its
// window found, read, photographed and closed through Xlib.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace gui {

namespace fs = std::filesystem;

// The guard against hangs; tests wait on frames, never on time.
constexpr int kGuardMs = 120000;

// A fresh folder under the temporary folder, removed with the object.
struct TempDir {
    fs::path path;
    TempDir();
    ~TempDir();
};

// The size of a test's X screen; the program's maximised window fills it.
struct Screen {
    int width = 1280, height = 720;
};

// An Xvfb of its own; display() is ":N".
class XServer {
public:
    explicit XServer(Screen screen = {});
    ~XServer();
    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// The nirpo executable with an environment of its own (nothing inherited but PATH, HOME and
// LP_NUM_THREADS).
class Program {
public:
    explicit Program(std::map<std::string, std::string> env, std::vector<std::string> args = {});
    ~Program();
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Reads standard output until a line starts with prefix; false at the guard or the end.
    bool waitForLine(const std::string& prefix);
    // Reads until "[frame] N" with N >= frames.
    bool waitForFrames(uint64_t frames);
    // Waits for the exit; the exit status, or -1 (killed at the guard or by a signal).
    int waitForExit();
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    // Reads whatever the program has written so far without waiting (keeps its pipes from
    // filling while a test talks to it through automation).
    void drain() { pump(0); }

private:
    bool pump(int timeoutMs);
    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    std::string out_, err_;
    size_t scanned_ = 0;
    bool exited_ = false;
    int status_ = -1;
};

// The environment every run of the program gets: the display, a private settings and crash
// folder and automation socket, lavapipe, no dialogs, no splash, a frame counter on standard
// output.
std::map<std::string, std::string> programEnv(const std::string& display, const fs::path& dir);

// Xlib on one display.
class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    bool ok() const { return dpy_ != nullptr; }
    // The largest shown top-level window whose _NET_WM_PID is pid (0 when none).
    unsigned long findWindow(pid_t pid);
    // Every shown top-level window of the process (the main window, a splash).
    std::vector<unsigned long> viewableWindows(pid_t pid);
    // _NET_WM_NAME (UTF-8), else WM_NAME.
    std::string windowName(unsigned long w);
    // Sends WM_DELETE_WINDOW, as a window manager's close button does.
    void requestClose(unsigned long w);
    // The window's pixels as RGB rows.
    bool grab(unsigned long w, int& width, int& height, std::vector<uint8_t>& rgb);
    // A part of the window (window pixels, clipped to it) as RGB rows; false when nothing of it
    // is inside.
    bool grab(unsigned long w, int x, int y, int& width, int& height, std::vector<uint8_t>& rgb);

private:
    void* dpy_ = nullptr;
};

// The number of distinct colours of an RGB image.
size_t distinctColours(const std::vector<uint8_t>& rgb);

// The file names in a folder.
std::vector<std::string> filesIn(const fs::path& dir);

std::string readText(const fs::path& p);

}  // namespace gui
