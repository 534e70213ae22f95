// Mutexes of the embedded platform, for the wait of the process area.
#pragma once

#include <cstdint>

#include "platform/posix/posix_platform.h"

namespace mtasetup {
namespace posix {

// WaitForSingleObject on a mutex handle: false when the handle is not a mutex, else true
// with the wait's result in *result (the error set for kWaitFailed).
bool waitForMutex(PosixPlatform& platform, Handle handle, uint32_t milliseconds, uint32_t* result);

}  // namespace posix
}  // namespace mtasetup
