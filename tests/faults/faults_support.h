// What the fault, interruption and concurrency tests share: a package of the MTA built
// once per test program, fresh machine roots, the setup host run as a process, and a
// snapshot of what an installation left on a machine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/setup_result.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_service_state.h"
#include "support/test_machine.h"
#include "support/test_paths.h"

namespace mtasetup::faults {

// A new folder made with mkdtemp in TMPDIR (else /tmp); name ends in XXXXXX.
std::string makeTempFolder(const char* name);

// A package of four records, built once for the test program: the stand-in service as
// zantor.exe, a text file, a shared library (all three MTAFILES, stored plain) and an
// LZ32-compressed table (MTAWORKING).
struct TestPackage {
  std::string hostFolder;  // holds the package file
  Text transferDir;        // the same folder as drive Z: sees it
  Text archiveFile;        // the package's file name
};
const TestPackage& testPackage();

// The parameter texts of an install, an upgrade (to the same package) and a removal of
// testPackage(); logPath empty: no install log.
std::string installText(const std::string& logPath = std::string());
std::string upgradeText();
const char* removeText();
// The three actions run in this process on the platform in use, as the library runs them.
SetupResult install(const std::string& text);
SetupResult upgrade(const std::string& text);
SetupResult remove(const std::string& text);

// Kills the MTA's service process on the machine at root, if one runs, and waits until it
// is gone.
void killService(const std::string& root);
// The processes that still work on the machine at root (an orphaned "-install" of a
// killed host, say), but the process servicePid.
std::vector<int> workersOn(const std::string& root, int64_t servicePid);
// Waits, up to five seconds, until only the MTA's service process works on the machine.
void waitForWorkers(const std::string& root);

// A fresh embedded machine, prepared as the product's setup host leaves it before calling
// the library: the VORNEX folder of Common Files exists. The MTA's service is the stand-in's,
// which killService() ends.
class PreparedMachine : public TestMachine {
 public:
  PreparedMachine();
  // The host path of a file below drive C:, given as a host path relative to it.
  std::string onDriveC(const std::string& relative) const { return inRoot("drive_c/" + relative); }
};

// What an installation consists of on a machine.
struct Installation {
  std::map<std::string, std::string> files;   // below drive_c, but the two logs: content
  std::map<std::string, std::string> values;  // "key|value name" -> "type:data" of the MTA's keys
  std::set<std::string> archiveEntries;       // distinct lines of the archive log
  bool archiveWholeLines = true;  // every line ends with CR LF and has the entry grammar
  size_t archiveLines = 0;        // lines of the archive log, repeated ones included
  uint32_t serviceState = 0;      // 0 when the service does not exist
  int sharedCount = 0;            // SharedDLLs count of the shared library, 0 when none
};
Installation snapshot(const std::string& root);
// The state of the MTA's service on the machine, 0 when there is no such service.
uint32_t serviceStateOn(PosixPlatform& machine);
// What a clean install of testPackage() leaves, made once per test program.
const Installation& referenceInstallation();
// The verdict of SQLite's integrity check on a database ("ok" when it is whole).
std::string integrityOf(const std::string& database);
// The entries of two maps that differ, each as WHAT, how, the name and end.
std::string mapDifferences(const std::map<std::string, std::string>& a,
                           const std::map<std::string, std::string>& b, const char* what,
                           const char* end);
// Describes the differences, empty when a and b are the same installation.
std::string differences(const Installation& a, const Installation& b);

// A program run to its end (or its death). Output goes to a file of its own.
struct RunResult {
  int exitCode = -1;      // when it exited
  int signal = 0;         // when a signal ended it
  bool timedOut = false;  // killed by waitFor's watchdog
  std::string output;     // standard output and error
};
struct RunOptions {
  std::vector<std::string> environment;  // NAME=VALUE added to this process's own
  bool withoutFileOverride = false;      // drop the capability to override file permissions
};
// Starts the program; the caller waits with waitFor.
int64_t startProgram(const std::vector<std::string>& argv, const RunOptions& options = {});
RunResult waitFor(int64_t pid);
// The same with a watchdog: a program still running after the given time is killed (a
// program that hangs fails its test instead of holding up the whole run).
RunResult waitFor(int64_t pid, int seconds);
RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options = {});
// True when a process started withoutFileOverride is held to file permissions (always,
// unless it runs as root and cannot drop the capability).
bool filePermissionsHold();

// The host runner's command line for an install of testPackage() on root.
std::vector<std::string> hostInstall(const std::string& root,
                                     const std::string& logPath = std::string());
// The same for a removal.
std::vector<std::string> hostRemove(const std::string& root,
                                    const std::string& logPath = std::string());

// The whole text of a host file; empty when it cannot be read.
std::string readHostFile(const std::string& path);

}  // namespace mtasetup::faults
