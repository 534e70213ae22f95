// A test on a fresh embedded machine that nothing has touched yet (not even drive C: is set
// up), with helpers for the host files of its root.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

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

 private:
  TestMachine fresh_{TestMachine::Start::untouched};
};

}  // namespace posix_test
}  // namespace mtasetup
