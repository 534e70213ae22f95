/*
 * Checks the path of a message: it is formatted, stamped and appended to the install log, and
 * handed to the host callback if its level is high enough. The fixture puts in-memory files, a
 * fixed clock and a recording callback underneath, so both outputs can be compared exactly. Log,
 * callback and platform are shared by the whole process, which is why they are set and undone
 * around each test. The log is closed before its text is read. The last tests take the formatter
 * and the 8-bit conversion alone.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/report.h"
#include "entry/host_line.h"
#include "platform/fake/fake_platform.h"
#include "support/memory_files.h"

namespace mtasetup {
namespace {

const Text kLog = u"C:\\setup.log";
// The fixture's clock reads 2026, 12, 1, 21, 23, 5, 9; the third field is the day of the week and
// is not printed, so 21 follows 12.
const std::string kStamp = "20261221 23:05:09 ";

std::vector<HostLine> hostLines;
int recordLine(uintptr_t cookie, int level, const char* text) {
  hostLines.push_back({cookie, level, text});
  return 1;
}

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostLines.clear();
    reportFunction = Report;
    setHostCallback(recordLine, 42);
  }
  // Runs before the fixture's members are destroyed, while files still exists.
  void TearDown() override {
    closeInstallLog();
    setHostCallback(nullptr, 0);
  }
  // The log as it stands once the call that wrote it is over.
  std::string closedLog() {
    closeInstallLog();
    return files.text(kLog);
  }
  void openLog() { openInstallLog(&kLog); }

  MemoryFiles files;
  // Declared after files and so destroyed before it: the default platform is back before the files
  // go.
  ScopedPlatform scoped{files};
};

// Levels below 5 go nowhere, 5 and 9 go to the log alone, and 10 and 11 go to the log and the
// host.
TEST_F(ReportTest, LevelsChooseLogAndHost) {
  openLog();
  report(-1, u"negative");
  report(0, u"trace");
  report(4, u"four");
  report(5, u"detail %d", 1);
  report(9, u"nine");
  report(10, u"Making directories");
  report(11, u"eleven");
  EXPECT_EQ(closedLog(), kStamp + "detail 1\r\n" + kStamp + "nine\r\n" + kStamp +
                             "Making directories\r\n" + kStamp + "eleven\r\n");
  EXPECT_EQ(hostLines, (std::vector<HostLine>{{42, 10, "Making directories"}, {42, 11, "eleven"}}));
}

MemoryFiles* filesSeen = nullptr;
std::string logWhenHostCalled;
int closeLogAndLook(uintptr_t, int, const char*) {
  // Closing here fixes what was written before the host was called. Were the host called first,
  // the text read back would lack the entry.
  closeInstallLog();
  logWhenHostCalled = filesSeen->text(kLog);
  return 0;
}

TEST_F(ReportTest, LogEntryIsInPlaceBeforeTheHostHearsOfIt) {
  filesSeen = &files;
  openLog();
  setHostCallback(closeLogAndLook, 1);
  report(10, u"Stopping services");
  EXPECT_EQ(logWhenHostCalled, kStamp + "Stopping services\r\n");
}

TEST_F(ReportTest, ZeroCookieOrNoCallbackSilencesOnlyTheHost) {
  openLog();
  setHostCallback(recordLine, 0);
  report(10, u"one");
  setHostCallback(nullptr, 7);
  report(10, u"two");
  EXPECT_TRUE(hostLines.empty());
  EXPECT_EQ(closedLog(), kStamp + "one\r\n" + kStamp + "two\r\n");
}

TEST_F(ReportTest, WithoutLogDetailVanishesAndProgressStillReachesTheHost) {
  openInstallLog(nullptr);
  report(5, u"detail");
  report(10, u"progress");
  EXPECT_EQ(files.opens, 0);
  EXPECT_EQ(hostLines, (std::vector<HostLine>{{42, 10, "progress"}}));
}

TEST_F(ReportTest, LogThatCannotBeOpenedLeavesTheCallWithoutLog) {
  FakePlatform fake(files);
  // When this goes out of scope it puts back the default platform, not files, so the test closes
  // the log itself before it ends.
  ScopedPlatform use(fake);
  fake.failFrom(Operation::createFile, 1, kErrorAccessDenied);
  openLog();
  report(10, u"progress");
  closeInstallLog();
  EXPECT_EQ(fake.calls(Operation::createFile), 1);
  EXPECT_EQ(files.fileCount(), 0u);
  EXPECT_EQ(hostLines.size(), 1u);
  // A path whose 8-bit form would not fit is not even tried.
  fake.clearFaults();
  // 3 + 8188 = 8191 units, the shortest length that NarrowText refuses; the count of createFile
  // calls must stay at 1.
  const Text tooLong = u"C:\\" + Text(8188, u'x');
  openInstallLog(&tooLong);
  report(5, u"detail");
  closeInstallLog();
  EXPECT_EQ(fake.calls(Operation::createFile), 1);
  EXPECT_EQ(files.fileCount(), 0u);
}

// A line feed inside a message becomes CR LF without a second stamp. Units up to U+00FF become one
// byte each, while U+65E5 does not fit and ends the text there, for the log and the host alike.
TEST_F(ReportTest, MessagesAreWrittenAsTheyStand) {
  openLog();
  report(5, u"Created '%s'", u"C:\\100%d\\50%s");  // not formatted a second time
  report(5, u"first\nsecond");
  report(10, u"Unpacking - %s", u"C:\\x\\ab\u65E5cd.txt");
  report(5, u"\u00E9t\u00E9 \u00FF");
  EXPECT_EQ(closedLog(), kStamp + "Created 'C:\\100%d\\50%s'\r\n" + kStamp + "first\r\nsecond\r\n" +
                             kStamp + "Unpacking - C:\\x\\ab\r\n" + kStamp + "\xE9t\xE9 \xFF\r\n");
  EXPECT_EQ(hostLines, (std::vector<HostLine>{{42, 10, "Unpacking - C:\\x\\ab"}}));
}

// The day of the week, 5, is skipped, and the 999 milliseconds are dropped without rounding the
// second up.
TEST_F(ReportTest, TimestampIsZeroPaddedUtcFields) {
  files.now = SystemTime{2027, 1, 5, 2, 3, 4, 5, 999};
  openLog();
  report(5, u"x");
  EXPECT_EQ(closedLog(), "20270102 03:04:05 x\r\n");
}

TEST_F(ReportTest, CallsAppendToOneLogAndNeverTruncate) {
  files.putText(kLog, "earlier run\r\n");
  openLog();
  report(5, u"first call");
  closeInstallLog();
  closeInstallLog();  // a second close does nothing
  openLog();
  report(5, u"second call");
  EXPECT_EQ(closedLog(),
            "earlier run\r\n" + kStamp + "first call\r\n" + kStamp + "second call\r\n");
  EXPECT_EQ(files.openHandles(), 0u);
}

// The 200 lines come to 64,690 bytes, so buffering on the way to the file must neither lose nor
// reorder any of them.
TEST_F(ReportTest, LongRunsArriveCompleteAndInOrder) {
  openLog();
  std::string expected;
  const Text line(300, u'z');
  for (int i = 0; i < 200; ++i) {
    report(5, u"%d %s", i, line.c_str());
    expected += kStamp + std::to_string(i) + " " + std::string(300, 'z') + "\r\n";
  }
  EXPECT_EQ(closedLog(), expected);
}

// Widens char by char, which suits the ASCII digits and sign of std::to_string. The width of long
// differs between platforms, so the LONG_MIN case computes its expected text.
Text ascii(const std::string& s) { return Text(s.begin(), s.end()); }

struct FormatCase {
  Text got;
  Text expected;
};

// A percent sign that starts no known directive stays as written, also at the end of the text. The
// cut falls inside a number too: after 510 units only the 1 of 12345 fits.
TEST(FormatMessage, KnowsTheThreeDirectivesAndCutsAt511Units) {
  const Text big(600, u'a');
  const FormatCase cases[] = {
      {formatMessage(u"%s and %s", u"\u65E5", u""), u"\u65E5 and "},
      {formatMessage(u"%d/%d", -7, INT_MAX), u"-7/2147483647"},
      {formatMessage(u"%ld", LONG_MIN), ascii(std::to_string(LONG_MIN))},
      {formatMessage(u"100%% %x %l 5%"), u"100% %x %l 5%"},
      {formatMessage(u"%s", big.c_str()), Text(511, u'a')},
      {formatMessage(u"%s%d", Text(510, u'b').c_str(), 12345), Text(510, u'b') + u"1"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(c.got, c.expected) << "case #" << (&c - cases);
}

TEST(NarrowTextTest, OneByteAUnitCutAtTheFirstWideUnitRefusedFrom8192) {
  // The expected literal is split because c is a hex digit and would otherwise be read as part of
  // the \xFF escape.
  EXPECT_STREQ(NarrowText(u"ab\u00FFc").c_str(),
               "ab\xFF"
               "c");
  EXPECT_STREQ(NarrowText(u"ab\u0100cd").c_str(), "ab");
  EXPECT_STREQ(NarrowText(u"").c_str(), "");
  EXPECT_TRUE(NarrowText(Text(8190, u'x')).valid());
  EXPECT_FALSE(NarrowText(Text(8191, u'x')).valid());
}

}  // namespace
}  // namespace mtasetup
