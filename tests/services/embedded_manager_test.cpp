// What only the embedded service manager has to get right by itself: processes that die,
// deletion of a running service, images that cannot start, and the mtasc tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_service_state.h"
#include "support/test_machine.h"
#include "support/test_paths.h"

namespace mtasetup {
namespace {

const Text kName = u"vornex.zantor";

class EmbeddedManagerTest : public ::testing::Test {
 protected:
  EmbeddedManagerTest() : posix_(machine_.posix()), exe_(machine_.placeStandin()) {
    manager_ = posix_.openSCManager(kScManagerAllAccess);
  }
  ~EmbeddedManagerTest() override { posix_.closeServiceHandle(manager_); }

  // The image is a command line, so callers put the path in quotes: it contains spaces, and
  // arguments may follow it. Gives 0 when the service cannot be created.
  ScHandle create(const Text& image) {
    return posix_.createService(manager_, kName, u"VORNEX X.400 Mail (MTA)", kServiceAllAccess,
                                kServiceDemandStart, image);
  }
  // Reads the service's record from its file under the root, past the manager, since the tests
  // need the process id. The result of the read is dropped, so a caller has to check the pid
  // before using it.
  ServiceRuntime runtime() {
    ServiceRuntime r;
    ServiceStateFile(posix_.root(), kName).read(&r);
    return r;
  }
  // Runs mtasc on this machine; its output and exit code.
  std::string mtasc(const std::string& arguments, int* code) {
    // The root is quoted for the shell that popen runs; the arguments are not, so the shell splits
    // them into words.
    std::string command =
        buildDir() + "/tools/mtasc/mtasc --root '" + posix_.root() + "' " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // pclose waits for the command to end and gives a wait status, not an exit code. Anything but
    // a normal exit becomes -1, which matches neither of the codes expected below.
    int status = pclose(pipe);
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
  }

