/*
 * Checks runProcess in two settings: against a scripted createProcess whose handles, exit code and
 * wait result the test picks, and against child processes started on the test machine. In both,
 * hooks on the fake stand in for single platform calls, and its faults and call counts show what
 * happens when a call fails or is not made. The scripted tests pin the result, the report lines
 * and the order in which handles are closed; the others pin how a command line reaches the child.
 * SetUp installs the hooks, so a test changes only the field, fault or hook it needs before
 * calling runProcess.
 */
#include "system/process_runner.h"

#include <set>
#include <string>

#include "system_fixture.h"

namespace mtasetup {
namespace {

using ::testing::ElementsAre;

// runProcess against a scripted createProcess: handles that the test owns, an exit code
// and a wait result of its choosing; every closeHandle is recorded.
class ProcessScriptTest : public SystemTest {
 protected:
  // Arbitrary but distinct values, so that closed shows which handle went and in what order.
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
    // The wait has to be on the process handle, not the thread's, and without a time limit.
    fake.on.waitForSingleObject = [](Handle h, uint32_t ms) {
      EXPECT_EQ(h, kProcess);
      EXPECT_EQ(ms, kInfinite);
      return kWaitObject0;
    };
    // Reads exitCode when called, so a test may set the field after SetUp has run.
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
  // The thread handle goes first. Each handle is closed exactly once.
  EXPECT_THAT(closed, ElementsAre(kThread, kProcess));
  EXPECT_THAT(log.lines(), ElementsAre(ReportLine{5, u"Executing " + line},
                                       ReportLine{5, u"Process returns: 3"}));
}

TEST_F(ProcessScriptTest, WithoutWaitingGivesZeroAtOnce) {
  // A 9 in the result would show that the child's exit code had been read.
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
    // Both rounds share one fixture, so the handles, lines, faults and counts of the wait round
    // are dropped before the exit code round plants its own fault.
    closed.clear();
    log.clear();
    fake.clearFaults();
    fake.resetCalls();
    fake.failAt(broken, 1, kErrorInvalidHandle);
    // exitCode is still 0 here, so 110 cannot have come from the child.
    EXPECT_EQ(runProcess(u"prog -update", true), 110);
    EXPECT_THAT(closed, ElementsAre(kThread, kProcess));
    EXPECT_THAT(log.lines(), ElementsAre(ReportLine{5, u"Executing prog -update"},
                                         ReportLine{5, u"Process returns: 110"}));
  }
  // A wait that ends without the process signalled counts as failed too.
  closed.clear();
  fake.clearFaults();
  // Takes the place of the hook from SetUp, so its checks of handle and time limit do not run
  // here.
  fake.on.waitForSingleObject = [](Handle, uint32_t) { return kWaitTimeout; };
  EXPECT_EQ(runProcess(u"prog", true), 110);
  EXPECT_THAT(closed, ElementsAre(kThread, kProcess));
}

TEST_F(ProcessScriptTest, AFailedStartGivesThePlatformErrorAndClosesNothing) {
  fake.failAt(Operation::createProcess, 1, kErrorBadExeFormat);
  // The platform error itself is the result: 193, the number that also ends the second report
  // line.
  EXPECT_EQ(runProcess(u"C:\\x.exe -erase", true), static_cast<int32_t>(kErrorBadExeFormat));
  EXPECT_TRUE(closed.empty());
  EXPECT_THAT(log.lines(), ElementsAre(ReportLine{5, u"Executing C:\\x.exe -erase"},
                                       ReportLine{5, u"Unable to execute C:\\x.exe -erase - 193"}));
}

// The same against the machine's own processes, with the test program of tests/support.
class ProcessRunTest : public SystemTest {
 protected:
  // Handles given out by createProcess and not closed yet; TearDown expects none.
  std::set<Handle> open;
  Text program;

