// Process and process-wide mode contract of the seam.
#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace mtasetup {
namespace contract {
namespace {

// Starts child programs through platform() and checks what a caller sees of them: the error after
// a failed start, the results of waits and the exit code. The fixture gives each test a
// TestMachine, which supplies the folder and the command lines of the children. A successful start
// fills info with a process and a thread handle, and the test closes both once the wait has shown
// that the child ended. The last test covers the error mode instead, which belongs to the whole
// process.
class ProcessContract : public ::testing::Test {
 protected:
  TestMachine machine;
};

TEST_F(ProcessContract, MissingProgramGivesFileNotFound) {
  ProcessInfo info;
  EXPECT_FALSE(platform().createProcess(machine.folder() + u"\\missing.exe -install", false,
                                        kDetachedProcess, &info));
  EXPECT_EQ(platform().getLastError(), kErrorFileNotFound);
  // Windows documents 3 for a program in a missing folder; Wine gives 2.
  EXPECT_FALSE(platform().createProcess(machine.folder() + u"\\nowhere\\missing.exe", false,
                                        kDetachedProcess, &info));
  uint32_t error = platform().getLastError();
  EXPECT_TRUE(error == kErrorFileNotFound || error == kErrorPathNotFound) << error;
}

TEST_F(ProcessContract, ExitCodeAfterTheWait) {
  for (int code : {0, 7}) {
    SCOPED_TRACE(code);
    ProcessInfo info;
    ASSERT_TRUE(platform().createProcess(machine.exitCommand(code), false, kDetachedProcess, &info))
        << platform().getLastError();
    EXPECT_NE(info.process, 0);
    EXPECT_NE(info.thread, 0);
    EXPECT_EQ(platform().waitForSingleObject(info.process, kInfinite), kWaitObject0);
    // A value that neither case expects, so a call that reports success without writing the code
    // is noticed.
    uint32_t exitCode = 12345;
    EXPECT_TRUE(platform().getExitCodeProcess(info.process, &exitCode));
    EXPECT_EQ(exitCode, static_cast<uint32_t>(code));
    EXPECT_TRUE(platform().closeHandle(info.thread));
    EXPECT_TRUE(platform().closeHandle(info.process));
  }
}

TEST_F(ProcessContract, RunningProcessIsStillActiveAndTimesOut) {
  ProcessInfo info;
  ASSERT_TRUE(platform().createProcess(machine.sleepCommand(1), false, kDetachedProcess, &info))
      << platform().getLastError();
  uint32_t exitCode = 0;
  EXPECT_TRUE(platform().getExitCodeProcess(info.process, &exitCode));
  EXPECT_EQ(exitCode, kStillActive);
  // Ten milliseconds against a child that sleeps for a second. The timeout leaves the handle
  // usable for the endless wait that follows.
  EXPECT_EQ(platform().waitForSingleObject(info.process, 10), kWaitTimeout);
  EXPECT_EQ(platform().waitForSingleObject(info.process, kInfinite), kWaitObject0);
  EXPECT_TRUE(platform().getExitCodeProcess(info.process, &exitCode));
  EXPECT_EQ(exitCode, 0u);
  EXPECT_TRUE(platform().closeHandle(info.thread));
  EXPECT_TRUE(platform().closeHandle(info.process));
}

TEST_F(ProcessContract, SetErrorModeGivesThePreviousMode) {
  uint32_t original = platform().setErrorMode(kSemFailCriticalErrors);
  // Restores the first mode and reads back the one just set; the next call then shows that the
  // restored mode took hold.
  EXPECT_EQ(platform().setErrorMode(original), kSemFailCriticalErrors);
  EXPECT_EQ(platform().setErrorMode(original), original);
}

}  // namespace
}  // namespace contract
}  // namespace mtasetup
