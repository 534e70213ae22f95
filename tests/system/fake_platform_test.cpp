/*
 * Tests the fake platform itself: faults set by call number, hooks that replace an operation, call
 * counts and a virtual clock. A call is counted first, then checked against the faults, then given
 * to a hook if one is set, and otherwise passed to the test machine. The tests go through
 * platform(), as the code under test does, and use the fake directly to set it up and to read its
 * counts.
 */
#include "platform/fake/fake_platform.h"

#include "system_fixture.h"

namespace mtasetup {
namespace {

using ::testing::ElementsAre;

class FakePlatformTest : public SystemTest {};

// failAt hits one call, failFrom its call and those after it: 2 fails alone, 3 succeeds, 4 and 5
// fail.
TEST_F(FakePlatformTest, FaultsHitByCallNumberAndEveryCallIsCounted) {
  fake.failAt(Operation::createDirectory, 2, kErrorAccessDenied);
  fake.failFrom(Operation::createDirectory, 4, kErrorDiskFull);
  std::vector<bool> results;
  std::vector<uint32_t> errors;
  for (const char16_t* name : {u"1", u"2", u"3", u"4", u"5"}) {
    results.push_back(platform().createDirectory(at(name)));
    // Read at once, before another call can change it; after a success the last error says
    // nothing, so 0 is noted.
    errors.push_back(results.back() ? 0 : platform().getLastError());
  }
  EXPECT_THAT(results, ElementsAre(true, false, true, false, false));
  EXPECT_THAT(errors, ElementsAre(0u, kErrorAccessDenied, 0u, kErrorDiskFull, kErrorDiskFull));
  EXPECT_EQ(fake.calls(Operation::createDirectory), 5);
  EXPECT_TRUE(isDirectory(at(u"3")));
  EXPECT_FALSE(exists(at(u"2")));  // a failed call never reaches the machine
}

// A fault takes the form in which its operation reports failure. Handles and attributes come back
// as their invalid value, with the code as last error where that is checked; the registry call
// returns the code; lzOpenFile and getDriveType return the given value as their result.
TEST_F(FakePlatformTest, FaultValuesFollowTheResultType) {
  fake.failAt(Operation::createFile, 1, kErrorSharingViolation);
  fake.failAt(Operation::regOpenKeyEx, 1, kErrorAccessDenied);
  fake.failAt(Operation::lzOpenFile, 1, kLzErrorRead);
  fake.failAt(Operation::getFileAttributes, 1, kErrorPathNotFound);
  fake.failAt(Operation::getDriveType, 1, kDriveCdrom);
  fake.failAt(Operation::openSCManager, 1, kErrorAccessDenied);
  fake.failAt(Operation::setFilePointer, 1, kErrorInvalidHandle);
  Platform& p = platform();
  EXPECT_EQ(p.createFile(at(u"f"), kGenericWrite, 0, kCreateAlways, 0), kInvalidHandle);
  EXPECT_EQ(p.getLastError(), kErrorSharingViolation);
  RegKey key = 0;
  EXPECT_EQ(p.regOpenKeyEx(kHKeyLocalMachine, u"Software", 0, kKeyRead, &key),
            static_cast<int32_t>(kErrorAccessDenied));
  EXPECT_EQ(p.lzOpenFile(at(u"f"), kOfRead), kLzErrorRead);
  EXPECT_EQ(p.getFileAttributes(machine.folder()), kInvalidFileAttributes);
  EXPECT_EQ(p.getDriveType(u"C:\\"), kDriveCdrom);
  // The fault was for call 1 only, so this answer is the machine's.
  EXPECT_EQ(p.getDriveType(u"C:\\"), kDriveFixed);
  EXPECT_EQ(p.openSCManager(kScManagerAllAccess), 0u);
  EXPECT_EQ(p.getLastError(), kErrorAccessDenied);
  EXPECT_EQ(p.setFilePointer(1, 0, kFileBegin), kInvalidSetFilePointer);
  EXPECT_EQ(p.getLastError(), kErrorInvalidHandle);
}

TEST_F(FakePlatformTest, ScriptsReplaceTheTargetAndSeeTheRunningCallCounted) {
  std::vector<int> seen;
  fake.on.queryServiceStatus = [&](ScHandle, ServiceStatus* status) {
    seen.push_back(fake.calls(Operation::queryServiceStatus));
    // This call is already in seen: sizes 1 and 2 give pending, 3 gives running.
    status->currentState = seen.size() < 3 ? kServiceStartPending : kServiceRunning;
    return true;
  };
  ServiceStatus status;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(platform().queryServiceStatus(1, &status));
  EXPECT_EQ(status.currentState, kServiceRunning);
  EXPECT_THAT(seen, ElementsAre(1, 2, 3));
  fake.failAt(Operation::queryServiceStatus, 4, kErrorInvalidHandle);  // faults come first
  EXPECT_FALSE(platform().queryServiceStatus(1, &status));
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(FakePlatformTest, SleepAdvancesTheVirtualClockWithoutWaiting) {
  SystemTime start;
  start.year = 2024;
  start.month = 2;
  start.day = 28;
  start.hour = 23;
  start.minute = 59;
  start.second = 59;
  start.milliseconds = 500;
  // Slept before the clock is set, so it counts as elapsed time only: 250 + 600 + 86400000 =
  // 86400850.
  fake.sleep(250);
  fake.setSystemTime(start);
  EXPECT_EQ(platform().systemTimeUtc().milliseconds, 500);
  // 23:59:59.500 plus 600 ms is 00:00:00.100 on 29 February; the full day after it leads to 1
  // March at the same time.
  platform().sleep(600);  // into the leap day
  platform().sleep(86400000);
  const SystemTime t = platform().systemTimeUtc();
  EXPECT_EQ(fake.elapsedMilliseconds(), 86400850u);
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.dayOfWeek, 5);  // a Friday
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.minute, 0);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(t.milliseconds, 100);
  EXPECT_EQ(fake.calls(Operation::sleep), 3);
}

}  // namespace
}  // namespace mtasetup
