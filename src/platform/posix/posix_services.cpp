// The embedded service manager: service definitions in the registry, run-time records in
// the root (posix_service_state), service processes started detached from their image
// path. Every wait for a service process is bounded.
#include "platform/posix/posix_services.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/common/utf8.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_process.h"
#include "platform/posix/posix_service_state.h"
#include "platform/posix/posix_share.h"

// Carries out the Windows service calls of PosixPlatform. A handle leads through the mutex-guarded
// ServiceArea table to a service name, and the name leads to the registry definition and to the
// ServiceStateFile record. startService moves the record to start pending, spawns the image and
// polls the record until the new process has reported; controlService posts a control in the same
// record and polls for its acknowledgement. Deletion takes two steps: deleteService marks the
// record, and settlePendingDelete erases the service when an open, close, create or delete call
// finds it stopped and without handles.
extern char** environ;

namespace mtasetup {

namespace {

constexpr uint32_t kPollMs = 5;

// Starts the image detached from the caller (its own session, reparented away from the
// caller so that it never lingers as the caller's zombie). The service process's pid, or
// 0 with the Win32 error.
pid_t spawnDetached(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& extraEnv, const std::string& workDir,
                    uint32_t* error) {
  // Everything that allocates is built before the fork, because the child of a possibly threaded
  // process must not touch the heap. The entries of extraEnv come first and win over inherited
  // ones of the same name.
  std::vector<std::string> envStrings(extraEnv);
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& x : extraEnv) {
      size_t eq = x.find('=');
      // The comparison takes in the '=', so only the very same name is replaced: for
      // "MTASETUP_ROOT=/r" eq is 13 and 14 characters are compared, which leaves an inherited
      // "MTASETUP_ROOTS=x" in place.
      if (std::strncmp(*e, x.c_str(), eq + 1) == 0) replaced = true;
    }
    if (!replaced) envStrings.emplace_back(*e);
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // Filled only once envStrings is complete: a later emplace_back could move the strings and leave
  // these pointers dangling.
  for (std::string& e : envStrings) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  int fds[2];
  // Close-on-exec makes the pipe report the exec: a successful execve closes the service's write
  // end without a word, and a failed one leaves it open for the errno to be written.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = kErrorTooManyOpenFiles;
    return 0;
  }
  pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    *error = kErrorNotEnoughMemory;
    return 0;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    setsid();
    // The second fork gives the service a parent that exits at once. The service is then
    // reparented, and since it does not lead the session made by setsid, opening a terminal cannot
    // give it a controlling one.
    pid_t service = fork();
    if (service != 0) {
      int32_t message[2] = {static_cast<int32_t>(service), 0};
      posix::writeFull(fds[1], message, sizeof message);
      _exit(0);
    }
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      // A descriptor of 0, 1 or 2 means the caller had that stream closed; it is then itself one
      // of the standard streams and has to stay open.
      if (null > 2) close(null);
    }
    // As on Windows, nothing of the caller's reaches the service but what it asks for:
    // only the exec report pipe stays open.
    if (fds[1] > 3) close_range(3, static_cast<unsigned>(fds[1] - 1), 0);
    // With the pipe at 7, the two calls close 3 to 6 and 8 upwards. With the pipe at 3 the first
    // is skipped, since its range would run backwards from 3 to 2.
    close_range(static_cast<unsigned>(fds[1] + 1), ~0u, 0);
    if (chdir(workDir.c_str()) != 0) (void)!chdir("/");
    execve(program.c_str(), argv.data(), envp.data());
    int32_t failure[2] = {0, errno};
    posix::writeFull(fds[1], failure, sizeof failure);
    // _exit keeps the copied process from running the caller's exit handlers or flushing its
    // buffered output a second time.
    _exit(127);
  }
  // The caller's own write end has to go before the read loop, or the loop would never see the end
  // of the pipe.
  close(fds[1]);
  int status = 0;
  // Reaps the intermediate process only. Waiting before reading cannot block it, since its 8-byte
  // message fits in the pipe's buffer.
  waitpid(child, &status, 0);
  int32_t message[2] = {0, 0};
  pid_t service = 0;
  int execError = 0;
  size_t n = 0;
  // Up to two messages arrive, in either order: the pid from the intermediate process and the
  // errno of a failed exec. A zero field means "not mine to say", so {4321, 0} and {0, 2} together
  // give service 4321 and execError 2, and the call fails. The loop ends when the exec or the exit
  // of the service closes the last write end.
  while (posix::readFull(fds[0], message, sizeof message, &n) && n == sizeof message) {
    if (message[0] != 0) service = message[0];
    if (message[1] != 0) execError = message[1];
  }
  close(fds[0]);
  if (service == 0) {
    *error = kErrorNotEnoughMemory;
    return 0;
  }
  if (execError != 0) {
    *error = posix::win32Error(execError, posix::ErrnoContext::kServiceImage);
    return 0;
  }
  return service;
}

