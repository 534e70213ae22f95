// A contract test with a machine of its own, installed as platform(), and an empty folder
// on it; whole-file helpers that go through the seam.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/test_machine.h"

namespace mtasetup {
namespace contract {

class ScratchContract : public ::testing::Test {
 protected:
  Text at(const Text& name) { return machine.folder() + u"\\" + name; }

  void writeText(const Text& path, const std::string& content) {
    Handle h = platform().createFile(path, kGenericWrite, 0, kCreateAlways, kFileAttributeNormal);
    ASSERT_NE(h, kInvalidHandle) << platform().getLastError();
    uint32_t written = 0;
    ASSERT_TRUE(
        platform().writeFile(h, content.data(), static_cast<uint32_t>(content.size()), &written));
    EXPECT_EQ(written, content.size());
    EXPECT_TRUE(platform().closeHandle(h));
  }
  // The file's content, or "<error>" when it cannot be opened.
  std::string readText(const Text& path) {
    Handle h = platform().createFile(path, kGenericRead, kFileShareRead, kOpenExisting, 0);
    if (h == kInvalidHandle) return "<" + std::to_string(platform().getLastError()) + ">";
    std::string content(4096, '\0');
    uint32_t read = 0;
    EXPECT_TRUE(platform().readFile(h, &content[0], static_cast<uint32_t>(content.size()), &read));
    platform().closeHandle(h);
    content.resize(read);
    return content;
  }

  TestMachine machine;
};

}  // namespace contract
}  // namespace mtasetup
