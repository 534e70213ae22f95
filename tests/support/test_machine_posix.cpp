// The embedded platform's test machine: a new PosixPlatform in a mkdtemp root.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_service_state.h"
#include "support/test_machine.h"
#include "support/test_paths.h"

namespace mtasetup {

namespace fs = std::filesystem;

struct TestMachine::Backend {
  std::string root;
  std::unique_ptr<PosixPlatform> machine;
  // Beside the root, not in it: what plantLinkOutside links to.
  std::string outside() const { return root + "-outside"; }
};

namespace {

// mkdtemp fills in the XXXXXX in place, so the pattern itself becomes the name returned. An unset
// or empty TMPDIR falls back to /tmp.
std::string makeRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/mtasetup-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

Text number(int n) { return widen(std::to_string(n)); }

// Polls every 10 ms until the pid has no start time or the time is used up; the caller is not told
// which of the two ended the wait.
void waitGone(pid_t pid, int milliseconds) {
  for (int waited = 0; waited < milliseconds && processStartTime(pid) != 0; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

TestMachine::TestMachine(Start start) : backend_(std::make_unique<Backend>()) {
  backend_->root = makeRoot();
  // Called for its effect: the platform has to be in use before the folder is made and the layer
  // goes on.
  posix();
  registryPath_ = u"Software\\MtaSetupTest";
  if (start == Start::withFolder) {
    folder_ = u"C:\\t";
    posix().createDirectory(folder_);
  }
  putLayerOn();
}

TestMachine::~TestMachine() {
  // The order counts: the layer was built over this machine, killService reads its record from the
  // root, and the platform closes before the files under it are deleted.
  takeLayerOff();
  killService();
  closePlatform();
  // A service process on its way out may still write its record meanwhile.
  std::error_code ignored;
  // At most 50 passes with 20 ms between them, about a second in all. Errors are ignored, so what
  // cannot be deleted stays.
  for (int i = 0; i < 50 && fs::exists(backend_->root, ignored); ++i) {
    fs::remove_all(backend_->root, ignored);
    if (fs::exists(backend_->root, ignored))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  fs::remove_all(backend_->outside(), ignored);
}

Platform& TestMachine::platform() { return posix(); }

// Makes the platform on first use, and again after closePlatform over the same root, so the files
// outlive the platform object.
PosixPlatform& TestMachine::posix() {
  if (!backend_->machine) {
    backend_->machine = std::make_unique<PosixPlatform>(backend_->root);
    use_.emplace(*backend_->machine);
  }
  return *backend_->machine;
}

const std::string& TestMachine::root() const { return backend_->root; }

void TestMachine::closePlatform() {
  // use_ was built from *machine, so it ends before the machine is destroyed.
  use_.reset();
  backend_->machine.reset();
}

std::string TestMachine::hostPath(const Text& windowsPath) {
  std::string host;
  uint32_t error = 0;
  if (posix().resolvePath(windowsPath, &host, &error)) return host;
  // Not resolvable (a missing parent): map drive C: by hand, keeping the case given.
  host = backend_->root + "/drive_c";
  // Drops the two characters of the drive and turns the separators: C:\a\b becomes
  // <root>/drive_c/a/b.
  for (char c : toUtf8(windowsPath.size() > 2 ? windowsPath.substr(2) : Text())) {
    host.push_back(c == '\\' ? '/' : c);
  }
  return host;
}

bool TestMachine::installProgram(const Text& path) {
  std::error_code error;
  const fs::path target = hostPath(path);
  fs::copy_file(MTASETUP_TEST_PROGRAM, target, fs::copy_options::overwrite_existing, error);
  if (error) return false;
  // Replaces the mode with 0750, so the copy can be executed whatever mode the source had.
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  error);
  return !error;
}

Text TestMachine::exitCommand(int code) { return u"Z:\\bin\\sh -c \"exit " + number(code) + u"\""; }

Text TestMachine::sleepCommand(int seconds) { return u"Z:\\bin\\sleep " + number(seconds); }

// The name goes in without quotes and so must be a single word; the program and the marker may
// hold spaces.
Text TestMachine::mutexHolderCommand(const Text& name, const Text& marker, int seconds) {
  const Text program = onDriveZ(buildDir() + "/tests/contract/contract_mutex_child");
  return u"\"" + program + u"\" " + name + u" \"" + marker + u"\" " + number(seconds);
}

// Returns the path of the target, not of the link, or an empty text when the link's path does not
// resolve or the link cannot be made.
Text TestMachine::plantLinkOutside(const Text& link, const std::string& content) {
  std::string host;
  uint32_t error = 0;
  if (!posix().resolvePath(link, &host, &error)) return Text();
  fs::create_directories(backend_->outside());
  const std::string target = backend_->outside() + "/canary";
  std::ofstream(target, std::ios::binary) << content;
  if (symlink(target.c_str(), host.c_str()) != 0) return Text();
  return onDriveZ(target);
}

Text TestMachine::placeStandin() {
  const fs::path folder = backend_->root + "/drive_c/Program Files/VORNEX";
  fs::create_directories(folder);
  fs::copy_file(buildDir() + "/tools/mta-standin/mta-standin", folder / "zantor.exe",
                fs::copy_options::overwrite_existing);
  return u"C:\\Program Files\\VORNEX\\zantor.exe";
}

void TestMachine::killService(const Text& name) {
  ServiceStateFile file(backend_->root, name);
  // A read makes the record when there is none.
  std::error_code ignored;
  if (!fs::exists(file.path(), ignored)) return;
  ServiceRuntime runtime;
  // A pid of zero or below must not reach kill, where it would mean a whole group of processes.
  if (!file.read(&runtime) || runtime.pid <= 0) return;
  const pid_t pid = static_cast<pid_t>(runtime.pid);
  // A service recorded as stopped gets up to 20 seconds to end by itself; in another state it is
  // killed at once.
  if (runtime.state == kServiceStopped) waitGone(pid, 20000);
  kill(pid, SIGKILL);
  waitGone(pid, 20000);
}

}  // namespace mtasetup
