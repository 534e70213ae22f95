// Share modes of CreateFileW, honoured between every opener of a root, in this process and
// in others.
//
// An opener holds shared OFD locks on bytes far beyond any content of the file itself,
// bytes that stand for its access (read, write, delete) and for what it denies to others.
// The locks belong to the file's own open descriptions, so they live exactly as long as
// the handle, whatever becomes of the file's name or its inode number afterwards.
//
// Every open, deletion and rename of a file in the machine runs under one exclusive gate
// of the root (<root>/locks/gate): looking up or creating the file, checking the other
// openers and taking the locks are one step for all processes, and no deletion or rename
// falls between an opener's open and its locks.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

namespace mtasetup {
namespace posix {

// An OFD lock of type (F_RDLCK, F_WRLCK or F_UNLCK) on the byte at offset at, waited for
// when wait is set; false with errno when it cannot be had.
bool lockByte(int fd, off_t at, short type, bool wait);
// True when another open file description holds a lock on the byte. A file system without
// locks has no holders to heed.
bool heldByOthers(int fd, off_t at);

struct ShareRequest {
  bool read = false;
  bool write = false;
  bool remove = false;     // DELETE access, or a deletion or rename of the file
  uint32_t shareMode = 7;  // FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
};

class ShareLock;
struct MemoryFile;    // posix_files.h
struct NamelessFile;  // posix_files.h

// The six share bytes of a file in the order of their offsets: those an opener takes, and
// those no other opener may hold for it to open.
struct ShareBytes {
  bool mine[6];
  bool conflicting[6];
};
ShareBytes shareBytesOf(const ShareRequest& want);

class PendingValues;  // posix_registry_pending.h

// The gate of a root in this process: a mutex for its threads (every platform object of the
// root in the process shares it), and an exclusive OFD lock on byte 0 of the root's gate file
// for other processes.
//
// While held (a setup action runs: Platform::holdMachine), the lock stays taken from one call
// to the next. Another process that finds it taken knocks: it holds a shared lock on byte 1
// while it waits for byte 0, and wakes the holder's watcher thread through the root's knock
// FIFO (ROOT/locks/knock). The watcher, whatever the holder is doing, lets the knocker
// through and keeps the lock from being taken back until the knocker has it; otherwise it
// looks for a knock every 50 milliseconds, in case a wake was lost (every five without the
// FIFO). The holder also lets go before anything
// that waits for another process (yield) and when the hold ends. An unbroken hold (lease()
// the same non-zero value) means that no other process has changed a name of the machine
// in the meantime.
class Gate {
 public:
  explicit Gate(std::string root);
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  const std::string& root() const { return root_; }
  pid_t owner() const { return owner_; }

  // 0, or the Win32 error when the gate file cannot be used (the mutex is then not held).
  uint32_t lock();
  void unlock();

  // Holds the lock between calls from now on (held), or gives up the hold (not held; holds
  // nest). The watcher runs while held.
  void hold(bool held);
  // Lets go of the lock until the next call, before a wait for another process.
  void yield();
  // Any time: whether an action holds the machine (hold), the lock taken or not.
  bool held() const { return held_.load(std::memory_order_acquire); }
  // The unbroken hold this process has of the lock, or 0 when it has none.
  uint64_t lease() const { return lease_.load(std::memory_order_acquire); }

  // With the gate locked: whether the root's kept-aside file (posix_recycled.h) is known to
  // be gone, which stays so while the hold is unbroken, since it is only put back under the
  // gate.
  bool keptFileGone() const { return keptGoneUnder_ != 0 && keptGoneUnder_ == lease(); }
  void setKeptFileGone(bool gone) { keptGoneUnder_ = gone ? lease() : 0; }
  // With the gate locked: the kept-aside file when this process put it there under the
  // current hold, from a file it made with no stored attributes and no handle open: its stat
  // (emptied). Null when it is not known.
  struct KeptFile {
    struct stat st;
  };
  const KeptFile* keptFile() const {
    return keptKnownUnder_ != 0 && keptKnownUnder_ == lease() ? &kept_ : nullptr;
  }
  void setKeptFile(const KeptFile* kept);

