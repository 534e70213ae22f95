// A fresh machine with the fake on top of it and the report lines captured.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"
#include "support/report_capture.h"
#include "support/test_machine.h"

namespace mtasetup {

class SystemTest : public ::testing::Test {
 protected:
  TestMachine machine;
  FakePlatform fake{machine.platform()};
  ScopedPlatform use{fake};
  ReportCapture log;

  // A path below the test's own folder on drive C:.
  Text at(const Text& relative) const { return machine.folder() + u"\\" + relative; }
  uint32_t attributes(const Text& path) { return machine.platform().getFileAttributes(path); }
  bool isDirectory(const Text& path) {
    const uint32_t a = attributes(path);
    return a != kInvalidFileAttributes && (a & kFileAttributeDirectory) != 0;
  }
  bool exists(const Text& path) { return attributes(path) != kInvalidFileAttributes; }
  void makeDirectory(const Text& path) { ASSERT_TRUE(machine.platform().createDirectory(path)); }
  void makeFile(const Text& path) { ASSERT_TRUE(machine.makeFile(path, "data")); }
};

}  // namespace mtasetup
