#include "platform/posix/posix_share.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>

#include "platform/platform.h"
#include "platform/posix/posix_dircache.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_recycled.h"
#include "platform/posix/posix_root_files.h"

namespace mtasetup {
namespace posix {

namespace {
// The share bytes of a file, at the top of the offsets a lock can name, where no content
// of a file reaches. From kShareBytes on: denies read, denies write, has write, has read,
// denies delete, has delete; in this order the usual openers (write and deny all, read and
// deny writing or deleting, read and write and deny deleting) take one run of bytes each.
constexpr off_t kShareBytes = static_cast<off_t>(0x7fffffff00000000LL);
constexpr int kHasWriteByte = 2;
constexpr int kDeniesDeleteByte = 4;
constexpr off_t kDeniesDelete = kShareBytes + kDeniesDeleteByte;

// An OFD lock of type on count bytes from at.
bool lockRange(int fd, off_t at, off_t count, short type, bool wait) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = count;
  int rc;
  do {
    rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool rangeHeldByOthers(int fd, off_t at, off_t count) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = count;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Calls run(first, count) for each run of set neighbours among the six share bytes.
template <typename Run>
void forEachRun(const bool (&set)[6], Run run) {
  for (int first = 0; first < 6;) {
    if (!set[first]) {
      ++first;
      continue;
    }
    int end = first;
    while (end < 6 && set[end]) ++end;
    run(first, end - first);
    first = end;
  }
}
}  // namespace

bool lockByte(int fd, off_t at, short type, bool wait) { return lockRange(fd, at, 1, type, wait); }

bool heldByOthers(int fd, off_t at) { return rangeHeldByOthers(fd, at, 1); }

namespace {
constexpr off_t kGateByte = 0;
constexpr off_t kKnockByte = 1;
// How often a holder's watcher looks for a knock: what a knocking process may wait beyond
// the call in progress.
constexpr auto kKnockCheck = std::chrono::milliseconds(5);
// How often it looks all the same while knockers wake it.
constexpr auto kLostWakeCheck = std::chrono::milliseconds(50);

std::atomic<uint64_t> lastLease{0};
}  // namespace

namespace {
// The root's knock FIFO (ROOT/locks/knock), through which a knocker wakes the holder's
// watcher at once. The watcher's end: opened for reading and writing (so it never meets an
// end of file), made when missing and made anew over anything else; -1 when it cannot be
// had (the watcher then looks every kKnockCheck).
int openKnockForWatcher(const std::string& root) {
  const std::string path = root + "/locks/knock";
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode))
    S_ISDIR(st.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str());
  bool made = mkfifo(path.c_str(), 0666) == 0 || errno == EEXIST;
  if (!made && errno == ENOENT && (mkdir((root + "/locks").c_str(), 0777) == 0 || errno == EEXIST))
    made = mkfifo(path.c_str(), 0666) == 0 || errno == EEXIST;
  if (!made) return -1;
  int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// A knocker's wake of the holder's watcher: nothing when none listens (a holder whose watcher
// has not opened the FIFO yet looks at the knock byte once it has), nor when what stands
// there is no FIFO.
void wakeWatcher(const std::string& root) {
  const std::string path = root + "/locks/knock";
  struct stat st;
  // A device put there is not opened at all (an open alone can act on one).
  if (lstat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return;
  if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && write(fd, "k", 1) < 0) {
    // A full FIFO already holds a wake.
  }
  close(fd);
}
}  // namespace

std::shared_ptr<Gate> gateOf(const std::string& root) {
  static std::mutex mutex;
  // Made within the first platform's construction, so gone only after every static one; it
  // holds no gate itself, and goes with the library when a host unloads it.
  static std::map<std::string, std::weak_ptr<Gate>> gates;
  std::lock_guard<std::mutex> lock(mutex);
  std::weak_ptr<Gate>& slot = gates[root];
  std::shared_ptr<Gate> gate = slot.lock();
  // A child forked from a process of the root has the parent's objects, and its descriptors
  // share the parent's locks: it gets a gate of its own.
  if (!gate || gate->owner() != getpid()) {
    gate = std::make_shared<Gate>(root);
    slot = gate;
  }
  return gate;
}

Gate::Gate(std::string root) : root_(std::move(root)), owner_(getpid()) {}

Gate::~Gate() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (holds_ > 0) {
    holds_ = 0;
    held_.store(false, std::memory_order_release);
    stopWatcher(lock);
  }
  if (locked_) release();
  if (fd_ >= 0) close(fd_);
}

bool Gate::acquire() {
  if (fd_ < 0) fd_ = openSharedFile(root_ + "/locks/gate");
  if (fd_ < 0) return false;
  if (!lockByte(fd_, kGateByte, F_WRLCK, false)) {
    if (errno != EAGAIN && errno != EACCES) return false;
    // Taken: knock while waiting, so that a holder between calls lets go.
    bool knocked = lockByte(fd_, kKnockByte, F_RDLCK, true);
    if (knocked) wakeWatcher(root_);
    bool taken = lockByte(fd_, kGateByte, F_WRLCK, true);
    int error = errno;
    if (knocked) lockByte(fd_, kKnockByte, F_UNLCK, false);
    errno = error;
    if (!taken) return false;
  }
  if (holds_ > 0) {
    locked_ = true;
    lease_.store(++lastLease, std::memory_order_release);
  }
  return true;
}

void Gate::setKeptFile(const KeptFile* kept) {
  keptKnownUnder_ = kept != nullptr ? lease() : 0;
  if (kept != nullptr) kept_ = *kept;
}

void Gate::setParkedFile(const ParkedFile* file) {
  parkedUnder_ = file != nullptr ? lease() : 0;
  if (file != nullptr) parked_ = *file;
  parkedDev_.store(file != nullptr ? file->st.st_dev : 0, std::memory_order_relaxed);
  parkedIno_.store(file != nullptr ? file->st.st_ino : 0, std::memory_order_release);
}

void Gate::setMemoryFile(std::shared_ptr<MemoryFile> file, dev_t dev, ino_t ino) {
  const bool some = file != nullptr;
  memory_ = std::move(file);
  memoryDev_.store(some ? dev : 0, std::memory_order_relaxed);
  memoryIno_.store(some ? ino : 0, std::memory_order_release);
  setMemorySource(0, 0);
}

void Gate::setNamelessFile(std::unique_ptr<NamelessFile> file) {
  nameless_ = std::move(file);
  namelessChanged();
}

void Gate::namelessChanged() {
  const bool spot = nameless_ != nullptr && !nameless_->spot.empty();
  spotDev_.store(spot ? nameless_->st.st_dev : 0, std::memory_order_relaxed);
  spotIno_.store(spot ? nameless_->st.st_ino : 0, std::memory_order_release);
  hasNameless_.store(nameless_ != nullptr, std::memory_order_release);
}

PendingValues& Gate::pendingValues() {
  std::lock_guard<std::mutex> guard(pendingMutex_);
  if (!pending_) pending_ = makePendingValues(root_);
  return *pending_;
}

void Gate::release() {
  if (uint64_t lease = lease_.load(std::memory_order_relaxed); lease != 0) {
    // Registry values set aside go to the store before another process may read it.
    std::shared_ptr<PendingValues> pending;
    {
      std::lock_guard<std::mutex> guard(pendingMutex_);
      pending = pending_;
    }
    if (pending) flushPendingValues(*pending);
    // What another process may read is on disk, and its handles take their locks below.
    spillMemoryFile(*this);
    // Nobody else may find a file that is gone.
    putAwayParked(*this);
    // Every handle still open takes its locks before another process may ask for them.
    {
      std::lock_guard<std::mutex> guard(madeMutex_);
      for (ShareLock* lock : deferred_) lock->take(lock->fd_, true, lock->want_);
      deferred_.clear();
    }
    keptKnownUnder_ = 0;
    settleChanges(root_, lease);
    lease_.store(0, std::memory_order_release);
  }
  locked_ = false;
  lockByte(fd_, kGateByte, F_UNLCK, false);
}

uint32_t Gate::lock() {
  mutex_.lock();
  if (!locked_ && !acquire()) {
    uint32_t code = win32Error(errno, ErrnoContext::kAccess);
    mutex_.unlock();
    return code;
  }
  lockedBy_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return kErrorSuccess;
}

void Gate::unlock() {
  lockedBy_.store(std::thread::id(), std::memory_order_relaxed);
  if (!locked_) lockByte(fd_, kGateByte, F_UNLCK, false);
  mutex_.unlock();
}

void Gate::hold(bool held) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (held) {
    held_.store(true, std::memory_order_release);
    if (holds_++ == 0) {
      uint64_t session = ++watchSession_;
      stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      watcher_ = std::thread([this, session, stop = stopFd_] { watch(session, stop); });
    }
    return;
  }
  if (holds_ == 0 || --holds_ > 0) return;
  held_.store(false, std::memory_order_release);
  if (locked_) release();
  stopWatcher(lock);
}

