// The stand-in's service side over the embedded service manager.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/common/utf8.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_process.h"
#include "platform/posix/posix_service_state.h"
#include "platform/posix/service_host.h"
#include "standin.h"

using namespace mtasetup;

namespace standin {

namespace {

// Turns the reports of serviceLife and onStop into status records for the embedded service
// manager. It is created before the service is registered, so attach must supply the handle before
// the first report.
class HostSink : public StatusSink {
 public:
  explicit HostSink(const Settings& settings) : settings_(settings) {}
  void attach(servicehost::StatusHandle handle) { handle_ = handle; }
  void report(uint32_t state, uint32_t checkPoint, uint32_t waitHint, uint32_t exitCode) override {
    ServiceStatus status;
    status.serviceType = kServiceWin32OwnProcess;
    status.currentState = state;
    // Stop is offered only while running, and not even then when refuseStop is set; in a pending
    // or stopped state the mask is 0.
    status.controlsAccepted = state == kServiceRunning ? acceptedControls(settings_) : 0;
    status.win32ExitCode = exitCode;
    status.checkPoint = checkPoint;
    status.waitHint = waitHint;
    servicehost::setServiceStatus(handle_.load(), status);
  }

 private:
  // Held by reference, so the settings must outlive the sink.
  const Settings& settings_;
  // Atomic because attach stores it on one thread while a report from the control handler may load
  // it on another.
  std::atomic<servicehost::StatusHandle> handle_{0};
};

}  // namespace

Text ownImagePath() {
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the text is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string host = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  // Inside the machine's drive C: the path its programs know it by; elsewhere drive Z:,
  // the host's whole tree.
  PosixPlatform& machine = PosixPlatform::processMachine();
  // The link in /proc has its symbolic links resolved, so the root must be resolved too or the
  // prefixes would not match. If that fails, the root is used as given. realpath allocates the
  // result, hence the free.
  char* real = realpath(machine.root().c_str(), nullptr);
  std::string drive = (real != nullptr ? std::string(real) : machine.root()) + "/drive_c/";
  std::free(real);
  Text path = host.compare(0, drive.size(), drive) == 0
                  ? u"C:\\" + utf8ToTextLossy(host.substr(drive.size()))
                  : u"Z:" + utf8ToTextLossy(host);
  for (char16_t& unit : path)
    if (unit == u'/') unit = u'\\';
  return path;
}

int runService(const Settings& settings) {
  std::atomic<bool> stopRequested{false};
  HostSink sink(settings);
  bool ok = servicehost::startServiceCtrlDispatcher([&](const Text& name) {
    // The handler runs on the dispatcher's thread; the sink outlives both.
    sink.attach(servicehost::registerServiceCtrlHandler(name, [&](uint32_t control) {
      if (control == kServiceControlStop) onStop(settings, sink, stopRequested);
    }));
    serviceLife(settings, sink, stopRequested);
  });
  if (!ok) {
    std::fprintf(stderr, "mta-standin: not started as a service (error %u); see --help\n",
                 static_cast<unsigned>(platform().getLastError()));
    return static_cast<int>(platform().getLastError());
  }
  return 0;
}

void exitWith(uint32_t code) { posix::exitProcess(code); }

}  // namespace standin