// Polls done() every kPollMs until it holds or the limit has passed. The condition is tested
// before the deadline, so even a limit of 0 gets one look, and the steady clock keeps changes of
// the system time from stretching or cutting the wait.
template <typename Done>
bool waitBounded(uint32_t limitMs, Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

// Copies the record into the caller's structure; a null status is accepted and means the caller
// does not want one.
void fillStatus(const ServiceRuntime& r, ServiceStatus* status) {
  if (status == nullptr) return;
  status->serviceType = kServiceWin32OwnProcess;
  status->currentState = r.state;
  status->controlsAccepted = r.controlsAccepted;
  status->win32ExitCode = r.win32ExitCode;
  status->serviceSpecificExitCode = r.specificExitCode;
  status->checkPoint = r.checkPoint;
  status->waitHint = r.waitHint;
}

}  // namespace

// Reads a string value of a service's definition; false when the key or value is missing.
static bool readServiceValue(PosixPlatform& machine, const Text& name, const Text& valueName,
                             Text* value, uint32_t* error) {
  RegKey key = 0;
  int32_t rc = machine.regOpenKeyEx(kHKeyLocalMachine, serviceKeyPath(name), 0, kKeyRead, &key);
  if (rc != 0) {
    *error = kErrorServiceDoesNotExist;
    return false;
  }
  uint32_t type = 0;
  uint32_t size = 0;
  // The first query, without a buffer, only asks for the size, and the second fetches the data.
  // The two spare bytes keep the buffer from being empty when the value has no data.
  rc = machine.regQueryValueEx(key, valueName, &type, nullptr, &size);
  std::vector<uint8_t> data(size + 2, 0);
  if (rc == 0) rc = machine.regQueryValueEx(key, valueName, &type, data.data(), &size);
  machine.regCloseKey(key);
  if (rc != 0 || (type != kRegSz && type != kRegExpandSz)) {
    *error = kErrorServiceDoesNotExist;
    return false;
  }
  value->clear();
  // Joins little-endian byte pairs up to the first zero unit, so the bytes 41 00 42 00 00 00 give
  // "AB". An odd last byte is ignored, and a value stored without a terminator is read to its end.
  for (uint32_t i = 0; i + 1 < size; i += 2) {
    char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    value->push_back(unit);
  }
  return true;
}

// A service marked for deletion goes once it has stopped, also when its process died.
static void settlePendingDelete(PosixPlatform& machine, const Text& name) {
  ServiceRuntime r;
  ServiceStateFile file(machine.root(), name);
  // Relies on read() showing a service whose process has died as stopped; without that, a crashed
  // service marked for deletion would never become deletable.
  if (file.read(&r) && r.deletable()) eraseService(machine, name);
}

