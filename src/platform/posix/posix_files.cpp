// The file system area of the embedded platform: Win32 file operations on host files
// behind resolvePath, with the handle table that files and processes share.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/posix/posix_dircache.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_handles.h"
#include "platform/posix/posix_root_files.h"
#include "platform/posix/posix_share.h"
#include "platform/posix/posix_text.h"

namespace mtasetup {

namespace {

// Windows keeps the image of a running program: it can be neither deleted nor replaced
// (access denied). Linux says so only when the file is opened for writing.
bool isRunningImage(const std::string& host, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return false;
  int fd = open(host.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) close(fd);
  return fd < 0 && errno == ETXTBSY;
}
using posix::win32Error;

struct FileObject : posix::HandleObject {
  int fd = -1;
  bool canRead = false;
  bool canWrite = false;
  posix::ShareLock share;
  // FILE_FLAG_DELETE_ON_CLOSE: the machine's gate, under which the file is deleted.
  posix::Gate* deleteOnClose = nullptr;
  std::string root;
  ~FileObject() override {
    if (deleteOnClose != nullptr) removeByDescriptor();
    if (fd >= 0) close(fd);
  }

  // Deletes the file under the name it has now, which a rename may have changed since it
  // was opened; a file made meanwhile under the old name is not this one.
  void removeByDescriptor() {
    posix::GateHold hold(*deleteOnClose, root);
    char self[40], name[4096];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(self, name, sizeof name - 1);
    if (n <= 0) return;
    name[n] = 0;
    struct stat mine, named;
    if (fstat(fd, &mine) == 0 && mine.st_nlink > 0 && lstat(name, &named) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino && unlink(name) == 0)
      posix::noteRemoved(root, name);
  }
};

struct FindState {
  std::vector<FindData> entries;
  size_t next = 0;
};

struct FilesState : PosixPlatform::AreaState {
  posix::Gate gate;  // before the handles: files closed at the end still find it
  posix::HandleTable handles;
  std::mutex mutex;
  std::map<FindHandle, FindState> finds;
  FindHandle nextFind = 0x10000;
};

FilesState& filesOf(PosixPlatform& p) {
  std::lock_guard<std::mutex> lock(p.stateMutex);
  if (!p.filesState) p.filesState = std::make_unique<FilesState>();
  return static_cast<FilesState&>(*p.filesState);
}

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool readOnlyMode(mode_t mode) { return (mode & 0222) == 0; }

// Windows has no execute bit: what is named as a program must be runnable here.
void makeRunnableIfProgram(int fd, const std::string& hostPath) {
  if (!posix::hasProgramName(hostPath)) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  mode_t mode = st.st_mode & 07777;
  fchmod(fd, mode | ((mode & 0444) >> 2));
}

uint32_t attributesOf(const std::string& hostPath, const struct stat& st) {
  uint32_t attributes = S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeArchive;
  if (readOnlyMode(st.st_mode)) attributes |= kFileAttributeReadonly;
  attributes |= posix::storedAttributes(hostPath);
  return attributes;
}

FindData findDataOf(const Text& name, const std::string& hostPath, const struct stat& st) {
  FindData data;
  data.name = name;
  data.attributes = attributesOf(hostPath, st);
  if (!S_ISDIR(st.st_mode)) {
    uint64_t size = static_cast<uint64_t>(st.st_size);
    data.sizeHigh = static_cast<uint32_t>(size >> 32);
    data.sizeLow = static_cast<uint32_t>(size);
  }
  return data;
}

// Wildcard match as FindFirstFileW does it: '*' any run, '?' one unit, no regard to case;
// a pattern ending in ".*" also takes names without an extension.
bool wildcardMatch(const Text& pattern, size_t p, const Text& name, size_t n) {
  while (p < pattern.size()) {
    char16_t c = pattern[p];
    if (c == u'*') {
      while (p < pattern.size() && pattern[p] == u'*') ++p;
      if (p == pattern.size()) return true;
      for (size_t k = n; k <= name.size(); ++k)
        if (wildcardMatch(pattern, p, name, k)) return true;
      return false;
    }
    if (n >= name.size()) return false;
    if (c != u'?' && posix::foldUnit(c) != posix::foldUnit(name[n])) return false;
    ++p;
    ++n;
  }
  return n == name.size();
}

bool nameMatches(const Text& pattern, const Text& name) {
  if (wildcardMatch(pattern, 0, name, 0)) return true;
  return pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, u".*") == 0 &&
         name.find(u'.') == Text::npos && wildcardMatch(pattern, 0, Text(name).append(1, u'.'), 0);
}

// The rest of from, at to's position: the bytes copied, or -1 with errno (and which side
// failed in *readFailed).
int64_t copyThroughMemory(int from, int to, bool* readFailed) {
  std::vector<char> buffer(size_t(1) << 18);
  int64_t total = 0;
  for (;;) {
    ssize_t got = read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    *readFailed = got < 0;
    if (got < 0) return -1;
    if (got == 0) return total;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(to, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return -1;
      done += put;
    }
    total += got;
  }
}

bool failWith(PosixPlatform& p, uint32_t code) {
  p.setLastError(code);
  return false;
}

bool resolveOrFail(PosixPlatform& p, const Text& path, std::string* host) {
  uint32_t error;
  return p.resolvePath(path, host, &error) || failWith(p, error);
}

void syncParent(const std::string& hostPath) {
  std::string parent = hostPath.substr(0, hostPath.rfind('/') == 0 ? 1 : hostPath.rfind('/'));
  int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}
// ext4 without a journal checks each inode it hands out against every inode deleted in the
// last half minute, so an install that makes and deletes a temporary file per placement
// slows down with every file it places. One emptied file per root is kept aside at a
// deletion and taken up by the next file made, which spares the file system both.
std::string recycledPath(const std::string& root) { return root + "/locks/recycled"; }

// The permission bits a new file gets from open's mode: the umask, which cannot be read
// without changing it, except from /proc.
mode_t creationMask() {
  static const mode_t mask = [] {
    mode_t value = 022;
    if (FILE* f = fopen("/proc/self/status", "re")) {
      char line[128];
      unsigned found = 0;
      while (fgets(line, sizeof line, f))
        if (sscanf(line, "Umask: %o", &found) == 1) value = static_cast<mode_t>(found);
      fclose(f);
    }
    return value;
  }();
  return mask;
}

// With the gate held and the deletion allowed: moves the file at host aside, emptied. False
// when it is not a file that can be kept (linked more than once, open, on another device, or
// the place is taken): the caller unlinks it.
bool recycleFile(const std::string& root, const std::string& host) {
  int fd = open(host.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  const std::string place = recycledPath(root);
  bool kept = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
              !posix::hasOpeners(fd) &&
              renameat2(AT_FDCWD, host.c_str(), AT_FDCWD, place.c_str(), RENAME_NOREPLACE) == 0;
  // The name is gone now, as an unlink would leave it; a file that cannot be emptied goes.
  // Its stored attributes stay: the create that takes it up stores its own.
  if (kept && ftruncate(fd, 0) != 0) unlink(place.c_str());
  close(fd);
  return kept;
}

// The kept file is only taken when it is what a deletion leaves there: an emptied regular
// file of one link. Anything else found there (a FIFO, a folder, a file with content) is
// thrown away, never moved into a drive.
void discardRecycled(const std::string& place) {
  struct stat st;
  if (lstat(place.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode))
    rmdir(place.c_str());
  else
    unlink(place.c_str());
}

// With the gate held and nothing at host: puts the kept file there, as open with O_CREAT |
// O_EXCL would make it (mode from perms and the umask, stamped now). -1 when there is none
// to take; errno EEXIST when host was made meanwhile.
int takeRecycledFile(const std::string& root, const std::string& host, int flags, mode_t perms) {
  const std::string place = recycledPath(root);
  int fd = posix::openRegularFile(place, flags | O_NOFOLLOW);
  if (fd < 0) {
    if (errno != ENOENT) discardRecycled(place);
    errno = ENOENT;
    return -1;
  }
  struct stat st, moved;
  if (fstat(fd, &st) != 0 || st.st_size != 0 || st.st_nlink != 1) {
    close(fd);
    discardRecycled(place);
    errno = ENOENT;
    return -1;
  }
  if (renameat2(AT_FDCWD, place.c_str(), AT_FDCWD, host.c_str(), RENAME_NOREPLACE) != 0) {
    int error = errno;
    close(fd);
    errno = error == EEXIST ? EEXIST : ENOENT;
    return -1;
  }
  bool same =
      lstat(host.c_str(), &moved) == 0 && moved.st_dev == st.st_dev && moved.st_ino == st.st_ino;
  if (same && fchmod(fd, perms & ~creationMask()) == 0 && futimens(fd, nullptr) == 0) return fd;
  close(fd);
  // Not usable after all: no trace of it under the new name, and what was put in its place
  // meanwhile goes back there.
  if (same || renameat2(AT_FDCWD, host.c_str(), AT_FDCWD, place.c_str(), RENAME_NOREPLACE) != 0)
    unlink(host.c_str());
  errno = ENOENT;
  return -1;
}

}  // namespace

namespace posix {

bool hasProgramName(const std::string& hostPath) {
  size_t dot = hostPath.rfind('.');
  if (dot == std::string::npos || hostPath.find('/', dot) != std::string::npos) return false;
  std::string ext = hostPath.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return ext == "exe" || ext == "com" || ext == "bat";
}

uint32_t storedAttributes(const std::string& hostPath) {
  char value[16] = {};
  ssize_t got = getxattr(hostPath.c_str(), kAttributesXattr, value, sizeof value - 1);
  if (got <= 0) return 0;
  value[got] = 0;
  return static_cast<uint32_t>(strtoul(value, nullptr, 16)) &
         (kFileAttributeHidden | kFileAttributeSystem);
}

bool storeAttributes(const std::string& hostPath, uint32_t attributes) {
  attributes &= kFileAttributeHidden | kFileAttributeSystem;
  if (attributes == 0) {
    int rc = removexattr(hostPath.c_str(), kAttributesXattr);
    return rc == 0 || errno == ENODATA;
  }
  char value[16];
  int length = snprintf(value, sizeof value, "%x", attributes);
  return setxattr(hostPath.c_str(), kAttributesXattr, value, static_cast<size_t>(length), 0) == 0;
}

HandleTable& handleTable(PosixPlatform& platform) { return filesOf(platform).handles; }

Handle HandleTable::add(std::shared_ptr<HandleObject> object) {
  std::lock_guard<std::mutex> lock(mutex_);
  Handle handle = next_;
  next_ += 4;
  objects_[handle] = std::move(object);
  return handle;
}

std::shared_ptr<HandleObject> HandleTable::find(Handle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = objects_.find(handle);
  return it == objects_.end() ? nullptr : it->second;
}

bool HandleTable::remove(Handle handle) {
  std::shared_ptr<HandleObject> object;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end()) return false;
    object = std::move(it->second);
    objects_.erase(it);
  }
  return true;  // the object is released here, outside the table's lock
}

}  // namespace posix

