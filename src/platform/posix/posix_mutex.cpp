// Mutexes of the embedded platform: CreateMutexW, ReleaseMutex and the waits on them.
//
// A named mutex is a file in <root>/locks with OFD locks on three bytes past its content:
// its owner holds byte 1 exclusively, every process with a handle to it holds byte 2
// shared (the mutex exists while one does), and byte 3 makes the opening of handles one
// step for all processes. The file's first byte is 1 while the mutex is owned: a process
// that dies owning it leaves the 1 behind, and the next owner gets WAIT_ABANDONED, unless
// no handle was left open, when the name makes a new mutex. The kernel drops the locks of
// a process that dies, so a dead owner never blocks the machine.
//
// OFD locks cannot tell the threads of one process apart: a process keeps one open
// description per mutex, and its threads take turns on a condition variable before one
// of them takes the file's lock.
#include "platform/posix/posix_mutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_handles.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/posix_share.h"

namespace mtasetup {

namespace posix {

namespace {

constexpr off_t kOwnerByte = 1;
constexpr off_t kHandleByte = 2;
constexpr off_t kOpenByte = 3;

using Clock = std::chrono::steady_clock;

bool markedOwned(int fd) {
  char mark = 0;
  size_t got = 0;
  return readFullAt(fd, &mark, 1, 0, &got) && got == 1 && mark == 1;
}

void markOwned(int fd, bool owned) {
  const char mark = owned ? 1 : 0;
  writeFullAt(fd, &mark, 1, 0);
}

struct Mutex {
  int fd = -1;  // the file's open description; none for a mutex without a name
  std::mutex guard;
  std::condition_variable freed;
  bool taken = false;  // owned, or being taken by one of this process's threads
  std::thread::id owner;
  uint32_t count = 0;  // waits of the owner not yet released
  ~Mutex();
};

Mutex::~Mutex() {
  if (fd < 0) return;
  if (count > 0) {
    // Closed by its owner: with no other handle the mutex is gone; another process that
    // holds one finds it abandoned.
    lockByte(fd, kOpenByte, F_WRLCK, true);
    if (!heldByOthers(fd, kHandleByte)) markOwned(fd, false);
  }
  close(fd);  // and with it every lock of the description
}

// The named mutexes this process has handles to, by file. A mutex does not reach back
// into the table when it goes (handles may outlive it at exit): its entry just expires.
struct Named {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<Mutex>> byPath;
};
Named& named() {
  static Named table;
  return table;
}

struct MutexObject : HandleObject {
  std::shared_ptr<Mutex> mutex;
};

// FNV-1a, to shorten a name that would not fit in a file name.
uint64_t hashOf(const Text& text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (char16_t unit : text) {
    h ^= unit;
    h *= 0x100000001b3ull;
  }
  return h;
}

// The file of a named mutex; an empty path for a mutex without a name. False with the
// error CreateMutexW gives for the name.
bool mutexPath(const std::string& root, const Text& name, std::string* path, uint32_t* error) {
  path->clear();
  if (name.empty()) return true;
  std::string space = "local";
  Text rest = name;
  if (name.compare(0, 7, u"Global\\") == 0) {
    space = "global";
    rest = name.substr(7);
  } else if (name.compare(0, 6, u"Local\\") == 0) {
    rest = name.substr(6);
  }
  if (rest.empty()) {
    *error = kErrorInvalidName;
    return false;
  }
  if (rest.find(u'\\') != Text::npos) {
    *error = kErrorPathNotFound;
    return false;
  }
  std::string file = "mutex." + space + ".";
  for (char16_t unit : rest) {
    const bool plain = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
                       (unit >= u'0' && unit <= u'9') || unit == u'-' || unit == u'_' ||
                       unit == u'.';
    if (plain) {
      file.push_back(static_cast<char>(unit));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "%%%04X", static_cast<unsigned>(unit));
      file += escaped;
    }
  }
  if (file.size() > 200) {
    char hash[24];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(hashOf(rest)));
    file = file.substr(0, 160) + hash;
  }
  *path = root + "/locks/" + file;
  return true;
}

// This process's mutex of the file at path, opened when it has none yet.
std::shared_ptr<Mutex> openNamed(const std::string& root, const std::string& path, bool* existed,
                                 uint32_t* error) {
  std::lock_guard<std::mutex> lock(named().mutex);
  std::weak_ptr<Mutex>& slot = named().byPath[path];
  if (std::shared_ptr<Mutex> mutex = slot.lock()) {
    *existed = true;
    return mutex;
  }
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0 && errno == ENOENT && (mkdir((root + "/locks").c_str(), 0777) == 0 || errno == EEXIST))
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    *error = win32Error(errno, ErrnoContext::kAccess);
    named().byPath.erase(path);
    return nullptr;
  }
  lockByte(fd, kOpenByte, F_WRLCK, true);
  *existed = heldByOthers(fd, kHandleByte);
  // Nobody has a handle: whatever a dead owner left, this is a new mutex.
  if (!*existed) markOwned(fd, false);
  lockByte(fd, kHandleByte, F_RDLCK, false);
  lockByte(fd, kOpenByte, F_UNLCK, false);
  auto mutex = std::make_shared<Mutex>();
  mutex->fd = fd;
  slot = mutex;
  return mutex;
}