void Gate::stopWatcher(std::unique_lock<std::mutex>& lock) {
  ++watchSession_;
  std::thread watcher = std::move(watcher_);
  // Another thread may start a hold, and a watcher with its own eventfd, while this one is
  // joined: this watcher's eventfd is taken along.
  const int stop = stopFd_;
  stopFd_ = -1;
  lock.unlock();
  const uint64_t one = 1;
  if (stop >= 0 && write(stop, &one, sizeof one) < 0) {
    // A counter that cannot be raised is full: the watcher is woken anyway.
  }
  if (watcher.joinable()) watcher.join();
  if (stop >= 0) close(stop);
  lock.lock();
}

void Gate::watch(uint64_t session, int stop) {
  const int knock = openKnockForWatcher(root_);
  struct pollfd waits[2] = {{stop, POLLIN, 0}, {knock, POLLIN, 0}};
  // A wake can be lost (the FIFO removed or replaced by hand): the knock byte is also looked
  // at now and then.
  const int timeout = static_cast<int>((knock >= 0 ? kLostWakeCheck : kKnockCheck).count());
  // A knock made before the FIFO was open woke nobody: the knock byte is looked at first.
  for (bool first = true; session == watchSession_; first = false) {
    if (!first) {
      if (poll(waits, knock >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR) break;
      char drained[64];
      while (knock >= 0 && read(knock, drained, sizeof drained) > 0) {
      }
    }
    // Asked without the gate's mutex, so that the calls of the holder do not wait for it.
    if (session != watchSession_ || !locked_ || !heldByOthers(fd_, kKnockByte)) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (session != watchSession_ || !locked_) continue;
    // Someone waits: let it through, and wait until it is past before the lock can be taken
    // again (or this process would take it back before the knocker's wait has ended).
    release();
    lockByte(fd_, kKnockByte, F_WRLCK, true);
    lockByte(fd_, kKnockByte, F_UNLCK, false);
  }
  if (knock >= 0) close(knock);
}

ShareBytes shareBytesOf(const ShareRequest& want) {
  const bool denyRead = (want.shareMode & kFileShareRead) == 0;
  const bool denyWrite = (want.shareMode & kFileShareWrite) == 0;
  const bool denyDelete = (want.shareMode & kFileShareDelete) == 0;
  // What this opener has and denies; and what another opener denies of the access asked,
  // and the access it has that this opener denies.
  return {{denyRead, denyWrite, want.write, want.read, denyDelete, want.remove},
          {want.read, want.write, denyWrite, denyRead, want.remove, denyDelete}};
}

bool Gate::MadeFile::conflicts(const ShareRequest& want) const {
  const ShareBytes bytes = shareBytesOf(want);
  for (int i = 0; i < 6; ++i)
    if (bytes.conflicting[i] && held[i] > 0) return true;
  return false;
}

bool Gate::MadeFile::deniesDelete() const { return held[kDeniesDeleteByte] > 0; }

bool Gate::MadeFile::hasWriters() const { return held[kHasWriteByte] > 0; }

void Gate::noteMade(dev_t dev, ino_t ino, const ShareRequest& opener, bool attributes) {
  std::lock_guard<std::mutex> lock(madeMutex_);
  if (lease() == 0) return;
  if (madeUnder_ != lease()) {
    made_.clear();
    madeUnder_ = lease();
  }
  MadeFile& file = made_[{dev, ino}];
  file = MadeFile();
  file.attributes = attributes;
  countOpener(&file, opener, 1);
}

bool Gate::madeFile(dev_t dev, ino_t ino, MadeFile* file) {
  std::lock_guard<std::mutex> lock(madeMutex_);
  if (lease() == 0 || madeUnder_ != lease()) return false;
  auto it = made_.find({dev, ino});
  if (it == made_.end()) return false;
  *file = it->second;
  return true;
}

void Gate::noteOpened(dev_t dev, ino_t ino, const ShareRequest& opener) {
  std::lock_guard<std::mutex> lock(madeMutex_);
  if (lease() == 0 || madeUnder_ != lease()) return;
  auto it = made_.find({dev, ino});
  if (it != made_.end()) countOpener(&it->second, opener, 1);
}

void Gate::forgetMade(dev_t dev, ino_t ino) {
  std::lock_guard<std::mutex> lock(madeMutex_);
  made_.erase({dev, ino});
}

void Gate::swapMade(dev_t dev, ino_t a, ino_t b) {
  std::lock_guard<std::mutex> lock(madeMutex_);
  auto first = made_.extract({dev, a});
  auto second = made_.extract({dev, b});
  if (!first.empty()) {
    first.key() = {dev, b};
    made_.insert(std::move(first));
  }
  if (!second.empty()) {
    second.key() = {dev, a};
    made_.insert(std::move(second));
  }
}

void Gate::noteClosed(dev_t dev, ino_t ino, const ShareRequest& opener) {
  std::lock_guard<std::mutex> lock(madeMutex_);
  auto it = made_.find({dev, ino});
  if (it != made_.end()) countOpener(&it->second, opener, -1);
}

void Gate::addDeferred(ShareLock* lock) {
  std::lock_guard<std::mutex> guard(madeMutex_);
  deferred_.insert(lock);
}

void Gate::removeDeferred(ShareLock* lock) {
  std::lock_guard<std::mutex> guard(madeMutex_);
  deferred_.erase(lock);
}

void Gate::countOpener(MadeFile* file, const ShareRequest& opener, int by) {
  if (by > 0 && opener.write) file->everWritten = true;
  file->open += by;
  const ShareBytes bytes = shareBytesOf(opener);
  for (int i = 0; i < 6; ++i)
    if (bytes.mine[i]) file->held[i] += by;
}

void Gate::yield() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (locked_) release();
}

