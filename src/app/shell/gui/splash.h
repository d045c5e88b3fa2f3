// The splash: an undecorated window in the middle of the screen playing the program's own
// 60-frame loop at 60 frames a second, then fading out. Its thread keeps the clock and makes
// the frames; the window itself is made, drawn and removed on the GUI thread by splashPump,
// since GLFW windows belong to that thread. It never touches Dear ImGui or the main window.
#pragma once

namespace tolm {

// Starts the splash unless NIRPO_NO_SPLASH is on (non-empty, not beginning with '0') or one
// is shown; a finished splash thread is joined first.
void splashStart();
// Asks it to end: at once (finish false) or at the end of the next full second; then it fades.
void splashClose(bool finish);
// Ends it at once, without a fade, and removes the window.
void splashJoin();
// True from splashStart until the splash has ended.
bool splashShown();
// Once a frame on the GUI thread: makes, draws or removes the splash window.
void splashPump();

}  // namespace tolm
