// The user manual: an HTML file installed beside the executable, opened in the browser.
#pragma once

#include <string>
#include <vector>

namespace tolm {

// "<dir>/docs/NIRPO-Manual.html", then "<dir>/docs/manual/NIRPO-Manual.html".
std::string userManualCandidate(const std::string& exeDir, int which);

// The first candidate that exists; empty when neither does.
std::string findUserManual(const std::string& exeDir);

// Runs the desktop's opener (its argument vector, the manual appended) and waits for it; empty
// when it opened the manual, else what to tell the user: that it failed and where the manual
// is, to open by hand.
std::string openManualWith(const std::vector<std::string>& opener, const std::string& manual);

// Opens the manual with the desktop's handler, or tells the user where it was expected. The
// handler runs on a thread of its own; when it fails, the user is told at once on standard
// error (and a dialog where the desktop has one), and the status line gets the same text
// through takeUserManualMessage.
void openUserManual();

// The message of the last failed open, once; empty when there is none.
std::string takeUserManualMessage();

}  // namespace tolm
