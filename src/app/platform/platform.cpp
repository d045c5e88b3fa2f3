/*
 * Reads facts about the running process from /proc and the environment, and starts child processes
 * with posix_spawnp. Children are started in two ways: one gathers their output through a pipe and
 * reaps them under an optional deadline, the other gives them a session of their own and leaves
 * the reaping to a detached thread. Opening with the desktop, starting another instance and
 * showing an error dialog go the detached way. The recorded arguments sit in a static vector
 * without a lock, so they have to be recorded before other threads read them.
 */
#include "platform/platform.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tolm::platform {

namespace {
std::vector<std::string>& argStore() {
    static std::vector<std::string> args;
    return args;
}

// Scans line by line until the key matches. "MemTotal:  2048 kB" gives 2048 * 1024 = 2097152
// bytes; an unopened file or an absent key gives 0.
uint64_t meminfoField(const char* key) {
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char line[256];
    uint64_t kb = 0;
    const size_t klen = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        // The colon keeps a key from matching a longer name that begins with it.
        if (std::strncmp(line, key, klen) == 0 && line[klen] == ':') {
            kb = std::strtoull(line + klen + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kb * 1024ull;
}

// The pointers lead into the strings of argv, which must stay alive and unchanged while the result
// is in use. The closing null marks the end of the list for the spawn call.
std::vector<char*> argvPointers(const std::vector<std::string>& argv) {
    std::vector<char*> p;
    p.reserve(argv.size() + 1);
    for (const std::string& a : argv) p.push_back(const_cast<char*>(a.c_str()));
    p.push_back(nullptr);
    return p;
}
}  // namespace

std::string executablePath() {
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return {};
    // readlink writes no terminating null, so the length it returned bounds the string.
    return std::string(buf, static_cast<size_t>(n));
}

std::string executableDir() {
    std::string p = executablePath();
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return {};
    // "/opt/x/prog" gives "/opt/x"; for "/prog" the slash is the whole folder and is kept.
    return slash == 0 ? std::string("/") : p.substr(0, slash);
}

void setCommandLine(int argc, char** argv) {
    auto& s = argStore();
    s.clear();
    // A null entry becomes an empty string, so the indices still match those of argv.
    for (int i = 0; i < argc; ++i) s.emplace_back(argv[i] ? argv[i] : "");
}

const std::vector<std::string>& commandLine() { return argStore(); }

uint64_t availableMemoryBytes() { return meminfoField("MemAvailable"); }
uint64_t totalMemoryBytes() { return meminfoField("MemTotal"); }

SpawnResult spawnProcess(const std::vector<std::string>& argv, int timeoutMs, size_t maxOutput,
                         bool keepTail) {
    SpawnResult r;
    if (argv.empty()) {
        r.error = "no program to run";
        return r;
    }
    int pipeFd[2];
    // Close-on-exec keeps other children started meanwhile from inheriting the write end, which
    // would hold back the end of the output. The dup2 copies on 1 and 2 do not carry the flag, so
    // this child keeps those.
    if (::pipe2(pipeFd, O_CLOEXEC) != 0) {
        r.error = std::string("pipe failed: ") + std::strerror(errno);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so a time-out kills the whole tree it started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means the child's own pid becomes the group id, which is what makes kill(-pid) below
    // reach the group.
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<char*> args = argvPointers(argv);
    pid_t pid = -1;
    // The error comes back as the return value, so the message is built from rc and not from
    // errno.
    int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(pipeFd[1]);
    if (rc != 0) {
        ::close(pipeFd[0]);
        r.error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return r;
    }
    r.started = true;

    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    char buf[4096];
    bool open = true;
    while (open) {
        int wait = -1;
        if (timeoutMs > 0) {
            // Whole milliseconds are counted, so a rest of less than one already ends the wait.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0) {
                r.timedOut = true;
                break;
            }
            wait = static_cast<int>(left);
        }
        pollfd pfd{pipeFd[0], POLLIN, 0};
        int pr = ::poll(&pfd, 1, wait);
        // An interrupted poll starts over, and the time left is computed afresh.
        if (pr < 0 && errno == EINTR) continue;
        if (pr == 0) continue;  // deadline re-checked above
        ssize_t n = ::read(pipeFd[0], buf, sizeof buf);
        if (n > 0 && keepTail) {
            r.output.append(buf, static_cast<size_t>(n));
            // With maxOutput 1000, 900 bytes held and 300 read, the 1200 bytes lose their first
            // 700 and 500 stay. Cutting to half leaves room for further reads before the next
            // erase.
            if (r.output.size() > maxOutput) r.output.erase(0, r.output.size() - maxOutput / 2);
        } else if (n > 0) {
            // Reading goes on when the room is used up, or the child would block on a full pipe.
            // With maxOutput 1000, 900 held and 300 read, 100 are kept and 200 dropped.
            size_t room = maxOutput > r.output.size() ? maxOutput - r.output.size() : 0;
            r.output.append(buf, std::min(room, static_cast<size_t>(n)));
        } else if (n == 0 || (n < 0 && errno != EINTR)) {
            // The end is seen once the last write end is closed, so a grandchild that inherited
            // the output keeps this loop going after the child has ended.
            open = false;
        }
    }
    ::close(pipeFd[0]);
    if (r.timedOut) ::kill(-pid, SIGKILL);

    int status = 0;
    // Under a limit the child is polled for every 2 ms; without one, or once it has been killed,
    // the blocking waitpid further down reaps it.
    while (true) {
        if (!r.timedOut && timeoutMs > 0) {
            // Output closed but the child may linger: give it until the deadline.
            pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) break;
            if (w < 0 && errno != EINTR) break;
            if (clock::now() >= deadline) {
                r.timedOut = true;
                ::kill(-pid, SIGKILL);
                // timedOut is set now, so the next round takes the blocking wait and collects the
                // killed child.
                continue;
            }
            ::usleep(2000);
            continue;
        }
        pid_t w = ::waitpid(pid, &status, 0);
        if (w == pid || (w < 0 && errno != EINTR)) break;
    }
    // A child ended by a signal or by the time limit leaves exitCode at -1.
    if (!r.timedOut && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    return r;
}

// True says that the program was started, nothing about how it ends. Output and error streams are
// inherited; input comes from /dev/null.
bool spawnDetached(const std::vector<std::string>& argv, std::string* error) {
    if (argv.empty()) {
        if (error) *error = "no program to run";
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // In a session of its own the child has no controlling terminal, so a Ctrl-C there does not
    // reach it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<char*> args = argvPointers(argv);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        if (error) *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return false;
    }
    // Reap it when it ends so no zombie stays behind; nobody waits for the result.
    std::thread([pid] {
        // pid is captured by value because this thread outlives the call that started it.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool openWithDesktop(const std::string& path, std::string* error) {
    return spawnDetached({"xdg-open", path}, error);
}

bool startNewInstance(const std::vector<std::string>& args, std::string* error) {
    std::string exe = executablePath();
    if (exe.empty()) {
        if (error) *error = "cannot find the program's own executable";
        return false;
    }
    // The full path goes in as argv[0]; since it holds a slash, PATH is not searched.
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawnDetached(argv, error);
}

void showErrorMessage(const std::string& title, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    if (envFlag("NIRPO_NO_DIALOGS")) return;
    if (envString("DISPLAY").empty() && envString("WAYLAND_DISPLAY").empty()) return;
    // A dialog where the desktop has a dialog tool; started detached so nothing waits on it.
    if (spawnDetached({"zenity", "--error", "--title", title, "--text", text})) return;
    // Reached when zenity cannot be started; a zenity that starts and fails later is not noticed
    // here.
    spawnDetached({"xmessage", "-center", title + ": " + text});
}

std::string envString(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool envFlag(const char* name) {
    const char* v = std::getenv(name);
    // "0" and an empty value are false, while other texts, "false" among them, are true.
    return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace tolm::platform