// Turns a service handle into its name; an unknown handle and a manager handle both give false.
// The name is copied out under the mutex, so the caller can go on using it when another thread
// closes the handle.
static bool serviceOf(PosixPlatform& machine, ScHandle handle, Text* name) {
  posix::ServiceArea& s = machine.services();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.handles.find(handle);
  if (it == s.handles.end() || it->second.manager) return false;
  *name = it->second.name;
  return true;
}

// The service behind a handle, while its definition exists, with its image path. False
// with the error set: 6 for a bad handle, missingError when the definition has gone.
static bool definedService(PosixPlatform& machine, ScHandle handle, uint32_t missingError,
                           Text* name, Text* image) {
  uint32_t error = 0;
  if (!serviceOf(machine, handle, name)) return machine.failWith(kErrorInvalidHandle);
  if (!readServiceValue(machine, *name, u"ImagePath", image, &error))
    return machine.failWith(missingError);
  return true;
}

static bool isManager(PosixPlatform& machine, ScHandle handle) {
  posix::ServiceArea& s = machine.services();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.handles.find(handle);
  return it != s.handles.end() && it->second.manager;
}

// Counts the handle in the service's record first and enters it in the table afterwards, so the
// record is never updated while the area's mutex is held. Handle values grow by 4 and are not
// reused: the first is 0x5C000, the next 0x5C004.
static ScHandle newHandle(PosixPlatform& machine, bool manager, const Text& name) {
  // A service handle keeps a deleted service until it is closed.
  if (!manager) ServiceStateFile(machine.root(), name).update([](ServiceRuntime& r) { r.hold(1); });
  posix::ServiceArea& s = machine.services();
  std::lock_guard<std::mutex> lock(s.mutex);
  ScHandle handle = s.next;
  s.next += 4;
  s.handles[handle] = posix::ServiceArea::Entry{manager, name};
  return handle;
}

ScHandle PosixPlatform::openSCManager(uint32_t /*access*/) {
  setLastError(kErrorSuccess);
  return newHandle(*this, true, Text());
}

ScHandle PosixPlatform::openService(ScHandle manager, const Text& name, uint32_t /*access*/) {
  if (!isManager(*this, manager)) return failWith(kErrorInvalidHandle, ScHandle{0});
  if (!validServiceName(name)) return failWith(kErrorInvalidName, ScHandle{0});
  // Clears away a deleted service that was only waiting for its process to end, so that it is
  // reported as missing. One that still runs or is held keeps its definition and can be opened.
  settlePendingDelete(*this, name);
  Text image;
  uint32_t error = 0;
  if (!readServiceValue(*this, name, u"ImagePath", &image, &error))
    return failWith(error, ScHandle{0});
  setLastError(kErrorSuccess);
  return newHandle(*this, false, name);
}

bool PosixPlatform::closeServiceHandle(ScHandle handle) {
  posix::ServiceArea::Entry entry;
  {
    posix::ServiceArea& s = services();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.handles.find(handle);
    if (it == s.handles.end()) return failWith(kErrorInvalidHandle);
    entry = it->second;
    // The entry leaves the table before the count in the record drops. Of two threads closing the
    // same handle only one finds it, so the record is counted down once.
    s.handles.erase(it);
  }
  if (!entry.manager) {
    ServiceStateFile(root(), entry.name).update([](ServiceRuntime& r) { r.hold(-1); });
    settlePendingDelete(*this, entry.name);
  }
  return true;
}

