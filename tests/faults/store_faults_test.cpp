// A registry store that is busy or read-only, a service executable that cannot start and
// a service process that dies while it is being stopped: each ends with the result and the
// lines its layer gives, and the same action run again afterwards ends well.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "faults/faults_support.h"
#include "platform/fake/fake_platform.h"
#include "support/report_capture.h"

namespace mtasetup::faults {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const Text kSettingsKey = u"software\\vornex\\services\\zantor\\currentversion\\settings";
const Text kCreateSettingsFailed =
    u"Registry - unable to create registry key '" + kSettingsKey + u"' - 1016";

// Creates the machine's registry database, as the first program on a new machine does.
void createRegistry(const std::string& root) {
  PosixPlatform machine(root);
  RegKey key = 0;
  ASSERT_EQ(machine.regOpenKeyEx(kHKeyLocalMachine, u"SOFTWARE", 0, kKeyRead, &key), 0);
  machine.regCloseKey(key);
}

// Another process's connection that holds the registry's write lock.
class WriteLock {
 public:
  explicit WriteLock(const std::string& root) {
    sqlite3_open_v2((root + "/registry.db").c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    held_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~WriteLock() {
    release();
    sqlite3_close(db_);
  }
  bool held() const { return held_; }
  void release() {
    if (held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    held_ = false;
  }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

// Sets an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedVariable() { unsetenv(name_); }

 private:
  const char* name_;
};

TEST(StoreFaults, ARegistryThatStaysBusyFailsTheSettingsAndTheInstallAgainIsGood) {
  ScopedVariable shortWait("MTASETUP_REGISTRY_BUSY_MS", "200");
  PreparedMachine machine;
  createRegistry(machine.root());
  WriteLock other(machine.root());
  ASSERT_TRUE(other.held());
  {
    ReportCapture log;
    EXPECT_EQ(install(installText()), SetupConfigError);
    std::vector<Text> lines = log.texts(kLevelDetail);
    ASSERT_FALSE(lines.empty());
    // Reads go on beside the writer; every write gives up once the wait is over.
    EXPECT_THAT(lines, Contains(u"Unpacking - C:\\VORNEX\\work\\routing.tbl"));
    EXPECT_EQ(lines.back(), kCreateSettingsFailed);
  }
  other.release();
  EXPECT_EQ(install(installText()), SetupOk);
  EXPECT_EQ(differences(referenceInstallation(), snapshot(machine.root())), "");
  EXPECT_EQ(integrityOf(machine.root() + "/registry.db"), "ok");
}

TEST(StoreFaults, AWriterThatFinishesWithinTheWaitIsWaitedFor) {
  PreparedMachine machine;
  createRegistry(machine.root());
  WriteLock other(machine.root());
  ASSERT_TRUE(other.held());
  std::thread finish([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.release();
  });
  SetupResult result = install(installText());
  finish.join();
  EXPECT_EQ(result, SetupOk);
  EXPECT_EQ(differences(referenceInstallation(), snapshot(machine.root())), "");
}

TEST(StoreFaults, AReadOnlyRegistryFailsTheSettingsAndTheInstallAgainIsGood) {
  if (!filePermissionsHold()) GTEST_SKIP() << "runs as root and cannot drop the file override";
  PreparedMachine machine;
  createRegistry(machine.root());
  const std::string database = machine.root() + "/registry.db";
  ASSERT_EQ(chmod(database.c_str(), 0444), 0);
  RunResult first =
      runProgram(hostInstall(machine.root(), "C:\\setup.log"), {{}, /*withoutFileOverride=*/true});
  EXPECT_EQ(first.exitCode, 10) << first.output;
  const std::string log = readHostFile(machine.onDriveC("setup.log"));
  EXPECT_THAT(log, HasSubstr(toUtf8(kCreateSettingsFailed) + "\r\n"));
  EXPECT_THAT(log, Not(HasSubstr("Installing the services")));

  // The store is the database with its journal files, which SQLite made as read-only as
  // the database: all of them are made writable again.
  for (const char* suffix : {"", "-wal", "-shm"}) chmod((database + suffix).c_str(), 0644);
  RunResult again = runProgram(hostInstall(machine.root()), {{}, true});
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(differences(referenceInstallation(), snapshot(machine.root())), "");
  EXPECT_EQ(integrityOf(database), "ok");
}

TEST(StoreFaults, AServiceExecutableThatCannotStartFailsTheServiceAndTheInstallAgainIsGood) {
  PreparedMachine machine;
  FakePlatform fake(machine.platform());
  ScopedPlatform use(fake);
  fake.failAt(Operation::createProcess, 1, kErrorNotEnoughMemory);
  {
    ReportCapture log;
    EXPECT_EQ(install(installText()), SetupServiceError);
    EXPECT_THAT(log.texts(kLevelDetail),
                testing::IsSupersetOf(
                    {Text(u"Unable to execute \"C:\\Program Files\\VORNEX\\MTA\\zantor.exe\" "
                          u"-install - 8"),
                     Text(u"Service - Unable to install service 'vornex.zantor'")}));
    EXPECT_EQ(log.texts(kLevelDetail).back(),
              u"Service - Unable to install service 'vornex.zantor'");
  }
  EXPECT_EQ(snapshot(machine.root()).serviceState, 0u);
  EXPECT_EQ(install(installText()), SetupOk);
  EXPECT_EQ(differences(referenceInstallation(), snapshot(machine.root())), "");
}

// The service process dies right after it accepted the stop control: the manager then
// reports it stopped, and the action goes on.
TEST(StoreFaults, AServiceProcessThatDiesDuringTheStopCountsAsStopped) {
  struct Action {
    const char* name;
    SetupResult (*run)(const std::string&);
    std::string text;
    uint32_t serviceAfter;
  };
  const Action actions[] = {{"upgrade", upgrade, upgradeText(), kServiceRunning},
                            {"remove", remove, removeText(), 0}};
  for (const Action& action : actions) {
    SCOPED_TRACE(action.name);
    PreparedMachine machine;
    FakePlatform fake(machine.platform());
    ScopedPlatform use(fake);
    ASSERT_EQ(install(installText()), SetupOk);
    int stops = 0;
    fake.on.controlService = [&](ScHandle service, uint32_t control, ServiceStatus* status) {
      bool sent = fake.target().controlService(service, control, status);
      if (control == kServiceControlStop && sent) {
        ++stops;
        machine.killService();
      }
      return sent;
    };
    ReportCapture log;
    EXPECT_EQ(action.run(action.text), SetupOk);
    EXPECT_EQ(stops, 1);
    EXPECT_THAT(log.texts(kLevelDetail), Contains(u"Service - Stopped service 'vornex.zantor'"));
    EXPECT_EQ(snapshot(machine.root()).serviceState, action.serviceAfter);
  }
}

}  // namespace
}  // namespace mtasetup::faults
