#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/platform.h"
#include "render/shader_prewarm.h"
#include "shell/crash_handler.h"
#include "shell/gui/app.h"
#include "shell/version.h"

int main(int argc, char** argv) {
    tolm::platform::setCommandLine(argc, argv);
    tolm::crashInstall(tolm::kVersion);
    // Made once and never destroyed: threads still running at exit must not see it go away.
    App* app = new App();
    int r = app->run();
    // _Exit skips static destructors: a shader still being stored must finish its file.
    tolm::stopPrewarmThreads();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(r & 0xFF);
}
