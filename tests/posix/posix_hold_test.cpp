// A setup action holds the machine's gate from one call to the next (holdMachine). Other
// processes must still get through at once, see every name the holder makes while it holds
// it, and be seen by the holder, as they are when nobody holds anything.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "posix/posix_fixture.h"

namespace mtasetup {
namespace posix_test {
namespace {

class MachineHoldTest : public EmbeddedMachineTest {
 protected:
  bool found(PosixPlatform& on, const Text& path) {
    return on.getFileAttributes(path) != kInvalidFileAttributes;
  }
  static bool makeFile(PosixPlatform& on, const Text& path) {
    Handle h = on.createFile(path, kGenericWrite, 0, kCreateNew, 0);
    return h != kInvalidHandle && on.closeHandle(h);
  }
  // Runs body in a child process on the same root; its exit code, or -1 when it has not ended
  // within a few seconds. The wait makes no platform call: whatever lets the child through
  // a hold of this process must work on its own.
  int inChild(const std::function<bool(PosixPlatform&)>& body) {
    pid_t pid = fork();
    if (pid == 0) {
      PosixPlatform child(root());
      _exit(body(child) ? 0 : 1);
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(MachineHoldTest, OtherProcessesChangeNamesWhileTheMachineIsHeld) {
  machine().holdMachine(true);
  // The hold has the gate once a name is changed; the holder's cache knows the folder.
  ASSERT_TRUE(makeFile(machine(), u"C:\\Mine.txt"));
  EXPECT_FALSE(found(machine(), u"C:\\THEIRS.TXT"));
  for (int round = 0; round < 5; ++round) {
    Text name = u"C:\\theirs" + widen(std::to_string(round)) + u".txt";
    Text upper = u"C:\\THEIRS" + widen(std::to_string(round)) + u".TXT";
    ASSERT_EQ(inChild([&](PosixPlatform& child) { return makeFile(child, name); }), 0) << round;
    EXPECT_TRUE(found(machine(), upper)) << round;
    ASSERT_EQ(inChild([&](PosixPlatform& child) { return child.deleteFile(upper); }), 0) << round;
    EXPECT_FALSE(found(machine(), name)) << round;
    // And the holder goes on changing names after each of them.
    ASSERT_TRUE(makeFile(machine(), u"C:\\Mine" + widen(std::to_string(round)) + u".txt"));
  }
  // A drive mapped by another process is the holder's at its next call.
  EXPECT_EQ(machine().getDriveType(u"D:\\"), kDriveNoRootDir);
  std::string folder = host("d-drive");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ASSERT_EQ(
      inChild([&](PosixPlatform& child) { return child.mapDrive(u'D', folder, kDriveFixed); }), 0);
  EXPECT_EQ(machine().getDriveType(u"D:\\"), kDriveFixed);
  EXPECT_TRUE(makeFile(machine(), u"D:\\OnD.txt"));
  machine().holdMachine(false);
  EXPECT_TRUE(exists(folder + "/OnD.txt"));
}

TEST_F(MachineHoldTest, NamesMadeUnderAHoldAreSeenByOthersAtOnce) {
  // The other process knows the folder first (a name looked up in another case), then the
  // holder makes names in it without letting go of the gate in between.
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  constexpr int kRounds = 20;
  pid_t pid = fork();
  if (pid == 0) {
    PosixPlatform child(root());
    bool right = true;
    char step = 0;
    for (int round = 0; round < kRounds; ++round) {
      Text upper = u"C:\\HELD" + widen(std::to_string(round)) + u".TXT";
      right = right && !found(child, upper);
      if (write(toParent[1], "r", 1) != 1 || read(toChild[0], &step, 1) != 1) _exit(2);
      right = right && found(child, upper);
    }
    _exit(right ? 0 : 1);
  }
  machine().holdMachine(true);
  char step = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(read(toParent[0], &step, 1), 1);
    ASSERT_TRUE(makeFile(machine(), u"C:\\held" + widen(std::to_string(round)) + u".txt"));
    ASSERT_EQ(write(toChild[1], "m", 1), 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  machine().holdMachine(false);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST_F(MachineHoldTest, HandlesOpenUnderAHoldKeepTheirShareModesForOthers) {
  machine().holdMachine(true);
  // Made and opened under the hold, denying everything, then opened again by this process.
  Handle mine = machine().createFile(u"C:\\Locked.txt", kGenericWrite, 0, kCreateNew, 0);
  ASSERT_NE(mine, kInvalidHandle);
  EXPECT_EQ(machine().createFile(u"C:\\LOCKED.TXT", kGenericRead, kFileShareRead | kFileShareWrite,
                                 kOpenExisting, 0),
            kInvalidHandle);
  EXPECT_EQ(machine().getLastError(), kErrorSharingViolation);
  Handle reader = machine().createFile(u"C:\\Shared.txt", kGenericRead | kGenericWrite,
                                       kFileShareRead, kCreateNew, 0);
  ASSERT_NE(reader, kInvalidHandle);
  Handle closed = machine().createFile(u"C:\\Closed.txt", kGenericWrite, 0, kCreateNew, 0);
  ASSERT_TRUE(machine().closeHandle(closed));
  auto opens = [](PosixPlatform& child, const Text& path, uint32_t access) {
    Handle h = child.createFile(path, access, kFileShareRead | kFileShareWrite | kFileShareDelete,
                                kOpenExisting, 0);
    if (h == kInvalidHandle) return child.getLastError() == kErrorSharingViolation ? 32 : 1;
    child.closeHandle(h);
    return 0;
  };
  EXPECT_EQ(
      inChild([&](PosixPlatform& c) { return opens(c, u"C:\\Locked.txt", kGenericRead) == 32; }),
      0);
  EXPECT_EQ(
      inChild([&](PosixPlatform& c) { return opens(c, u"C:\\Shared.txt", kGenericRead) == 0; }), 0);
  EXPECT_EQ(
      inChild([&](PosixPlatform& c) { return opens(c, u"C:\\Shared.txt", kGenericWrite) == 32; }),
      0);
  EXPECT_EQ(inChild([&](PosixPlatform& c) {
              return !c.deleteFile(u"C:\\Shared.txt") && c.getLastError() == kErrorSharingViolation;
            }),
            0);
  EXPECT_EQ(
      inChild([&](PosixPlatform& c) { return opens(c, u"C:\\Closed.txt", kGenericWrite) == 0; }),
      0);
  machine().closeHandle(mine);
  machine().closeHandle(reader);
  machine().holdMachine(false);
}

TEST_F(MachineHoldTest, ChangesFromOutsideAreSeenAfterTheWindowWhileHeld) {
  machine().holdMachine(true);
  ASSERT_TRUE(makeFile(machine(), u"C:\\Known.txt"));
  EXPECT_FALSE(found(machine(), u"C:\\OUTSIDE.TXT"));
  // Made and removed behind the platform's back, in a folder the holder knows well.
  int fd = creat(host("drive_c/outside.txt").c_str(), 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_TRUE(found(machine(), u"C:\\OUTSIDE.TXT"));
  ASSERT_EQ(unlink(host("drive_c/Known.txt").c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_FALSE(found(machine(), u"C:\\known.txt"));
  EXPECT_TRUE(makeFile(machine(), u"C:\\KNOWN.TXT"));
  machine().holdMachine(false);
  EXPECT_TRUE(exists(host("drive_c/KNOWN.TXT")));
}

TEST_F(MachineHoldTest, AHolderThatDiesLeavesNothingStale) {
  EXPECT_FALSE(found(machine(), u"C:\\LEFT.TXT"));
  // The child ends without giving up its hold: the kernel drops its lock, and its changes
  // must still be seen by everyone.
  ASSERT_EQ(inChild([](PosixPlatform& child) {
              child.holdMachine(true);
              bool made = makeFile(child, u"C:\\left.txt");
              _exit(made ? 0 : 1);
              return made;
            }),
            0);
  EXPECT_TRUE(found(machine(), u"C:\\LEFT.TXT"));
  ASSERT_TRUE(makeFile(machine(), u"C:\\After.txt"));
  EXPECT_TRUE(found(machine(), u"C:\\AFTER.TXT"));
  EXPECT_TRUE(found(machine(), u"C:\\Left.Txt"));
}

}  // namespace
}  // namespace posix_test
}  // namespace mtasetup
