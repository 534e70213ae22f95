/*
 * Drives runFrame, the frame around a setup action: it parses the host's text, completes the
 * archive path if asked, opens the log named by LogPath, takes the setup lock, calls the dispatch
 * and turns what that throws into a result. A scripted dispatch takes the place of the real
 * actions, noting the list and the lock count it finds before it reports, throws or returns. Its
 * script lives in globals, since a plain function cannot reach the fixture, and SetUp resets them
 * for each test.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/report.h"
#include "entry/host_line.h"
#include "entry/run_frame.h"
#include "platform/fake/fake_platform.h"
#include "support/memory_files.h"

namespace mtasetup {
namespace {

using Pairs = std::vector<std::pair<Text, Text>>;

std::vector<HostLine> hostLines;
int recordLine(uintptr_t cookie, int level, const char* text) {
  hostLines.push_back({cookie, level, text});
  return 0;
}

// What the dispatch saw, and what it does.
Pairs seen;
const MemoryFiles* machine = nullptr;
// Starts at -1 so that a dispatch that never ran differs from one that ran without the lock, which
// would leave 0.
int locksHeld = -1;  // the machine's setup lock, as the dispatch found it
// SetupOk here means that nothing is thrown and toReturn decides the result.
SetupResult toThrow = SetupOk;
SetupResult toReturn = SetupOk;
bool throwOther = false;

SetupResult scriptedDispatch(ParameterList& list) {
  seen.clear();
  for (const auto& p : list) seen.emplace_back(p->name(), p->value());
  locksHeld = machine->mutexWaits;
  report(5, u"Starting install of ZANTOR");
  report(10, u"Making directories");
  // The failures come after both reports, so the tests can check that lines logged before a throw
  // are kept. throwOther goes first and hides toThrow.
  if (throwOther) throw std::bad_alloc();
  if (toThrow != SetupOk) throw toThrow;
  return toReturn;
}

class RunFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reportFunction = Report;
    hostLines.clear();
    seen.clear();
    toThrow = toReturn = SetupOk;
    throwOther = false;
    machine = &files;
    locksHeld = -1;
  }
  // The resolve flag is true for the calls that stand for Install and Upgrade, and false for
  // Remove, which must see ArchiveFile untouched.
  SetupResult run(const char* text, bool resolve = true, uintptr_t cookie = 9) {
    return runFrame(text, recordLine, cookie, resolve, scriptedDispatch);
  }
  std::string log() { return files.text(u"C:\\setup.log"); }

  MemoryFiles files;
  ScopedPlatform scoped{files};
};

struct ArchiveCase {
  const char* text;
  const char16_t* expected;
};

// A backslash is added only if TransferDir does not end in one. The join happens even when a part
// is missing: no TransferDir gives \mta.pkg, and no ArchiveFile gives the folder with a trailing
// backslash.
TEST_F(RunFrameTest, InstallAndUpgradeJoinTransferDirAndArchiveFile) {
  const ArchiveCase cases[] = {
      {"TransferDir=C:\\transfer\nArchiveFile=mta.pkg", u"C:\\transfer\\mta.pkg"},
      {"TransferDir=C:\\transfer\\\nArchiveFile=mta.pkg", u"C:\\transfer\\mta.pkg"},
      {"ArchiveFile=mta.pkg", u"\\mta.pkg"},
      {"TransferDir=C:\\transfer", u"C:\\transfer\\"},
  };
  for (const ArchiveCase& c : cases) {
    ParameterList list;
    parseParameterText(list, platform().ansiToText(c.text));
    resolveArchiveFile(list);
    EXPECT_EQ(parameterText(list, u"ArchiveFile"), c.expected) << c.text;
  }
  // An absent ArchiveFile is added at the end, after everything the host passed.
  ASSERT_EQ(run("ArchiveFile=\nOptions=ZANTOR\nTransferDir=D:"), SetupOk);
  EXPECT_EQ(seen,
            (Pairs{{u"ArchiveFile", u"D:\\"}, {u"Options", u"ZANTOR"}, {u"TransferDir", u"D:"}}));
  ASSERT_EQ(run("Options=ZANTOR\nTransferDir=D:"), SetupOk);
  EXPECT_EQ(seen.back(), (std::pair<Text, Text>{u"ArchiveFile", u"D:\\"}));
}

TEST_F(RunFrameTest, RemoveKeepsArchiveFileAsPassed) {
  ASSERT_EQ(run("TransferDir=C:\\t\nArchiveFile=mta.pkg\n", false), SetupOk);
  EXPECT_EQ(seen, (Pairs{{u"TransferDir", u"C:\\t"}, {u"ArchiveFile", u"mta.pkg"}}));
}

// The single byte FC must arrive as U+00FC. Read as UTF-8 the text would be malformed, since that
// byte is not valid there.
TEST_F(RunFrameTest, ParameterTextIsReadInTheAnsiCodePage) {
  ASSERT_EQ(run("MTAID=Z\xFCrich\n", false), SetupOk);
  EXPECT_EQ(seen, (Pairs{{u"MTAID", u"Z\u00FCrich"}}));
}

// A null text counts as an empty one, and without a LogPath no file is opened.
TEST_F(RunFrameTest, EmptyOrMissingTextGivesAnEmptyListAndNoLog) {
  ASSERT_EQ(run("", false), SetupOk);
  EXPECT_TRUE(seen.empty());
  ASSERT_EQ(run(nullptr, false), SetupOk);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(files.opens, 0);
}

TEST_F(RunFrameTest, ThrownResultIsReturnedAfterTheLogIsClosed) {
  const SetupResult results[] = {SetupServiceError, SetupFileError, SetupConfigError};
  for (SetupResult r : results) {
    toThrow = r;
    EXPECT_EQ(run("LogPath=C:\\setup.log\nOptions=ZANTOR"), r);
    EXPECT_EQ(files.openHandles(), 0u);
    // The count is 1 inside the dispatch and 0 after the call, so the lock is given back on the
    // throwing path as well.
    EXPECT_EQ(locksHeld, 1);
    EXPECT_EQ(files.mutexWaits, 0);
  }
  toThrow = SetupOk;
  // A failure that is returned rather than thrown must come through unchanged too.
  toReturn = SetupFileError;
  EXPECT_EQ(run("LogPath=C:\\setup.log"), SetupFileError);
  const std::string call =
      "20261221 23:05:09 Starting install of ZANTOR\r\n"
      "20261221 23:05:09 Making directories\r\n";
  EXPECT_EQ(log(), call + call + call + call);  // four calls, appended in order
}

// std::bad_alloc is no SetupResult, yet it must not cross into the host: it becomes
// SetupFileError, with log and lock released as usual.
TEST_F(RunFrameTest, OtherFailuresDoNotEscapeToTheHost) {
  throwOther = true;
  EXPECT_EQ(run("LogPath=C:\\setup.log"), SetupFileError);
  EXPECT_EQ(files.openHandles(), 0u);
  EXPECT_EQ(files.mutexWaits, 0);
  EXPECT_EQ(log(),
            "20261221 23:05:09 Starting install of ZANTOR\r\n"
            "20261221 23:05:09 Making directories\r\n");
}

// Another action holds the machine's lock: the call waits for it, and says so in the log
// that is already open; the host hears nothing of it.
TEST_F(RunFrameTest, AWaitForTheSetupLockIsLoggedBeforeTheDispatch) {
  FakePlatform fake(files);
  ScopedPlatform use(fake);
  // The count includes the call in progress, so the first wait times out and later ones reach
  // files, which grants the lock and counts it. That is why locksHeld can be 1 below.
  fake.on.waitForSingleObject = [&](Handle h, uint32_t ms) {
    return fake.calls(Operation::waitForSingleObject) == 1 ? kWaitTimeout
                                                           : files.waitForSingleObject(h, ms);
  };
  EXPECT_EQ(run("LogPath=C:\\setup.log"), SetupOk);
  EXPECT_EQ(log(),
            "20261221 23:05:09 Waiting for another setup action on this machine to finish\r\n"
            "20261221 23:05:09 Starting install of ZANTOR\r\n"
            "20261221 23:05:09 Making directories\r\n");
  EXPECT_EQ(hostLines, (std::vector<HostLine>{{9, 10, "Making directories"}}));
  EXPECT_EQ(locksHeld, 1);
  EXPECT_EQ(files.mutexWaits, 0);
}

TEST_F(RunFrameTest, EachCallUsesItsOwnCallbackAndCookie) {
  run("", true, 1);
  run("", true, 2);
  run("", true, 0);  // a zero cookie: the host hears nothing
  EXPECT_EQ(hostLines,
            (std::vector<HostLine>{{1, 10, "Making directories"}, {2, 10, "Making directories"}}));
  // A null callback silences the host even with a nonzero cookie, and the recorder from the
  // earlier calls must not be used again: the count stays at 2.
  EXPECT_EQ(runFrame("", nullptr, 5, false, scriptedDispatch), SetupOk);
  EXPECT_EQ(hostLines.size(), 2u);
}

}  // namespace
}  // namespace mtasetup
