// The crash handler: installed first thing in main; any crash, an uncaught exception, abort()
// or an orderly fatal stop writes a text report under the crash folder, then the process ends.
#pragma once

#include <cstdint>

namespace tolm {

// Records the start, keeps the version (31 characters at most), makes the crash folder,
// installs the handlers (fatal signals on an alternate stack, std::terminate), notes
// "NIRPO <version> started" and runs the NIRPO_CRASH_TEST self-test when one is asked for.
void crashInstall(const char* version);

// An orderly stop from a state the program cannot go on from: notes "FATAL: <message>",
// writes a report and ends the process. Never returns.
[[noreturn]] void crashFatal(const char* message);

// The crash folder ("<base>/NIRPO/crashes"), empty before crashInstall.
const char* crashFolder();

// Runs the self-test named by NIRPO_CRASH_TEST: "av", "avthread", "throwthread", "throwmain",
// "abort", "stack" or "fatal"; anything else does nothing.
void crashSelfTest();

}  // namespace tolm
