// The embedded machine's root, drives and host files.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/posix/posix_files.h"
#include "posix/posix_fixture.h"

namespace mtasetup {
namespace posix_test {
namespace {

using MachineTest = EmbeddedMachineTest;

// Merely asking for attributes makes the tree: nothing is on the host before the first call, and
// that call already finds the folder it has just created. The host check therefore has to come
// before any use of the machine.
TEST_F(MachineTest, FirstUseSetsUpDriveCWithCommonFiles) {
  EXPECT_FALSE(exists(host("drive_c")));
  EXPECT_EQ(machine().getFileAttributes(u"C:\\Program Files\\Common Files"),
            kFileAttributeDirectory);
  EXPECT_TRUE(exists(host("drive_c/Program Files/Common Files")));
}

// The root is taken from the first variable that is set and not empty: MTASETUP_ROOT as it stands,
// then XDG_DATA_HOME plus "/mtasetup", then HOME plus "/.local/share/mtasetup". The last row shows
// that an empty string counts as unset, since it falls through to HOME.
TEST_F(MachineTest, DefaultRootFollowsTheEnvironment) {
  struct Case {
    const char* root;
    const char* xdg;
    const char* home;
    std::string expected;
  };
  const Case cases[] = {{"/r", "/x", "/h", "/r"},
                        {nullptr, "/x", "/h", "/x/mtasetup"},
                        {"", "", "/h", "/h/.local/share/mtasetup"}};
  // A null in the table means the variable is absent, which differs from empty; setenv cannot
  // express that, so it is removed instead.
  auto put = [](const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  };
  // The values are copied because a later setenv may invalidate what getenv returned, and `had`
  // keeps an unset variable apart from an empty one.
  std::string saved[3];
  const char* names[3] = {"MTASETUP_ROOT", "XDG_DATA_HOME", "HOME"};
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = getenv(names[i]);
    had[i] = v != nullptr;
    if (v != nullptr) saved[i] = v;
  }
  for (const Case& c : cases) {
    put("MTASETUP_ROOT", c.root);
    put("XDG_DATA_HOME", c.xdg);
    put("HOME", c.home);
    EXPECT_EQ(PosixPlatform::defaultRoot(), c.expected);
  }
  // The environment belongs to the whole process, so later tests would see the made-up paths
  // without this. The loop above uses EXPECT, so a mismatch still gets here.
  for (int i = 0; i < 3; ++i) put(names[i], had[i] ? saved[i].c_str() : nullptr);
}

// Each part of a path that exists resolves to its host spelling, whatever case was asked for; a
// last part that does not exist keeps the caller's spelling and is no error. So
// "c:/VORNEX\data.txt" gives "Vornex/Data.TXT", while "New File.Log" stays as written under
// "Vornex".
TEST_F(MachineTest, ExistingNamesAreFoundWhateverTheCaseAndNewOnesKeepTheirs) {
  ASSERT_TRUE(machine().createDirectory(u"C:\\Vornex"));
  writeHost(host("drive_c/Vornex/Data.TXT"), "abc");
  std::string resolved;
  uint32_t error = 0;
  ASSERT_TRUE(machine().resolvePath(u"c:/VORNEX\\data.txt", &resolved, &error));
  EXPECT_EQ(resolved, host("drive_c/Vornex/Data.TXT"));
  ASSERT_TRUE(machine().resolvePath(u"C:\\vornex\\New File.Log", &resolved, &error));
  EXPECT_EQ(resolved, host("drive_c/Vornex/New File.Log"));
  // "sub" does not exist, so the dots have to be folded in the text before the disk is searched:
  // the path shrinks to C:\vornex\Data.txt and then matches Data.TXT.
  ASSERT_TRUE(machine().resolvePath(u"C:\\vornex\\sub\\..\\.\\Data.txt", &resolved, &error));
  EXPECT_EQ(resolved, host("drive_c/Vornex/Data.TXT"));

  struct Bad {
    const char16_t* path;
    uint32_t error;
  };
  // In order: a missing parent folder, a letter with no drive, a network path, a forbidden
  // character, and a file used as if it were a folder. Only the forbidden character is an invalid
  // name; the others are paths that lead nowhere.
  const Bad bad[] = {{u"C:\\nothere\\file.txt", kErrorPathNotFound},
                     {u"Q:\\file.txt", kErrorPathNotFound},
                     {u"\\\\server\\share\\file.txt", kErrorPathNotFound},
                     {u"C:\\Vornex\\a<b.txt", kErrorInvalidName},
                     {u"C:\\Vornex\\Data.TXT\\inside", kErrorPathNotFound}};
  for (const Bad& b : bad) {
    EXPECT_FALSE(machine().resolvePath(b.path, &resolved, &error));
    EXPECT_EQ(error, b.error);
  }
}

TEST_F(MachineTest, DrivesComeFromTheDriveMap) {
  std::string extra = host("extra");
  ASSERT_EQ(mkdir(extra.c_str(), 0777), 0);
  writeHost(extra + "/inside.txt", "x");
  // Four letters share one host folder, so the type can only come from the map and not from the
  // folder. The letter is accepted in either case.
  ASSERT_TRUE(machine().mapDrive(u'd', extra, kDriveFixed));
  ASSERT_TRUE(machine().mapDrive(u'E', extra, kDriveCdrom));
  ASSERT_TRUE(machine().mapDrive(u'F', extra, kDriveRemovable));
  ASSERT_TRUE(machine().mapDrive(u'G', extra, kDriveRemote));
  // An empty host path takes the letter away, here one that is mapped by default.
  ASSERT_TRUE(machine().mapDrive(u'Z', "", kDriveFixed));
  struct Case {
    const char16_t* root;
    uint32_t type;
  };
  const Case cases[] = {{u"C:\\", kDriveFixed},     {u"D:\\", kDriveFixed},
                        {u"e:\\", kDriveCdrom},     {u"F:\\", kDriveRemovable},
                        {u"G:\\", kDriveRemote},    {u"Z:\\", kDriveNoRootDir},
                        {u"H:\\", kDriveNoRootDir}, {u"not a root", kDriveNoRootDir}};
  for (const Case& c : cases) EXPECT_EQ(machine().getDriveType(c.root), c.type);
  EXPECT_NE(machine().getFileAttributes(u"D:\\INSIDE.txt"), kInvalidFileAttributes);

  // A map written by hand, seen by another platform object on the same root.
  writeHost(host("drives"), "# test drives\nx: ramdisk " + extra + "\n  Y: " + extra + "\n");
  // This object reads the map from disk, where the hand-written one has replaced all that mapDrive
  // stored: D: is gone, and Z: is back because no line removes it. A line without a type word, as
  // for Y:, means a fixed drive; comments, leading blanks and small letters are accepted.
  PosixPlatform other(root());
  EXPECT_EQ(other.getDriveType(u"X:\\"), kDriveRamdisk);
  EXPECT_EQ(other.getDriveType(u"Y:\\"), kDriveFixed);
  EXPECT_EQ(other.getDriveType(u"Z:\\"), kDriveFixed);  // no longer unmapped
  EXPECT_EQ(other.getDriveType(u"D:\\"), kDriveNoRootDir);
  EXPECT_NE(other.getFileAttributes(u"Y:\\inside.txt"), kInvalidFileAttributes);
}

TEST_F(MachineTest, ZDriveReachesHostFiles) {
  std::string outside = host("outside.log");
  writeHost(outside, "host");
  // Z: stands for the host's root folder, so a host path needs only the prefix and turned slashes:
  // /tmp/a becomes Z:\tmp\a.
  Text windows = u"Z:" + widen(outside);
  for (char16_t& c : windows)
    if (c == u'/') c = u'\\';
  Handle h = machine().createFile(windows, kGenericRead, kFileShareRead, kOpenExisting, 0);
  ASSERT_NE(h, kInvalidHandle);
  char buffer[8];
  uint32_t read = 0;
  // Asking for 8 bytes of a 4-byte file succeeds with a count of 4. The buffer gets no terminator,
  // hence the string built from the count.
  EXPECT_TRUE(machine().readFile(h, buffer, sizeof buffer, &read));
  EXPECT_EQ(std::string(buffer, read), "host");
  machine().closeHandle(h);
}

TEST_F(MachineTest, HostErrorsArriveAsWin32Codes) {
  // A write past the process's file size limit fails with EFBIG: the file is too large.
  Handle file = machine().createFile(u"C:\\big.bin", kGenericWrite, 0, kCreateAlways, 0);
  ASSERT_NE(file, kInvalidHandle);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Only the soft limit is lowered; an unprivileged process could not raise the hard one again.
  struct rlimit none = saved;
  none.rlim_cur = 0;
  // By default SIGXFSZ ends the process; ignored, it lets the write return with EFBIG.
  sighandler_t was = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  // Starts at a value the call cannot leave by chance, so the 0 below shows that a failed write
  // sets the count.
  uint32_t written = 99;
  bool wrote = machine().writeFile(file, "data", 4, &written);
  // Kept at once, and checked only after the limit is restored: the limit covers every file the
  // process writes, which includes test output sent to a file.
  uint32_t error = machine().getLastError();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, was);
  EXPECT_FALSE(wrote);
  EXPECT_EQ(error, kErrorFileTooLarge);
  EXPECT_EQ(written, 0u);
  machine().closeHandle(file);
  // A name longer than any file system takes.
  EXPECT_EQ(machine().getFileAttributes(u"C:\\" + Text(300, u'n')), kInvalidFileAttributes);
  EXPECT_EQ(machine().getLastError(), kErrorFilenameExcedRange);
}

// The name's extension decides, in any case, and the content plays no part since these files are
// empty. "C:\exe" has no extension and so stays an ordinary file.
TEST_F(MachineTest, ProgramsTheMachineCreatesAreExecutable) {
  struct Case {
    const char16_t* name;
    bool executable;
  };
  const Case cases[] = {{u"C:\\tool.exe", true}, {u"C:\\TOOL2.EXE", true},  {u"C:\\run.bat", true},
                        {u"C:\\old.com", true},  {u"C:\\notes.txt", false}, {u"C:\\exe", false}};
  for (const Case& c : cases) {
    Handle h = machine().createFile(c.name, kGenericWrite, 0, kCreateAlways, 0);
    ASSERT_NE(h, kInvalidHandle);
    machine().closeHandle(h);
    std::string path;
    ASSERT_TRUE(machine().resolvePath(c.name, &path, nullptr));
    EXPECT_EQ(access(path.c_str(), X_OK) == 0, c.executable) << path;
  }
  // A program placed by way of a temporary name becomes runnable under its own name.
  Handle h = machine().createFile(u"C:\\~buf0001.tmp", kGenericWrite, 0, kCreateAlways, 0);
  machine().closeHandle(h);
  ASSERT_TRUE(machine().moveFile(u"C:\\~buf0001.tmp", u"C:\\zantor.exe"));
  EXPECT_EQ(access(host("drive_c/zantor.exe").c_str(), X_OK), 0);
}

TEST_F(MachineTest, AttributesComeFromModeAndTheAttributeStore) {
  // The files below are written straight to the host, which needs drive_c to exist already.
  machine().ensureSetUp();
  writeHost(host("drive_c/plain.txt"), "");
  writeHost(host("drive_c/locked.txt"), "");
  chmod(host("drive_c/locked.txt").c_str(), 0444);
  writeHost(host("drive_c/hidden.sys"), "");
  // Hidden and system have no counterpart in the host's mode, so they are stored beside the file,
  // while read-only follows from the missing write bits. The archive bit is reported below
  // although it was never stored.
  ASSERT_TRUE(posix::storeAttributes(host("drive_c/hidden.sys"),
                                     kFileAttributeHidden | kFileAttributeSystem));
  EXPECT_EQ(machine().getFileAttributes(u"C:\\plain.txt"), kFileAttributeArchive);
  EXPECT_EQ(machine().getFileAttributes(u"C:\\locked.txt"),
            kFileAttributeArchive | kFileAttributeReadonly);
  EXPECT_EQ(machine().getFileAttributes(u"C:\\hidden.sys"),
            kFileAttributeArchive | kFileAttributeHidden | kFileAttributeSystem);
  // Read-only files are neither written nor deleted, also for a host user who could.
  EXPECT_EQ(machine().createFile(u"C:\\locked.txt", kGenericWrite, 0, kOpenExisting, 0),
            kInvalidHandle);
  EXPECT_EQ(machine().getLastError(), kErrorAccessDenied);
  EXPECT_FALSE(machine().deleteFile(u"C:\\locked.txt"));
  EXPECT_EQ(machine().getLastError(), kErrorAccessDenied);
  // Created with attributes: they are kept.
  Handle h = machine().createFile(u"C:\\made.txt", kGenericWrite, 0, kCreateNew,
                                  kFileAttributeHidden | kFileAttributeReadonly);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_TRUE(machine().writeFile(h, "x", 1, nullptr));  // the creating handle still writes
  machine().closeHandle(h);
  EXPECT_EQ(machine().getFileAttributes(u"C:\\made.txt"),
            kFileAttributeArchive | kFileAttributeHidden | kFileAttributeReadonly);
}

TEST_F(MachineTest, ShareModesHoldAcrossProcesses) {
  Handle h =
      machine().createFile(u"C:\\zantor.arclog", kGenericRead | kGenericWrite, 0, kCreateAlways, 0);
  ASSERT_NE(h, kInvalidHandle);
  // The child opens the file through a platform object of its own, so the conflict has to be seen
  // through the shared root and not in one object's memory. Its own share mode is generous: the
  // refusal comes from the first handle, which shares nothing.
  auto otherProcessOpens = [this]() {
    pid_t pid = fork();
    if (pid == 0) {
      PosixPlatform other(root());
      Handle second = other.createFile(u"C:\\ZANTOR.ARCLOG", kGenericRead,
                                       kFileShareRead | kFileShareWrite, kOpenExisting, 0);
      // _exit skips the exit handlers copied from the parent, which belong to the test run. The
      // status holds 8 bits, enough for the sharing violation (32); 0 means the open worked.
      _exit(second != kInvalidHandle ? 0 : static_cast<int>(other.getLastError()));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WEXITSTATUS(status);
  };
  EXPECT_EQ(otherProcessOpens(), static_cast<int>(kErrorSharingViolation));
  machine().closeHandle(h);
  EXPECT_EQ(otherProcessOpens(), 0);
  // Nothing is kept per file: the lock folder does not grow with every file ever opened.
  ASSERT_TRUE(machine().deleteFile(u"C:\\zantor.arclog"));
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(host("locks")))
    kept.push_back(entry.path().filename());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(kept.begin(), kept.end());
  // At most the one emptied file that the next file made takes up.
  EXPECT_EQ(kept, (std::vector<std::string>{"gate", "generation", "recycled"}));
}

// A deleted file is kept aside for the next file made: what it held must not show through.
TEST_F(MachineTest, AFileMadeAfterADeletionIsNewWhateverWasDeleted) {
  // CREATE_NEW makes each call fail if the name is still taken. The handle is returned open, so
  // that a caller can delete the file while it is held.
  auto write = [this](const Text& path, uint32_t share, uint32_t attributes, const char* text) {
    Handle h =
        machine().createFile(path, kGenericRead | kGenericWrite, share, kCreateNew, attributes);
    EXPECT_NE(h, kInvalidHandle);
    uint32_t written = 0;
    EXPECT_TRUE(machine().writeFile(h, text, uint32_t(strlen(text)), &written));
    return h;
  };
  auto makeNew = [&](const Text& path, uint32_t attributes) {
    Handle h = write(path, 0, attributes, "");
    EXPECT_EQ(machine().getFileSize(h, nullptr), 0u);
    machine().closeHandle(h);
  };
  // A program with stored attributes.
  machine().closeHandle(
      write(u"C:\\old.exe", 0, kFileAttributeHidden | kFileAttributeSystem, "old"));
  ASSERT_TRUE(machine().deleteFile(u"C:\\old.exe"));
  EXPECT_EQ(machine().getFileAttributes(u"C:\\old.exe"), kInvalidFileAttributes);
  // The deleted file was an executable with hidden and system stored. None of that may carry over:
  // the new one has just its own read-only and archive bits, and mode 0444 without execute bits.
  makeNew(u"C:\\new.txt", kFileAttributeReadonly);
  EXPECT_EQ(machine().getFileAttributes(u"C:\\new.txt"),
            kFileAttributeArchive | kFileAttributeReadonly);
  struct stat st;
  ASSERT_EQ(stat(host("drive_c/new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);

  // A file deleted while a handle (sharing deletion) holds it stays that handle's own.
  Handle held =
      write(u"C:\\held.txt", kFileShareRead | kFileShareWrite | kFileShareDelete, 0, "held");
  ASSERT_TRUE(machine().deleteFile(u"C:\\held.txt"));
  // Made between the deletion and the read: if the held file were reused here, the handle would no
  // longer read "held".
  makeNew(u"C:\\after-held.txt", 0);
  char back[8] = {};
  uint32_t got = 0;
  // The write left the pointer at 4, the end of the file, where a read would return nothing.
  machine().setFilePointer(held, 0, kFileBegin);
  EXPECT_TRUE(machine().readFile(held, back, sizeof back, &got));
  EXPECT_EQ(std::string(back, got), "held");
  machine().closeHandle(held);

  // A file with another link keeps its content under that link.
  machine().closeHandle(write(u"C:\\linked.txt", 0, 0, "linked"));
  // Both names are one file on the host, so emptying it for reuse would also empty other-link.
  ASSERT_EQ(link(host("drive_c/linked.txt").c_str(), host("drive_c/other-link").c_str()), 0);
  ASSERT_TRUE(machine().deleteFile(u"C:\\linked.txt"));
  makeNew(u"C:\\after-linked.txt", 0);
  EXPECT_EQ(readHost(host("drive_c/other-link")), "linked");
}

// A link is a name of its own: deleting it or creating exclusively over it never reaches its
// target, and the machine's own name for a copy across devices is made anew, not followed.
TEST_F(MachineTest, ALinkIsNeverFollowedByADeletionAnExclusiveCreateOrAMovesOwnName) {
  machine().ensureSetUp();
  const std::string canary = host("canary");
  writeHost(canary, "canary");
  ASSERT_EQ(symlink(canary.c_str(), host("drive_c/to-file").c_str()), 0);
  // A dangling link: a create that followed it would make "missing" on the host, which is checked
  // after the loop.
  ASSERT_EQ(symlink(host("missing").c_str(), host("drive_c/to-nothing").c_str()), 0);
  ASSERT_EQ(mkdir(host("folder").c_str(), 0777), 0);
  ASSERT_EQ(symlink(host("folder").c_str(), host("drive_c/to-folder").c_str()), 0);
  ASSERT_TRUE(machine().createDirectory(u"C:\\folder"));
  // A real folder gives the same error as the links below: CREATE_NEW cares only that the name is
  // taken.
  EXPECT_EQ(machine().createFile(u"C:\\folder", kGenericWrite, 0, kCreateNew, 0), kInvalidHandle);
  EXPECT_EQ(machine().getLastError(), kErrorFileExists);
  for (const std::string name : {"to-file", "to-nothing", "to-folder"}) {
    const Text path = u"C:\\" + widen(name);
    EXPECT_EQ(machine().createFile(path, kGenericWrite, 0, kCreateNew, 0), kInvalidHandle) << name;
    EXPECT_EQ(machine().getLastError(), kErrorFileExists) << name;
    // Holds for to-folder too: the link is removed as a file is, although it leads to a folder.
    EXPECT_TRUE(machine().deleteFile(path)) << name;
    EXPECT_FALSE(exists(host("drive_c/" + name))) << name;
  }
  EXPECT_EQ(readHost(canary), "canary");
  EXPECT_FALSE(exists(host("missing")));

  // Drive D: on another file system, with a link put at the name of the copy's new file.
  char pattern[] = "/dev/shm/mtasetup-other-XXXXXX";
  if (mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const std::string other = pattern;
  struct stat here, there;
  ASSERT_EQ(stat(root().c_str(), &here), 0);
  ASSERT_EQ(stat(other.c_str(), &there), 0);
  // On one device a plain rename would do and the copy would never run, so there is nothing to
  // test. The folder lies outside the machine's root and is removed here first.
  if (here.st_dev == there.st_dev) {
    rmdir(other.c_str());
    GTEST_SKIP() << "/dev/shm is on the machine's file system";
  }
  // The other file system is reached as a folder of C:, through this link.
  ASSERT_EQ(symlink(other.c_str(), host("drive_c/elsewhere").c_str()), 0);
  // The copy is first written under the target's name plus ".mtasetup-move". Opening that name
  // through the link would overwrite the canary.
  ASSERT_EQ(symlink(canary.c_str(), (other + "/moved.txt.mtasetup-move").c_str()), 0);
  writeHost(host("drive_c/source.txt"), "moved bytes");
  EXPECT_TRUE(machine().moveFile(u"C:\\source.txt", u"C:\\elsewhere\\moved.txt"));
  EXPECT_EQ(readHost(canary), "canary");
  struct stat moved;
  // lstat looks at the entry itself; stat would accept a link to a regular file.
  EXPECT_EQ(lstat((other + "/moved.txt").c_str(), &moved), 0);
  EXPECT_TRUE(S_ISREG(moved.st_mode));
  EXPECT_EQ(readHost(other + "/moved.txt"), "moved bytes");
  std::error_code ignored;
  std::filesystem::remove_all(other, ignored);
}

}  // namespace
}  // namespace posix_test
}  // namespace mtasetup