uint32_t PosixPlatform::getFileAttributes(const Text& path) {
  std::string host;
  uint32_t error;
  if (!resolvePath(path, &host, &error)) {
    setLastError(error);
    return kInvalidFileAttributes;
  }
  struct stat st;
  if (stat(host.c_str(), &st) != 0) {
    setLastError(win32Error(errno));
    return kInvalidFileAttributes;
  }
  return attributesOf(host, st);
}

uint32_t PosixPlatform::getDriveType(const Text& root) {
  ensureSetUp();
  if (root.empty()) return getDriveType(u"C:\\");
  if (root.size() < 2 || root[1] != u':' || (root.size() > 2 && !isSeparator(root[2])))
    return kDriveNoRootDir;
  std::string folder;
  uint32_t type;
  if (!driveOf(root[0], &folder, &type)) return kDriveNoRootDir;
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDriveNoRootDir;
  return type;
}

bool PosixPlatform::createDirectory(const Text& path) {
  std::string host;
  if (!resolveOrFail(*this, path, &host)) return false;
  // Under the gate, as every change of a folder's names is counted.
  posix::GateHold gate(filesOf(*this).gate, root());
  if (gate.error() != kErrorSuccess) return failWith(*this, gate.error());
  if (mkdir(host.c_str(), 0777) != 0)
    return failWith(*this, errno == ENOENT ? kErrorPathNotFound : win32Error(errno));
  posix::noteAdded(root(), host);
  return true;
}

