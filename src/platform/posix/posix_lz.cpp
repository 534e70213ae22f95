// Placeholder until the lz area is written: every call fails as not implemented.
#include "platform/posix/posix_platform.h"

namespace mtasetup {

int32_t PosixPlatform::lzOpenFile(const Text& /*path*/, uint16_t /*style*/) {
  setLastError(kErrorCallNotImplemented);
  return kLzErrorBadValue;
}
int32_t PosixPlatform::lzCopy(int32_t /*source*/, int32_t /*destination*/) {
  setLastError(kErrorCallNotImplemented);
  return kLzErrorBadValue;
}
void PosixPlatform::lzClose(int32_t /*handle*/) {}

}  // namespace mtasetup
