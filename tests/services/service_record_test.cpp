// ServiceRecord against a scripted service control manager and a virtual clock: sleeping
// only advances the fake's clock, so every wait below is exact and instant.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "support/report_capture.h"
#include "support/test_machine.h"
#include "system/service_record.h"

namespace mtasetup {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Pair;
using Line = std::pair<int, std::string>;

// Two different values, so that closed_ shows which of the handles was closed and in which order.
constexpr ScHandle kManager = 0x100;
constexpr ScHandle kService = 0x200;
const Text kName = u"vornex.zantor";
const Text kDisplay = u"VORNEX X.400 Mail (MTA)";
const Text kExe = u"C:\\Program Files\\VORNEX\\zantor.exe";

ServiceStatus status(uint32_t state, uint32_t checkPoint = 0, uint32_t waitHint = 0) {
  ServiceStatus s;
  s.serviceType = kServiceWin32OwnProcess;
  s.currentState = state;
  s.checkPoint = checkPoint;
  s.waitHint = waitHint;
  return s;
}

// The handlers read the script members below at the time of each call, so a test can change the
// script between two calls on the same record. What the record did is kept in readTimes_,
// controls_, openedWith_ and closed_.
class ServiceRecordTest : public ::testing::Test {
 protected:
  ServiceRecordTest() {
    fake_.on.openSCManager = [](uint32_t) { return kManager; };
    fake_.on.openService = [this](ScHandle manager, const Text& name, uint32_t) {
      openedWith_.push_back(narrow(name));
      // The service opens only through the handle that openSCManager gave; any other handle fails
      // like an unknown service, with the scripted error.
      if (manager == kManager && openServiceWorks_) return kService;
      fake_.setLastError(openServiceError_);
      return ScHandle(0);
    };
    fake_.on.closeServiceHandle = [this](ScHandle handle) {
      closed_.push_back(handle);
      return true;
    };
    fake_.on.startService = [this](ScHandle) { return startWorks_; };
    fake_.on.controlService = [this](ScHandle, uint32_t control, ServiceStatus* s) {
      controls_.push_back(control);
      // A refused control leaves the caller's status untouched, as the test of queryState needs
      // for its fall-back to the manager's record.
      if (!controlWorks_) {
        fake_.setLastError(kErrorServiceNotActive);
        return false;
      }
      *s = controlStatus_;
      return true;
    };
    // Each read gives the next scripted status; the last one repeats. Reads past the
    // script's end with readsFail_ set fail instead.
    fake_.on.queryServiceStatus = [this](ScHandle, ServiceStatus* s) {
      // Noted before the read can fail, so failed reads are counted too.
      readTimes_.push_back(fake_.elapsedMilliseconds());
      // The place in the script is the number of reads noted so far. Clearing readTimes_ therefore
      // also rewinds the script to its first status, which the table tests rely on for each case.
      size_t i = readTimes_.size() - 1;
      // An empty script makes every read fail.
      if (reads_.empty() || (readsFailAfter_ >= 0 && i >= static_cast<size_t>(readsFailAfter_)))
        return false;
      *s = reads_[std::min(i, reads_.size() - 1)];
      return true;
    };
  }
  std::vector<Line> lines() const { return capture_.narrowLines(kLevelDetail); }

  TestMachine machine_{TestMachine::Start::untouched};
  // Built on the machine's platform, and then put in use by use_: ServiceRecord is not handed a
  // platform, so it has to find the fake this way. The order of these declarations matters.
  FakePlatform fake_{machine_.platform()};
  ScopedPlatform use_{fake_};
  ReportCapture capture_;

