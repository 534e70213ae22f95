// Two hosts on one machine at once, and a host that meets the archive log held open. The
// hosts are the real runner. (A host killed part-way through an action: every_point_test.cpp.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "faults/faults_support.h"
#include "system/setup_lock.h"

namespace mtasetup::faults {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char kLogPath[] = "C:\\setup.log";

RunResult hostRun(const std::string& root) { return runProgram(hostInstall(root, kLogPath)); }

// The archive log is opened without sharing: a host that meets it open elsewhere reports
// the sharing violation for each file and still installs.
TEST(Concurrency, AHostThatMeetsTheArchiveLogOpenReportsTheSharingViolation) {
  PreparedMachine machine;
  const Text archiveLog = u"C:\\Program Files\\Common Files\\VORNEX\\zantor.arclog";
  Handle held = machine.platform().createFile(archiveLog, kGenericWrite, 0, kOpenAlways,
                                              kFileAttributeNormal);
  ASSERT_NE(held, kInvalidHandle);
  RunResult run = hostRun(machine.root());
  machine.platform().closeHandle(held);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string log = readHostFile(machine.onDriveC("setup.log"));
  EXPECT_THAT(log, HasSubstr("File error processing " + toUtf8(archiveLog) + " - 11\r\n"));
  Installation after = snapshot(machine.root());
  EXPECT_TRUE(after.archiveEntries.empty());
  EXPECT_EQ(after.files, referenceInstallation().files);
}

const char kWaitLine[] = "Waiting for another setup action on this machine to finish\r\n";

// The machine's setup lock, held by the test as a running action holds it.
class HeldSetupLock {
 public:
  explicit HeldSetupLock(Platform& machine)
      : machine_(machine), mutex_(machine.createMutex(kSetupLockName)) {
    EXPECT_EQ(machine_.waitForSingleObject(mutex_, 0), kWaitObject0);
  }
  ~HeldSetupLock() {
    machine_.releaseMutex(mutex_);
    machine_.closeHandle(mutex_);
  }
  HeldSetupLock(const HeldSetupLock&) = delete;
  HeldSetupLock& operator=(const HeldSetupLock&) = delete;

 private:
  Platform& machine_;
  Handle mutex_;
};

// True once the host file holds text, within half a minute.
bool appears(const std::string& path, const std::string& text) {
  for (int i = 0; i < 3000; ++i) {
    if (readHostFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// What a machine with the MTA installed looks like after hosts that install (false) or
// remove (true), run one after the other in the given order.
Installation inTurn(std::initializer_list<bool> removals) {
  PreparedMachine machine;
  EXPECT_EQ(runProgram(hostInstall(machine.root())).exitCode, 0);
  for (bool removal : removals) {
    RunResult run = runProgram(removal ? hostRemove(machine.root()) : hostInstall(machine.root()));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    waitForWorkers(machine.root());
  }
  return snapshot(machine.root());
}

// differences, and the archive log's repeated lines and the shared count as well.
std::string allDifferences(const Installation& a, const Installation& b) {
  std::string found = differences(a, b);
  if (a.archiveLines != b.archiveLines)
    found += "archive log lines " + std::to_string(a.archiveLines) + " against " +
             std::to_string(b.archiveLines) + "\n";
  if (a.sharedCount != b.sharedCount)
    found += "shared count " + std::to_string(a.sharedCount) + " against " +
             std::to_string(b.sharedCount) + "\n";
  return found;
}

// Two hosts that install at once take turns: both succeed, and the machine ends as after
// two installs in turn, every archive-log line of both included. In the first round the
// lock is held when they start, so both wait, and say so in their logs.
TEST(Concurrency, TwoHostsOnOneMachineAtOnceTakeTurnsAndKeepEveryLine) {
  const Installation twice = inTurn({false});
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    PreparedMachine machine;
    auto held = round == 0 ? std::make_unique<HeldSetupLock>(machine.platform()) : nullptr;
    int64_t first = startProgram(hostInstall(machine.root(), "C:\\first.log"));
    int64_t second = startProgram(hostInstall(machine.root(), "C:\\second.log"));
    if (held) {
      for (const char* log : {"first.log", "second.log"}) {
        EXPECT_TRUE(appears(machine.onDriveC(log), kWaitLine)) << log;
        EXPECT_THAT(readHostFile(machine.onDriveC(log)), Not(HasSubstr("Starting install")));
      }
      held.reset();
    }
    RunResult a = waitFor(first);
    RunResult b = waitFor(second);
    waitForWorkers(machine.root());
    EXPECT_EQ(a.exitCode, 0) << a.output;
    EXPECT_EQ(b.exitCode, 0) << b.output;
    EXPECT_EQ(integrityOf(machine.root() + "/registry.db"), "ok");
    EXPECT_EQ(allDifferences(twice, snapshot(machine.root())), "");
  }
}

// A removal that arrives while an install places its files waits for the install to
// end, and then removes it whole: it never reads a half-written configuration, nor takes
// files from under the install.
TEST(Concurrency, ARemovalDuringAnInstallWaitsForItAndRemovesItWhole) {
  const Installation removed = inTurn({true});
  ASSERT_EQ(removed.serviceState, 0u);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    PreparedMachine machine;
    const std::string placed = machine.onDriveC("Program Files/VORNEX/MTA/readme.txt");
    int64_t installing = startProgram(hostInstall(machine.root(), "C:\\install.log"));
    for (int i = 0; i < 3000 && !std::filesystem::exists(placed); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int64_t removing = startProgram(hostRemove(machine.root(), "C:\\remove.log"));
    RunResult a = waitFor(installing);
    RunResult b = waitFor(removing);
    waitForWorkers(machine.root());
    EXPECT_EQ(a.exitCode, 0) << a.output;
    EXPECT_EQ(b.exitCode, 0) << b.output;
    EXPECT_EQ(allDifferences(removed, snapshot(machine.root())), "");
  }
}

}  // namespace
}  // namespace mtasetup::faults
