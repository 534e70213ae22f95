// The service manager and ServiceRecord with real processes: the stand-in MTA service run
// by the embedded service manager, or by Wine's in the Windows build.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/report_capture.h"
#include "support/test_machine.h"
#include "system/registry_key.h"
#include "system/service_record.h"

namespace mtasetup {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using Line = std::pair<int, std::string>;

// Must equal TestMachine::kStandinService. It is also the last part of the registry path and the
// quoted name in the report lines expected below, so a change here has to be made there too.
const Text kName = u"vornex.zantor";
// 23 UTF-16 units long, a length that ManagerResults checks as a number.
const Text kDisplay = u"VORNEX X.400 Mail (MTA)";
const Text kRecordKey = u"software\\vornex\\services\\zantor\\currentversion";

class ServicesSystemTest : public ::testing::Test {
 protected:
  // exe_ can be filled from machine_ here because machine_ is declared before it; initialization
  // follows the order of declaration.
  ServicesSystemTest() : exe_(machine_.placeStandin()) {}
  ~ServicesSystemTest() override {
    // This comes before the settings are removed, so that a service a test left running, as
    // ScriptedRefusals does, is gone by then.
    machine_.killService(kName);
    Platform& p = machine_.platform();
    RegKey key = 0;
    // A plain open does not create the key, so a test that scripted nothing leaves no trace here.
    if (p.regOpenKeyEx(kHKeyLocalMachine, u"SOFTWARE\\mtasetup\\mta-standin", 0, kKeyAllAccess,
                       &key) == 0) {
      // Removes the values this test set and leaves the key itself, so that no setting carries
      // over to a later test on a machine that outlives it.
      for (const Text& name : knobs_) p.regDeleteValue(key, name);
      p.regCloseKey(key);
    }
  }

  // Scripts the stand-in's behaviour through its registry settings.
  void script(const Text& knob, uint32_t value) {
    // A failed ASSERT_TRUE returns from this helper alone: the test is marked failed but runs on.
    // The knob is noted for clean-up once it has been written.
    RegistryKey key(kHKeyLocalMachine, u"SOFTWARE\\mtasetup\\mta-standin");
    ASSERT_TRUE(key.setNumber(knob, value));
    knobs_.push_back(knob);
  }

  // The service handle stays valid after the manager's is closed. The caller closes it; it is 0
  // when the service cannot be opened.
  ScHandle openOwn() {
    ScHandle manager = platform().openSCManager(kScManagerAllAccess);
    ScHandle service = platform().openService(manager, kName, kServiceAllAccess);
    platform().closeServiceHandle(manager);
    return service;
  }

