// The three functions a setup host calls; each runs one action in the common frame.
#include "entry/run_frame.h"
#include "procedures/dispatch.h"

extern "C" {

MTASETUP_API SetupResult Install(const char* parameters, HostCallback callback, uintptr_t cookie) {
  return mtasetup::runFrame(parameters, callback, cookie, true, mtasetup::runInstallOptions);
}

MTASETUP_API SetupResult Upgrade(const char* parameters, HostCallback callback, uintptr_t cookie) {
  return mtasetup::runFrame(parameters, callback, cookie, true, mtasetup::runUpgradeOptions);
}

MTASETUP_API SetupResult Remove(const char* parameters, HostCallback callback, uintptr_t cookie) {
  return mtasetup::runFrame(parameters, callback, cookie, false, mtasetup::runRemoveOptions);
}
}