  void SetUp() override {
    // The blank in the folder name makes the quotes around the program necessary.
    makeDirectory(at(u"my tools"));
    program = at(u"my tools\\prog.exe");
    ASSERT_TRUE(machine.installProgram(program));
    fake.on.createProcess = [this](const Text& line, bool inheritHandles, uint32_t f,
                                   ProcessInfo* info) {
      const bool ok = fake.target().createProcess(line, inheritHandles, f, info);
      // The handles in info count only after a successful start.
      if (ok) open.insert({info->process, info->thread});
      return ok;
    };
    fake.on.closeHandle = [this](Handle h) {
      // Erasing a handle that is not in the set does nothing, so other handles pass through
      // unharmed.
      open.erase(h);
      return fake.target().closeHandle(h);
    };
  }
  void TearDown() override { EXPECT_TRUE(open.empty()) << "handles left open"; }

  Text quoted() const { return u"\"" + program + u"\""; }
  std::string contents(const Text& path) {
    // Goes to the machine directly, past the hooks and call counts of the fake.
    Platform& p = machine.platform();
    const Handle file = p.createFile(path, kGenericRead, kFileShareRead, kOpenExisting, 0);
    // Keeps a file that is not there apart from an empty one, which gives an empty string.
    if (file == kInvalidHandle) return "<missing>";
    std::string out;
    char buffer[4096];
    uint32_t read = 0;
    while (p.readFile(file, buffer, sizeof buffer, &read) && read > 0) out.append(buffer, read);
    p.closeHandle(file);
    return out;
  }
};

TEST_F(ProcessRunTest, AMissingProgramGivesThePlatformError) {
  const Text line = at(u"missing.exe") + u" -install";
  EXPECT_EQ(runProcess(line, true), static_cast<int32_t>(kErrorFileNotFound));
  EXPECT_THAT(log.lines(), ElementsAre(ReportLine{5, u"Executing " + line},
                                       ReportLine{5, u"Unable to execute " + line + u" - 2"}));
}

// The test program takes its exit code from its first argument.
TEST_F(ProcessRunTest, AProgramInAPathWithBlanksGivesItsExitCode) {
  EXPECT_EQ(runProcess(quoted() + u" 3", true), 3);
  EXPECT_EQ(runProcess(quoted() + u" 0", true), 0);
  EXPECT_THAT(log.texts(kLevelDetail),
              ElementsAre(u"Executing " + quoted() + u" 3", u"Process returns: 3",
                          u"Executing " + quoted() + u" 0", u"Process returns: 0"));
}

TEST_F(ProcessRunTest, WithoutWaitingGivesZeroWhateverTheChildDoes) {
  const Text done = at(u"done.txt");
  EXPECT_EQ(runProcess(quoted() + u" 5 " + done + u" x", false), 0);
  EXPECT_THAT(log.lines(),
              ElementsAre(ReportLine{5, u"Executing " + quoted() + u" 5 " + done + u" x"},
                          ReportLine{0, u"Process started okay"}));
  // Let the child finish before the machine goes away.
  for (int i = 0; i < 1000 && contents(done) != "x\n"; ++i) machine.platform().sleep(10);
  // The loop gives up after 1000 sleeps of 10 ms, about ten seconds, so a child that never writes
  // fails here instead of hanging the run.
  EXPECT_EQ(contents(done), "x\n");
  machine.platform().sleep(50);
}

TEST_F(ProcessRunTest, ShellSyntaxInTheCommandLineRunsNothingElse) {
  const Text args = at(u"args.txt");
  const Text other = at(u"other.txt");
  // A shell would run the second program, which creates other.txt, or act on the exit. Without
  // one, all these signs are plain argument text.
  const Text line = quoted() + u" 0 " + args + u" a;b $(" + quoted() + u" 0 " + other +
                    u") \"quoted arg\" ; " + quoted() + u" 0 " + other + u" && exit 9 | `x`";
  EXPECT_EQ(runProcess(line, true), 0);
  EXPECT_FALSE(exists(other));
  const std::string p = toUtf8(program);
  const std::string o = toUtf8(other);
  // One argument per line: blanks split, quotes vanish and protect the blanks inside them. A quote
  // may open in the middle of an argument, so $( and the quoted path form one.
  EXPECT_EQ(contents(args), "a;b\n$(" + p + "\n0\n" + o + ")\nquoted arg\n;\n" + p + "\n0\n" + o +
                                "\n&&\nexit\n9\n|\n`x`\n");
}

}  // namespace
}  // namespace mtasetup
