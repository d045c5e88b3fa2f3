#include "shell/crash_handler.h"

#include <cstring>

#include "shell/crash_notes.h"

namespace tolm {

namespace {
char gVersion[32] = {};
}

void crashInstall(const char* version) {
    crashNotesStart();
    std::strncpy(gVersion, version ? version : "", sizeof gVersion - 1);
    crashNote("NIRPO %s started", gVersion);
}

}  // namespace tolm
