#include "system/process_runner.h"

#include "system_fixture.h"

namespace mtasetup {
namespace {

using ::testing::ElementsAre;

// runProcess against a scripted createProcess: handles that the test owns, an exit code
// and a wait result of its choosing; every closeHandle is recorded.
class ProcessScriptTest : public SystemTest {
 protected:
  static constexpr Handle kProcess = 0x1110;
  static constexpr Handle kThread = 0x2220;
  std::vector<Handle> closed;
  Text started;
  bool inherit = false;
  uint32_t flags = 0;
  uint32_t exitCode = 0;

  void SetUp() override {
    fake.on.createProcess = [this](const Text& line, bool inheritHandles, uint32_t f,
                                   ProcessInfo* info) {
      started = line;
      inherit = inheritHandles;
      flags = f;
      info->process = kProcess;
      info->thread = kThread;
      return true;
    };
    fake.on.waitForSingleObject = [](Handle h, uint32_t ms) {
      EXPECT_EQ(h, kProcess);
      EXPECT_EQ(ms, kInfinite);
      return kWaitObject0;
    };
    fake.on.getExitCodeProcess = [this](Handle, uint32_t* code) {
      *code = exitCode;
      return true;
    };
    fake.on.closeHandle = [this](Handle h) {
      closed.push_back(h);
      return true;
    };
  }
};

TEST_F(ProcessScriptTest, WaitsAndGivesTheExitCode) {
  exitCode = 3;
  const Text line = u"\"C:\\Program Files\\x\\zantor.exe\" -install";
  EXPECT_EQ(runProcess(line, true), 3);
  EXPECT_EQ(started, line);
  EXPECT_TRUE(inherit);
  EXPECT_EQ(flags, kDetachedProcess);
  EXPECT_THAT(closed, ElementsAre(kThread, kProcess));
  EXPECT_THAT(log.lines(), ElementsAre(ReportLine{5, u"Executing " + line},
                                       ReportLine{5, u"Process returns: 3"}));
}

TEST_F(ProcessScriptTest, WithoutWaitingGivesZeroAtOnce) {
  exitCode = 9;
  EXPECT_EQ(runProcess(u"prog", false), 0);
  EXPECT_EQ(fake.calls(Operation::waitForSingleObject), 0);
  EXPECT_EQ(fake.calls(Operation::getExitCodeProcess), 0);
  EXPECT_THAT(closed, ElementsAre(kThread, kProcess));
  EXPECT_THAT(log.lines(), ElementsAre(ReportLine{5, u"Executing prog"},
                                       ReportLine{0, u"Process started okay"}));
}

TEST_F(ProcessScriptTest, AFailedWaitOrExitCodeGives110AndClosesBothHandles) {
  for (Operation broken : {Operation::waitForSingleObject, Operation::getExitCodeProcess}) {
    closed.clear();
    log.clear();
    fake.clearFaults();
    fake.resetCalls();
    fake.failAt(broken, 1, kErrorInvalidHandle);
    EXPECT_EQ(runProcess(u"prog -update", true), 110);
    EXPECT_THAT(closed, ElementsAre(kThread, kProcess));
    EXPECT_THAT(log.lines(), ElementsAre(ReportLine{5, u"Executing prog -update"},
                                         ReportLine{5, u"Process returns: 110"}));
  }
  // A wait that ends without the process signalled counts as failed too.
  closed.clear();
  fake.clearFaults();
  fake.on.waitForSingleObject = [](Handle, uint32_t) { return kWaitTimeout; };
  EXPECT_EQ(runProcess(u"prog", true), 110);
  EXPECT_THAT(closed, ElementsAre(kThread, kProcess));
}

TEST_F(ProcessScriptTest, AFailedStartGivesThePlatformErrorAndClosesNothing) {
  fake.failAt(Operation::createProcess, 1, kErrorBadExeFormat);
  EXPECT_EQ(runProcess(u"C:\\x.exe -erase", true), 193);
  EXPECT_TRUE(closed.empty());
  EXPECT_THAT(log.lines(), ElementsAre(ReportLine{5, u"Executing C:\\x.exe -erase"},
                                       ReportLine{5, u"Unable to execute C:\\x.exe -erase - 193"}));
}

}  // namespace
}  // namespace mtasetup
