/*
 * Implements the runner's system calls with the dynamic loader, the proc file system and the
 * embedded machine. Libraries are opened, searched and closed through one opaque handle. mapDrive
 * and machine both take their root from PosixPlatform::defaultRoot, so the environment has to be
 * set before they are called.
 */
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "host_os.h"
#include "platform/posix/posix_platform.h"

namespace mtasetup::host {

void* openLibrary(const std::string& path, std::string* error) {
  // A bare name would make dlopen search the library path; the user means a file.
  std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW makes unresolved functions fail here, with a reason to report, instead of at their
  // first call.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && error != nullptr) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "cannot be loaded";
  }
  return library;
}

void* findExport(void* library, const char* name) { return dlsym(library, name); }

void closeLibrary(void* library) { dlclose(library); }

std::string executableDirectory() {
  char buffer[PATH_MAX];
  // readlink adds no terminating NUL, so the path is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

const char* libraryFileName() { return "libmtasetup.so"; }
const char* planLibraryFileName() { return "libmtasetup-plan.so"; }
char pathSeparator() { return '/'; }

bool setEnvironment(const std::string& name, const std::string& value) {
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool mapDrive(char letter, const std::string& type, const std::string& folder, std::string* error) {
  struct Known {
    const char* name;
    uint32_t type;
  };
  static const Known kTypes[] = {{"fixed", kDriveFixed},
                                 {"removable", kDriveRemovable},
                                 {"remote", kDriveRemote},
                                 {"cdrom", kDriveCdrom},
                                 {"ramdisk", kDriveRamdisk}};
  // Zero stands for a name that is not in the table.
  uint32_t driveType = 0;
  for (const Known& known : kTypes)
    if (type == known.name) driveType = known.type;
  if (driveType == 0) {
    *error = "unknown drive type " + type;
    return false;
  }
  std::error_code failed;
  // An empty folder stays empty, as that means unmapping. Others are made absolute, so that the
  // mapping does not depend on the current folder of a later run.
  std::string hostFolder =
      folder.empty() ? folder : std::filesystem::absolute(folder, failed).string();
  // The same root the library takes: MTASETUP_ROOT (set from --root) or the default.
  PosixPlatform machine(PosixPlatform::defaultRoot());
  if (failed || !machine.mapDrive(static_cast<char16_t>(letter), hostFolder, driveType)) {
    *error = "cannot write the drive map of " + machine.root();
    return false;
  }
  return true;
}

void makeStandardInputBinary() {}

Platform& machine() {
  // Built at the first call and kept, so a root set afterwards has no effect here.
  static PosixPlatform root(PosixPlatform::defaultRoot());
  return root;
}

}  // namespace mtasetup::host
