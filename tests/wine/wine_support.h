// Helpers of the Windows tests: host paths as Windows sees them, and a folder of its own
// for each test.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>

namespace mtasetup::wine {

// A path of the build machine as a Windows path. Wine shows the host's "/" as drive Z:;
// a path that is already a Windows path is kept.
inline std::wstring windowsPath(const std::string& hostPath) {
  std::wstring path(hostPath.begin(), hostPath.end());
  for (wchar_t& unit : path) {
    if (unit == L'/') unit = L'\\';
  }
  if (!hostPath.empty() && hostPath[0] == '/') path = L"Z:" + path;
  return path;
}

// The build folder, from MTASETUP_BUILD_DIR (set by CTest).
inline std::wstring buildDir() {
  const char* dir = std::getenv("MTASETUP_BUILD_DIR");
  return windowsPath(dir != nullptr ? dir : ".");
}

// A new, empty folder below the temporary folder; empty text when none could be made.
inline std::wstring makeTempDir() {
  wchar_t base[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, base);
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    std::wstring dir = std::wstring(base) + L"mtasetup-" + std::to_wstring(GetCurrentProcessId()) +
                       L"-" + std::to_wstring(GetTickCount() + attempt);
    if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return std::wstring();
}

}  // namespace mtasetup::wine
