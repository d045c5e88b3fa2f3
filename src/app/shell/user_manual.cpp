/*
 * Finds the manual near the executable and opens it through xdg-open on a background thread, so
 * the caller does not wait for the browser. A failure there is shown in a dialog and then left in
 * a mutex-guarded string, which takeUserManualMessage collects from another thread. A missing
 * manual is reported at once, without a thread.
 */
#include "shell/user_manual.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace tolm {

namespace {

const char* const kManualTitle = "NIRPO - user manual";

std::mutex& manualMessageMutex() {
    static std::mutex m;
    return m;
}

std::string& manualMessage() {
    static std::string text;
    return text;
}

}  // namespace

std::string userManualCandidate(const std::string& exeDir, int which) {
    // The separator is added only where needed: "/opt/app" and "/opt/app/" give the same path, and
    // an empty folder gives a relative one.
    std::string base = exeDir.empty() || exeDir.back() == '/' ? exeDir : exeDir + "/";
    return base + (which == 0 ? "docs/NIRPO-Manual.html" : "docs/manual/NIRPO-Manual.html");
}

std::string findUserManual(const std::string& exeDir) {
    for (int i = 0; i < 2; ++i) {
        std::string p = userManualCandidate(exeDir, i);
        std::error_code ec;
        // symlink_status looks at the link itself, so a symbolic link counts as found even when
        // its target is missing.
        if (std::filesystem::exists(std::filesystem::symlink_status(p, ec))) return p;
    }
    return {};
}

std::string openManualWith(const std::vector<std::string>& opener, const std::string& manual) {
    std::vector<std::string> argv = opener;
    argv.push_back(manual);
    // No time limit: a handler that stays with the browser it started must not be killed.
    const platform::SpawnResult r = platform::spawnProcess(argv, 0, 4096);
    // Success needs both a started process and exit status 0; each other outcome gets its own
    // reason in the message.
    if (r.started && r.exitCode == 0) return {};
    std::string why;
    if (!r.started)
        why = r.error.empty() ? "cannot start " + argv[0] : r.error;
    else if (r.exitCode < 0)
        why = argv[0] + " ended abnormally";
    else
        why = argv[0] + " failed (exit status " + std::to_string(r.exitCode) + ")";
    return "The user manual could not be opened: " + why + ". Open it in a web browser: " + manual;
}

void openUserManual() {
    std::string dir = platform::executableDir();
    std::string manual = findUserManual(dir);
    if (manual.empty()) {
        platform::showErrorMessage(kManualTitle, "The user manual was not found at:\n\n" + userManualCandidate(dir, 0) +
                                                     "\n\nReinstall NIRPO to restore it.");
        return;
    }
    // The path is captured by copy because this function returns while the detached thread is
    // still using it.
    std::thread([manual] {
        const std::string failed = openManualWith({"xdg-open"}, manual);
        if (failed.empty()) return;
        platform::showErrorMessage(kManualTitle, failed);
        // Taken only after the dialog call returns, so takeUserManualMessage is never held up by
        // it. A newer failure replaces one not yet collected.
        std::lock_guard<std::mutex> g(manualMessageMutex());
        manualMessage() = failed;
    }).detach();
}

std::string takeUserManualMessage() {
    std::lock_guard<std::mutex> g(manualMessageMutex());
    std::string out;
    // Swapping with an empty string clears the stored text under the same lock, so each failure is
    // handed out once.
    out.swap(manualMessage());
    return out;
}

}  // namespace tolm