bool PosixPlatform::startService(ScHandle service) {
  gate().yield();  // the service's process may need the machine meanwhile
  Text name;
  Text image;
  if (!definedService(*this, service, kErrorServiceDoesNotExist, &name, &image)) return false;
  ServiceStateFile file(root(), name);
  uint32_t refusal = 0;
  // The check and the move to start pending happen under one file lock, so of two processes
  // starting the service at once one is refused as already running.
  bool updated = file.update([&refusal](ServiceRuntime& r) {
    if (r.deletePending != 0) {
      refusal = kErrorServiceMarkedForDelete;
    } else if (r.state != kServiceStopped) {
      refusal = kErrorServiceAlreadyRunning;
    } else {
      ServiceRuntime fresh;
      fresh.state = kServiceStartPending;
      fresh.waitHint = 2000;
      fresh.win32ExitCode = 0;
      // Equal numbers mean that no control is outstanding, and carrying the sequence on keeps it
      // from going backwards. A record left at controlSeq 7 and controlAck 6 starts again with
      // both at 7.
      fresh.controlSeq = fresh.controlAck = r.controlSeq;
      fresh.holders = r.holders;
      r = fresh;
    }
  });
  if (!updated) return failWith(kErrorServiceDatabaseLocked);
  if (refusal != 0) return failWith(refusal);

  // The image path is a command line, split as CreateProcessW splits one.
  const Text program = posix::programToken(image);
  std::vector<std::string> arguments;
  const std::vector<Text> parts = posix::splitCommandLine(image);
  // The first part is left out because spawnDetached puts the resolved host path in argv[0]
  // itself.
  for (size_t i = 1; i < parts.size(); ++i) arguments.push_back(textToUtf8Lossy(parts[i]));
  std::string hostProgram;
  uint32_t pathError = 0;
  bool resolved = resolvePath(program, &hostProgram, &pathError);
  pid_t pid = 0;
  if (resolved) {
    std::vector<std::string> env{"MTASETUP_ROOT=" + root(),
                                 "MTASETUP_SERVICE=" + textToUtf8Lossy(name)};
    pid = spawnDetached(hostProgram, arguments, env, root(), &pathError);
  } else if (pathError == 0) {
    pathError = kErrorPathNotFound;
  }
  // Puts the record back to stopped with the given exit code and kills the process if its pid was
  // recorded. The deletion mark is kept because another caller may have set it during the wait,
  // and the holders because their handles are still open.
  auto giveUp = [&file](uint32_t exitCode) {
    file.update([exitCode](ServiceRuntime& r) {
      if (r.pid > 0) kill(static_cast<pid_t>(r.pid), SIGKILL);
      ServiceRuntime stopped;
      stopped.win32ExitCode = exitCode;
      stopped.controlSeq = stopped.controlAck = r.controlSeq;
      stopped.deletePending = r.deletePending;
      stopped.holders = r.holders;
      r = stopped;
    });
  };
  if (pid == 0) {
    giveUp(pathError);
    return failWith(pathError);
  }
  uint64_t started = processStartTime(pid);
  file.update([pid, started](ServiceRuntime& r) {
    // The service process runs already and may have changed the record first. A pid that is
    // present, or a service that has already stopped, is therefore left as it is.
    if (r.pid == 0 && r.state != kServiceStopped) {
      r.pid = pid;
      r.processStart = started;
    }
  });
  // As on Windows, the call returns once the service process has connected; here, once
  // it has made its first status report.
  bool gone = false;
  bool connected = waitBounded(kServicePipeTimeoutMs, [&] {
    ServiceRuntime r;
    if (!file.read(&r)) return false;
    // Stopped without a report means that the start failed, which ends the wait early. Once a
    // report has been made the start counts as successful, even if the service has stopped again
    // by now.
    gone = r.state == kServiceStopped && r.reported == 0;
    return gone || r.reported != 0;
  });
  if (!connected || gone) {
    giveUp(kErrorServiceRequestTimeout);
    return failWith(kErrorServiceRequestTimeout);
  }
  setLastError(kErrorSuccess);
  return true;
}

