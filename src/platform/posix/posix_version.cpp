// Placeholder until the version area is written: every call fails as not implemented.
#include "platform/posix/posix_platform.h"

namespace mtasetup {

uint32_t PosixPlatform::getFileVersionInfoSize(const Text& /*path*/, uint32_t* /*handle*/) {
  setLastError(kErrorCallNotImplemented);
  return 0;
}
bool PosixPlatform::getFileVersionInfo(const Text& /*path*/, uint32_t /*handle*/, uint32_t /*size*/,
                                       void* /*data*/) {
  setLastError(kErrorCallNotImplemented);
  return false;
}
bool PosixPlatform::verQueryValue(const void* /*block*/, const Text& /*subBlock*/,
                                  const void** /*value*/, uint32_t* /*length*/) {
  setLastError(kErrorCallNotImplemented);
  return false;
}

}  // namespace mtasetup
