#include "shell/user_manual.h"

#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace tolm {

std::string userManualCandidate(const std::string& exeDir, int which) {
    std::string base = exeDir.empty() || exeDir.back() == '/' ? exeDir : exeDir + "/";
    return base + (which == 0 ? "docs/NIRPO-Manual.html" : "docs/manual/NIRPO-Manual.html");
}

std::string findUserManual(const std::string& exeDir) {
    for (int i = 0; i < 2; ++i) {
        std::string p = userManualCandidate(exeDir, i);
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(p, ec))) return p;
    }
    return {};
}

void openUserManual() {
    std::string dir = platform::executableDir();
    std::string manual = findUserManual(dir);
    if (manual.empty()) {
        platform::showErrorMessage("NIRPO - user manual", "The user manual was not found at:\n\n" +
                                                              userManualCandidate(dir, 0) +
                                                              "\n\nReinstall NIRPO to restore it.");
        return;
    }
    // With no program registered for HTML files nothing happens, as with any desktop open.
    platform::openWithDesktop(manual);
}

}  // namespace tolm
