// A test on a fresh embedded machine that nothing has touched yet (not even drive C: is set
// up), with helpers for the host files of its root.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/posix/posix_platform.h"
#include "support/test_machine.h"

namespace mtasetup {
namespace posix_test {

class EmbeddedMachineTest : public ::testing::Test {
 protected:
  PosixPlatform& machine() { return fresh_.posix(); }
  const std::string& root() const { return fresh_.root(); }
  // The host path of a file of the root, given relative to it.
  std::string host(const std::string& inRoot) const { return fresh_.inRoot(inRoot); }
  // See TestMachine::closePlatform.
  void closeMachine() { fresh_.closePlatform(); }

  static bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
  static void writeHost(const std::string& path, const std::string& content) {
    std::ofstream(path) << content;
  }
  static std::string readHost(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Runs body in a child process on the same root; its exit code, or -1 when it has not ended
  // within a few seconds. The wait makes no platform call: whatever lets the child through
  // a hold of this process must work on its own.
  int inChild(const std::function<bool(PosixPlatform&)>& body) {
    pid_t pid = fork();
    if (pid == 0) {
      PosixPlatform child(root());
      _exit(body(child) ? 0 : 1);
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  TestMachine fresh_{TestMachine::Start::untouched};
};

}  // namespace posix_test
}  // namespace mtasetup
