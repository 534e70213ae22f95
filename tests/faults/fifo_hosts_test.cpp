// A FIFO where the setup host expects a file: the package, the install log, a destination
// whose version is checked. The host, run under a watchdog, ends with the failure line and
// the result of a file it cannot open, instead of waiting for a writer for ever.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "faults/faults_support.h"

namespace mtasetup::faults {
namespace {

using ::testing::HasSubstr;

constexpr int kWatchdogSeconds = 60;

bool isFifo(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// argv with the parameter name=... replaced by name=value.
std::vector<std::string> withParameter(std::vector<std::string> argv, const std::string& name,
                                       const std::string& value) {
  for (std::string& arg : argv)
    if (arg.rfind(name + "=", 0) == 0) arg = name + "=" + value;
  return argv;
}

TEST(SpecialFiles, AFifoForAFileEndsTheHostWithItsFailureInsteadOfBlocking) {
  struct Case {
    const char* what;
    std::string fifo;  // below drive_c, or "package" for the package file
    int exitCode;
    std::string line;  // in the install log, or in the host's output when the log is the FIFO
  };
  const Case cases[] = {
      {"the package", "package", 9, "Error - Unable to copy all installation files"},
      {"the install log", "setup.log", 0, "Starting VORNEX X.400 Mail (MTA)"},
      // Not placed, so the service's program cannot be run either.
      {"a destination whose version is checked", "Program Files/VORNEX/MTA/zantor.exe", 7,
       "Copy file failure (LZ32.DLL) -  C:\\Program Files\\VORNEX\\MTA\\~buf0001.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PreparedMachine machine;
    std::vector<std::string> argv = hostInstall(machine.root(), "C:\\setup.log");
    std::string fifo = machine.onDriveC(c.fifo);
    if (c.fifo == "package") {
      fifo = machine.root() + "/release.pkg";
      argv = withParameter(argv, "TransferDir", "Z:" + machine.root());
    }
    std::filesystem::create_directories(std::filesystem::path(fifo).parent_path());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    RunResult run = waitFor(startProgram(argv), kWatchdogSeconds);
    EXPECT_FALSE(run.timedOut) << "the host waited on the FIFO";
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    const std::string log =
        c.fifo == "setup.log" ? run.output : readHostFile(machine.onDriveC("setup.log"));
    EXPECT_THAT(log, HasSubstr(c.line));
    EXPECT_TRUE(isFifo(fifo));
  }
}

}  // namespace
}  // namespace mtasetup::faults
