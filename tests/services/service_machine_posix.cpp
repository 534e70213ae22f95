#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_service_state.h"
#include "service_machine.h"

namespace mtasetup::testing_support {

namespace {

void waitGone(pid_t pid, int tenthsOfASecond) {
  for (int i = 0; i < tenthsOfASecond * 10 && processStartTime(pid) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string buildDir() {
  const char* dir = std::getenv("MTASETUP_BUILD_DIR");
  return dir != nullptr ? dir : ".";
}

class PosixServiceMachine : public ServiceMachine {
 public:
  PosixServiceMachine() {
    char pattern[] = "/tmp/services-machine-XXXXXX";
    root_ = mkdtemp(pattern);
    // The programs that the machine starts find it through the environment.
    setenv("MTASETUP_ROOT", root_.c_str(), 1);
    machine_ = std::make_unique<PosixPlatform>(root_);
  }
  ~PosixServiceMachine() override {
    killService(u"vornex.zantor");
    machine_.reset();
    // A service process on its way out may still write its record meanwhile.
    std::error_code ignored;
    for (int i = 0; i < 50 && std::filesystem::exists(root_, ignored); ++i) {
      std::filesystem::remove_all(root_, ignored);
      if (std::filesystem::exists(root_, ignored))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    unsetenv("MTASETUP_ROOT");
  }
  Platform& platform() override { return *machine_; }
  Text placeStandin() override {
    std::filesystem::path folder = root_ + "/drive_c/Program Files/VORNEX";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(buildDir() + "/tools/mta-standin/mta-standin", folder / "zantor.exe",
                               std::filesystem::copy_options::overwrite_existing);
    return u"C:\\Program Files\\VORNEX\\zantor.exe";
  }
  // A stopped service's process may still be on its way out: it gets a moment, then is
  // killed, and is waited for either way, so that the root can go.
  void killService(const Text& name) override {
    ServiceRuntime r;
    ServiceStateFile file(root_, name);
    if (!file.read(&r) || r.pid <= 0) return;
    pid_t pid = static_cast<pid_t>(r.pid);
    if (r.state == kServiceStopped) waitGone(pid, 200);
    kill(pid, SIGKILL);
    waitGone(pid, 200);
  }

 private:
  std::string root_;
  std::unique_ptr<PosixPlatform> machine_;
};

}  // namespace

std::unique_ptr<ServiceMachine> makeServiceMachine() {
  return std::make_unique<PosixServiceMachine>();
}

}  // namespace mtasetup::testing_support
