// Names found in another case stay right while the folder changes: through this platform,
// through another platform or process on the same root, and from outside the platform.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "posix/posix_fixture.h"

namespace mtasetup {
namespace posix_test {
namespace {

class NameLookup : public EmbeddedMachineTest {
 protected:
  // The host name a Windows path leads to, or "" when its parent is missing.
  std::string resolved(PosixPlatform& on, const Text& path) {
    std::string out;
    uint32_t error;
    return on.resolvePath(path, &out, &error) ? out.substr(out.rfind('/') + 1) : "";
  }
  bool found(PosixPlatform& on, const Text& path) {
    return on.getFileAttributes(path) != kInvalidFileAttributes;
  }
  bool makeFile(PosixPlatform& on, const Text& path) {
    Handle h = on.createFile(path, kGenericWrite, 0, kCreateNew, 0);
    return h != kInvalidHandle && on.closeHandle(h);
  }
  // Waits past the window in which outside changes may go unseen.
  static void settle() { usleep(120 * 1000); }
};

TEST_F(NameLookup, FollowsThisPlatformsChanges) {
  // Each lookup in another case first fills the cache, so every change below updates it.
  EXPECT_FALSE(found(machine(), u"C:\\ALPHA.TXT"));
  ASSERT_TRUE(makeFile(machine(), u"C:\\Alpha.txt"));
  EXPECT_EQ(resolved(machine(), u"C:\\ALPHA.TXT"), "Alpha.txt");
  ASSERT_TRUE(machine().moveFile(u"C:\\alpha.TXT", u"C:\\Beta.txt"));
  EXPECT_FALSE(found(machine(), u"C:\\ALPHA.TXT"));
  EXPECT_EQ(resolved(machine(), u"C:\\bEtA.TxT"), "Beta.txt");
  // Only the case changes: the old spelling is gone, the new one found in any case.
  ASSERT_TRUE(machine().moveFile(u"C:\\beta.txt", u"C:\\BETA.txt"));
  EXPECT_EQ(resolved(machine(), u"C:\\beta.TXT"), "BETA.txt");
  ASSERT_TRUE(machine().deleteFile(u"C:\\Beta.Txt"));
  EXPECT_FALSE(found(machine(), u"C:\\BETA.TXT"));
  EXPECT_EQ(machine().getLastError(), kErrorFileNotFound);

  // Folders, and what was looked up inside a folder that is removed and made again.
  ASSERT_TRUE(machine().createDirectory(u"C:\\Gamma"));
  ASSERT_TRUE(makeFile(machine(), u"C:\\GAMMA\\Inner.dat"));
  EXPECT_EQ(resolved(machine(), u"C:\\gamma\\INNER.DAT"), "Inner.dat");
  ASSERT_TRUE(machine().deleteFile(u"C:\\gamma\\inner.dat"));
  ASSERT_TRUE(machine().removeDirectory(u"C:\\GAMMA"));
  EXPECT_FALSE(found(machine(), u"C:\\gamma"));
  ASSERT_TRUE(machine().createDirectory(u"C:\\gamma"));
  EXPECT_FALSE(found(machine(), u"C:\\Gamma\\INNER.DAT"));
  ASSERT_TRUE(makeFile(machine(), u"C:\\gamma\\inner.DAT"));
  EXPECT_EQ(resolved(machine(), u"C:\\GAMMA\\Inner.dat"), "inner.DAT");

  // A file deleted when its handle closes.
  Handle h = machine().createFile(u"C:\\Temp.tmp", kGenericWrite, 0, kCreateNew, 0x04000000);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_TRUE(found(machine(), u"C:\\TEMP.TMP"));
  machine().closeHandle(h);
  EXPECT_FALSE(found(machine(), u"C:\\TEMP.TMP"));
}

TEST_F(NameLookup, SeesChangesOfAnotherPlatformAtOnce) {
  PosixPlatform other(root());
  for (int round = 0; round < 20; ++round) {
    Text upper = u"C:\\FILE" + widen(std::to_string(round)) + u".TXT";
    Text lower = u"C:\\file" + widen(std::to_string(round)) + u".txt";
    // Another object in this process, then another process: no wait in between, so the
    // folder's timestamps often do not change, and only the shared counter tells.
    EXPECT_FALSE(found(machine(), upper));
    ASSERT_TRUE(makeFile(other, lower));
    EXPECT_TRUE(found(machine(), upper)) << round;
    pid_t pid = fork();
    if (pid == 0) {
      PosixPlatform child(root());
      _exit(child.deleteFile(lower) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(found(machine(), upper)) << round;
    pid = fork();
    if (pid == 0) {
      PosixPlatform child(root());
      _exit(makeFile(child, lower) ? 0 : 1);
    }
    waitpid(pid, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(found(machine(), upper)) << round;
  }
}

TEST_F(NameLookup, SeesChangesFromOutsideAfterTheWindow) {
  std::string drive = host("drive_c/");
  EXPECT_FALSE(found(machine(), u"C:\\OUTSIDE.TXT"));
  int fd = creat((drive + "outside.txt").c_str(), 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  settle();
  EXPECT_EQ(resolved(machine(), u"C:\\OUTSIDE.TXT"), "outside.txt");
  ASSERT_EQ(rename((drive + "outside.txt").c_str(), (drive + "Moved.txt").c_str()), 0);
  // A name the cache still holds is checked before use, window or not.
  EXPECT_FALSE(found(machine(), u"C:\\OUTSIDE.TXT"));
  settle();
  EXPECT_EQ(resolved(machine(), u"C:\\MOVED.TXT"), "Moved.txt");
  // Two names that differ only in case, made outside: the first in byte order wins, and
  // deleting it through the platform leaves the other one found.
  fd = creat((drive + "moved.txt").c_str(), 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  settle();
  EXPECT_EQ(resolved(machine(), u"C:\\MOVED.txt"), "Moved.txt");
  ASSERT_TRUE(machine().deleteFile(u"C:\\Moved.txt"));
  EXPECT_EQ(resolved(machine(), u"C:\\MOVED.txt"), "moved.txt");
}

}  // namespace
}  // namespace posix_test
}  // namespace mtasetup
