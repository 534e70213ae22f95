// mtasc [--root DIR] query|start|stop|delete NAME
//
// Controls one service of a machine; query prints the status as the Windows sc tool does.
// The exit code is 0, or 1 when a call failed (its Win32 error is printed: exit codes of
// the host's processes hold only 8 bits).
#include <cstdio>
#include <cstring>
#include <string>

#include "mtasc.h"
#include "platform/platform.h"

using namespace mtasetup;

namespace {

// Turns each byte into the unit of the same number. Reading through unsigned char matters: byte E9
// becomes U+00E9, where a signed char would be extended to U+FFE9.
Text widen(const char* text) {
  Text out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
    out.push_back(*p);
  return out;
}

const char* stateName(uint32_t state) {
  static const char* const names[] = {
      "",        "STOPPED",          "START_PENDING", "STOP_PENDING",
      "RUNNING", "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
  // The state is the index into names, so their order must follow the state numbers. A state above
  // 7 gets an empty name instead of a read past the table.
  return state < 8 ? names[state] : "";
}

const char* typeName(uint32_t type) {
  // The mask drops flags above the low six bits, so 0x110 is still named WIN32_OWN_PROCESS.
  // printStatus prints the full number beside the name.
  switch (type & 0x3F) {
    case 0x10:
      return "WIN32_OWN_PROCESS";
    case 0x20:
      return "WIN32_SHARE_PROCESS";
    case 0x1:
      return "KERNEL_DRIVER";
    case 0x2:
      return "FILE_SYSTEM_DRIVER";
    default:
      return "";
  }
}

void printStatus(const char* name, const ServiceStatus& s) {
  std::printf("SERVICE_NAME: %s\n", name);
  std::printf("        TYPE               : %x  %s\n", s.serviceType, typeName(s.serviceType));
  std::printf("        STATE              : %x  %s\n", s.currentState, stateName(s.currentState));
  std::printf("        WIN32_EXIT_CODE    : %u  (0x%x)\n", s.win32ExitCode, s.win32ExitCode);
  std::printf("        SERVICE_EXIT_CODE  : %u  (0x%x)\n", s.serviceSpecificExitCode,
              s.serviceSpecificExitCode);
  std::printf("        CHECKPOINT         : 0x%x\n", s.checkPoint);
  std::printf("        WAIT_HINT          : 0x%x\n", s.waitHint);
}

// An error without a text here gives an empty string; failed still prints its number.
const char* errorText(uint32_t code) {
  switch (code) {
    case kErrorServiceDoesNotExist:
      return "The specified service does not exist as an installed service.";
    case kErrorServiceAlreadyRunning:
      return "An instance of the service is already running.";
    case kErrorServiceNotActive:
      return "The service has not been started.";
    case kErrorServiceCannotAcceptCtrl:
      return "The service cannot accept control messages at this time.";
    case kErrorServiceRequestTimeout:
      return "The service did not respond to the start or control request in a timely fashion.";
    case kErrorServiceMarkedForDelete:
      return "The specified service has been marked for deletion.";
    case kErrorFileNotFound:
      return "The system cannot find the file specified.";
    case kErrorPathNotFound:
      return "The system cannot find the path specified.";
    default:
      return "";
  }
}

// Call this directly after the failed call: another platform call in between could replace the
// last error. Returns the exit code 1 for the caller to pass on.
int failed(const char* call) {
  uint32_t code = platform().getLastError();
  std::printf("[SC] %s FAILED %u:\n\n%s\n\n", call, code, errorText(code));
  return 1;
}

// Returns 87, which sets a wrong command line apart from the 1 of a failed service call.
int usage() {
  std::fprintf(stderr, "usage: mtasc [--root DIR] query|start|stop|delete NAME\n");
  return 87;
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  if (at < argc && std::strcmp(argv[at], "--root") == 0) {
    if (at + 1 >= argc) return usage();
    // Has to happen before the first use of platform() below, so that every service call goes to
    // the chosen machine.
    if (!useMachineRoot(argv[at + 1])) {
      std::fprintf(stderr, "mtasc: --root has no meaning on this platform\n");
      return 87;
    }
    at += 2;
  }
  if (argc - at != 2) return usage();
  std::string command = argv[at];
  const char* name = argv[at + 1];
  // Command names are compared in lower case only. Rejecting others here, before anything is
  // opened, lets the last branch below stand for delete without a test.
  if (command != "query" && command != "start" && command != "stop" && command != "delete")
    return usage();

  ScHandle manager = platform().openSCManager(kScManagerAllAccess);
  if (manager == 0) return failed("OpenSCManager");
  ScHandle service = platform().openService(manager, widen(name), kServiceAllAccess);
  if (service == 0) {
    // The error is reported before the manager is closed, because closing could change the last
    // error. The manager must be closed here, as this return skips the cleanup at the end.
    int code = failed("OpenService");
    platform().closeServiceHandle(manager);
    return code;
  }
  int code = 0;
  ServiceStatus status;
  if (command == "query") {
    if (platform().queryServiceStatus(service, &status))
      printStatus(name, status);
    else
      code = failed("QueryServiceStatus");
  } else if (command == "start") {
    // Starting yields no status of its own, so it is queried afterwards. The printed state is that
    // of the moment and may still be START_PENDING.
    if (platform().startService(service) && platform().queryServiceStatus(service, &status))
      printStatus(name, status);
    else
      code = failed("StartService");
  } else if (command == "stop") {
    // The control call fills in the status itself, so stop needs no second query.
    if (platform().controlService(service, kServiceControlStop, &status))
      printStatus(name, status);
    else
      code = failed("ControlService");
  } else {
    if (platform().deleteService(service))
      std::printf("[SC] DeleteService SUCCESS\n");
    else
      code = failed("DeleteService");
  }
  // Success and failure of all four commands meet here; the service is closed before the manager
  // it was opened from.
  platform().closeServiceHandle(service);
  platform().closeServiceHandle(manager);
  return code;
}
