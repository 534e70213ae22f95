// A fresh embedded machine in a temporary folder, removed afterwards.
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

namespace mtasetup {
namespace posix_test {

class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mtasetup-posix-XXXXXX";
    root_ = mkdtemp(pattern);
    p_ = std::make_unique<PosixPlatform>(root_);
  }
  void TearDown() override {
    p_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  PosixPlatform& p() { return *p_; }
  std::string host(const std::string& inRoot) { return root_ + "/" + inRoot; }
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
  static Text wide(const std::string& s) { return Text(s.begin(), s.end()); }

  std::string root_;
  std::unique_ptr<PosixPlatform> p_;
};

}  // namespace posix_test
}  // namespace mtasetup
