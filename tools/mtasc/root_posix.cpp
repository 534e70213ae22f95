/*
 * Installs a static machine, built from the first folder given, as the platform.
 */
#include <string>

#include "mtasc.h"
#include "platform/posix/posix_platform.h"

bool useMachineRoot(const std::string& dir) {
  static mtasetup::PosixPlatform machine(dir);
  mtasetup::setPlatform(&machine);
  return true;
}
