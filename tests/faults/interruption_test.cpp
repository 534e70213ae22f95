// A setup host killed part-way through an install, and two hosts on one machine at once.
// The host is the real runner; a run with faults loads the tests' build of the library,
// whose fault layer (MTASETUP_FAULTS) kills it just before its n-th change to the machine.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "faults/faults_support.h"

namespace mtasetup::faults {
namespace {

using ::testing::HasSubstr;

const char kLogPath[] = "C:\\setup.log";

RunResult hostRun(const std::string& root, const std::string& faults = std::string()) {
  RunOptions options;
  std::vector<std::string> argv = hostInstall(root, kLogPath);
  if (!faults.empty()) {
    options.environment.push_back("MTASETUP_FAULTS=" + faults);
    argv.insert(argv.begin() + 1, {"--library", buildDir() + "/libmtasetup-faults.so"});
  }
  return runProgram(argv, options);
}

// The processes that still work on the machine at root (an orphaned "-install" of a
// killed host, say), but the MTA's service process.
std::vector<int> workersOn(const std::string& root, int64_t servicePid) {
  std::vector<int> pids;
  const std::string mark = "MTASETUP_ROOT=" + root;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* entry = readdir(proc)) {
    int pid = std::atoi(entry->d_name);
    if (pid <= 0 || pid == servicePid) continue;
    std::string environment = readHostFile("/proc/" + std::string(entry->d_name) + "/environ");
    for (size_t at = 0; at < environment.size();) {
      size_t end = environment.find('\0', at);
      if (end == std::string::npos) end = environment.size();
      if (environment.compare(at, end - at, mark) == 0) pids.push_back(pid);
      at = end + 1;
    }
  }
  closedir(proc);
  return pids;
}

void waitForWorkers(const std::string& root) {
  ServiceRuntime runtime;
  ServiceStateFile(root, u"vornex.zantor").read(&runtime);
  for (int i = 0; i < 500 && !workersOn(root, runtime.pid).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// How many changes a clean install makes to the machine, as the fault layer counts them.
long changesOfAnInstall() {
  Machine machine;
  const std::string countFile = machine.root() + "/changes";
  RunResult run = hostRun(machine.root(), "count=" + countFile);
  if (run.exitCode != 0) return 0;
  return std::atol(readHostFile(countFile).c_str());
}

uint32_t seedOfTheRun() {
  const char* seed = std::getenv("MTASETUP_FAULTS_SEED");
  return seed != nullptr && *seed != 0 ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 0))
                                       : 20261222u;
}

TEST(Interruption, AnInstallKilledAtRandomPointsAndRunAgainEndsAsACleanInstall) {
  const long changes = changesOfAnInstall();
  ASSERT_GT(changes, 20);
  const uint32_t seed = seedOfTheRun();
  std::mt19937 draw(seed);
  std::set<long> points;
  while (points.size() < 12) points.insert(std::uniform_int_distribution<long>(1, changes)(draw));
  RecordProperty("seed", std::to_string(seed));

  for (long n : points) {
    SCOPED_TRACE("killed before change " + std::to_string(n) + " of " + std::to_string(changes) +
                 " (MTASETUP_FAULTS_SEED=" + std::to_string(seed) + ")");
    Machine machine;
    RunResult killed = hostRun(machine.root(), "kill-at=" + std::to_string(n));
    ASSERT_EQ(killed.signal, SIGKILL) << killed.output;
    // What the killed host started finishes first; a running MTA is stopped before it is
    // installed over, since its executable cannot be replaced while it runs.
    waitForWorkers(machine.root());
    machine.killService();
    RunResult again = hostRun(machine.root());
    EXPECT_EQ(again.exitCode, 0) << again.output;
    Installation after = snapshot(machine.root());
    EXPECT_EQ(differences(referenceInstallation(), after), "");
    EXPECT_EQ(integrityOf(machine.root() + "/registry.db"), "ok");
  }
}

// The archive log is opened without sharing: a host that meets it open elsewhere reports
// the sharing violation for each file and still installs.
TEST(Concurrency, AHostThatMeetsTheArchiveLogOpenReportsTheSharingViolation) {
  Machine machine;
  const Text archiveLog = u"C:\\Program Files\\Common Files\\VORNEX\\zantor.arclog";
  Handle held = machine.platform().createFile(archiveLog, kGenericWrite, 0, kOpenAlways,
                                              kFileAttributeNormal);
  ASSERT_NE(held, kInvalidHandle);
  RunResult run = hostRun(machine.root());
  machine.platform().closeHandle(held);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string log = readHostFile(machine.hostPath("setup.log"));
  EXPECT_THAT(log, HasSubstr("File error processing " + toUtf8(archiveLog) + " - 11\r\n"));
  Installation after = snapshot(machine.root());
  EXPECT_TRUE(after.archiveEntries.empty());
  EXPECT_EQ(after.files, referenceInstallation().files);
}

TEST(Concurrency, TwoHostsOnOneMachineAtOnceKeepTheRegistryAndTheArchiveLogWhole) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Machine machine;
    int64_t first = startProgram(hostInstall(machine.root(), "C:\\first.log"));
    int64_t second = startProgram(hostInstall(machine.root(), "C:\\second.log"));
    RunResult a = waitFor(first);
    RunResult b = waitFor(second);
    waitForWorkers(machine.root());
    // Each host ends with a result of its own; neither dies. Which of them gets the
    // service and the files in place is a race (they share the temporary file name).
    EXPECT_EQ(a.signal, 0) << a.output;
    EXPECT_EQ(b.signal, 0) << b.output;
    EXPECT_EQ(integrityOf(machine.root() + "/registry.db"), "ok");
    Installation after = snapshot(machine.root());
    EXPECT_TRUE(after.archiveWholeLines);
    for (const std::string& line : after.archiveEntries)
      EXPECT_NE(referenceInstallation().archiveEntries.count(line), 0u) << line;
  }
}

}  // namespace
}  // namespace mtasetup::faults