bool PosixPlatform::deleteFile(const Text& path) {
  std::string host;
  if (!resolveOrFail(*this, path, &host)) return false;
  posix::GateHold gate(filesOf(*this).gate, root());
  if (gate.error() != kErrorSuccess) return failWith(*this, gate.error());
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return failWith(*this, win32Error(errno));
  // Windows refuses to delete folders and read-only files with access denied.
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && readOnlyMode(st.st_mode)) ||
      isRunningImage(host, st))
    return failWith(*this, kErrorAccessDenied);
  if (uint32_t code = posix::deletionDenied(host); code != kErrorSuccess)
    return failWith(*this, code);
  if (!recycleFile(root(), host) && unlink(host.c_str()) != 0)
    return failWith(*this, win32Error(errno));
  posix::noteRemoved(root(), host);
  return true;
}

bool PosixPlatform::removeDirectory(const Text& path) {
  std::string host;
  if (!resolveOrFail(*this, path, &host)) return false;
  posix::GateHold gate(filesOf(*this).gate, root());
  if (gate.error() != kErrorSuccess) return failWith(*this, gate.error());
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return failWith(*this, win32Error(errno));
  if (!S_ISDIR(st.st_mode)) return failWith(*this, kErrorDirectory);
  if (rmdir(host.c_str()) != 0)
    return failWith(*this, errno == EEXIST ? kErrorDirNotEmpty : win32Error(errno));
  posix::noteRemoved(root(), host);
  return true;
}

