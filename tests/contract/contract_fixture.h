// A contract test with a machine of its own and an empty folder on it, and whole-file
// helpers that go through the seam.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "contract/contract_machine.h"

namespace mtasetup {
namespace contract {

class ScratchContract : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = makeContractMachine();
    dir_ = machine_->scratchFolder();
  }
  Platform& p() { return machine_->platform(); }
  Text at(const Text& name) { return dir_ + u"\\" + name; }

  void writeText(const Text& path, const std::string& content) {
    Handle h = p().createFile(path, kGenericWrite, 0, kCreateAlways, kFileAttributeNormal);
    ASSERT_NE(h, kInvalidHandle) << p().getLastError();
    uint32_t written = 0;
    ASSERT_TRUE(p().writeFile(h, content.data(), static_cast<uint32_t>(content.size()), &written));
    EXPECT_EQ(written, content.size());
    EXPECT_TRUE(p().closeHandle(h));
  }
  // The file's content, or "<error>" when it cannot be opened.
  std::string readText(const Text& path) {
    Handle h = p().createFile(path, kGenericRead, kFileShareRead, kOpenExisting, 0);
    if (h == kInvalidHandle) return "<" + std::to_string(p().getLastError()) + ">";
    std::string content(4096, '\0');
    uint32_t read = 0;
    EXPECT_TRUE(p().readFile(h, &content[0], static_cast<uint32_t>(content.size()), &read));
    p().closeHandle(h);
    content.resize(read);
    return content;
  }

  std::unique_ptr<ContractMachine> machine_;
  Text dir_;
};

}  // namespace contract
}  // namespace mtasetup
