// Cards of the Point cloud edit panel whose tools come later: each is in its place in the
// panel's order and draws nothing yet; the tool that brings it replaces the body here.
#include "shell/gui/app.h"

void App::drawRegistrationCard() {}