bool PosixPlatform::moveFile(const Text& from, const Text& to) {
  return moveFileEx(from, to, kMoveFileCopyAllowed);
}

bool PosixPlatform::moveFileEx(const Text& from, const Text& to, uint32_t flags) {
  std::string source, target;
  uint32_t error;
  if (!resolvePath(from, &source, &error) || !resolvePath(to, &target, &error))
    return failWith(*this, error);
  posix::GateHold gate(filesOf(*this).gate, root());
  if (gate.error() != kErrorSuccess) return failWith(*this, gate.error());
  struct stat st;
  if (lstat(source.c_str(), &st) != 0) return failWith(*this, win32Error(errno));
  if (source == target) {
    // The same entry: only the case of the name changes (or nothing at all).
    size_t end = to.size();
    while (end > 0 && isSeparator(to[end - 1])) --end;
    size_t start = end;
    while (start > 0 && !isSeparator(to[start - 1]) && to[start - 1] != u':') --start;
    std::string name;
    if (!posix::toHost(to.substr(start, end - start), &name) || name.empty()) return true;
    target = source.substr(0, source.rfind('/') + 1) + name;
    if (target == source) return true;
  }
  bool replace = (flags & kMoveFileReplaceExisting) != 0;
  struct stat existing;
  bool targetExists = source != target && lstat(target.c_str(), &existing) == 0 &&
                      !(existing.st_dev == st.st_dev && existing.st_ino == st.st_ino);
  if (targetExists) {
    if (!replace) return failWith(*this, kErrorAlreadyExists);
    // Only a file is replaced (a link to one too, as Windows replaces the link): not a
    // folder, nor anything else that is no file.
    struct stat linked;
    bool file = S_ISLNK(existing.st_mode)
                    ? stat(target.c_str(), &linked) != 0 || S_ISREG(linked.st_mode)
                    : S_ISREG(existing.st_mode);
    if (!file || S_ISDIR(st.st_mode) || readOnlyMode(existing.st_mode) ||
        isRunningImage(target, existing))
      return failWith(*this, kErrorAccessDenied);
  }
  uint32_t denied = posix::deletionDenied(source);
  if (denied == kErrorSuccess && targetExists) denied = posix::deletionDenied(target);
  if (denied != kErrorSuccess) return failWith(*this, denied);
  int rc = replace
               ? rename(source.c_str(), target.c_str())
               : renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && errno == EXDEV) {
    if ((flags & kMoveFileCopyAllowed) == 0 || !S_ISREG(st.st_mode))
      return failWith(*this, kErrorNotSameDevice);
    // Another device: copy aside in the target folder, then put it in place in one step.
    // A name of our own: whatever stands there goes first, a link unfollowed, and the copy
    // is made anew, so that it never writes through a link put there.
    std::string temp = target + ".mtasetup-move";
    if (unlink(temp.c_str()) == 0) posix::noteRemoved(root(), temp);
    int in = posix::openRegularFile(source, O_RDONLY | O_NOFOLLOW);
    int out = in < 0 ? -1
                     : posix::openRegularFile(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                                              st.st_mode & 07777);
    if (out >= 0) posix::noteAdded(root(), temp);
    bool readFailed = false;
    bool copied = out >= 0 && copyThroughMemory(in, out, &readFailed) >= 0 && fsync(out) == 0;
    int err = errno;
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (copied) {
      copied = (replace ? rename(temp.c_str(), target.c_str())
                        : renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(),
                                    RENAME_NOREPLACE)) == 0;
      err = errno;
      if (copied) posix::noteRemoved(root(), temp);
    }
    if (!copied) {
      if (unlink(temp.c_str()) == 0) posix::noteRemoved(root(), temp);
      setLastError(err == EEXIST ? kErrorAlreadyExists : win32Error(err));
      return false;
    }
    if (unlink(source.c_str()) != 0) source.clear();  // still there: not moved away
    rc = 0;
  }
  if (rc != 0) return failWith(*this, errno == EEXIST ? kErrorAlreadyExists : win32Error(errno));
  if (!source.empty()) posix::noteRemoved(root(), source);
  posix::noteAdded(root(), target);
  if (S_ISREG(st.st_mode) && posix::hasProgramName(target)) {
    int fd = posix::openRegularFile(target, O_RDONLY | O_NOFOLLOW);
    if (fd >= 0) {
      makeRunnableIfProgram(fd, target);
      close(fd);
    }
  }
  if ((flags & kMoveFileWriteThrough) != 0) syncParent(target);
  return true;
}

