// Where the tests find what the build made and what the sources hold.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace mtasetup {

// The folder of the build (MTASETUP_BUILD_DIR, set by CTest). Run by hand, the one the test
// program sits two levels below (<build>/tests/<suite>/<program>), where that can be told.
inline std::string buildDir() {
  if (const char* dir = std::getenv("MTASETUP_BUILD_DIR"); dir != nullptr && *dir != 0) return dir;
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? "." : self.parent_path().parent_path().parent_path().string();
}

// The source tree (MTASETUP_SOURCE_DIR, set by CTest).
inline std::string sourceDir() {
  const char* dir = std::getenv("MTASETUP_SOURCE_DIR");
  return dir != nullptr && *dir != 0 ? dir : ".";
}

// An absolute host path as the machine sees it on drive Z:, which is the host's root on the
// embedded platform and under Wine alike.
inline Text onDriveZ(const std::string& hostPath) {
  Text path = u"Z:";
  for (char c : hostPath) path.push_back(c == '/' ? u'\\' : static_cast<unsigned char>(c));
  return path;
}

}  // namespace mtasetup
