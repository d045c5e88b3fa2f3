#include <cstdio>
#include <cstdlib>
#include <iostream>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/platform.h"
#include "render/shader_prewarm.h"
#include "shell/crash_handler.h"
#include "shell/gui/app.h"
#include "shell/version.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // A software Vulkan driver frees a frame-sized buffer on its own thread every frame; glibc
    // hands it back to the kernel each time, and every frame then faults it in again (tens of
    // thousands of page faults a second). The limits glibc's own adjustment rises to, set from
    // the start: buffers under 32 MB stay in the heap, and a heap keeps up to 64 MB free.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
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
