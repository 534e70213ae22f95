// The run-time record of one service of the embedded service manager, shared between the
// processes that control the service and the service process itself.
//
// Definitions (image path, display name, start type) live in the registry, as on Windows;
// what changes while a service runs lives in a small text file per service in the root,
// read and written under an exclusive lock. A service whose process has died reads as
// stopped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace mtasetup {

class PosixPlatform;

// A process that holds service handles open, with its start time against pid reuse.
struct ServiceHolder {
  int64_t pid = 0;
  uint64_t start = 0;
  uint32_t count = 0;
};

struct ServiceRuntime {
  uint32_t state = kServiceStopped;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 1077;  // ERROR_SERVICE_NEVER_STARTED
  uint32_t specificExitCode = 0;
  int64_t pid = 0;            // the service process, 0 when none
  uint64_t processStart = 0;  // its start time, so that a reused pid is not mistaken
  uint32_t reported = 0;      // the process has reported a status since its start
  uint32_t controlSeq = 0;    // number of controls sent ...
  uint32_t controlAck = 0;    // ... and handled by the service
  uint32_t pendingControl = 0;
  uint32_t deletePending = 0;
  std::vector<ServiceHolder> holders;  // live processes with open handles

  // As on Windows, a deleted service goes once it has stopped and its last handle closed.
  bool deletable() const {
    return deletePending != 0 && state == kServiceStopped && holders.empty();
  }
  // Counts a handle of this process opened (+1) or closed (-1).
  void hold(int delta);
};

// Win32 results the manager gives that the seam has no constant for.
constexpr uint32_t kErrorProcessAborted = 1067;
constexpr uint32_t kErrorServiceNeverStarted = 1077;

// Longest a manager call waits for a service process (as the Windows manager does).
constexpr uint32_t kServicePipeTimeoutMs = 30000;

class ServiceStateFile {
 public:
  ServiceStateFile(const std::string& root, const Text& serviceName);

  // Reads the record, lets change() alter it and writes it back, all under one exclusive
  // lock. A missing file is a stopped service. False when the file cannot be used.
  bool update(const std::function<void(ServiceRuntime&)>& change);
  bool read(ServiceRuntime* out);
  // Drops the record (the service was deleted).
  void remove();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The registry key of a service definition, below HKEY_LOCAL_MACHINE.
Text serviceKeyPath(const Text& serviceName);
// A name the manager accepts: not empty, at most 256 units, no slash or backslash.
bool validServiceName(const Text& serviceName);
// Deletes the definition and the run-time record of a service.
void eraseService(PosixPlatform& machine, const Text& serviceName);

// Start time of a process (from /proc), 0 when it does not exist or is a zombie.
uint64_t processStartTime(pid_t pid);

}  // namespace mtasetup