  bool openServiceWorks_ = true;
  uint32_t openServiceError_ = kErrorServiceDoesNotExist;
  bool startWorks_ = true;
  bool controlWorks_ = true;
  // By default the stop control is accepted and the service answers that it is stopping. The hint
  // of 1000 ms in this answer causes no pause: the first read still comes at time 0.
  ServiceStatus controlStatus_ = status(kServiceStopPending, 1, 1000);
  std::vector<ServiceStatus> reads_;
  int readsFailAfter_ = -1;
  std::vector<uint64_t> readTimes_;
  std::vector<uint32_t> controls_;
  std::vector<std::string> openedWith_;
  std::vector<ScHandle> closed_;
};

// The part before the first dot is dropped and later dots stay, so "a.b.c" gives "b.c"; a name
// without a dot is used whole.
TEST_F(ServiceRecordTest, RegistryPathIsThePartAfterTheFirstDot) {
  struct Case {
    Text name;
    std::string path;
  } cases[] = {
      {u"vornex.zantor", "software\\vornex\\services\\zantor\\currentversion"},
      {u"zantor", "software\\vornex\\services\\zantor\\currentversion"},
      {u"a.b.c", "software\\vornex\\services\\b.c\\currentversion"},
  };
  for (const Case& c : cases) {
    ServiceRecord record(c.name, kExe, kDisplay);
    EXPECT_EQ(narrow(record.registryPath()), c.path);
    EXPECT_FALSE(record.hasHandle());
  }
  // Building a record from name, path and display name touches neither the manager nor the
  // registry; the service is opened on first need.
  EXPECT_EQ(fake_.calls(Operation::openSCManager), 0);
  EXPECT_EQ(fake_.calls(Operation::regOpenKeyEx), 0);
}

TEST_F(ServiceRecordTest, OpenServiceClosesTheManagerAtOnceAndKeepsTheServiceHandle) {
  {
    ServiceRecord record(kName, kExe, kDisplay);
    EXPECT_TRUE(record.openService());
    // A service handle stays valid without the manager's, so the manager can be closed right after
    // the open.
    EXPECT_THAT(closed_, ElementsAre(kManager));
    EXPECT_TRUE(record.openService());  // held: no second open
    EXPECT_EQ(fake_.calls(Operation::openSCManager), 1);
    EXPECT_THAT(openedWith_, ElementsAre("vornex.zantor"));
  }
  // The record owns the service handle and closes it when it goes out of scope, once, although
  // openService was called twice.
  EXPECT_THAT(closed_, ElementsAre(kManager, kService));
  EXPECT_THAT(lines(), IsEmpty());
}

// Three attempts on one record fail in turn at the manager, at an unknown service and at a refused
// access. serviceMissing follows the latest attempt, so the answer of an earlier one must not
// stick.
TEST_F(ServiceRecordTest, OpenServiceFailuresAreReported) {
  fake_.failAt(Operation::openSCManager, 1, kErrorAccessDenied);
  ServiceRecord record(kName, kExe, kDisplay);
  EXPECT_FALSE(record.openService());
  // Without the manager nothing is known about the service, so it does not count as missing.
  EXPECT_FALSE(record.serviceMissing());
  openServiceWorks_ = false;
  EXPECT_FALSE(record.openService());
  EXPECT_TRUE(record.serviceMissing());  // the manager knows no such service
  openServiceError_ = kErrorAccessDenied;
  EXPECT_FALSE(record.openService());
  // A refused access says nothing about a missing service; only kErrorServiceDoesNotExist does.
  EXPECT_FALSE(record.serviceMissing());
  EXPECT_FALSE(record.hasHandle());
  EXPECT_THAT(lines(), ElementsAre(Pair(5, "Service - Unable to access service control manager"),
                                   Pair(5, "Service - Unable to open service 'vornex.zantor'"),
                                   Pair(5, "Service - Unable to open service 'vornex.zantor'")));
  EXPECT_THAT(closed_, ElementsAre(kManager, kManager));  // the managers of the later attempts
}

// No call to openService comes first: queryState opens the service itself. Three queries go
// through the three outcomes: the interrogation answers, the manager's record answers, neither
// does.
TEST_F(ServiceRecordTest, QueryStateInterrogatesThenFallsBackToTheManagersRecord) {
  ServiceRecord record(kName, kExe, kDisplay);
  uint32_t state = 0;
  controlStatus_ = status(kServiceRunning);
  EXPECT_TRUE(record.queryState(state));
  EXPECT_EQ(state, kServiceRunning);
  // The interrogation gave the state, so the manager's record was not read.
  EXPECT_TRUE(readTimes_.empty());

  controlWorks_ = false;  // a stopped service cannot be interrogated
  reads_ = {status(kServiceStopped)};
  EXPECT_TRUE(record.queryState(state));
  EXPECT_EQ(state, kServiceStopped);

  reads_.clear();
  // An odd value that no state uses, to show that a failed query leaves the caller's variable as
  // it was.
  state = 77;
  EXPECT_FALSE(record.queryState(state));
  EXPECT_EQ(state, 77u);
  EXPECT_THAT(controls_, ElementsAre(kServiceControlInterrogate, kServiceControlInterrogate,
                                     kServiceControlInterrogate));
  // Just one line for three queries: a refused interrogation is not reported as long as the record
  // can be read.
  EXPECT_THAT(lines(), ElementsAre(Pair(5, "Service - Unable to query service 'vornex.zantor'")));
}

TEST_F(ServiceRecordTest, StartFollowsRisingCheckPointsUntilRunning) {
  reads_ = {status(kServiceStartPending, 0, 500), status(kServiceStartPending, 1, 700),
            status(kServiceRunning)};
  ServiceRecord record(kName, kExe, kDisplay);
  EXPECT_TRUE(record.start());
  // The first read comes at once. Its hint of 500 ms leads to the read at 500, and the next hint
  // of 700 ms to the one at 1200, which finds the service running.
  EXPECT_THAT(readTimes_, ElementsAre(0, 500, 1200));
  EXPECT_THAT(lines(), ElementsAre(Pair(10, "Starting VORNEX X.400 Mail (MTA)"),
                                   Pair(5, "Service - Started service 'vornex.zantor'")));
}

// A start goes on only while the check point rises between two reads. With check point 2 read at 0
// and again at 400, the start is given up. In the last case 0xFFFFFFFF is followed by 3: compared
// as unsigned numbers this is a fall, while signed numbers would see a rise from -1 to 3 and go on
// waiting.
TEST_F(ServiceRecordTest, StartFailures) {
  struct Case {
    const char* what;
    bool startWorks;
    std::vector<ServiceStatus> reads;
    std::string line;
    // Counted from the start of the case; empty when the start call itself fails, since then no
    // status is read.
    std::vector<uint64_t> readTimes;
  } cases[] = {
      {"start call fails", false, {}, "Service - Unable to start service 'vornex.zantor'", {}},
      {"falls back to stopped",
       true,
       {status(kServiceStartPending, 0, 300), status(kServiceStopped)},
       "Service - Unable to start service 'vornex.zantor'",
       {0, 300}},
      {"status read fails", true, {}, "Service - Unable to start service 'vornex.zantor'", {0}},
      {"same check point twice",
       true,
       {status(kServiceStartPending, 2, 400), status(kServiceStartPending, 2, 400)},
       "Service - Start Service 'vornex.zantor' timed out (checkpoint 2, 400 ms",
       {0, 400}},
      {"check point falls (unsigned)",
       true,
       {status(kServiceStartPending, 0xFFFFFFFFu, 10), status(kServiceStartPending, 3, 10)},
       "Service - Start Service 'vornex.zantor' timed out (checkpoint 3, 10 ms",
       {0, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    capture_.clear();
    // Also rewinds the script, so that this case begins with its own first status.
    readTimes_.clear();
    startWorks_ = c.startWorks;
    reads_ = c.reads;
    // The fake's clock runs on from case to case, so the times are made relative to this moment
    // before they are compared.
    uint64_t before = fake_.elapsedMilliseconds();
    ServiceRecord record(kName, kExe, kDisplay);
    EXPECT_FALSE(record.start());
    for (uint64_t& t : readTimes_) t -= before;
    EXPECT_EQ(readTimes_, c.readTimes);
    EXPECT_THAT(lines(),
                ElementsAre(Pair(10, "Starting VORNEX X.400 Mail (MTA)"), Pair(5, c.line)));
  }
}

// However long the wait hint, the status is read again after ten seconds at most; the
// check point rules stay.
TEST_F(ServiceRecordTest, StartPausesAtMostTenSeconds) {
  // The hints are 49 days, 10001 ms and 10000 ms. The first two are cut to ten seconds and the
  // third just fits, so the reads are 10000 ms apart.
  reads_ = {status(kServiceStartPending, 0, 0xFFFFFFFFu), status(kServiceStartPending, 1, 10001),
            status(kServiceStartPending, 2, 10000), status(kServiceRunning)};
  {
    ServiceRecord record(kName, kExe, kDisplay);
    EXPECT_TRUE(record.start());
  }
  EXPECT_THAT(readTimes_, ElementsAre(0, 10000, 20000, 30000));

  // Rewinds the script but not the clock, which stands at 30000; the times expected below go on
  // from there.
  readTimes_.clear();
  capture_.clear();
  // The single status repeats, so the second read finds check point 5 again and the start is given
  // up after one shortened pause.
  reads_ = {status(kServiceStartPending, 5, 0xFFFFFFFFu)};
  ServiceRecord record(kName, kExe, kDisplay);
  EXPECT_FALSE(record.start());
  EXPECT_THAT(readTimes_, ElementsAre(30000, 40000));
  // The line shows the hint as the service gave it, not the shortened pause, and prints it as a
  // signed number: 0xFFFFFFFF becomes -1.
  EXPECT_THAT(lines(),
              ElementsAre(Pair(10, "Starting VORNEX X.400 Mail (MTA)"),
                          Pair(5,
                               "Service - Start Service 'vornex.zantor' timed out (checkpoint "
                               "5, -1 ms")));
}

TEST_F(ServiceRecordTest, StopFollowsTheServiceUntilStopped) {
  reads_ = {status(kServiceStopPending, 1, 1000), status(kServiceStopPending, 2, 1500),
            status(kServiceStopped)};
  ServiceRecord record(kName, kExe, kDisplay);
  // The budget is in seconds, here 10000 ms on the fake's clock.
  EXPECT_TRUE(record.stop(10));
  EXPECT_THAT(controls_, ElementsAre(kServiceControlStop));
  // The control's answer and the first read both carry check point 1, which is not taken for a
  // stall: only reads are compared with each other. Pauses of 1000 and 1500 ms then lead to the
  // reads at 1000 and 2500.
  EXPECT_THAT(readTimes_, ElementsAre(0, 1000, 2500));
  EXPECT_THAT(lines(), ElementsAre(Pair(10, "Stopping VORNEX X.400 Mail (MTA)"),
                                   Pair(5, "Service - Stopped service 'vornex.zantor'")));
}

TEST_F(ServiceRecordTest, StopOfAStoppedServiceFailsAtTheControl) {
  controlWorks_ = false;
  ServiceRecord record(kName, kExe, kDisplay);
  EXPECT_FALSE(record.stop(10));
  // The refused control ends the stop at once, with no status read and no grace wait.
  EXPECT_TRUE(readTimes_.empty());
  EXPECT_THAT(lines(), ElementsAre(Pair(10, "Stopping VORNEX X.400 Mail (MTA)"),
                                   Pair(5, "Service - Unable to stop service 'vornex.zantor'")));
}

// A stalled check point: the time-out line, the grace wait with what the wait hints left
// of the budget, one-second polls, and no read after the last pause.
TEST_F(ServiceRecordTest, StalledStopWaitsOutTheRestOfTheBudget) {
  // Take the hint of 3000: reads at 0 and 3000 show the same check point, so the stop is reported
  // as timed out with 7 seconds left. The grace wait reads at once, again at 3000, then each
  // second up to 9000. Its last pause ends at 10000, where the budget is spent and no further read
  // follows.
  struct Case {
    uint32_t waitHint;
    // Whole seconds, rounded down: after a hint of 2500 there are 7500 ms left, shown as 7. The
    // wait still uses them in full, with a last pause of 500 ms after the read at 9500.
    int secondsLeft;
    std::vector<uint64_t> readTimes;
    // The same for every hint: a stop that fails this way takes exactly its budget, neither less
    // nor more.
    uint64_t elapsed;
  } cases[] = {
      {3000, 7, {0, 3000, 3000, 4000, 5000, 6000, 7000, 8000, 9000}, 10000},
      {2500, 7, {0, 2500, 2500, 3500, 4500, 5500, 6500, 7500, 8500, 9500}, 10000},
      {0, 10, {0, 0, 0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000}, 10000},
      // A hint longer than the budget: the pause ends with the budget.
      {12000, 0, {0, 10000}, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waitHint);
    capture_.clear();
    readTimes_.clear();
    // One status that repeats for ever is a stalled service: the check point stays at 1 for each
    // read.
    reads_ = {status(kServiceStopPending, 1, c.waitHint)};
    uint64_t before = fake_.elapsedMilliseconds();
    ServiceRecord record(kName, kExe, kDisplay);
    EXPECT_FALSE(record.stop(10));
    for (uint64_t& t : readTimes_) t -= before;
    EXPECT_EQ(readTimes_, c.readTimes);
    EXPECT_EQ(fake_.elapsedMilliseconds() - before, c.elapsed);
    // The hint is shown as given: 12000 ms in the last case, although the pause was cut to 10000.
    std::string timedOut = "Service - Stop Service 'vornex.zantor' timed out (checkpoint 1, " +
                           std::to_string(c.waitHint) + " ms";
    std::string waiting = "Service - Stop Service 'vornex.zantor', waiting " +
                          std::to_string(c.secondsLeft) + " seconds";
    EXPECT_THAT(lines(), ElementsAre(Pair(10, "Stopping VORNEX X.400 Mail (MTA)"),
                                     Pair(5, timedOut), Pair(5, waiting),
                                     Pair(5, "Service - Unable to stop service 'vornex.zantor'")));
  }
}

// Rising check points with hints that reach past the budget: each pause ends at the budget
// at the latest, and a spent budget leaves no grace wait.
TEST_F(ServiceRecordTest, StopNeverPausesPastItsBudget) {
  // In the first case the budget is spent at 10000, but the check point has risen, so one more
  // read follows without a pause and finds the service stopped. In the third, pauses of 4000 lead
  // to 8000, where only 2000 are left; the read at 10000 repeats check point 3, which is a stall.
  struct Case {
    const char* what;
    std::vector<ServiceStatus> reads;
    bool stopped;
    std::vector<uint64_t> readTimes;
    // What follows the "Stopping" line; that one is the same for each case and is put in front
    // below.
    std::vector<Line> lines;
  } cases[] = {
      {"a 49-day hint, then stopped",
       {status(kServiceStopPending, 1, 0xFFFFFFFFu), status(kServiceStopPending, 2, 0xFFFFFFFFu),
        status(kServiceStopped)},
       true,
       {0, 10000, 10000},
       {{5, "Service - Stopped service 'vornex.zantor'"}}},
      {"a 49-day hint, stalled",
       {status(kServiceStopPending, 1, 0xFFFFFFFFu)},
       false,
       {0, 10000},
       {{5, "Service - Stop Service 'vornex.zantor' timed out (checkpoint 1, -1 ms"},
        {5, "Service - Stop Service 'vornex.zantor', waiting 0 seconds"},
        {5, "Service - Unable to stop service 'vornex.zantor'"}}},
      {"hints that add up past the budget",
       {status(kServiceStopPending, 1, 4000), status(kServiceStopPending, 2, 4000),
        status(kServiceStopPending, 3, 4000)},
       false,
       {0, 4000, 8000, 10000},
       {{5, "Service - Stop Service 'vornex.zantor' timed out (checkpoint 3, 4000 ms"},
        {5, "Service - Stop Service 'vornex.zantor', waiting 0 seconds"},
        {5, "Service - Unable to stop service 'vornex.zantor'"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    capture_.clear();
    readTimes_.clear();
    reads_ = c.reads;
    uint64_t before = fake_.elapsedMilliseconds();
    ServiceRecord record(kName, kExe, kDisplay);
    EXPECT_EQ(record.stop(10), c.stopped);
    for (uint64_t& t : readTimes_) t -= before;
    EXPECT_EQ(readTimes_, c.readTimes);
    // Holds for the successful case too, because its first hint alone uses up the budget.
    EXPECT_EQ(fake_.elapsedMilliseconds() - before, 10000u);
    std::vector<Line> expected{{10, "Stopping VORNEX X.400 Mail (MTA)"}};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_THAT(lines(), ElementsAreArray(expected));
  }
}

TEST_F(ServiceRecordTest, StalledStopThatEndsInTheGraceWaitSucceeds) {
  // The second read at 2000 is the stall, the third is the first look of the grace wait, still at
  // 2000, and the fourth, one second later, finds the service stopped.
  reads_ = {status(kServiceStopPending, 4, 2000), status(kServiceStopPending, 4, 2000),
            status(kServiceStopPending, 4, 2000), status(kServiceStopped)};
  ServiceRecord record(kName, kExe, kDisplay);
  EXPECT_TRUE(record.stop(10));
  EXPECT_THAT(readTimes_, ElementsAre(0, 2000, 2000, 3000));
  // The time-out line is already out when the service stops after all, so a successful stop can
  // have one in its log. Of the ten seconds, 2000 ms were used, hence 8.
  EXPECT_THAT(lines(),
              ElementsAre(Pair(10, "Stopping VORNEX X.400 Mail (MTA)"),
                          Pair(5,
                               "Service - Stop Service 'vornex.zantor' timed out (checkpoint "
                               "4, 2000 ms"),
                          Pair(5, "Service - Stop Service 'vornex.zantor', waiting 8 seconds"),
                          Pair(5, "Service - Stopped service 'vornex.zantor'")));
}

TEST_F(ServiceRecordTest, StopWhoseStatusReadsFailJudgesByTheLastStatusItHas) {
  // The control's own status says stopped: no read is needed to trust it.
  controlStatus_ = status(kServiceStopped);
  // With no script each read fails, so the control's answer is the only status the record gets.
  reads_.clear();
  {
    ServiceRecord record(kName, kExe, kDisplay);
    EXPECT_TRUE(record.stop(10));
  }
  // A failed read ends the waiting; it is not tried again after a pause.
  EXPECT_EQ(fake_.elapsedMilliseconds(), 0u);
  // Stop pending and every read failing: the grace line, then failure without sleeping.
  capture_.clear();
  // The same failing reads, but now the last known status is stop pending, so the stop must count
  // as failed.
  controlStatus_ = status(kServiceStopPending, 1, 1000);
  {
    ServiceRecord record(kName, kExe, kDisplay);
    EXPECT_FALSE(record.stop(10));
  }
  EXPECT_EQ(fake_.elapsedMilliseconds(), 0u);
  // There is no time-out line, since no two reads could show a stalled check point, and the grace
  // line still names the full ten seconds.
  EXPECT_THAT(lines(), ElementsAre(Pair(10, "Stopping VORNEX X.400 Mail (MTA)"),
                                   Pair(5,
                                        "Service - Stop Service 'vornex.zantor', waiting 10 "
                                        "seconds"),
                                   Pair(5, "Service - Unable to stop service 'vornex.zantor'")));
}

// The executable's switches: command lines, messages and the exit code.
class ServiceExecutableTest : public ServiceRecordTest {
 protected:
  // Adds a process runner and a registry to the scripted manager. No program is started: each one
  // ends at once with exitCode_, and what was run or written is kept for the tests to compare.
  ServiceExecutableTest() {
    fake_.on.createProcess = [this](const Text& line, bool, uint32_t, ProcessInfo* info) {
      commandLines_.push_back(narrow(line));
      info->process = 0x900;
      info->thread = 0x904;
      return true;
    };
    // Any wait succeeds immediately, so the exit code is asked for right after the start.
    fake_.on.waitForSingleObject = [](Handle, uint32_t) { return kWaitObject0; };
    fake_.on.getExitCodeProcess = [this](Handle, uint32_t* code) {
      *code = exitCode_;
      return true;
    };
    fake_.on.closeHandle = [](Handle) { return true; };
    fake_.on.regCreateKeyEx = [this](RegKey root, const Text& path, uint32_t, uint32_t, RegKey* key,
                                     uint32_t* disposition) {
      keyPath_ = narrow(path);
      EXPECT_EQ(root, kHKeyLocalMachine);
      *key = 0x77;
      // The caller may pass null when it does not care whether the key is new.
      if (disposition != nullptr) *disposition = kRegCreatedNewKey;
      return 0;
    };
    // Nothing is found in the registry unless a test puts its own handler here, as the one that
    // reads a record does.
    fake_.on.regOpenKeyEx = [](RegKey, const Text&, uint32_t, uint32_t, RegKey*) {
      return static_cast<int32_t>(kErrorFileNotFound);
    };
    fake_.on.regSetValueEx = [this](RegKey, const Text& name, uint32_t type, const uint8_t* data,
                                    uint32_t size) {
      EXPECT_EQ(type, kRegSz);
      // The size is in bytes and includes the closing null: "2.1" comes as 8 bytes, which is 4
      // units, less one for the null. A value written without its null would lose its last
      // character here and fail the comparison.
      Text value(reinterpret_cast<const char16_t*>(data), size / 2 - 1);
      // Writing a name again replaces its value, so repeated installs leave one entry for each
      // name.
      written_[narrow(name)] = narrow(value);
      return 0;
    };
    fake_.on.regCloseKey = [](RegKey) { return 0; };
  }

  // The progress steps and this layer's own lines, without those of the registry and
  // the process runner.
  std::vector<Line> serviceLines() const {
    // Level 10 marks the progress steps; the other lines are told apart by their "Service - "
    // prefix.
    std::vector<Line> out;
    for (const Line& line : lines())
      if (line.first == 10 || line.second.rfind("Service - ", 0) == 0) out.push_back(line);
    return out;
  }

  uint32_t exitCode_ = 0;
  std::vector<std::string> commandLines_;
  std::map<std::string, std::string> written_;
  std::string keyPath_;
};

TEST_F(ServiceExecutableTest, EachOperationRunsItsSwitch) {
  const Text extra = u"-verbose x";
  struct Case {
    const char* what;
    // The second argument is the extra command line, or null for none.
    std::function<bool(ServiceRecord&, const Text*)> run;
    std::string commandLine;
    std::vector<Line> success;
    std::vector<Line> failure;
  } cases[] = {
      {"install",
       [](ServiceRecord& r, const Text* a) { return r.install(a); },
       "\"C:\\Program Files\\VORNEX\\zantor.exe\" -install",
       {{10, "Installing VORNEX X.400 Mail (MTA)"}},
       {{10, "Installing VORNEX X.400 Mail (MTA)"},
        {5, "Service - Unable to install service 'vornex.zantor'"}}},
      {"upgrade",
       [](ServiceRecord& r, const Text* a) { return r.upgrade(a); },
       "\"C:\\Program Files\\VORNEX\\zantor.exe\" -update",
       {{10, "Upgrading VORNEX X.400 Mail (MTA)"}},
       {{10, "Upgrading VORNEX X.400 Mail (MTA)"},
        {5, "Service - Unable to upgrade service 'vornex.zantor'"}}},
      {"erase",
       [](ServiceRecord& r, const Text* a) { return r.uninstall(true, a); },
       "\"C:\\Program Files\\VORNEX\\zantor.exe\" -erase",
       {{10, "Uninstalling VORNEX X.400 Mail (MTA)"},
        {5, "Service - Erasing service 'vornex.zantor'"}},
       {{10, "Uninstalling VORNEX X.400 Mail (MTA)"},
        {5, "Service - Erasing service 'vornex.zantor'"},
        {5, "Service - Unable to uninstall service 'vornex.zantor'"}}},
      {"remove",
       [](ServiceRecord& r, const Text* a) { return r.uninstall(false, a); },
       "\"C:\\Program Files\\VORNEX\\zantor.exe\" -remove",
       {{10, "Uninstalling VORNEX X.400 Mail (MTA)"},
        {5, "Service - Removing service 'vornex.zantor'"}},
       {{10, "Uninstalling VORNEX X.400 Mail (MTA)"},
        {5, "Service - Removing service 'vornex.zantor'"},
        {5, "Service - Unable to uninstall service 'vornex.zantor'"}}},
  };
  // Each operation runs three times on one record: with exit code 0, with 0 and extra arguments,
  // and with 3. Any exit code but 0 stands for failure, even though the program itself was
  // started.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceRecord record(kName, kExe, kDisplay);
    commandLines_.clear();
    capture_.clear();
    exitCode_ = 0;
    EXPECT_TRUE(c.run(record, nullptr));
    EXPECT_THAT(serviceLines(), ElementsAreArray(c.success));
    EXPECT_TRUE(c.run(record, &extra));
    // Drops the lines of both successful runs, so that only those of the failing run are compared
    // below.
    capture_.clear();
    exitCode_ = 3;
    EXPECT_FALSE(c.run(record, nullptr));
    EXPECT_THAT(serviceLines(), ElementsAreArray(c.failure));
    EXPECT_THAT(commandLines_,
                ElementsAre(c.commandLine, c.commandLine + " -verbose x", c.commandLine));
  }
  // Only install writes the record: PathName and Description, also when the run failed.
  EXPECT_EQ(keyPath_, "software\\vornex\\services\\zantor\\currentversion");
  // The map is not cleared between the cases, so a value written by upgrade or uninstall would
  // show up here as well.
  EXPECT_EQ(written_, (std::map<std::string, std::string>{
                          {"PathName", "C:\\Program Files\\VORNEX\\zantor.exe"},
                          {"Description", "VORNEX X.400 Mail (MTA)"}}));
  // One for each of the three install runs, and none from the other operations.
  EXPECT_EQ(fake_.calls(Operation::regCreateKeyEx), 3);
}

// A record read from the registry: the values it finds, the display name of the manager,
// and no executable when PathName is missing.
TEST_F(ServiceExecutableTest, RecordFromTheRegistry) {
  // The handler below holds this map by reference, so erasing a value later changes what the next
  // record finds.
  std::map<Text, Text> values{{u"PathName", kExe}, {u"Description", u"old"}, {u"Version", u"2.1"}};
  fake_.on.regOpenKeyEx = [](RegKey, const Text&, uint32_t, uint32_t, RegKey* key) {
    *key = 0x78;
    return 0;
  };
  fake_.on.regQueryValueEx = [&values](RegKey, const Text& name, uint32_t* type, uint8_t* data,
                                       uint32_t* size) {
    auto it = values.find(name);
    if (it == values.end()) return static_cast<int32_t>(kErrorFileNotFound);
    // Bytes including the closing null, as the registry counts them: "2.1" needs (3 + 1) * 2 = 8.
    uint32_t need = static_cast<uint32_t>((it->second.size() + 1) * 2);
    *type = kRegSz;
    // A buffer that is too small gets this error and no data.
    if (*size < need) return static_cast<int32_t>(kErrorMoreData);
    std::memcpy(data, it->second.c_str(), need);
    *size = need;
    return 0;
  };
  fake_.on.getServiceDisplayName = [](ScHandle manager, const Text&, char16_t* buffer,
                                      uint32_t* units) {
    EXPECT_EQ(manager, kManager);
    // The size goes in as the room in the buffer, in characters, and comes back as the length of
    // the name without its null.
    EXPECT_EQ(*units, 512u);
    Text name = u"From the manager";
    name.copy(buffer, name.size());
    buffer[name.size()] = 0;
    *units = static_cast<uint32_t>(name.size());
    return true;
  };
  {
    // The constructor with a registry path does its work at once: it reads the values and opens
    // the service, which is why the handle is already held below.
    ServiceRecord record(kName, u"software\\vornex\\services\\zantor\\currentversion");
    EXPECT_EQ(narrow(record.executablePath()), narrow(kExe));
    // The manager's name wins over the Description "old" in the registry.
    EXPECT_EQ(narrow(record.displayName()), "From the manager");
    EXPECT_EQ(narrow(record.version()), "2.1");
    EXPECT_TRUE(record.hasHandle());
  }
  // No service: the registry's description stays; no PathName: nothing runs.
  openServiceWorks_ = false;
  values.erase(u"PathName");
  capture_.clear();
  // The failed open is reported, but the record stays usable with what the registry gave.
  ServiceRecord record(kName, u"software\\vornex\\services\\zantor\\currentversion");
  EXPECT_EQ(narrow(record.displayName()), "old");
  EXPECT_TRUE(record.executablePath().empty());
  EXPECT_FALSE(record.hasHandle());
  // An empty path is refused before anything else happens: no process is started, and install
  // writes no values either.
  EXPECT_FALSE(record.install());
  EXPECT_FALSE(record.upgrade());
  EXPECT_FALSE(record.uninstall(true));
  EXPECT_EQ(fake_.calls(Operation::createProcess), 0);
  EXPECT_EQ(fake_.calls(Operation::regSetValueEx), 0);
  // The only line comes from the constructor's attempt to open the service; the three refused
  // operations print nothing, not even their progress step.
  EXPECT_THAT(lines(), ElementsAre(Pair(5, "Service - Unable to open service 'vornex.zantor'")));
}

}  // namespace
}  // namespace mtasetup
