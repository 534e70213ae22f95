// The stand-in's service side over the Windows service control manager.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "standin.h"

using namespace mtasetup;

namespace standin {

namespace {

// The service manager's callbacks take no pointer of ours, so the state they share lives in
// globals. runService sets this one before the dispatcher can call any of them.
const Settings* running = nullptr;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
// Set by the control handler on the dispatcher's thread and polled by serviceLife on the service's
// own thread, hence atomic.
std::atomic<bool> stopRequested{false};

class ScmSink : public StatusSink {
 public:
  void report(uint32_t state, uint32_t checkPoint, uint32_t waitHint, uint32_t exitCode) override {
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == kServiceRunning ? acceptedControls(*running) : 0;
    status.dwWin32ExitCode = exitCode;
    status.dwCheckPoint = checkPoint;
    status.dwWaitHint = waitHint;
    SetServiceStatus(statusHandle, &status);
  }
};

ScmSink sink;

void WINAPI handler(DWORD control) {
  if (control == SERVICE_CONTROL_STOP) onStop(*running, sink, stopRequested);
}

void WINAPI serviceMain(DWORD /*argc*/, LPWSTR* argv) {
  // The handle must be stored before serviceLife starts, because its first report already passes
  // it to SetServiceStatus.
  statusHandle = RegisterServiceCtrlHandlerW(argv[0], handler);
  if (statusHandle == nullptr) return;
  serviceLife(*running, sink, stopRequested);
}

}  // namespace

Text ownImagePath() {
  wchar_t buffer[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  // wchar_t has 16 bits on Windows, so the units can be taken over as char16_t. A failed call
  // returns 0 and gives an empty text.
  return Text(reinterpret_cast<const char16_t*>(buffer), n);
}

int runService(const Settings& settings) {
  running = &settings;
  // An array and not a literal, because the table's name field points to writable text.
  wchar_t name[] = L"vornex.zantor";
  SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
  // Blocks until the service has stopped, which keeps the caller's settings alive for the
  // callbacks. Started by hand, it fails at once, and the error is saved before printing can
  // change it.
  if (!StartServiceCtrlDispatcherW(table)) {
    DWORD error = GetLastError();
    std::fprintf(stderr, "mta-standin: not started as a service (error %lu); see --help\n",
                 static_cast<unsigned long>(error));
    return static_cast<int>(error);
  }
  return 0;
}

// Through exit, so that the C runtime flushes what was printed; its int is the whole code.
void exitWith(uint32_t code) { std::exit(static_cast<int>(code)); }

}  // namespace standin