  // Has to stand before posix_ and exe_: members are built in the order of declaration, and both
  // are taken from the machine.
  TestMachine machine_{TestMachine::Start::untouched};
  PosixPlatform& posix_;
  Text exe_;
  ScHandle manager_ = 0;
};

TEST_F(EmbeddedManagerTest, AServiceWhoseProcessDiesIsStopped) {
  ScHandle service = create(u"\"" + exe_ + u"\"");
  ASSERT_TRUE(posix_.startService(service));
  pid_t pid = static_cast<pid_t>(runtime().pid);
  // Must stop the test before the kill: pid 0 would signal the test's own process group.
  ASSERT_GT(pid, 0);
  kill(pid, SIGKILL);
  ServiceStatus s;
  // Up to 200 pauses of 10 ms, two seconds, for the process to go; a start time of 0 counts as
  // gone.
  for (int i = 0; i < 200 && processStartTime(pid) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(posix_.queryServiceStatus(service, &s));
  EXPECT_EQ(s.currentState, kServiceStopped);
  // SIGKILL cannot be caught, so the service had no chance to report its own stop; state and exit
  // code have to come from the manager.
  EXPECT_EQ(s.win32ExitCode, kErrorProcessAborted);
  // And it can be started again.
  EXPECT_TRUE(posix_.startService(service));
  posix_.closeServiceHandle(service);
}

TEST_F(EmbeddedManagerTest, ADeletedServiceGoesWhenItHasStoppedAndItsHandlesAreClosed) {
  ScHandle service = create(u"\"" + exe_ + u"\"");
  ASSERT_TRUE(posix_.startService(service));
  ASSERT_TRUE(posix_.deleteService(service));
  // Deleting a running service only marks it. Until it is gone, a second delete and a new service
  // of the same name both fail with the same error.
  EXPECT_FALSE(posix_.deleteService(service));
  EXPECT_EQ(posix_.getLastError(), kErrorServiceMarkedForDelete);
  EXPECT_EQ(create(u"\"" + exe_ + u"\""), 0u);
  EXPECT_EQ(posix_.getLastError(), kErrorServiceMarkedForDelete);

  ServiceStatus s;
  ASSERT_TRUE(posix_.controlService(service, kServiceControlStop, &s));
  // At most 200 pauses of 20 ms, four seconds. The loop starts from the status that the stop
  // control filled in.
  for (int i = 0; i < 200 && s.currentState != kServiceStopped; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    posix_.queryServiceStatus(service, &s);
  }
  EXPECT_EQ(s.currentState, kServiceStopped);
  // Stopped, but a handle is open: the service stays until it closes.
  ScHandle again = posix_.openService(manager_, u"VORNEX.Zantor", kServiceAllAccess);
  // The name is opened in another letter case than it was created with, so this also checks that
  // case does not matter.
  EXPECT_NE(again, 0u);
  posix_.closeServiceHandle(again);
  posix_.closeServiceHandle(service);
  // Both handles are closed and the service has stopped, so the deletion takes effect and the name
  // is unknown again.
  EXPECT_EQ(posix_.openService(manager_, kName, kServiceAllAccess), 0u);
  EXPECT_EQ(posix_.getLastError(), kErrorServiceDoesNotExist);
}

TEST_F(EmbeddedManagerTest, AnImageThatCannotRunLeavesTheServiceStopped) {
  // A missing file, a missing folder and a path that names a folder each have their own error.
  struct Case {
    Text image;
    uint32_t error;
  } cases[] = {
      {u"\"C:\\Program Files\\VORNEX\\missing.exe\"", kErrorFileNotFound},
      {u"\"C:\\No Folder\\zantor.exe\" -x", kErrorPathNotFound},
      {u"\"C:\\Program Files\\Common Files\"", kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.image));
    ScHandle service = create(c.image);
    // Creating does not check the image: the service is made even though it cannot run, and the
    // error comes at the start.
    ASSERT_NE(service, 0u);
    EXPECT_FALSE(posix_.startService(service));
    EXPECT_EQ(posix_.getLastError(), c.error);
    ServiceStatus s;
    ASSERT_TRUE(posix_.queryServiceStatus(service, &s));
    EXPECT_EQ(s.currentState, kServiceStopped);
    // Every case uses the same name, so the service must be deleted and its handle closed before
    // the next create.
    EXPECT_TRUE(posix_.deleteService(service));
    posix_.closeServiceHandle(service);
  }
}

TEST_F(EmbeddedManagerTest, ANonServiceImageTimesOutAndIsEnded) {
  // The stand-in's "--help" prints and ends without ever connecting to the manager.
  ScHandle service = create(u"\"" + exe_ + u"\" --help");
  EXPECT_FALSE(posix_.startService(service));
  // The image itself can be started, so this is none of the errors of the test above: what fails
  // is the wait for it to connect.
  EXPECT_EQ(posix_.getLastError(), kErrorServiceRequestTimeout);
  ServiceStatus s;
  ASSERT_TRUE(posix_.queryServiceStatus(service, &s));
  EXPECT_EQ(s.currentState, kServiceStopped);
  posix_.closeServiceHandle(service);
}

TEST_F(EmbeddedManagerTest, MtascPrintsWhatScPrints) {
  int code = 0;
  // The tool is a process of its own that shares the root with this test, so each call works on
  // what the calls before it left there.
  EXPECT_THAT(mtasc("query vornex.zantor", &code),
              ::testing::HasSubstr("[SC] OpenService FAILED 1060:"));
  EXPECT_EQ(code, 1);
  posix_.closeServiceHandle(create(u"\"" + exe_ + u"\""));
  // rfind from position 0 gives 0 only when the output begins with this text; what follows is left
  // open.
  EXPECT_EQ(mtasc("start vornex.zantor", &code).rfind("SERVICE_NAME: vornex.zantor\n", 0), 0u);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(mtasc("query vornex.zantor", &code),
            "SERVICE_NAME: vornex.zantor\n"
            "        TYPE               : 10  WIN32_OWN_PROCESS\n"
            "        STATE              : 4  RUNNING\n"
            "        WIN32_EXIT_CODE    : 0  (0x0)\n"
            "        SERVICE_EXIT_CODE  : 0  (0x0)\n"
            "        CHECKPOINT         : 0x0\n"
            "        WAIT_HINT          : 0x0\n");
  EXPECT_THAT(mtasc("stop vornex.zantor", &code),
              ::testing::HasSubstr("STATE              : 3  STOP_PENDING\n"));
  EXPECT_EQ(code, 0);
  // Stop pending or already stopped: either way the second stop is refused.
  EXPECT_THAT(mtasc("stop vornex.zantor", &code),
              ::testing::HasSubstr("[SC] ControlService FAILED 10"));
  // The number is cut after "10" so that both 1061 (cannot accept the control now) and 1062 (not
  // active) match.
  EXPECT_EQ(code, 1);
  EXPECT_EQ(mtasc("delete vornex.zantor", &code), "[SC] DeleteService SUCCESS\n");
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace mtasetup