// Takes the owner's lock of the file: kWaitObject0, kWaitTimeout, or kWaitFailed with
// *error set.
uint32_t lockFile(int fd, uint32_t milliseconds, Clock::time_point deadline, uint32_t* error) {
  if (milliseconds == kInfinite) {
    if (lockByte(fd, kOwnerByte, F_WRLCK, true)) return kWaitObject0;
    *error = win32Error(errno, ErrnoContext::kAccess);
    return kWaitFailed;
  }
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (lockByte(fd, kOwnerByte, F_WRLCK, false)) return kWaitObject0;
    if (errno != EAGAIN && errno != EACCES) {
      *error = win32Error(errno, ErrnoContext::kAccess);
      return kWaitFailed;
    }
    const auto now = Clock::now();
    if (now >= deadline) return kWaitTimeout;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

uint32_t wait(Mutex& m, uint32_t milliseconds, uint32_t* error) {
  const auto self = std::this_thread::get_id();
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock<std::mutex> lock(m.guard);
  if (m.count > 0 && m.owner == self) {
    ++m.count;
    return kWaitObject0;
  }
  while (m.taken) {
    if (milliseconds == kInfinite) {
      m.freed.wait(lock);
    } else if (m.freed.wait_until(lock, deadline) == std::cv_status::timeout && m.taken) {
      return kWaitTimeout;
    }
  }
  m.taken = true;
  lock.unlock();
  uint32_t result = m.fd < 0 ? kWaitObject0 : lockFile(m.fd, milliseconds, deadline, error);
  bool abandoned = false;
  if (result == kWaitObject0 && m.fd >= 0) {
    abandoned = markedOwned(m.fd);
    markOwned(m.fd, true);
  }
  lock.lock();
  if (result != kWaitObject0) {
    m.taken = false;
    m.freed.notify_one();
    return result;
  }
  m.owner = self;
  m.count = 1;
  return abandoned ? kWaitAbandoned : kWaitObject0;
}

bool release(Mutex& m) {
  std::lock_guard<std::mutex> lock(m.guard);
  if (m.count == 0 || m.owner != std::this_thread::get_id()) return false;
  if (--m.count > 0) return true;
  if (m.fd >= 0) {
    markOwned(m.fd, false);
    lockByte(m.fd, kOwnerByte, F_UNLCK, false);
  }
  m.owner = std::thread::id();
  m.taken = false;
  m.freed.notify_one();
  return true;
}

}  // namespace

bool waitForMutex(PosixPlatform& platform, Handle handle, uint32_t milliseconds, uint32_t* result) {
  auto object = platform.handles().get<MutexObject>(handle);
  if (!object) return false;
  uint32_t error = kErrorSuccess;
  *result = wait(*object->mutex, milliseconds, &error);
  if (*result == kWaitFailed) platform.setLastError(error);
  return true;
}

}  // namespace posix

Handle PosixPlatform::createMutex(const Text& name) {
  ensureSetUp();
  std::string path;
  uint32_t error = kErrorSuccess;
  if (!posix::mutexPath(root(), name, &path, &error)) return failWith(error, Handle{0});
  bool existed = false;
  std::shared_ptr<posix::Mutex> mutex = path.empty()
                                            ? std::make_shared<posix::Mutex>()
                                            : posix::openNamed(root(), path, &existed, &error);
  if (!mutex) return failWith(error, Handle{0});
  auto object = std::make_shared<posix::MutexObject>();
  object->mutex = std::move(mutex);
  Handle handle = handles().add(std::move(object));
  setLastError(existed ? kErrorAlreadyExists : kErrorSuccess);
  return handle;
}

bool PosixPlatform::releaseMutex(Handle handle) {
  auto object = handles().get<posix::MutexObject>(handle);
  if (!object) return failWith(kErrorInvalidHandle);
  if (!posix::release(*object->mutex)) return failWith(kErrorNotOwner);
  return true;
}

}  // namespace mtasetup
