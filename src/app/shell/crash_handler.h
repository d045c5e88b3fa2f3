// The crash handler: installed first thing in main; writes a report of any crash.
#pragma once

namespace tolm {

// Records the start, keeps the version and installs the handlers.
void crashInstall(const char* version);

}  // namespace tolm
