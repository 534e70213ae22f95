// The machine object of the embedded platform: its root, its set-up and the state of each
// area.
#include "platform/posix/posix_platform.h"

#include <cstdlib>

#include "platform/posix/posix_drives.h"
#include "platform/posix/posix_find.h"
#include "platform/posix/posix_handles.h"
#include "platform/posix/posix_lz.h"
#include "platform/posix/posix_registry.h"
#include "platform/posix/posix_root_files.h"
#include "platform/posix/posix_services.h"
#include "platform/posix/posix_share.h"

namespace mtasetup {

namespace {

// Stops at one character, so "/" stays "/" and an empty string stays empty; "/srv/m//" becomes
// "/srv/m".
std::string withoutTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

// Members initialise in the header's declaration order, so root_ must stay declared before drives_
// and gate_, which read it; rootDir is already moved from by then.
PosixPlatform::PosixPlatform(std::string rootDir)
    : root_(withoutTrailingSlashes(std::move(rootDir))),
      drives_(std::make_unique<posix::DriveMap>(root_)),
      gate_(posix::gateOf(root_)),
      handles_(std::make_unique<posix::HandleTable>()),
      finds_(std::make_unique<posix::FindTable>()),
      registry_(std::make_unique<posix::RegistryArea>()),
      services_(std::make_unique<posix::ServiceArea>()),
      lz_(std::make_unique<posix::LzArea>()) {}

// Defined here because the unique_ptr members need the complete area types, which the header only
// forward-declares.
PosixPlatform::~PosixPlatform() = default;

std::string PosixPlatform::defaultRoot() {
  // A variable that is set but empty counts as unset and falls through to the next choice.
  if (const char* r = std::getenv("MTASETUP_ROOT"); r != nullptr && *r != 0) return r;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x != 0)
    return std::string(x) + "/mtasetup";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share/mtasetup";
}

void PosixPlatform::ensureSetUp() {
  // Concurrent first callers block until the folders have been attempted; later calls return at
  // once.
  std::call_once(setUpOnce_,
                 [this] { posix::makeFolders(root_ + "/drive_c/Program Files/Common Files"); });
}

PosixPlatform& PosixPlatform::processMachine() {
  // Built on the first call, so later changes to the environment do not move the machine.
  static PosixPlatform machine(PosixPlatform::defaultRoot());
  return machine;
}

Platform& defaultPlatform() { return PosixPlatform::processMachine(); }

}  // namespace mtasetup
