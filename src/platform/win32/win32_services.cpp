/*
 * Wraps the service control manager, carrying its handles as integers and copying status records
 * field by field. A caller opens the manager, opens or creates a service through it, and then
 * works on the service's own handle. Both kinds of handle are released with closeServiceHandle. A
 * zero handle or false means failure, with the reason in the last error.
 */
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_types.h"

namespace mtasetup {

using namespace win32;

namespace {

SC_HANDLE toService(ScHandle handle) { return reinterpret_cast<SC_HANDLE>(handle); }
ScHandle fromService(SC_HANDLE handle) { return reinterpret_cast<ScHandle>(handle); }

void copyStatus(const SERVICE_STATUS& from, ServiceStatus* to) {
  if (to == nullptr) return;
  to->serviceType = from.dwServiceType;
  to->currentState = from.dwCurrentState;
  to->controlsAccepted = from.dwControlsAccepted;
  to->win32ExitCode = from.dwWin32ExitCode;
  to->serviceSpecificExitCode = from.dwServiceSpecificExitCode;
  to->checkPoint = from.dwCheckPoint;
  to->waitHint = from.dwWaitHint;
}

}  // namespace

ScHandle Win32Platform::openSCManager(uint32_t access) {
  return fromService(OpenSCManagerW(nullptr, nullptr, access));
}

ScHandle Win32Platform::openService(ScHandle manager, const Text& name, uint32_t access) {
  return fromService(OpenServiceW(toService(manager), wide(name), access));
}

bool Win32Platform::closeServiceHandle(ScHandle handle) {
  return CloseServiceHandle(toService(handle)) != FALSE;
}

bool Win32Platform::startService(ScHandle service) {
  // Success means that the start was accepted, not that the service is running; queryServiceStatus
  // shows its progress.
  return StartServiceW(toService(service), 0, nullptr) != FALSE;
}

bool Win32Platform::controlService(ScHandle service, uint32_t control, ServiceStatus* status) {
  SERVICE_STATUS raw = {};
  if (ControlService(toService(service), control, &raw) != FALSE) {
    copyStatus(raw, status);
    return true;
  }
  // These failures still fill the record with the service's last reported status; after
  // any other the caller's record is left as it was.
  DWORD error = GetLastError();
  if (error == ERROR_INVALID_SERVICE_CONTROL || error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL ||
      error == ERROR_SERVICE_NOT_ACTIVE) {
    copyStatus(raw, status);
  }
  // Puts back the error read above, so that the caller sees why ControlService failed whatever ran
  // in between.
  SetLastError(error);
  return false;
}

bool Win32Platform::queryServiceStatus(ScHandle service, ServiceStatus* status) {
  SERVICE_STATUS raw = {};
  if (QueryServiceStatus(toService(service), &raw) == FALSE) return false;
  copyStatus(raw, status);
  return true;
}

bool Win32Platform::getServiceDisplayName(ScHandle manager, const Text& name, char16_t* buffer,
                                          uint32_t* units) {
  DWORD length = units != nullptr ? *units : 0;
  BOOL ok = GetServiceDisplayNameW(toService(manager), wide(name), wide(buffer), &length);
  // Written on failure too: when the buffer is too small the caller learns the name's length and
  // can retry with one unit more for the terminator.
  store(units, length);
  return ok != FALSE;
}

ScHandle Win32Platform::createService(ScHandle manager, const Text& name, const Text& displayName,
                                      uint32_t access, uint32_t startType, const Text& imagePath) {
  // The service gets a process of its own and normal error handling. The nulls mean no load group,
  // tag or dependencies, and the LocalSystem account without a password.
  return fromService(CreateServiceW(toService(manager), wide(name), wide(displayName), access,
                                    SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL,
                                    wide(imagePath), nullptr, nullptr, nullptr, nullptr, nullptr));
}

bool Win32Platform::deleteService(ScHandle service) {
  // Only marks the service for deletion; its entry goes once it has stopped and its open handles
  // are closed, so this handle must still be closed.
  return DeleteService(toService(service)) != FALSE;
}

}  // namespace mtasetup
