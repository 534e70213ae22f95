#include "platform/posix/posix_share.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"
#include "platform/posix/posix_errors.h"

namespace mtasetup {
namespace posix {

namespace {
// Byte offsets in a lock file.
constexpr off_t kGate = 0;
constexpr off_t kHasRead = 1;
constexpr off_t kHasWrite = 2;
constexpr off_t kHasDelete = 3;
constexpr off_t kDeniesRead = 4;
constexpr off_t kDeniesWrite = 5;
constexpr off_t kDeniesDelete = 6;

std::string lockName(const std::string& root, dev_t device, ino_t inode) {
  char name[64];
  snprintf(name, sizeof name, "/locks/%llx-%llx", static_cast<unsigned long long>(device),
           static_cast<unsigned long long>(inode));
  return root + name;
}

bool lockByte(int fd, off_t at, short type, bool wait) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  int rc;
  do {
    rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// True when another open file description holds a lock on the byte.
bool heldByOthers(int fd, off_t at) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

int openLockFile(const std::string& root, dev_t device, ino_t inode, bool create) {
  std::string name = lockName(root, device, inode);
  int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
  int fd = open(name.c_str(), flags, 0666);
  if (fd < 0 && create && errno == ENOENT) {
    mkdir((root + "/locks").c_str(), 0777);
    fd = open(name.c_str(), flags, 0666);
  }
  return fd;
}
}  // namespace

ShareLock::~ShareLock() { release(); }

void ShareLock::release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

uint32_t ShareLock::acquire(const std::string& root, dev_t device, ino_t inode,
                            const ShareRequest& want) {
  release();
  int fd = openLockFile(root, device, inode, true);
  if (fd < 0) return win32Error(errno);
  if (!lockByte(fd, kGate, F_WRLCK, true)) {
    uint32_t code = win32Error(errno);
    close(fd);
    return code;
  }
  bool denyRead = (want.shareMode & kFileShareRead) == 0;
  bool denyWrite = (want.shareMode & kFileShareWrite) == 0;
  bool denyDelete = (want.shareMode & kFileShareDelete) == 0;
  bool conflict = (want.read && heldByOthers(fd, kDeniesRead)) ||
                  (want.write && heldByOthers(fd, kDeniesWrite)) ||
                  (want.remove && heldByOthers(fd, kDeniesDelete)) ||
                  (denyRead && heldByOthers(fd, kHasRead)) ||
                  (denyWrite && heldByOthers(fd, kHasWrite)) ||
                  (denyDelete && heldByOthers(fd, kHasDelete));
  if (!conflict) {
    const std::pair<bool, off_t> mine[] = {{want.read, kHasRead},     {want.write, kHasWrite},
                                           {want.remove, kHasDelete}, {denyRead, kDeniesRead},
                                           {denyWrite, kDeniesWrite}, {denyDelete, kDeniesDelete}};
    for (const auto& m : mine)
      if (m.first) lockByte(fd, m.second, F_RDLCK, false);
  }
  lockByte(fd, kGate, F_UNLCK, false);
  if (conflict) {
    close(fd);
    return kErrorSharingViolation;
  }
  fd_ = fd;
  return kErrorSuccess;
}

void DeleteGuard::fileRemoved() {
  if (fd_ < 0) return;
  for (off_t at = kHasRead; at <= kDeniesDelete; ++at)
    if (heldByOthers(fd_, at)) return;
  unlink(lockPath_.c_str());
}

DeleteGuard::~DeleteGuard() {
  if (fd_ >= 0) close(fd_);
}

uint32_t DeleteGuard::check(const std::string& root, const std::string& hostPath) {
  struct stat st;
  if (lstat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kErrorSuccess;
  int fd = openLockFile(root, st.st_dev, st.st_ino, false);
  if (fd < 0) return kErrorSuccess;
  lockPath_ = lockName(root, st.st_dev, st.st_ino);
  if (!lockByte(fd, kGate, F_WRLCK, true)) {
    close(fd);
    return kErrorSuccess;
  }
  if (heldByOthers(fd, kDeniesDelete)) {
    close(fd);
    return kErrorSharingViolation;
  }
  fd_ = fd;
  return kErrorSuccess;
}

}  // namespace posix
}  // namespace mtasetup
