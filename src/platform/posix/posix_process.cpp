// Placeholder until the process area is written: every call fails as not implemented.
#include "platform/posix/posix_platform.h"

namespace mtasetup {

bool PosixPlatform::createProcess(const Text& /*commandLine*/, bool /*inheritHandles*/, uint32_t /*flags*/, ProcessInfo* /*info*/) { setLastError(kErrorCallNotImplemented); return false; }
uint32_t PosixPlatform::waitForSingleObject(Handle /*handle*/, uint32_t /*milliseconds*/) { setLastError(kErrorCallNotImplemented); return 0; }
bool PosixPlatform::getExitCodeProcess(Handle /*process*/, uint32_t* /*exitCode*/) { setLastError(kErrorCallNotImplemented); return false; }

}  // namespace mtasetup
