#pragma once

#include "console/console.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace tagsmith {

// Runs the program from start-up to its end: the welcome line and banner, the locating of the
// user base, and the passes of flag changes until the operator wants no more. Never returns
// normally: the program's end, normal or not, is thrown as ProgramEnd.
[[noreturn]] void RunProgram(Console& console, FileSystem& files, const Environment& environment);

}  // namespace tagsmith
