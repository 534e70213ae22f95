// Processes of the embedded machine: run directly, detached, with nothing inherited.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/posix/posix_process.h"
#include "posix/posix_fixture.h"

namespace mtasetup {
namespace posix_test {
namespace {

TEST(CommandLine, SplitsAsCommandLineToArgvW) {
  struct Case {
    const char16_t* line;
    std::vector<Text> args;
  };
  const Case cases[] = {
      {u"C:\\zantor.exe -install", {u"C:\\zantor.exe", u"-install"}},
      {u"\"C:\\Program Files\\z.exe\" -update", {u"C:\\Program Files\\z.exe", u"-update"}},
      {u"C:\\Program Files\\z.exe", {u"C:\\Program", u"Files\\z.exe"}},
      {u"C:\\a\\b.exe  one\t\"two three\"", {u"C:\\a\\b.exe", u"one", u"two three"}},
      {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},      // 2n+1 backslashes, quote
      {u"p \"a\\\\\" b", {u"p", u"a\\", u"b"}},  // 2n backslashes, quote
      {u"p a\\b\\\\c", {u"p", u"a\\b\\\\c"}},    // other backslashes stay
      {u"C:\\dir\\ p", {u"C:\\dir\\", u"p"}},    // the program: no backslash rules
      {u"p \"\" x", {u"p", u"", u"x"}},
      {u"p a\"b c\"d", {u"p", u"ab cd"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(posix::splitCommandLine(c.line), c.args);
  }
  EXPECT_EQ(posix::programToken(u"\"C:\\Program Files\\z.exe\" -x"), u"C:\\Program Files\\z.exe");
}

class Processes : public EmbeddedMachineTest {
 protected:
  // Runs a command line to its end and gives its exit code (or 1000 + the error).
  uint32_t run(const Text& commandLine) {
    ProcessInfo info;
    if (!machine().createProcess(commandLine, false, kDetachedProcess, &info))
      return 1000 + machine().getLastError();
    machine().waitForSingleObject(info.process, kInfinite);
    uint32_t code = 0;
    machine().getExitCodeProcess(info.process, &code);
    machine().closeHandle(info.thread);
    machine().closeHandle(info.process);
    return code;
  }
  void writeProgram(const Text& path, const std::string& content) {
    Handle h = machine().createFile(path, kGenericWrite, 0, kCreateAlways, 0);
    ASSERT_NE(h, kInvalidHandle);
    ASSERT_TRUE(
        machine().writeFile(h, content.data(), static_cast<uint32_t>(content.size()), nullptr));
    machine().closeHandle(h);
  }
};

TEST_F(Processes, ShellSyntaxRunsNothingElse) {
  std::string marker = host("ran");
  const Text lines[] = {u"Z:\\bin\\echo safe;touch " + widen(marker),
                        u"Z:\\bin\\echo $(touch " + widen(marker) + u")",
                        u"Z:\\bin\\echo `touch " + widen(marker) + u"` && touch " + widen(marker)};
  for (const Text& line : lines) EXPECT_EQ(run(line), 0u);
  // A pipe sign in the program's name makes a bad name, not a pipe.
  EXPECT_EQ(run(u"Z:\\bin\\echo|touch " + widen(marker)), 1000 + kErrorInvalidName);
  EXPECT_FALSE(exists(marker));
}

TEST_F(Processes, ProgramsInTheRootRunWithTheirArguments) {
  writeProgram(u"C:\\Tools\\..\\record.exe", "");  // no folder: 3
  writeProgram(u"C:\\record.exe",
               "#!/bin/sh\nprintf '%s|' \"$@\" > \"$MTASETUP_ROOT/args\"\nexit 4\n");
  EXPECT_EQ(run(u"c:\\RECORD.EXE -install \"two words\" a\\\\\\\"b"), 4u);
  EXPECT_EQ(readHost(host("args")), "-install|two words|a\\\"b|");
  EXPECT_EQ(run(u"C:\\record -x"), 4u);  // ".exe" is implied, as on Windows
}

TEST_F(Processes, CreateProcessErrors) {
  ASSERT_TRUE(machine().createDirectory(u"C:\\folder.exe"));
  writeProgram(u"C:\\text.exe", "just text, no program\n");
  struct Case {
    const char16_t* line;
    uint32_t error;
  };
  const Case cases[] = {{u"C:\\missing.exe", kErrorFileNotFound},
                        {u"C:\\nowhere\\missing.exe", kErrorPathNotFound},
                        {u"C:\\folder.exe", kErrorAccessDenied},
                        {u"C:\\text.exe", kErrorBadExeFormat},
                        {u"", kErrorFileNotFound}};
  for (const Case& c : cases) {
    Text line(c.line);
    EXPECT_EQ(run(line), 1000 + c.error) << std::string(line.begin(), line.end());
  }
}

TEST_F(Processes, ChildIsDetachedAndInheritsNoDescriptor) {
  // A file, a registry key and a find handle held open while the child runs.
  Handle held = machine().createFile(u"C:\\held.txt", kGenericWrite, 0, kCreateAlways, 0);
  ASSERT_NE(held, kInvalidHandle);
  RegKey key = 0;
  ASSERT_EQ(machine().regCreateKeyEx(kHKeyLocalMachine, u"SOFTWARE\\Held", 0, kKeyAllAccess, &key,
                                     nullptr),
            0);
  std::string out = host("fds");
  EXPECT_EQ(run(u"Z:\\bin\\sh -c \"ls -l /proc/$$/fd > " + widen(out) + u"; ps -o sid= -p $$ > " +
                widen(out) + u".sid\""),
            0u);
  std::string fds = readHost(out);
  EXPECT_EQ(fds.find("held.txt"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("registry.db"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("locks"), std::string::npos) << fds;
  EXPECT_NE(fds.find("/dev/null"), std::string::npos) << fds;
  std::string sid = readHost(out + ".sid");
  EXPECT_NE(std::stoi(sid), getsid(0)) << sid;
  machine().closeHandle(held);
  machine().regCloseKey(key);
}

TEST_F(Processes, ChildrenWhoseHandlesAreClosedAreReaped) {
  ProcessInfo info;
  ASSERT_TRUE(machine().createProcess(u"Z:\\bin\\sleep 0.2", false, kDetachedProcess, &info));
  pid_t pid = static_cast<pid_t>(info.processId);
  machine().closeHandle(info.thread);
  machine().closeHandle(info.process);
  // A zombie still answers kill(); a reaped child does not.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(kill(pid, 0), 0);
}

TEST_F(Processes, ARunningProgramCanBeNeitherDeletedNorReplaced) {
  std::ifstream sleeper("/bin/sleep", std::ios::binary);
  writeProgram(u"C:\\busy.exe", std::string(std::istreambuf_iterator<char>(sleeper), {}));
  writeProgram(u"C:\\newer.exe", "#!/bin/sh\n");
  ProcessInfo info;
  ASSERT_TRUE(machine().createProcess(u"C:\\busy.exe 30", false, kDetachedProcess, &info));
  // Wait until the child runs that image (the spawn may not have reached exec yet).
  const std::string exe = "/proc/" + std::to_string(info.processId) + "/exe";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char link[4096];
  for (;;) {
    ssize_t n = readlink(exe.c_str(), link, sizeof link);
    if (n > 8 && std::string(link, static_cast<size_t>(n)).find("busy.exe") != std::string::npos)
      break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(machine().deleteFile(u"C:\\busy.exe"));
  EXPECT_EQ(machine().getLastError(), kErrorAccessDenied);
  EXPECT_FALSE(machine().moveFileEx(u"C:\\newer.exe", u"C:\\busy.exe", kMoveFileReplaceExisting));
  EXPECT_EQ(machine().getLastError(), kErrorAccessDenied);
  kill(static_cast<pid_t>(info.processId), SIGKILL);
  machine().waitForSingleObject(info.process, kInfinite);
  machine().closeHandle(info.thread);
  machine().closeHandle(info.process);
  EXPECT_TRUE(machine().moveFileEx(u"C:\\newer.exe", u"C:\\busy.exe", kMoveFileReplaceExisting));
  EXPECT_TRUE(machine().deleteFile(u"C:\\busy.exe"));
}

TEST_F(Processes, CrashIsNotSuccess) {
  EXPECT_EQ(run(u"Z:\\bin\\sh -c \"kill -SEGV $$\""), 0xC0000005u);
  EXPECT_NE(run(u"Z:\\bin\\sh -c \"kill -TERM $$\""), 0u);
}

// Exit codes above 255 reach the starter whole from a program that reports them, and only
// then: whatever else runs keeps its 8-bit status.
TEST_F(Processes, ExitCodesOfThirtyTwoBits) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  std::string helper = std::string(self, static_cast<size_t>(n));
  helper = helper.substr(0, helper.rfind('/')) + "/posix_exit_with";
  Text program = u"Z:" + widen(helper);
  for (char16_t& c : program)
    if (c == u'/') c = u'\\';
  for (uint32_t code : {0u, 1u, 255u, 256u, 1073u, 0x80000000u, 0xC0000005u, 0xFFFFFFFFu})
    EXPECT_EQ(run(program + u" " + widen(std::to_string(code))), code) << code;

  writeProgram(u"C:\\claims.exe", "#!/bin/sh\necho 256 > \"$MTASETUP_EXIT_FILE\"\nexit $1\n");
  const struct {
    Text line;
    uint32_t code;
  } cases[] = {
      {u"Z:\\bin\\sh -c \"exit 300\"", 300 & 0xFF},  // no report: the status as it is
      {u"C:\\claims.exe 0", 0},    // a report that the status contradicts is not taken
      {u"C:\\claims.exe 1", 256},  // one that agrees is
      // A grandchild's report is not its parent's code.
      {u"Z:\\bin\\sh -c \"" + widen(helper) + u" 256; exit $?\"", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run(c.line), c.code) << std::string(c.line.begin(), c.line.end());

  // The exit files go with their children, also with one whose handles are closed early.
  ProcessInfo info;
  ASSERT_TRUE(machine().createProcess(u"Z:\\bin\\sleep 0.1", false, kDetachedProcess, &info));
  machine().closeHandle(info.thread);
  machine().closeHandle(info.process);
  EXPECT_TRUE(std::filesystem::is_empty(host("exit")));
}

}  // namespace
}  // namespace posix_test
}  // namespace mtasetup