  // The service's state once it has left the pending states (bounded).
  uint32_t settledState(ScHandle service) {
    // 200 polls 50 ms apart give about 10 seconds. A failed query returns 0, which is no service
    // state, and running out of polls returns the last state seen, so in both cases the caller's
    // comparison with running or stopped fails.
    ServiceStatus s;
    for (int i = 0; i < 200; ++i) {
      if (!platform().queryServiceStatus(service, &s)) return 0;
      if (s.currentState == kServiceStopped || s.currentState == kServiceRunning) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return s.currentState;
  }

  // Keeps the level 10 lines and, of the rest from level 5 up, those starting with "Service - ",
  // so that reports of other parts do not disturb the exact lists. It also empties the capture:
  // each call gives what came since the last one, and a bare call discards the lines of the set-up
  // steps.
  std::vector<Line> serviceLines() {
    std::vector<Line> out;
    for (const Line& line : capture_.narrowLines(kLevelDetail))
      if (line.first == 10 || line.second.rfind("Service - ", 0) == 0) out.push_back(line);
    capture_.clear();
    return out;
  }

  // Keep this member first. Members are destroyed in reverse order, so the capture ends before the
  // machine is taken down.
  TestMachine machine_{TestMachine::Start::untouched};
  Text exe_;
  ReportCapture capture_;
  std::vector<Text> knobs_;
};

// The manager's own results, as Windows gives them.
TEST_F(ServicesSystemTest, ManagerResults) {
  ScHandle manager = platform().openSCManager(kScManagerAllAccess);
  ASSERT_NE(manager, 0u);
  EXPECT_EQ(platform().openService(manager, u"no.such.service", kServiceAllAccess), 0u);
  EXPECT_EQ(platform().getLastError(), kErrorServiceDoesNotExist);

  // The path is quoted because it contains a space ("C:\Program Files\..."); unquoted, Windows
  // could take the part before the space for the program.
  ScHandle service = platform().createService(manager, kName, kDisplay, kServiceAllAccess,
                                              kServiceDemandStart, u"\"" + exe_ + u"\"");
  ASSERT_NE(service, 0u);
  EXPECT_EQ(platform().createService(manager, kName, kDisplay, kServiceAllAccess,
                                     kServiceDemandStart, u"\"" + exe_ + u"\""),
            0u);
  EXPECT_EQ(platform().getLastError(), kErrorServiceExists);

  char16_t buffer[512] = {};
  // In: the room in the buffer. Out: the length of the name without its terminating null, here 23.
  uint32_t units = 512;
  ASSERT_TRUE(platform().getServiceDisplayName(manager, kName, buffer, &units));
  EXPECT_EQ(narrow(buffer), "VORNEX X.400 Mail (MTA)");
  EXPECT_EQ(units, 23u);
  // Five units cannot hold 23 and the null, so the call must fail rather than cut the name short.
  units = 5;
  EXPECT_FALSE(platform().getServiceDisplayName(manager, kName, buffer, &units));
  EXPECT_EQ(platform().getLastError(), kErrorInsufficientBuffer);

  ServiceStatus s;
  ASSERT_TRUE(platform().queryServiceStatus(service, &s));
  EXPECT_EQ(s.currentState, kServiceStopped);
  EXPECT_EQ(s.win32ExitCode, kErrorServiceNeverStarted);
  // A service that is not running refuses even the harmless interrogate control.
  for (uint32_t control : {kServiceControlInterrogate, kServiceControlStop}) {
    EXPECT_FALSE(platform().controlService(service, control, &s));
    EXPECT_EQ(platform().getLastError(), kErrorServiceNotActive);
  }

  ASSERT_TRUE(platform().startService(service));
  // startService returns before the service is up, so the state has to be polled before the next
  // checks mean anything.
  EXPECT_EQ(settledState(service), kServiceRunning);
  EXPECT_FALSE(platform().startService(service));
  EXPECT_EQ(platform().getLastError(), kErrorServiceAlreadyRunning);
  ASSERT_TRUE(platform().controlService(service, kServiceControlInterrogate, &s));
  EXPECT_EQ(s.currentState, kServiceRunning);
  EXPECT_EQ(s.controlsAccepted & kServiceAcceptStop, kServiceAcceptStop);

  // The control returns at once with the first pending status, check point 1; the end of the stop
  // is waited for separately.
  ASSERT_TRUE(platform().controlService(service, kServiceControlStop, &s));
  EXPECT_EQ(s.currentState, kServiceStopPending);
  EXPECT_EQ(s.checkPoint, 1u);
  EXPECT_EQ(settledState(service), kServiceStopped);
  // Queried afresh because s still holds the pending status. Exit code 0 has now replaced the
  // never-started code seen above.
  ASSERT_TRUE(platform().queryServiceStatus(service, &s));
  EXPECT_EQ(s.win32ExitCode, 0u);

  // Deleting marks the service, and it goes once its last handle is closed. That is why the open
  // by name is tried after the close; the manager's handle does not hold it.
  EXPECT_TRUE(platform().deleteService(service));
  EXPECT_TRUE(platform().closeServiceHandle(service));
  EXPECT_EQ(platform().openService(manager, kName, kServiceAllAccess), 0u);
  EXPECT_EQ(platform().getLastError(), kErrorServiceDoesNotExist);
  EXPECT_TRUE(platform().closeServiceHandle(manager));
}

// What the install, upgrade and remove procedures do with the service, end to end.
TEST_F(ServicesSystemTest, RecordRunsTheServiceThroughItsLife) {
  {
    ServiceRecord record(kName, exe_, kDisplay);
    ASSERT_TRUE(record.install());
    // A repeated install keeps the registered service and succeeds.
    ASSERT_TRUE(record.install());
    EXPECT_THAT(serviceLines(), ElementsAre(Pair(10, "Installing VORNEX X.400 Mail (MTA)"),
                                            Pair(10, "Installing VORNEX X.400 Mail (MTA)")));
  }
  RegistryKey definition(kHKeyLocalMachine, u"SYSTEM\\CurrentControlSet\\Services\\vornex.zantor");
  uint32_t type = 0;
  EXPECT_TRUE(definition.queryNumber(u"Type", type));
  EXPECT_EQ(type, kServiceWin32OwnProcess);

  {
    // Neither the path nor the display name is passed this time, so the record has to find both
    // itself.
    ServiceRecord record(kName, kRecordKey);
    EXPECT_EQ(narrow(record.executablePath()), narrow(exe_));
    EXPECT_EQ(narrow(record.displayName()), "VORNEX X.400 Mail (MTA)");
    ASSERT_TRUE(record.hasHandle());

    EXPECT_TRUE(record.start());
    uint32_t state = 0;
    // No polling is needed here: start() and stop() wait for the service to reach its state before
    // they return true.
    EXPECT_TRUE(record.queryState(state));
    EXPECT_EQ(state, kServiceRunning);
    EXPECT_TRUE(record.stop(10));
    EXPECT_TRUE(record.queryState(state));
    EXPECT_EQ(state, kServiceStopped);
    EXPECT_FALSE(record.stop(10));  // already stopped: the stop control fails
    EXPECT_THAT(serviceLines(),
                ElementsAre(Pair(10, "Starting VORNEX X.400 Mail (MTA)"),
                            Pair(5, "Service - Started service 'vornex.zantor'"),
                            Pair(10, "Stopping VORNEX X.400 Mail (MTA)"),
                            Pair(5, "Service - Stopped service 'vornex.zantor'"),
                            Pair(10, "Stopping VORNEX X.400 Mail (MTA)"),
                            Pair(5, "Service - Unable to stop service 'vornex.zantor'")));

    EXPECT_TRUE(record.upgrade());
    // With true the report says "Erasing"; with false, as in ScriptedRefusals, it says "Removing".
    EXPECT_TRUE(record.uninstall(true));
    EXPECT_TRUE(record.upgrade());  // the record's open handle still keeps the service
    EXPECT_THAT(serviceLines(), ElementsAre(Pair(10, "Upgrading VORNEX X.400 Mail (MTA)"),
                                            Pair(10, "Uninstalling VORNEX X.400 Mail (MTA)"),
                                            Pair(5, "Service - Erasing service 'vornex.zantor'"),
                                            Pair(10, "Upgrading VORNEX X.400 Mail (MTA)")));
  }
  // Closing the record's handle, the last one, has deleted the service.
  ServiceRecord record(kName, exe_, kDisplay);
  // This record never installed anything, so with the service gone there is nothing for it to
  // upgrade or open.
  EXPECT_FALSE(record.upgrade());
  EXPECT_FALSE(record.openService());
  EXPECT_THAT(serviceLines(),
              ElementsAre(Pair(10, "Upgrading VORNEX X.400 Mail (MTA)"),
                          Pair(5, "Service - Unable to upgrade service 'vornex.zantor'"),
                          Pair(5, "Service - Unable to open service 'vornex.zantor'")));
}

// A stop whose check point stalls for 2.5 s: the time-out line after the first wait hint
// (500 ms), then the grace wait with what is left of the 10 s, which sees it stop.
TEST_F(ServicesSystemTest, StalledStopGivesTheTimeOutAndGraceWaitLines) {
  script(u"StallStop", 2500);
  ServiceRecord record(kName, exe_, kDisplay);
  ASSERT_TRUE(record.install());
  ASSERT_TRUE(record.start());
  serviceLines();
  // The stop still counts as a success after the time-out line. Of the 10 seconds, 0.5 are used up
  // by the first wait; the 9.5 left are reported as 9 whole seconds.
  EXPECT_TRUE(record.stop(10));
  EXPECT_THAT(serviceLines(),
              ElementsAre(Pair(10, "Stopping VORNEX X.400 Mail (MTA)"),
                          Pair(5,
                               "Service - Stop Service 'vornex.zantor' timed out (checkpoint "
                               "1, 500 ms"),
                          Pair(5, "Service - Stop Service 'vornex.zantor', waiting 9 seconds"),
                          Pair(5, "Service - Stopped service 'vornex.zantor'")));
}

// Both cases share one machine, so each pass must remove its service and settings before the next
// one installs again.
TEST_F(ServicesSystemTest, ScriptedStartFailures) {
  struct Case {
    const char16_t* knob;
    std::string line;
  } cases[] = {
      {u"StallStart", "Service - Start Service 'vornex.zantor' timed out (checkpoint 1, 500 ms"},
      {u"StartExit", "Service - Unable to start service 'vornex.zantor'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.knob));
    capture_.clear();
    // Wrapping the literal in Text compares characters, not pointers. StallStart gets the largest
    // 32-bit number so that the stall outlasts the wait in start().
    script(c.knob, c.knob == Text(u"StallStart") ? 0xFFFFFFFFu : 5u);
    {
      // The inner block closes the record's handle before the clean-up; left open, it would keep
      // the deleted service alive into the next pass.
      ServiceRecord record(kName, exe_, kDisplay);
      ASSERT_TRUE(record.install());
      EXPECT_FALSE(record.start());
      EXPECT_THAT(serviceLines(),
                  ElementsAre(Pair(10, "Installing VORNEX X.400 Mail (MTA)"),
                              Pair(10, "Starting VORNEX X.400 Mail (MTA)"), Pair(5, c.line)));
    }
    // The stalled process may still be running, and a running service would outlive its deletion.
    // On Windows this call deletes the service as well, so the results of the three calls that
    // follow are not checked.
    machine_.killService(kName);
    ScHandle service = openOwn();
    platform().deleteService(service);
    platform().closeServiceHandle(service);
    // The whole key is deleted next, so the destructor has no single values left to remove.
    knobs_.clear();
    platform().regDeleteKey(kHKeyLocalMachine, u"SOFTWARE\\mtasetup\\mta-standin");
  }
}

TEST_F(ServicesSystemTest, ScriptedRefusals) {
  script(u"RefuseStop", 1);
  script(u"RemoveExit", 4);
  ServiceRecord record(kName, exe_, kDisplay);
  ASSERT_TRUE(record.install());
  ASSERT_TRUE(record.start());
  serviceLines();
  // The refusal is reported at once, without a time-out line, and the service keeps running, so
  // the uninstall below meets a live service.
  EXPECT_FALSE(record.stop(10));
  EXPECT_FALSE(record.uninstall(false));
  EXPECT_THAT(serviceLines(),
              ElementsAre(Pair(10, "Stopping VORNEX X.400 Mail (MTA)"),
                          Pair(5, "Service - Unable to stop service 'vornex.zantor'"),
                          Pair(10, "Uninstalling VORNEX X.400 Mail (MTA)"),
                          Pair(5, "Service - Removing service 'vornex.zantor'"),
                          Pair(5, "Service - Unable to uninstall service 'vornex.zantor'")));
}

}  // namespace
}  // namespace mtasetup