FindHandle PosixPlatform::findFirstFile(const Text& pattern, FindData* data) {
  size_t cut = pattern.size();
  while (cut > 0 && !isSeparator(pattern[cut - 1])) --cut;
  Text folder = pattern.substr(0, cut);
  Text namePattern = pattern.substr(cut);
  if (cut == 0 && pattern.size() >= 2 && pattern[1] == u':') {
    folder = pattern.substr(0, 2);
    folder.push_back(u'\\');
    namePattern = pattern.substr(2);
  }
  if (folder.empty()) folder.push_back(u'.');
  if (namePattern.empty()) {
    setLastError(kErrorFileNotFound);
    return kInvalidHandle;
  }
  for (char16_t c : namePattern) {
    if (c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|') {
      setLastError(kErrorInvalidName);
      return kInvalidHandle;
    }
  }
  std::string host;
  uint32_t error;
  if (!resolvePath(folder, &host, &error)) {
    setLastError(error);
    return kInvalidHandle;
  }
  struct stat st;
  if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    setLastError(kErrorPathNotFound);
    return kInvalidHandle;
  }
  // A drive's root has no "." and "..".
  size_t afterDrive = folder.size() >= 2 && folder[1] == u':' ? 2 : 0;
  bool driveRoot = afterDrive == 2 && folder.find_first_not_of(u"\\/", afterDrive) == Text::npos;
  FindState state;
  std::vector<std::pair<Text, FindData>> found;
  DIR* dir = opendir(host.c_str());
  if (dir == nullptr) {
    setLastError(win32Error(errno));
    return kInvalidHandle;
  }
  std::string prefix = host + (host.back() == '/' ? "" : "/");
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    bool dots = name == "." || name == "..";
    if (dots && driveRoot) continue;
    Text wide;
    if (!posix::fromHost(name, &wide) || !nameMatches(namePattern, wide)) continue;
    std::string full = prefix + name;
    struct stat entryStat;
    if (stat(full.c_str(), &entryStat) != 0 && lstat(full.c_str(), &entryStat) != 0) continue;
    Text key = dots ? Text(name.size() == 1 ? u"\x01" : u"\x02") : posix::foldCase(wide);
    found.emplace_back(key, findDataOf(wide, full, entryStat));
  }
  closedir(dir);
  if (found.empty()) {
    setLastError(kErrorFileNotFound);
    return kInvalidHandle;
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& f : found) state.entries.push_back(std::move(f.second));
  *data = state.entries[0];
  state.next = 1;
  FilesState& files = filesOf(*this);
  std::lock_guard<std::mutex> lock(files.mutex);
  FindHandle handle = files.nextFind;
  files.nextFind += 4;
  files.finds[handle] = std::move(state);
  setLastError(kErrorSuccess);
  return handle;
}