bool PosixPlatform::controlService(ScHandle service, uint32_t control, ServiceStatus* status) {
  gate().yield();  // the service's process may need the machine meanwhile
  Text name;
  if (!serviceOf(*this, service, &name)) return failWith(kErrorInvalidHandle);
  bool known = control == kServiceControlStop || control == kServiceControlInterrogate ||
               (control >= 2 && control <= 3) || (control >= 128 && control <= 255);
  if (!known) return failWith(kErrorInvalidServiceControl);
  ServiceStateFile file(root(), name);
  uint32_t refusal = 0;
  uint32_t sequence = 0;
  ServiceRuntime now;
  // Checks and posts under one file lock, since the record has room for a single pending control.
  // With controlSeq and controlAck both 4, this caller gets sequence 5; another one arriving
  // before the service acknowledges sees 5 against 4 and is refused.
  bool updated = file.update([&](ServiceRuntime& r) {
    // Kept before the checks, so that a refused caller still gets the status the refusal was based
    // on.
    now = r;
    if (r.state == kServiceStopped) {
      refusal = kErrorServiceNotActive;
    } else if (control == kServiceControlStop &&
               ((r.controlsAccepted & kServiceAcceptStop) == 0 || r.state == kServiceStopPending ||
                r.state == kServiceStartPending)) {
      refusal = kErrorServiceCannotAcceptCtrl;
    } else if ((control == 2 || control == 3) && (r.controlsAccepted & 0x2) == 0) {
      refusal = kErrorServiceCannotAcceptCtrl;
    } else if (r.controlAck != r.controlSeq) {
      refusal = kErrorServiceCannotAcceptCtrl;  // the service is still busy with one
    } else {
      r.pendingControl = control;
      sequence = ++r.controlSeq;
    }
  });
  if (!updated) return failWith(kErrorServiceDatabaseLocked);
  if (refusal != 0) {
    fillStatus(now, status);
    return failWith(refusal);
  }
  bool handled = waitBounded(kServicePipeTimeoutMs, [&] {
    if (!file.read(&now)) return false;
    // A service that stops, or whose process dies, before acknowledging also ends the wait, and
    // the call succeeds with the stopped status. A failed read is merely tried again until the
    // time is up.
    return now.controlAck >= sequence || now.state == kServiceStopped;
  });
  if (!handled) return failWith(kErrorServiceRequestTimeout);
  fillStatus(now, status);
  setLastError(kErrorSuccess);
  return true;
}

bool PosixPlatform::queryServiceStatus(ScHandle service, ServiceStatus* status) {
  Text name;
  if (!serviceOf(*this, service, &name)) return failWith(kErrorInvalidHandle);
  ServiceRuntime r;
  // Only the record is consulted, not the definition; a service that was never started has no
  // process entry and reads as stopped.
  if (!ServiceStateFile(root(), name).read(&r)) return failWith(kErrorServiceDatabaseLocked);
  fillStatus(r, status);
  setLastError(kErrorSuccess);
  return true;
}

bool PosixPlatform::getServiceDisplayName(ScHandle manager, const Text& name, char16_t* buffer,
                                          uint32_t* units) {
  if (!isManager(*this, manager)) return failWith(kErrorInvalidHandle);
  Text display;
  uint32_t error = 0;
  // The image path is read only to prove that the service exists; display is overwritten below.
  if (!validServiceName(name) || !readServiceValue(*this, name, u"ImagePath", &display, &error))
    return failWith(kErrorServiceDoesNotExist);
  // A service without a display name shows its service name.
  if (!readServiceValue(*this, name, u"DisplayName", &display, &error) || display.empty())
    display = name;
  // On entry *units is the buffer's size with room for the terminator, on return the length
  // without it. "Spooler" has 7 units and needs a capacity of 8; with 7 the call fails, empties
  // the buffer and returns 7, so a caller retries with one more than it was given.
  uint32_t capacity = *units;
  *units = static_cast<uint32_t>(display.size());
  if (buffer == nullptr || capacity <= display.size()) {
    if (buffer != nullptr && capacity > 0) buffer[0] = 0;
    return failWith(kErrorInsufficientBuffer);
  }
  display.copy(buffer, display.size());
  buffer[display.size()] = 0;
  setLastError(kErrorSuccess);
  return true;
}

