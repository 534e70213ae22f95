// What is no regular file, in a drive or in the root's own files: the machine never waits on
// it, never writes into it and never crashes on it. A watchdog frees any open that waits on a
// FIFO of the test, which then fails instead of hanging.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/posix_service_state.h"
#include "platform/posix/posix_text.h"
#include "posix/posix_fixture.h"

namespace mtasetup {
namespace posix_test {
namespace {

// After a few seconds opens each FIFO for reading and writing and closes it again, over and
// over, which lets an open waiting on it return (and a read after it end).
class FifoWatchdog {
 public:
  explicit FifoWatchdog(std::vector<std::string> fifos)
      : fifos_(std::move(fifos)), thread_([this] { watch(); }) {
    previousPipe_ = signal(SIGPIPE, SIG_IGN);
  }
  ~FifoWatchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
    signal(SIGPIPE, previousPipe_);
  }
  bool fired() const { return fired_; }

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) return;
    fired_ = true;
    while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; }))
      for (const std::string& fifo : fifos_) {
        int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) close(fd);
      }
  }

  std::vector<std::string> fifos_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  sighandler_t previousPipe_;
  std::thread thread_;
};

bool isFifo(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

void makeSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

using SpecialFiles = EmbeddedMachineTest;

// Every way the machine opens a file, on each kind of entry that is no regular file.
TEST_F(SpecialFiles, AreRefusedWithoutWaitingAndStayAsTheyWere) {
  ASSERT_EQ(machine().getFileAttributes(u"C:\\"), kFileAttributeDirectory);
  ASSERT_EQ(mkfifo(host("drive_c/fifo.dll").c_str(), 0666), 0);
  ASSERT_EQ(symlink("fifo.dll", host("drive_c/link.dll").c_str()), 0);
  makeSocket(host("drive_c/socket.dll"));
  FifoWatchdog watchdog({host("drive_c/fifo.dll")});
  Handle made = machine().createFile(u"C:\\new.dll", kGenericWrite, 0, kCreateNew, 0);
  ASSERT_NE(made, kInvalidHandle);
  machine().closeHandle(made);

  const Text entries[] = {u"C:\\fifo.dll", u"C:\\link.dll", u"C:\\socket.dll", u"Z:\\dev\\null"};
  for (const Text& entry : entries) {
    SCOPED_TRACE(posix::hostText(entry));
    // Every access and disposition: refused as a folder is, CREATE_NEW since it exists.
    for (uint32_t disposition = kCreateNew; disposition <= kTruncateExisting; ++disposition)
      for (uint32_t access : {kGenericRead, kGenericWrite, kGenericRead | kGenericWrite}) {
        if (disposition == kTruncateExisting && access == kGenericRead) continue;
        SCOPED_TRACE(std::to_string(disposition) + " " + std::to_string(access));
        machine().setLastError(0);
        EXPECT_EQ(machine().createFile(entry, access, kFileShareRead, disposition, 0),
                  kInvalidHandle);
        EXPECT_EQ(machine().getLastError(),
                  disposition == kCreateNew ? kErrorFileExists : kErrorAccessDenied);
      }
    EXPECT_EQ(machine().lzOpenFile(entry, kOfRead), kLzErrorBadInHandle);
    EXPECT_EQ(machine().lzOpenFile(entry, kOfCreate), kLzErrorBadInHandle);
    EXPECT_EQ(machine().getFileVersionInfoSize(entry, nullptr), 0u);
    EXPECT_EQ(machine().getLastError(), kErrorAccessDenied);
    char block[64];
    EXPECT_FALSE(machine().getFileVersionInfo(entry, 0, sizeof block, block));
    EXPECT_EQ(machine().getLastError(), kErrorAccessDenied);
    // Put in place of a file, as a placed file is: only a file is replaced.
    EXPECT_FALSE(machine().moveFileEx(u"C:\\new.dll", entry, kMoveFileReplaceExisting));
    EXPECT_EQ(machine().getLastError(), kErrorAccessDenied);
  }
  EXPECT_TRUE(isFifo(host("drive_c/fifo.dll")));
  EXPECT_TRUE(isFifo(host("drive_c/link.dll")));  // through the link
  EXPECT_NE(machine().getFileAttributes(u"C:\\new.dll"), kInvalidFileAttributes);
  EXPECT_FALSE(watchdog.fired());
}

// The files of the root, damaged while the machine is in use or before it is: each is
// rebuilt, or refused with an error, and the machine goes on with its files.
TEST(RootFiles, DamagedOnesAreRebuiltOrRefusedNeverWaitedOnOrCrashedOn) {
  struct Case {
    const char* what;
    const char* file;                                // in the root
    std::function<void(const std::string&)> damage;  // given the file's host path
    bool afterUse;                                   // damaged once the machine ran
    uint32_t error;                                  // of the file calls, 0: they work
  };
  auto cut = [](off_t size) {
    return [size](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), size), 0); };
  };
  // In place: a process that has the file open sees the new bytes.
  auto fill = [](std::string bytes) {
    return [bytes](const std::string& path) {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
  };
  auto fifo = [](const std::string& path) {
    std::remove(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
  };
  auto folder = [](const std::string& path) {
    std::remove(path.c_str());
    ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
    std::ofstream(path + "/inside") << "x";
  };
  const Case cases[] = {
      {"change counter cut to nothing", "locks/generation", cut(0), true, 0},
      {"change counter cut short", "locks/generation", cut(3), true, 0},
      {"change counter too long", "locks/generation", fill(std::string(20, '\xA5')), true, 0},
      {"change counter a FIFO", "locks/generation", fifo, false, 0},
      {"change counter a folder", "locks/generation", folder, false, 0},
      {"gate a FIFO", "locks/gate", fifo, false, 0},
      {"gate a folder", "locks/gate", folder, false, kErrorAccessDenied},
      {"kept-aside file a FIFO", "locks/recycled", fifo, true, 0},
      {"kept-aside file a folder", "locks/recycled", folder, true, 0},
      {"kept-aside file with content", "locks/recycled", fill("not empty"), true, 0},
      {"drive map a FIFO", "drives", fifo, false, kErrorPathNotFound},
      {"drive map with NUL bytes", "drives", fill(std::string("D: /tmp\0x\n", 10)), true,
       kErrorPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestMachine fresh{TestMachine::Start::untouched};
    const std::string file = fresh.inRoot(c.file);
    mkdir(fresh.inRoot("locks").c_str(), 0777);
    {
      PosixPlatform& machine = fresh.posix();
      FifoWatchdog watchdog({file});
      // Every file call, with names found in another case (the folder cache and its counter).
      auto use = [&machine](int round) -> uint32_t {
        Text dir = u"C:\\Work" + Text(1, char16_t(u'0' + round));
        Text name = dir + u"\\Name.txt";
        if (!machine.createDirectory(dir)) return machine.getLastError();
        Handle h = machine.createFile(name, kGenericWrite, 0, kCreateNew, 0);
        if (h == kInvalidHandle) return machine.getLastError();
        uint32_t written = 0;
        EXPECT_TRUE(machine.writeFile(h, "content", 7, &written));
        machine.closeHandle(h);
        EXPECT_NE(machine.getFileAttributes(dir + u"\\NAME.TXT"), kInvalidFileAttributes);
        EXPECT_TRUE(machine.moveFile(dir + u"\\name.TXT", dir + u"\\Other.txt"));
        EXPECT_EQ(machine.getFileAttributes(dir + u"\\NAME.txt"), kInvalidFileAttributes);
        EXPECT_TRUE(machine.deleteFile(dir + u"\\OTHER.TXT"));
        // A file made after the deletion is new and empty, whatever was kept aside.
        h = machine.createFile(name, kGenericRead, 0, kCreateNew, 0);
        EXPECT_NE(h, kInvalidHandle);
        EXPECT_EQ(machine.getFileSize(h, nullptr), 0u);
        machine.closeHandle(h);
        return kErrorSuccess;
      };
      if (c.afterUse) {
        ASSERT_EQ(use(0), kErrorSuccess);
      }
      c.damage(file);
      EXPECT_EQ(use(1), c.error);
      EXPECT_EQ(use(2), c.error);
      EXPECT_FALSE(watchdog.fired());
    }
    fresh.closePlatform();
    // Refused: left for the owner to mend. Rebuilt: no FIFO left, a counter of eight bytes.
    struct stat st;
    if (c.error == 0) {
      EXPECT_FALSE(isFifo(file));
    }
    if (std::string(c.file) == "locks/generation" && lstat(file.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
      EXPECT_EQ(st.st_size, 8);
    }
    // What was kept aside is never moved into a drive.
    EXPECT_NE(lstat(fresh.inRoot("drive_c/Work1/inside").c_str(), &st), 0);
  }
}

// A service's record that is no longer what the manager wrote: the service reads as one that
// has never run, and the record is written whole again.
TEST_F(SpecialFiles, ADamagedServiceRecordIsRebuiltAsAServiceThatNeverRan) {
  ServiceStateFile record(root(), u"Vornex.Zantor");
  ASSERT_TRUE(record.update([](ServiceRuntime& r) {
    r.state = kServiceRunning;
    r.win32ExitCode = 0;
  }));
  const std::string whole = readHost(record.path());
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"cut short", [&] { ASSERT_EQ(truncate(record.path().c_str(), 9), 0); }},
      {"other bytes", [&] { writeHost(record.path(), std::string(300, '\x01')); }},
      {"a state no service has", [&] { writeHost(record.path(), "state=99\n" + whole.substr(8)); }},
      {"a pid out of range",
       [&] {
         std::string text = whole;
         text.replace(text.find("pid=0"), 5, "pid=99999999999");
         writeHost(record.path(), text);
       }},
      {"a FIFO",
       [&] {
         std::remove(record.path().c_str());
         ASSERT_EQ(mkfifo(record.path().c_str(), 0666), 0);
       }},
  };
  FifoWatchdog watchdog({record.path()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(record.update([](ServiceRuntime& r) {
      r.state = kServiceRunning;
      r.win32ExitCode = 0;
    }));
    c.damage();
    ServiceRuntime r;
    ASSERT_TRUE(record.read(&r));
    EXPECT_EQ(r.state, kServiceStopped);
    EXPECT_EQ(r.win32ExitCode, kErrorServiceNeverStarted);
    EXPECT_EQ(r.pid, 0);
    EXPECT_EQ(readHost(record.path()).substr(0, 8), "state=1\n");
  }
  EXPECT_FALSE(watchdog.fired());
}

}  // namespace
}  // namespace posix_test
}  // namespace mtasetup
