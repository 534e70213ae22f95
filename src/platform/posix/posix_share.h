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

#include <cstdint>
#include <mutex>
#include <string>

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

// The gate of one platform object: a mutex for its threads, an OFD lock on the root's
// gate file for other platform objects and processes.
class Gate {
 public:
  Gate() = default;
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // 0, or the Win32 error when the gate file cannot be used (the mutex is then not held).
  uint32_t lock(const std::string& root);
  void unlock();

 private:
  std::mutex mutex_;
  int fd_ = -1;
};

class GateHold {
 public:
  GateHold(Gate& gate, const std::string& root) : gate_(gate), error_(gate.lock(root)) {}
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
  // the file's locks cannot be used.
  uint32_t acquire(int fd, bool readable, const ShareRequest& want);

 private:
  int ownFd_ = -1;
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
