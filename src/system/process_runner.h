// Runs a command line as a detached child process.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace mtasetup {

// 0: ran with exit code 0, or started without waiting; otherwise the exit code, 110 when
// the wait or the exit code failed, or the platform's error code when it did not start.
int32_t runProcess(Text commandLine, bool wait);

}  // namespace mtasetup
