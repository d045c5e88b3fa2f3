// The Linux layer that stands in for the Windows process, environment and shell interfaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolm::platform {

// Full path of the running executable (/proc/self/exe); empty when it cannot be read.
std::string executablePath();
// Folder of the running executable, without a trailing '/'; empty when unknown.
std::string executableDir();

// The program's arguments as main received them; recorded once by main.
void setCommandLine(int argc, char** argv);
const std::vector<std::string>& commandLine();

// Bytes of memory available to new allocations (MemAvailable); 0 when unknown.
uint64_t availableMemoryBytes();
// Total physical memory (MemTotal); 0 when unknown.
uint64_t totalMemoryBytes();

struct SpawnResult {
    bool started = false;   // the child process ran
    bool timedOut = false;  // killed at the time limit
    int exitCode = -1;      // exit status, or -1 when it did not exit normally
    std::string output;     // standard output and error, interleaved
    std::string error;      // why it could not be started
};

// Runs argv[0] (searched in PATH when it has no '/') with the given arguments, no shell,
// collecting its output. timeoutMs <= 0 waits without a limit. Output beyond maxOutput bytes
// is dropped; with keepTail the output is cut to its last maxOutput / 2 bytes whenever it grows
// past maxOutput, so the end of a long output is kept instead of its beginning.
SpawnResult spawnProcess(const std::vector<std::string>& argv, int timeoutMs,
                         size_t maxOutput = 1u << 20, bool keepTail = false);

// Starts argv without waiting for it (detached); false with a reason when it cannot start.
bool spawnDetached(const std::vector<std::string>& argv, std::string* error = nullptr);

// Opens a file, folder or URL with the desktop's handler (xdg-open), without waiting.
bool openWithDesktop(const std::string& path, std::string* error = nullptr);

// Starts another instance of this program with the given arguments.
bool startNewInstance(const std::vector<std::string>& args, std::string* error = nullptr);

// A message the user must see: always a line on standard error ("title: text"); a dialog
// window only when a display is present and dialogs are not switched off
// (NIRPO_NO_DIALOGS); never blocks.
void showErrorMessage(const std::string& title, const std::string& text);

// Environment variable, or an empty string when unset.
std::string envString(const char* name);
// True when the variable is set, non-empty and not "0".
bool envFlag(const char* name);

}  // namespace tolm::platform
