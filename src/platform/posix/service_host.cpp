/*
 * Runs a service program's half of an exchange carried by a state record that the manager also
 * uses. The dispatcher claims the record for this process, starts the service's main on a detached
 * thread, then polls for controls on the calling thread. A handler registered from another thread
 * reaches that loop through one mutex-guarded Connection. Status reports travel the other way,
 * into the same record, and a stopped report ends the loop. A status can be set only after the
 * dispatcher has connected, while a handler may be registered before that.
 */
#include "platform/posix/service_host.h"
#include "platform/common/utf8.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_service_state.h"

namespace mtasetup::servicehost {

namespace {

constexpr StatusHandle kOwnStatusHandle = 0x5C5C;
constexpr auto kControlPoll = std::chrono::milliseconds(10);

struct Connection {
  std::mutex mutex;
  bool connected = false;
  std::string root;
  Text name;
  ControlHandler handler;
};

Connection& connection() {
  static Connection c;
  return c;
}

bool environmentOf(std::string* root, Text* name) {
  const char* r = std::getenv("MTASETUP_ROOT");
  const char* n = std::getenv("MTASETUP_SERVICE");
  if (r == nullptr || n == nullptr || *r == 0 || *n == 0) return false;
  *root = r;
  *name = utf8ToTextLossy(n);
  return true;
}

}  // namespace

bool startServiceCtrlDispatcher(const ServiceMain& main) {
  Connection& c = connection();
  std::string root;
  Text name;
  if (!environmentOf(&root, &name)) {
    platform().setLastError(kErrorFailedServiceControllerConnect);
    return false;
  }
  ServiceStateFile file(root, name);
  pid_t self = getpid();
  uint64_t started = processStartTime(self);
  bool ours = false;
  file.update([&](ServiceRuntime& r) {
    // Only the process the manager is starting may connect.
    if (r.state != kServiceStartPending || (r.pid != 0 && r.pid != self)) return;
    r.pid = self;
    r.processStart = started;
    ours = true;
  });
  if (!ours) {
    platform().setLastError(kErrorFailedServiceControllerConnect);
    return false;
  }
  {
    // Filled in before the thread starts, so that main can report a status at once;
    // setServiceStatus refuses while connected is false.
    std::lock_guard<std::mutex> lock(c.mutex);
    c.connected = true;
    c.root = root;
    c.name = name;
  }
  std::thread(main, name).detach();

  // The control loop: hand each control to the handler, then let the manager know.
  uint32_t handled = 0;
  {
    // Resumes from the last acknowledged control: with controlAck 3 and controlSeq 4, control 4 is
    // still delivered, and with both at 4 nothing is repeated.
    ServiceRuntime r;
    if (file.read(&r)) handled = r.controlAck;
  }
  for (;;) {
    ServiceRuntime r;
    if (!file.read(&r)) return false;
    if (r.pid != self) return true;  // died in the manager's view, or restarted
    if (r.reported != 0 && r.state == kServiceStopped) return true;
    if (r.controlSeq != handled) {
      ControlHandler handler;
      {
        // The handler is copied under the lock but called outside it. Handlers commonly call
        // setServiceStatus, which takes this same non-recursive mutex and would deadlock.
        std::lock_guard<std::mutex> lock(c.mutex);
        handler = c.handler;
      }
      if (handler) handler(r.pendingControl);
      handled = r.controlSeq;
      file.update([handled](ServiceRuntime& now) {
        now.controlAck = handled;
        now.pendingControl = 0;
      });
      // Skips the pause and reads the record afresh, since the handler may just have reported
      // stopped.
      continue;
    }
    std::this_thread::sleep_for(kControlPoll);
  }
}

StatusHandle registerServiceCtrlHandler(const Text& serviceName, const ControlHandler& handler) {
  Connection& c = connection();
  std::lock_guard<std::mutex> lock(c.mutex);
  std::string root;
  Text name;
  bool known = c.connected ? true : environmentOf(&root, &name);
  const Text& own = c.connected ? c.name : name;
  // Folds ASCII letters only: "MySvc" matches "mysvc", but other letters must be equal unit for
  // unit.
  auto lower = [](Text t) {
    for (char16_t& u : t)
      if (u >= u'A' && u <= u'Z') u = static_cast<char16_t>(u - u'A' + u'a');
    return t;
  };
  if (!known || lower(serviceName) != lower(own)) {
    platform().setLastError(kErrorServiceDoesNotExist);
    return 0;
  }
  c.handler = handler;
  return kOwnStatusHandle;
}

bool setServiceStatus(StatusHandle handle, const ServiceStatus& status) {
  Connection& c = connection();
  std::string root;
  Text name;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    root = c.root;
    name = c.name;
    if (handle != kOwnStatusHandle || !c.connected) {
      platform().setLastError(kErrorInvalidHandle);
      return false;
    }
  }
  if (status.currentState < kServiceStopped || status.currentState > kServicePaused) {
    platform().setLastError(kErrorInvalidData);
    return false;
  }
  pid_t self = getpid();
  bool erase = false;
  bool ours = false;
  ServiceStateFile file(root, name);
  file.update([&](ServiceRuntime& r) {
    // A record that now names another process is left untouched, and the caller gets the invalid
    // handle error.
    if (r.pid != self) return;
    ours = true;
    r.state = status.currentState;
    r.controlsAccepted = status.controlsAccepted;
    r.win32ExitCode = status.win32ExitCode;
    r.specificExitCode = status.serviceSpecificExitCode;
    r.checkPoint = status.checkPoint;
    r.waitHint = status.waitHint;
    r.reported = 1;
    if (status.currentState == kServiceStopped) {
      // The pid stays: the process may still be on its way out.
      r.controlsAccepted = 0;
      // Decided on the record as just updated; the erasing itself waits until update has returned.
      erase = r.deletable();
    }
  });
  if (!ours) {
    platform().setLastError(kErrorInvalidHandle);
    return false;
  }
  if (erase) {
    PosixPlatform machine(root);
    eraseService(machine, name);
  }
  return true;
}

}  // namespace mtasetup::servicehost
