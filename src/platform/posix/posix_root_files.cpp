#include "platform/posix/posix_root_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "platform/posix/posix_io.h"

namespace mtasetup {
namespace posix {

namespace {

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The file at path when it is a regular one (made when missing): the descriptor, or -1
// with errno (ELOOP, ENXIO or EACCES when something else stands there).
int openOrMake(const std::string& path) {
  int fd = openRegularFile(path, O_RDWR | O_CREAT | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT && (mkdir(folderOf(path).c_str(), 0777) == 0 || errno == EEXIST))
    fd = openRegularFile(path, O_RDWR | O_CREAT | O_NOFOLLOW);
  return fd;
}

bool replacedByEmptyFile(const std::string& path) {
  std::string temp = path + ".new." + std::to_string(getpid());
  int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  close(fd);
  if (rename(temp.c_str(), path.c_str()) == 0) return true;
  int error = errno;
  unlink(temp.c_str());
  errno = error;
  return false;
}

}  // namespace

int openRegularFile(const std::string& path, int flags, mode_t mode, struct stat* opened) {
  int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  if (fd < 0) {
    // A FIFO without a reader, or a device without its driver, when asked for writing.
    if (errno == ENXIO) errno = EACCES;
    return -1;
  }
  struct stat own;
  struct stat& st = opened != nullptr ? *opened : own;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  // F_SETFL sets only these of the flags open took.
  if (int kept = flags & (O_APPEND | O_DIRECT | O_NOATIME); kept != 0) fcntl(fd, F_SETFL, kept);
  return fd;
}

int openSharedFile(const std::string& path) {
  int fd = openOrMake(path);
  if (fd >= 0 || (errno != ELOOP && errno != EACCES)) return fd;
  // Something other than a file stands there: replace it, one process at a time, and open
  // what the first of them put there.
  int folder = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  int rc;
  while ((rc = flock(folder, LOCK_EX)) != 0 && errno == EINTR) {
  }
  fd = rc == 0 ? openOrMake(path) : -1;
  struct stat st;
  // A file that may not be opened (another user's) is no damage: that error stands.
  if (fd < 0 && rc == 0 && lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode))
      errno = EISDIR;
    else if (replacedByEmptyFile(path))
      fd = openOrMake(path);
  }
  int error = errno;
  close(folder);  // releases the lock
  errno = error;
  return fd;
}

SmallFile readSmallFile(const std::string& path, size_t limit, std::string* content) {
  content->clear();
  int fd = openRegularFile(path, O_RDONLY);
  if (fd < 0) return errno == ENOENT ? SmallFile::kMissing : SmallFile::kDamaged;
  bool whole = readWhole(fd, limit, content);
  close(fd);
  if (whole) return SmallFile::kRead;
  content->clear();
  return SmallFile::kDamaged;
}

bool makeFolders(const std::string& path) {
  std::string partial;
  std::stringstream parts(path);
  std::string part;
  if (!path.empty() && path[0] == '/') partial = "/";
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    partial += part;
    if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
    partial += '/';
  }
  return true;
}

}  // namespace posix
}  // namespace mtasetup
