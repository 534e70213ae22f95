// Helpers of the process area of the embedded platform.
#pragma once

#include <vector>

#include "platform/platform.h"

namespace mtasetup {
namespace posix {

// The program token of a command line as CreateProcessW takes it without an application
// name: a quoted token as it stands, or the text up to the first blank.
Text programToken(const Text& commandLine);

// The arguments as CommandLineToArgvW splits them; the first (the program) gets no
// backslash processing.
std::vector<Text> splitCommandLine(const Text& commandLine);

// Ends the calling program with a Win32 exit code of 32 bits. A Linux exit status has 8,
// so the program's starter on this machine (createProcess) names a file in the root in
// MTASETUP_EXIT_FILE where the whole code is left for it; the status is then the low byte,
// or 1 for a failure whose low byte is 0, so that a starter that does not read the file
// never takes the failure for success. Programs of the machine end through this.
[[noreturn]] void exitProcess(uint32_t code);

// The exit status by which exitProcess ends with code.
int exitStatusOf(uint32_t code);

}  // namespace posix
}  // namespace mtasetup
