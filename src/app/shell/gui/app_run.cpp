#include "shell/gui/app.h"

#include "shell/crash_notes.h"

// Start-up, frame loop and shutdown come with the window; until then the program only starts
// and ends cleanly.
int App::run() {
    tolm::crashNote("App::run without a window");
    return 0;
}
