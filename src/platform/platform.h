// The platform seam: every Windows operation that the setup logic needs, in Windows terms.
//
// The logic above this header never talks to an operating system directly. It calls
// platform().<operation>, which behaves as the Win32 function of the same name does: the
// same arguments, the same results, the same error codes through getLastError() (or as the
// returned LONG for the registry, or as the LZERROR value for LZ32). Three implementations
// exist, and the build links exactly one of them as the default:
//   win32/  the real API (the Windows DLL, run under Wine in the tests);
//   posix/  the embedded platform: a Windows machine kept in a folder on Linux;
//   fake/   a wrapper around another platform that injects faults by call count and
//           runs a virtual clock (unit tests only; installed with setPlatform).
//
// The operations themselves are listed once, with their contracts, in
// platform/operations.def; the Windows values they speak in are in
// platform/windows_values.h.
//
// Names are lower camel case on purpose: windows.h turns DeleteFile, CreateProcess and
// friends into macros, and a method of that name would be renamed in some translation
// units and not in others.
//
// Every text is UTF-16 (std::u16string); paths are Windows paths ("C:\dir\file").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/windows_values.h"

namespace mtasetup {

using Text = std::u16string;

// ---------------------------------------------------------------------------------------
// The records some operations fill, field for field as Windows has them.

// SERVICE_STATUS, field for field.
struct ServiceStatus {
  uint32_t serviceType = 0;
  uint32_t currentState = 0;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
};

struct ProcessInfo {
  Handle process = 0;
  Handle thread = 0;
  uint32_t processId = 0;
  uint32_t threadId = 0;
};

// FindFirstFileW / FindNextFileW: the parts of WIN32_FIND_DATAW that the logic reads.
struct FindData {
  uint32_t attributes = 0;
  uint32_t sizeHigh = 0;
  uint32_t sizeLow = 0;
  Text name;  // cFileName
};

// GetSystemTime, field for field (UTC).
struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;  // 1..12
  uint16_t dayOfWeek = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// ---------------------------------------------------------------------------------------
// The seam: one pure virtual member per entry of platform/operations.def, where each
// operation's contract is written beside it.
class Platform {
 public:
  virtual ~Platform();

#define MTASETUP_OPERATION(area, effect, Result, name, parameters, arguments, fault) \
  virtual Result name parameters = 0;
#include "platform/operations.def"
#undef MTASETUP_OPERATION
};

// The platform in use: the one installed by setPlatform, else the build's default.
Platform& platform();
// Installs a platform for the running process (tests); nullptr restores the default. The
// caller keeps ownership.
void setPlatform(Platform* replacement);
// The build's own platform, defined by the backend that is linked in.
Platform& defaultPlatform();

}  // namespace mtasetup