  // With the gate locked: the file a deletion under the current hold left at its name,
  // emptied, for the next file made there (a placement deletes and makes its temporary file
  // once a file; moving it aside and back costs two renames in a folder of thousands of
  // names). To every call it is gone: a lookup that meets it, or a folder that holds it
  // being moved, has it put away first (putAwayParked, posix_recycled.h), listings leave it
  // out (parkedIno), and the end of the hold puts it away before another process may look.
  // Null when there is none under the current hold.
  struct ParkedFile {
    std::string host;
    struct stat st;  // emptied
  };
  const ParkedFile* parkedFile() const {
    return parkedUnder_ != 0 && parkedUnder_ == lease() ? &parked_ : nullptr;
  }
  void setParkedFile(const ParkedFile* file);
  // Any time: the inode of the parked file, or 0; what a listing of a folder on its device
  // leaves out.
  ino_t parkedIno() const { return parkedIno_.load(std::memory_order_acquire); }
  bool isParked(dev_t dev, ino_t ino) const {
    return ino != 0 && parkedIno() == ino && parkedDev_.load(std::memory_order_relaxed) == dev;
  }
  // With the gate locked: the file made under the current hold at the parked file's name
  // and kept in memory (MemoryFile, posix_files.h) while no other process can look: the
  // parked file stays at the name, emptied and marked, until the file is written out there
  // (spillMemoryFile), which releasing the hold does first. Null when there is none.
  std::shared_ptr<MemoryFile> memoryFile() const { return memory_; }
  void setMemoryFile(std::shared_ptr<MemoryFile> file, dev_t dev = 0, ino_t ino = 0);
  // With the gate locked: the buffers of the last memory files, emptied, kept for the next
  // ones (a fresh one for every file would cost the faults of its new pages each time); two,
  // as placement has its temporary file and its expansion in memory at once.
  std::string takeSpareBytes() {
    std::string& larger =
        spareBytes_[0].capacity() >= spareBytes_[1].capacity() ? spareBytes_[0] : spareBytes_[1];
    return std::exchange(larger, std::string());
  }
  void keepSpareBytes(std::string bytes) {
    bytes.clear();
    std::string& smaller =
        spareBytes_[0].capacity() < spareBytes_[1].capacity() ? spareBytes_[0] : spareBytes_[1];
    if (bytes.capacity() > smaller.capacity()) smaller = std::move(bytes);
  }
  // With the gate locked: the memory file's bytes are another file's (MemoryFile::source), of
  // that inode, which must not change while it is kept: anything that would change that file
  // has the memory file written out first (isSourceOf, any time). setMemoryFile forgets it.
  void setMemorySource(dev_t dev, ino_t ino) {
    sourceDev_.store(dev, std::memory_order_relaxed);
    sourceIno_.store(ino, std::memory_order_release);
  }
  bool isSourceOf(dev_t dev, ino_t ino) const {
    return ino != 0 && sourceIno_.load(std::memory_order_acquire) == ino &&
           sourceDev_.load(std::memory_order_relaxed) == dev;
  }
  // With the gate locked: the last memory file written out at its name under the current
  // hold, where it stands on disk now as any file this process made, unless it has gone
  // since (a hint, to be checked against the name). Null when there is none.
  struct WrittenFile {
    std::string host;
    dev_t dev;
    ino_t ino;
  };
  const WrittenFile* writtenFile() const {
    return writtenUnder_ != 0 && writtenUnder_ == lease() ? &written_ : nullptr;
  }
  void setWrittenFile(const WrittenFile* file) {
    writtenUnder_ = file != nullptr ? lease() : 0;
    if (file != nullptr) written_ = *file;
  }
  std::shared_ptr<MemoryFile> takeMemoryFile() {
    std::shared_ptr<MemoryFile> file = std::move(memory_);
    setMemoryFile(nullptr);
    return file;
  }
  // Any time: whether there is one, and whether it is the file of that inode.
  bool hasMemoryFile() const { return memoryIno_.load(std::memory_order_acquire) != 0; }
  bool isMemoryFile(dev_t dev, ino_t ino) const {
    return ino != 0 && memoryIno_.load(std::memory_order_acquire) == ino &&
           memoryDev_.load(std::memory_order_relaxed) == dev;
  }
  // With the gate locked: the file made under the current hold and kept out of its folder
  // until it is whole (NamelessFile, posix_files.h); null when there is none. Its
  // descriptor is the gate's: the one it replaces is closed.
  NamelessFile* namelessFile() const { return nameless_.get(); }
  void setNamelessFile(std::unique_ptr<NamelessFile> file);
  // Any time: whether there is one.
  bool hasNameless() const { return hasNameless_.load(std::memory_order_acquire); }
  // With the gate locked: the nameless file's inode or spot has changed (handOver).
  void namelessChanged();
  // Any time: whether it stands hidden at a spot (NamelessFile::spot), and whether that is the
  // file of the inode, which a read of its folder leaves out.
  bool hasSpot() const { return spotIno_.load(std::memory_order_acquire) != 0; }
  bool isSpot(dev_t dev, ino_t ino) const {
    return ino != 0 && spotIno_.load(std::memory_order_acquire) == ino &&
           spotDev_.load(std::memory_order_relaxed) == dev;
  }
  // The registry values this process sets aside while it holds the machine, which release()
  // writes into the store before another process may look; made at the first call.
  PendingValues& pendingValues();

