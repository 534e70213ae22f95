// Placeholder until the services area is written: every call fails as not implemented.
#include "platform/posix/posix_platform.h"

namespace mtasetup {

ScHandle PosixPlatform::openSCManager(uint32_t /*access*/) {
  setLastError(kErrorCallNotImplemented);
  return 0;
}
ScHandle PosixPlatform::openService(ScHandle /*manager*/, const Text& /*name*/,
                                    uint32_t /*access*/) {
  setLastError(kErrorCallNotImplemented);
  return 0;
}
bool PosixPlatform::closeServiceHandle(ScHandle /*handle*/) {
  setLastError(kErrorCallNotImplemented);
  return false;
}
bool PosixPlatform::startService(ScHandle /*service*/) {
  setLastError(kErrorCallNotImplemented);
  return false;
}
bool PosixPlatform::controlService(ScHandle /*service*/, uint32_t /*control*/,
                                   ServiceStatus* /*status*/) {
  setLastError(kErrorCallNotImplemented);
  return false;
}
bool PosixPlatform::queryServiceStatus(ScHandle /*service*/, ServiceStatus* /*status*/) {
  setLastError(kErrorCallNotImplemented);
  return false;
}
bool PosixPlatform::getServiceDisplayName(ScHandle /*manager*/, const Text& /*name*/,
                                          char16_t* /*buffer*/, uint32_t* /*units*/) {
  setLastError(kErrorCallNotImplemented);
  return false;
}
ScHandle PosixPlatform::createService(ScHandle /*manager*/, const Text& /*name*/,
                                      const Text& /*displayName*/, uint32_t /*access*/,
                                      uint32_t /*startType*/, const Text& /*imagePath*/) {
  setLastError(kErrorCallNotImplemented);
  return 0;
}
bool PosixPlatform::deleteService(ScHandle /*service*/) {
  setLastError(kErrorCallNotImplemented);
  return false;
}

}  // namespace mtasetup