bool PosixPlatform::findNextFile(FindHandle find, FindData* data) {
  FilesState& files = filesOf(*this);
  std::lock_guard<std::mutex> lock(files.mutex);
  auto it = files.finds.find(find);
  if (it == files.finds.end()) return failWith(*this, kErrorInvalidHandle);
  if (it->second.next >= it->second.entries.size()) return failWith(*this, kErrorNoMoreFiles);
  *data = it->second.entries[it->second.next++];
  return true;
}

bool PosixPlatform::findClose(FindHandle find) {
  FilesState& files = filesOf(*this);
  std::lock_guard<std::mutex> lock(files.mutex);
  if (files.finds.erase(find) == 0) return failWith(*this, kErrorInvalidHandle);
  return true;
}

Handle PosixPlatform::createFile(const Text& path, uint32_t access, uint32_t shareMode,
                                 uint32_t disposition, uint32_t flagsAndAttributes) {
  auto fail = [this](uint32_t code) {
    setLastError(code);
    return kInvalidHandle;
  };
  posix::ShareRequest want;
  want.read = (access & (kGenericRead | kGenericAll | kFileReadData)) != 0;
  want.write = (access & (kGenericWrite | kGenericAll | kFileWriteData | kFileAppendData)) != 0;
  want.remove = (access & (kDeleteAccess | kGenericAll)) != 0 ||
                (flagsAndAttributes & kFileFlagDeleteOnClose) != 0;
  want.shareMode = shareMode;
  if (disposition < kCreateNew || disposition > kTruncateExisting ||
      (disposition == kTruncateExisting && !want.write))
    return fail(kErrorInvalidParameter);
  std::string host;
  uint32_t error;
  if (!resolvePath(path, &host, &error)) return fail(error);
  if (!path.empty() && isSeparator(path.back())) return fail(kErrorInvalidName);

  int mode = want.write ? (want.read ? O_RDWR : O_WRONLY) : O_RDONLY;
  FilesState& files = filesOf(*this);
  // Finding or making the file, checking its openers and taking its share are one step.
  posix::GateHold gate(files.gate, root());
  if (gate.error() != kErrorSuccess) return fail(gate.error());
  int fd = -1;
  bool existed = false;
  bool created = false;
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    struct stat st;
    if (stat(host.c_str(), &st) == 0) {
      if (disposition == kCreateNew) return fail(kErrorFileExists);
      // A folder, and anything else that is no file (a FIFO, a device), is refused as
      // Windows refuses a folder; opening one must not wait for a writer either.
      if (!S_ISREG(st.st_mode)) return fail(kErrorAccessDenied);
      // The kernel lets root write anything; Windows does not write a read-only file.
      bool truncates = disposition == kCreateAlways || disposition == kTruncateExisting;
      if ((want.write || truncates) && readOnlyMode(st.st_mode)) return fail(kErrorAccessDenied);
      fd = posix::openRegularFile(host, mode);
      if (fd < 0 && errno == ENOENT) continue;  // gone meanwhile: decide again
      if (fd < 0) return fail(win32Error(errno));
      existed = true;
    } else if (errno != ENOENT) {
      return fail(errno == ENOTDIR ? kErrorPathNotFound : win32Error(errno));
    } else {
      if (disposition == kOpenExisting || disposition == kTruncateExisting)
        return fail(kErrorFileNotFound);
      mode_t perms = (flagsAndAttributes & kFileAttributeReadonly) != 0 ? 0444 : 0666;
      fd = takeRecycledFile(root(), host, mode, perms);
      if (fd < 0 && errno != EEXIST)
        fd = open(host.c_str(), mode | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, perms);
      // Something stands at the name that stat cannot see through, a link to nothing, or
      // was made meanwhile: a create that must be new fails on it; the others decide again.
      if (fd < 0 && errno == EEXIST && disposition == kCreateNew) return fail(kErrorFileExists);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return fail(errno == ENOENT ? kErrorPathNotFound : win32Error(errno));
      posix::noteAdded(root(), host);
      created = true;
    }
  }
  if (fd < 0) return fail(kErrorSharingViolation);

  auto file = std::make_shared<FileObject>();
  file->fd = fd;
  file->canRead = want.read;
  file->canWrite = want.write;
  if (uint32_t code = file->share.acquire(fd, mode != O_WRONLY, want); code != kErrorSuccess) {
    // Made under the gate a moment ago: nobody else can hold it yet.
    if (created && unlink(host.c_str()) == 0) posix::noteRemoved(root(), host);
    return fail(code);
  }
  if (existed && (disposition == kCreateAlways || disposition == kTruncateExisting)) {
    // An empty file is only stamped: a truncate costs ext4 a write to the disk even when
    // there is nothing to cut, and placement has LZ32 open a file it has just made.
    struct stat now;
    int rc = 0;
    if (fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_size == 0)
      futimens(fd, nullptr);
    else
      rc = want.write ? ftruncate(fd, 0) : truncate(host.c_str(), 0);
    if (rc != 0) return fail(win32Error(errno));
  }
  if (created) {
    makeRunnableIfProgram(fd, host);
    posix::storeAttributes(host, flagsAndAttributes);
  }
  if ((flagsAndAttributes & kFileFlagDeleteOnClose) != 0) {
    file->deleteOnClose = &files.gate;
    file->root = root();
  }
  Handle handle = posix::handleTable(*this).add(std::move(file));
  setLastError(existed && (disposition == kCreateAlways || disposition == kOpenAlways)
                   ? kErrorAlreadyExists
                   : kErrorSuccess);
  return handle;
}

