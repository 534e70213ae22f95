// Share modes between processes of one machine: two processes race to open, create,
// delete and rename one file, and every holder of a file opened without sharing checks
// that the file it holds is still the one behind the name.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "posix/posix_fixture.h"

namespace mtasetup {
namespace posix_test {
namespace {

struct RaceTally {
  int faults = 0;  // a rule of the share modes broken
  int held = 0;    // files held without sharing
  int deleted = 0;
  int renamed = 0;
  char first[160] = {};  // the first fault, for the message
};

void fault(RaceTally* t, const std::string& what) {
  if (t->faults++ == 0) snprintf(t->first, sizeof t->first, "%s", what.c_str());
}

std::string readPrefix(const std::string& path, size_t size) {
  std::string out(size, '\0');
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "(" + std::string(strerror(errno)) + ")";
  ssize_t got = pread(fd, &out[0], size, 0);
  close(fd);
  out.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return out;
}

// One process's share of the race, on its own platform object over the root.
RaceTally race(const std::string& root, int who, std::chrono::steady_clock::time_point until) {
  PosixPlatform p(root);
  const Text name = u"C:\\race.dat";
  const Text aside = who == 0 ? u"C:\\aside0.dat" : u"C:\\aside1.dat";
  const std::string hostName = root + "/drive_c/race.dat";
  RaceTally t;
  // A side that a loaded machine starts late goes on past the deadline until it has held the
  // file a few times itself, so that the race is run, not avoided (within a hard limit).
  const auto hardLimit = until + std::chrono::seconds(30);
  auto goesOn = [&] {
    const auto now = std::chrono::steady_clock::now();
    return now < hardLimit && (now < until || t.held < 5);
  };
  for (int i = 0; goesOn() && (i < 4000 || t.held < 5); ++i) {
    switch ((i + who) % 4) {
      case 0:
      case 1: {
        uint32_t disposition = i % 4 == 0 ? kOpenAlways : kCreateNew;
        Handle h = p.createFile(name, kGenericRead | kGenericWrite, 0, disposition, 0);
        if (h == kInvalidHandle) {
          uint32_t e = p.getLastError();
          if (e != kErrorSharingViolation && !(disposition == kCreateNew && e == kErrorFileExists))
            fault(&t, "open failed with " + std::to_string(e));
          break;
        }
        ++t.held;
        char token[17];
        snprintf(token, sizeof token, "%d:%014d", who, i);
        if (!p.writeFile(h, token, 16, nullptr)) fault(&t, "write failed");
        // Nobody may delete, rename or replace a file held without sharing.
        for (int look = 0; look < 3; ++look) {
          std::string seen = readPrefix(hostName, 16);
          if (seen != token) {
            fault(&t, "held " + std::string(token) + " but the name shows " + seen);
            break;
          }
          sched_yield();
        }
        p.closeHandle(h);
        break;
      }
      case 2:
        if (p.deleteFile(name)) {
          ++t.deleted;
        } else if (p.getLastError() != kErrorSharingViolation &&
                   p.getLastError() != kErrorFileNotFound) {
          fault(&t, "delete failed with " + std::to_string(p.getLastError()));
        }
        break;
      case 3:
        if (p.moveFileEx(name, aside, kMoveFileReplaceExisting)) {
          ++t.renamed;
          if (!p.deleteFile(aside)) fault(&t, "the renamed file is held");
        } else if (p.getLastError() != kErrorSharingViolation &&
                   p.getLastError() != kErrorFileNotFound) {
          fault(&t, "rename failed with " + std::to_string(p.getLastError()));
        }
        break;
    }
  }
  return t;
}

using SharedFiles = EmbeddedMachineTest;

TEST_F(SharedFiles, ShareModesHoldBetweenRacingProcesses) {
  machine().getFileAttributes(u"C:\\");  // the root is set up before the race
  closeMachine();                        // and the child inherits no descriptor of it
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    RaceTally t = race(root(), 1, until);
    (void)!write(pipeFds[1], &t, sizeof t);
    _exit(0);
  }
  close(pipeFds[1]);
  RaceTally mine = race(root(), 0, until);
  RaceTally theirs;
  ssize_t got = read(pipeFds[0], &theirs, sizeof theirs);
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof theirs));
  EXPECT_EQ(mine.faults, 0) << mine.first;
  EXPECT_EQ(theirs.faults, 0) << theirs.first;
  // Both sides got their turns: the race was run, not avoided.
  EXPECT_GT(mine.held, 0);
  EXPECT_GT(theirs.held, 0);
  EXPECT_GT(mine.deleted + theirs.deleted + mine.renamed + theirs.renamed, 0);
}

TEST_F(SharedFiles, DeleteOnCloseDeletesTheFileUnderItsNameOfNow) {
  const uint32_t shareAll = kFileShareRead | kFileShareWrite | kFileShareDelete;
  Handle h = machine().createFile(u"C:\\work.tmp", kGenericRead | kGenericWrite, shareAll,
                                  kCreateNew, kFileFlagDeleteOnClose);
  ASSERT_NE(h, kInvalidHandle);
  ASSERT_TRUE(machine().moveFile(u"C:\\work.tmp", u"C:\\moved.tmp"));
  writeHost(host("drive_c/work.tmp"), "another file under the old name");
  machine().closeHandle(h);
  EXPECT_FALSE(exists(host("drive_c/moved.tmp")));
  EXPECT_EQ(readHost(host("drive_c/work.tmp")), "another file under the old name");
}

}  // namespace
}  // namespace posix_test
}  // namespace mtasetup