static void setKeyText(PosixPlatform& machine, RegKey key, const Text& name, uint32_t type,
                       const Text& value) {
  // Writes the layout readServiceValue expects: each unit low byte first, then a zero unit that
  // counts towards the size. "AB" becomes 41 00 42 00 00 00.
  std::vector<uint8_t> data;
  for (char16_t unit : value) {
    data.push_back(static_cast<uint8_t>(unit & 0xFF));
    data.push_back(static_cast<uint8_t>(unit >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  machine.regSetValueEx(key, name, type, data.data(), static_cast<uint32_t>(data.size()));
}

static void setKeyNumber(PosixPlatform& machine, RegKey key, const Text& name, uint32_t value) {
  // The bytes are laid out low first whatever the host's own order, so 3 is stored as 03 00 00 00.
  uint8_t data[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                     static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  machine.regSetValueEx(key, name, kRegDword, data, 4);
}

ScHandle PosixPlatform::createService(ScHandle manager, const Text& name, const Text& displayName,
                                      uint32_t /*access*/, uint32_t startType,
                                      const Text& imagePath) {
  if (!isManager(*this, manager)) return failWith(kErrorInvalidHandle, ScHandle{0});
  if (!validServiceName(name) || imagePath.empty() || startType > 4)
    return failWith(validServiceName(name) ? kErrorInvalidParameter : kErrorInvalidName,
                    ScHandle{0});
  settlePendingDelete(*this, name);
  Text existing;
  uint32_t error = 0;
  // The image path decides whether a service exists. A key that lacks it does not block the
  // creation and is filled in below.
  if (readServiceValue(*this, name, u"ImagePath", &existing, &error)) {
    ServiceRuntime r;
    ServiceStateFile(root(), name).read(&r);
    return failWith(r.deletePending != 0 ? kErrorServiceMarkedForDelete : kErrorServiceExists,
                    ScHandle{0});
  }
  RegKey key = 0;
  uint32_t disposition = 0;
  int32_t rc = regCreateKeyEx(kHKeyLocalMachine, serviceKeyPath(name), kRegOptionNonVolatile,
                              kKeyAllAccess, &key, &disposition);
  if (rc != 0) return failWith(static_cast<uint32_t>(rc), ScHandle{0});
  setKeyNumber(*this, key, u"Type", kServiceWin32OwnProcess);
  setKeyNumber(*this, key, u"Start", startType);
  setKeyNumber(*this, key, u"ErrorControl", kServiceErrorNormal);
  setKeyText(*this, key, u"ImagePath", kRegExpandSz, imagePath);
  setKeyText(*this, key, u"DisplayName", kRegSz, displayName.empty() ? name : displayName);
  setKeyText(*this, key, u"ObjectName", kRegSz, u"LocalSystem");
  regCloseKey(key);
  // Has to come before newHandle, which counts the new handle in this record; removed afterwards,
  // the count would be lost and the service could be erased while the handle is open.
  ServiceStateFile(root(), name).remove();  // no record left from an earlier service
  setLastError(kErrorSuccess);
  return newHandle(*this, false, name);
}

bool PosixPlatform::deleteService(ScHandle service) {
  gate().yield();  // the service's process may need the machine meanwhile
  Text name;
  Text image;
  // A handle whose definition has gone belongs to a service already deleted, hence the
  // marked-for-delete error instead of a missing service.
  if (!definedService(*this, service, kErrorServiceMarkedForDelete, &name, &image)) return false;
  // Only marked here: the service goes once it has stopped and its handles are closed.
  bool marked = false;
  ServiceStateFile(root(), name).update([&marked](ServiceRuntime& r) {
    if (r.deletePending != 0) return;
    r.deletePending = 1;
    marked = true;
  });
  if (!marked) return failWith(kErrorServiceMarkedForDelete);
  // The caller's own handle normally still holds the service here, so the erasing is left to
  // closeServiceHandle or to a later open or create.
  settlePendingDelete(*this, name);
  setLastError(kErrorSuccess);
  return true;
}

}  // namespace mtasetup
