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

}  // namespace posix
}  // namespace mtasetup
