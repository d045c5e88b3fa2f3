// Start-up compiling of the programs the renderers will ask for first, on worker threads, while
// the window, Vulkan and the GUI come up. Needs no GPU.
#pragma once

namespace tolm {

// Starts min(hardware threads, 15) workers, at most 8 (2 when the count is unknown), over the
// 15 programs of prewarmJobList(); returns at once. Failures surface later, when a pipeline
// asks compileCached for the same program.
void prewarmShaders();

// Joins every prewarm worker started so far (the process-wide list also does so at exit).
// A worker never joins itself: called from one, that worker is detached instead.
void joinPrewarmThreads() noexcept;

// At exit: each worker finishes the program it is on, skips the rest, and is joined.
void stopPrewarmThreads() noexcept;

}  // namespace tolm
