// Steps of the frame loop whose subsystems come later. Each is in its place in the order and
// does nothing yet; the subsystem that brings it replaces the definition here with its own.
#include "shell/gui/app.h"

// Frame loop.
void App::upkeepCloudSelection() {}
void App::upkeepActiveCloudEditability() {}