namespace {
std::shared_ptr<FileObject> fileOf(PosixPlatform& p, Handle handle) {
  auto file = posix::handleTable(p).get<FileObject>(handle);
  if (!file) p.setLastError(kErrorInvalidHandle);
  return file;
}
}  // namespace

bool PosixPlatform::readFile(Handle handle, void* buffer, uint32_t size, uint32_t* read) {
  if (read != nullptr) *read = 0;
  auto file = fileOf(*this, handle);
  if (!file) return false;
  if (!file->canRead) return failWith(*this, kErrorAccessDenied);
  uint32_t done = 0;
  while (done < size) {
    ssize_t got = ::read(file->fd, static_cast<char*>(buffer) + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      setLastError(win32Error(errno));
      if (read != nullptr) *read = done;
      return false;
    }
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  if (read != nullptr) *read = done;
  return true;
}

bool PosixPlatform::writeFile(Handle handle, const void* buffer, uint32_t size, uint32_t* written) {
  if (written != nullptr) *written = 0;
  auto file = fileOf(*this, handle);
  if (!file) return false;
  if (!file->canWrite) return failWith(*this, kErrorAccessDenied);
  uint32_t done = 0;
  while (done < size) {
    ssize_t put = ::write(file->fd, static_cast<const char*>(buffer) + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      setLastError(win32Error(errno));
      if (written != nullptr) *written = done;
      return false;
    }
    done += static_cast<uint32_t>(put);
  }
  if (written != nullptr) *written = done;
  return true;
}

uint64_t PosixPlatform::setFilePointer(Handle handle, int64_t distance, uint32_t method) {
  auto file = fileOf(*this, handle);
  if (!file) return kInvalidSetFilePointer;
  if (method > kFileEnd) {
    setLastError(kErrorInvalidParameter);
    return kInvalidSetFilePointer;
  }
  static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  off_t base = method == kFileBegin ? 0 : lseek(file->fd, 0, kWhence[method]);
  if (base < 0 || (distance < 0 && -distance > base)) {
    setLastError(base < 0 ? win32Error(errno) : kErrorNegativeSeek);
    return kInvalidSetFilePointer;
  }
  off_t position = lseek(file->fd, base + distance, SEEK_SET);
  if (position < 0) {
    setLastError(win32Error(errno));
    return kInvalidSetFilePointer;
  }
  setLastError(kErrorSuccess);
  return static_cast<uint64_t>(position);
}

uint32_t PosixPlatform::getFileSize(Handle handle, uint32_t* high) {
  auto file = fileOf(*this, handle);
  if (!file) return kInvalidFileSize;
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    setLastError(win32Error(errno));
    return kInvalidFileSize;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (high != nullptr) *high = static_cast<uint32_t>(size >> 32);
  setLastError(kErrorSuccess);
  return static_cast<uint32_t>(size);
}

bool PosixPlatform::setEndOfFile(Handle handle) {
  auto file = fileOf(*this, handle);
  if (!file) return false;
  if (!file->canWrite) return failWith(*this, kErrorAccessDenied);
  off_t position = lseek(file->fd, 0, SEEK_CUR);
  if (position < 0 || ftruncate(file->fd, position) != 0) return failWith(*this, win32Error(errno));
  return true;
}

bool PosixPlatform::flushFileBuffers(Handle handle) {
  auto file = fileOf(*this, handle);
  if (!file) return false;
  if (!file->canWrite) return failWith(*this, kErrorAccessDenied);
  if (fdatasync(file->fd) != 0) return failWith(*this, win32Error(errno));
  return true;
}

namespace posix {

int64_t copyRest(PosixPlatform& platform, Handle from, Handle to, bool* readFailed,
                 uint32_t* error) {
  *readFailed = false;
  auto in = posix::handleTable(platform).get<FileObject>(from);
  auto out = posix::handleTable(platform).get<FileObject>(to);
  if (!in || !out || !in->canRead || !out->canWrite) return -2;
  int64_t total = 0;
  for (;;) {
    ssize_t n = copy_file_range(in->fd, nullptr, out->fd, nullptr, size_t(1) << 30, 0);
    if (n == 0) return total;
    if (n > 0) {
      total += n;
      continue;
    }
    if (errno == EINTR) continue;
    // Not between these files (another file system, an old kernel): copy through memory.
    if (total == 0 &&
        (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      int64_t copied = copyThroughMemory(in->fd, out->fd, readFailed);
      if (copied < 0) *error = win32Error(errno);
      return copied;
    }
    // The one call does both: a full disk or quota is the writing side.
    *readFailed = errno != ENOSPC && errno != EDQUOT && errno != EFBIG;
    *error = win32Error(errno);
    return -1;
  }
}

}  // namespace posix

bool PosixPlatform::closeHandle(Handle handle) {
  if (!posix::handleTable(*this).remove(handle)) return failWith(*this, kErrorInvalidHandle);
  return true;
}

}  // namespace mtasetup