  // Whether this thread has the gate locked (lock, and not yet unlock).
  bool lockedHere() const {
    return lockedBy_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

  // Files this process has made under the current hold, which no other process can have
  // opened since (it would have needed the gate): what its own handles hold of each. A file
  // this process did not make under the hold is not known.
  struct MadeFile {
    int open = 0;              // handles of this process open on it
    int held[6] = {};          // of those, how many take each share byte (ShareBytes)
    bool attributes = false;   // hidden or system stored with it
    bool everWritten = false;  // a handle with write access has been open on it
    // What the kernel would say of the share bytes of the file's openers.
    bool conflicts(const ShareRequest& want) const;
    bool deniesDelete() const;
    bool hasWriters() const;
  };
  // With the gate locked. madeFile: a copy of what is known, false when nothing is.
  void noteMade(dev_t dev, ino_t ino, const ShareRequest& opener, bool attributes);
  bool madeFile(dev_t dev, ino_t ino, MadeFile* file);
  void noteOpened(dev_t dev, ino_t ino, const ShareRequest& opener);
  void forgetMade(dev_t dev, ino_t ino);
  // What is known of the two files of one device trades places (their inodes have).
  void swapMade(dev_t dev, ino_t a, ino_t b);
  // Any time: a handle of this process on the file has closed.
  void noteClosed(dev_t dev, ino_t ino, const ShareRequest& opener);
  // Any time: share locks to be taken when the hold lets go (ShareLock::defer).
  void addDeferred(ShareLock* lock);
  void removeDeferred(ShareLock* lock);

 private:
  // Takes byte 0, knocking when another process has it; false with errno.
  bool acquire();
  // Settles what the hold changed and lets byte 0 go; with the mutex held.
  void release();
  // stop: the eventfd that ends its wait.
  void watch(uint64_t session, int stop);
  static void countOpener(MadeFile* file, const ShareRequest& opener, int by);
  void stopWatcher(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  const std::string root_;
  const pid_t owner_;
  std::atomic<int> fd_{-1};
  int holds_ = 0;
  std::atomic<bool> held_{false};    // holds_ > 0
  std::atomic<bool> locked_{false};  // byte 0 taken and kept after the last call
  std::atomic<uint64_t> lease_{0};
  uint64_t keptGoneUnder_ = 0;
  uint64_t keptKnownUnder_ = 0;
  KeptFile kept_ = {};
  uint64_t parkedUnder_ = 0;
  ParkedFile parked_;
  std::atomic<ino_t> parkedIno_{0};
  std::atomic<dev_t> parkedDev_{0};
  std::shared_ptr<MemoryFile> memory_;
  std::string spareBytes_[2];
  std::atomic<ino_t> memoryIno_{0};
  std::atomic<dev_t> memoryDev_{0};
  std::atomic<ino_t> sourceIno_{0};
  std::atomic<dev_t> sourceDev_{0};
  uint64_t writtenUnder_ = 0;
  WrittenFile written_;
  std::unique_ptr<NamelessFile> nameless_;
  std::atomic<bool> hasNameless_{false};
  std::atomic<ino_t> spotIno_{0};
  std::atomic<dev_t> spotDev_{0};
  std::atomic<std::thread::id> lockedBy_{};
  std::mutex pendingMutex_;
  std::shared_ptr<PendingValues> pending_;
  std::mutex madeMutex_;  // closes come without the gate
  uint64_t madeUnder_ = 0;
  // One entry for every file made under the hold: a hash, since an install makes thousands.
  struct InodeHash {
    size_t operator()(const std::pair<dev_t, ino_t>& inode) const {
      return std::hash<ino_t>()(inode.second) ^ (std::hash<dev_t>()(inode.first) << 1);
    }
  };
  std::unordered_map<std::pair<dev_t, ino_t>, MadeFile, InodeHash> made_;
  std::set<ShareLock*> deferred_;
  int stopFd_ = -1;                        // an eventfd that ends the watcher's wait
  std::atomic<uint64_t> watchSession_{0};  // the watcher of another session ends
  std::thread watcher_;
};

// With the gate locked: writes the gate's memory file out at its name, if there is one, and
// gives its handles descriptors of it; from then on it is a file like any other (when that
// fails, every call on its handles fails). The nameless file, if there is one, is put at its
// name too. Defined with the files (posix_files.cpp).
void spillMemoryFile(Gate& gate);
// The same for the memory file alone: the nameless file stays as it is.
void writeOutMemoryFile(Gate& gate);

// Made and written into the store with the registry (posix_registry_pending.cpp).
std::shared_ptr<PendingValues> makePendingValues(const std::string& root);
void flushPendingValues(PendingValues& values);

// The gate of root shared by every platform object of this process on it.
std::shared_ptr<Gate> gateOf(const std::string& root);

class GateHold {
 public:
  explicit GateHold(Gate& gate) : gate_(gate), error_(gate.lock()) {}
  ~GateHold() {
    if (error_ == 0) gate_.unlock();
  }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;
  uint32_t error() const { return error_; }

 private:
  Gate& gate_;
  uint32_t error_;
};

// One opener's share of a file. With the gate held: acquire checks the request against
// the file's other openers and takes the locks on fd (or on a read-only descriptor of the
// same file when fd is not readable, since shared locks need one). The locks go when fd
// is closed and this object is destroyed.
class ShareLock {
 public:
  ShareLock() = default;
  ~ShareLock();
  ShareLock(const ShareLock&) = delete;
  ShareLock& operator=(const ShareLock&) = delete;

  // 0, 32 when an opener's share mode or access conflicts, or another Win32 error when
  // the file's locks cannot be used. alone: the file was made a moment ago under the gate,
  // so no other opener can hold it and none is asked for.
  // *shared, when given: whether another opener held the file.
  uint32_t acquire(int fd, bool readable, const ShareRequest& want, bool alone = false,
                   bool* shared = nullptr);
  // With the gate held by its hold, for a file whose openers are known to have no conflict:
  // the locks are taken when the gate's hold lets go of it (Gate::release), unless the
  // handle has gone (cancel) by then.
  // 0, or the Win32 error when the file's locks could not be used.
  uint32_t defer(Gate& gate, int fd, bool readable, const ShareRequest& want);
  void cancel();
  // Whether the locks wait for the hold to let go (defer), not yet taken.
  bool deferred() const { return deferredIn_ != nullptr; }

 private:
  friend class Gate;
  void take(int fd, bool readable, const ShareRequest& want);
  // fd itself, or a readable descriptor of the same file (shared locks need one); -1 with
  // errno.
  int lockingFd(int fd, bool readable);
  static void lockMine(int lockFd, const ShareBytes& bytes);

  int ownFd_ = -1;
  // Set by the handle's own thread, or by writing out its memory file under that file's lock,
  // which the handle takes before it cancels.
  Gate* deferredIn_ = nullptr;
  int fd_ = -1;
  ShareRequest want_;
};

// With the gate held, for a deletion or rename of the file at hostPath, which lstat has just
// described as st: 32 when an opener holds it without FILE_SHARE_DELETE, else 0 (also for
// what is not a regular file).
uint32_t deletionDenied(const std::string& hostPath, const struct stat& st);
// The same asked through a descriptor of the file.
bool deletionDenied(int fd);

// True when a handle of the machine (any process) has the file of fd open.
bool hasOpeners(int fd);

}  // namespace posix
}  // namespace mtasetup
