// The user manual: an HTML file installed beside the executable, opened in the browser.
#pragma once

#include <string>

namespace tolm {

// "<dir>/docs/NIRPO-Manual.html", then "<dir>/docs/manual/NIRPO-Manual.html".
std::string userManualCandidate(const std::string& exeDir, int which);

// The first candidate that exists; empty when neither does.
std::string findUserManual(const std::string& exeDir);

// Opens the manual with the desktop's handler, or tells the user where it was expected.
void openUserManual();

}  // namespace tolm
