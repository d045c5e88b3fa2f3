// Stacks for crash reports: taken with backtrace() on the thread itself, named with the
// loader's module list and, for functions and source lines, a child addr2line.
#pragma once

#include <cstdint>

#include "shell/crash_report.h"

namespace tolm {

constexpr int kCrashMaxFrames = 96;

struct CrashStack {
    void* frames[kCrashMaxFrames];
    int count = 0;
};

// Loads the unwinder and notes the executable's path and base, so that a later capture from a
// signal handler neither allocates nor loads anything.
void crashStackPrepare();

// The calling thread's stack. When pc is found among the frames, the stack starts there
// (the faulting instruction, below the signal frames); else skip frames are dropped.
void crashCaptureStack(CrashStack& out, const void* pc, int skip);

// One line per frame: "  #NN module+0xOFF", the function ("  name" or "  name+0xD") and the
// source line ("  (file.cpp:123)") when they can be found. addr2line runs at most
// timeLimitMs per module; 0 skips it.
void crashAppendStack(CrashText& text, const CrashStack& stack, int timeLimitMs);

}  // namespace tolm
