// Share modes of CreateFileW, honoured between every opener of a root, in this process and
// in others. Each open file has a lock file in <root>/locks named after its device and
// inode; an opener holds shared OFD locks on the bytes that stand for its access (read,
// write, delete) and for what it denies to others, and checks the opposite bytes under an
// exclusive gate lock, so that check and take are one step for all processes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace mtasetup {
namespace posix {

struct ShareRequest {
  bool read = false;
  bool write = false;
  bool remove = false;     // DELETE access, or a deletion or rename of the file
  uint32_t shareMode = 7;  // FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
};

class ShareLock {
 public:
  ShareLock() = default;
  ~ShareLock();
  ShareLock(const ShareLock&) = delete;
  ShareLock& operator=(const ShareLock&) = delete;

  // Takes the file's share locks: 0, 32 when an opener's share mode or access conflicts, or
  // another Win32 error when the lock file cannot be used.
  uint32_t acquire(const std::string& root, dev_t device, ino_t inode, const ShareRequest& want);
  void release();

 private:
  int fd_ = -1;
};

// For a deletion or rename of the file at hostPath: 32 when an opener holds it without
// FILE_SHARE_DELETE, else 0. The gate stays held (and the rename or unlink is done by the
// caller while holding it) until the returned guard's release; no lock file is made for a
// file that nobody opened.
class DeleteGuard {
 public:
  DeleteGuard() = default;
  ~DeleteGuard();
  DeleteGuard(const DeleteGuard&) = delete;
  DeleteGuard& operator=(const DeleteGuard&) = delete;
  uint32_t check(const std::string& root, const std::string& hostPath);
  // After the file is gone: drops its lock file when no opener holds it, so that the lock
  // folder does not grow with every file ever opened.
  void fileRemoved();

 private:
  int fd_ = -1;
  std::string lockPath_;
};

}  // namespace posix
}  // namespace mtasetup
