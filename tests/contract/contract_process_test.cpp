// Process and process-wide mode contract of the seam.
#include <gtest/gtest.h>

#include "contract/contract_machine.h"

namespace mtasetup {
namespace contract {
namespace {

class ProcessContract : public ::testing::Test {
 protected:
  void SetUp() override { machine_ = makeContractMachine(); }
  Platform& p() { return machine_->platform(); }
  std::unique_ptr<ContractMachine> machine_;
};

TEST_F(ProcessContract, MissingProgramGivesFileNotFound) {
  ProcessInfo info;
  EXPECT_FALSE(p().createProcess(machine_->scratchFolder() + u"\\missing.exe -install", false,
                                 kDetachedProcess, &info));
  EXPECT_EQ(p().getLastError(), kErrorFileNotFound);
  // Windows documents 3 for a program in a missing folder; Wine gives 2.
  EXPECT_FALSE(p().createProcess(machine_->scratchFolder() + u"\\nowhere\\missing.exe", false,
                                 kDetachedProcess, &info));
  uint32_t error = p().getLastError();
  EXPECT_TRUE(error == kErrorFileNotFound || error == kErrorPathNotFound) << error;
}

TEST_F(ProcessContract, ExitCodeAfterTheWait) {
  for (int code : {0, 7}) {
    SCOPED_TRACE(code);
    ProcessInfo info;
    ASSERT_TRUE(p().createProcess(machine_->exitCommand(code), false, kDetachedProcess, &info))
        << p().getLastError();
    EXPECT_NE(info.process, 0);
    EXPECT_NE(info.thread, 0);
    EXPECT_EQ(p().waitForSingleObject(info.process, kInfinite), kWaitObject0);
    uint32_t exitCode = 12345;
    EXPECT_TRUE(p().getExitCodeProcess(info.process, &exitCode));
    EXPECT_EQ(exitCode, static_cast<uint32_t>(code));
    EXPECT_TRUE(p().closeHandle(info.thread));
    EXPECT_TRUE(p().closeHandle(info.process));
  }
}

TEST_F(ProcessContract, RunningProcessIsStillActiveAndTimesOut) {
  ProcessInfo info;
  ASSERT_TRUE(p().createProcess(machine_->sleepCommand(1), false, kDetachedProcess, &info))
      << p().getLastError();
  uint32_t exitCode = 0;
  EXPECT_TRUE(p().getExitCodeProcess(info.process, &exitCode));
  EXPECT_EQ(exitCode, kStillActive);
  EXPECT_EQ(p().waitForSingleObject(info.process, 10), kWaitTimeout);
  EXPECT_EQ(p().waitForSingleObject(info.process, kInfinite), kWaitObject0);
  EXPECT_TRUE(p().getExitCodeProcess(info.process, &exitCode));
  EXPECT_EQ(exitCode, 0u);
  EXPECT_TRUE(p().closeHandle(info.thread));
  EXPECT_TRUE(p().closeHandle(info.process));
}

TEST_F(ProcessContract, SetErrorModeGivesThePreviousMode) {
  uint32_t original = p().setErrorMode(kSemFailCriticalErrors);
  EXPECT_EQ(p().setErrorMode(original), kSemFailCriticalErrors);
  EXPECT_EQ(p().setErrorMode(original), original);
}

}  // namespace
}  // namespace contract
}  // namespace mtasetup