ShareLock::~ShareLock() {
  cancel();
  if (ownFd_ >= 0) close(ownFd_);
}

uint32_t ShareLock::defer(Gate& gate, int fd, bool readable, const ShareRequest& want) {
  // The descriptor the locks will need is had now, so that failing to get it fails the
  // open, as it does when the locks are taken at once.
  const int lockFd = lockingFd(fd, readable);
  if (lockFd < 0) return win32Error(errno, ErrnoContext::kAccess);
  fd_ = lockFd;  // readable
  want_ = want;
  deferredIn_ = &gate;
  gate.addDeferred(this);
  return kErrorSuccess;
}

void ShareLock::cancel() {
  if (deferredIn_ == nullptr) return;
  deferredIn_->removeDeferred(this);
  deferredIn_ = nullptr;
}

int ShareLock::lockingFd(int fd, bool readable) {
  if (readable) return fd;
  // The same file, whatever its name has become: the descriptor's own link.
  char self[40];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  ownFd_ = open(self, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  return ownFd_;
}

void ShareLock::take(int fd, bool readable, const ShareRequest& want) {
  int lockFd = lockingFd(fd, readable);
  if (lockFd >= 0) lockMine(lockFd, shareBytesOf(want));
}

void ShareLock::lockMine(int lockFd, const ShareBytes& bytes) {
  // Neighbouring bytes are taken in one lock.
  forEachRun(bytes.mine, [&](off_t first, off_t count) {
    lockRange(lockFd, kShareBytes + first, count, F_RDLCK, false);
  });
}

uint32_t ShareLock::acquire(int fd, bool readable, const ShareRequest& want, bool alone,
                            bool* shared) {
  int lockFd = lockingFd(fd, readable);
  if (lockFd < 0) return win32Error(errno, ErrnoContext::kAccess);
  const ShareBytes bytes = shareBytesOf(want);
  // Mostly the file has no other opener: one question over all the share bytes says so, and
  // only when some opener holds one of them are the bytes asked about, neighbours at once.
  const bool others = !alone && hasOpeners(lockFd);
  if (shared != nullptr) *shared = others;
  if (others) {
    bool conflict = false;
    forEachRun(bytes.conflicting, [&](off_t first, off_t count) {
      conflict = conflict || rangeHeldByOthers(lockFd, kShareBytes + first, count);
    });
    if (conflict) return kErrorSharingViolation;
  }
  lockMine(lockFd, bytes);
  return kErrorSuccess;
}

uint32_t deletionDenied(const std::string& hostPath, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return kErrorSuccess;
  // Any descriptor of the file can ask for its locks; one that cannot be had means a file
  // that no opener of the machine could have opened either.
  int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0)
    fd = open(hostPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return kErrorSuccess;
  bool denied = deletionDenied(fd);
  close(fd);
  return denied ? kErrorSharingViolation : kErrorSuccess;
}

bool deletionDenied(int fd) { return heldByOthers(fd, kDeniesDelete); }

bool hasOpeners(int fd) {
  // Every handle takes at least one of the share bytes, but one with no access that shares
  // everything takes none: it can neither read nor write what the file holds.
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBytes;
  fl.l_len = 6;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

}  // namespace posix
}  // namespace mtasetup
