// The file system area of the embedded platform: Win32 file operations on host files
// behind resolvePath. Listings are in posix_find.cpp, the handle table in posix_handles.cpp.
#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/common/path_names.h"
#include "platform/posix/posix_dircache.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_handles.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/posix_recycled.h"
#include "platform/posix/posix_root_files.h"
#include "platform/posix/posix_share.h"
#include "platform/posix/posix_text.h"

namespace mtasetup {

namespace posix {

struct FileObject : HandleObject {
  int fd = -1;
  bool canRead = false;
  bool canWrite = false;
  ShareLock share;
  // FILE_FLAG_DELETE_ON_CLOSE: the machine's gate, under which the file is deleted.
  std::shared_ptr<Gate> deleteOnClose;
  // A file this process made under its hold of the machine: the gate that knows of it.
  std::shared_ptr<Gate> madeUnder;
  dev_t dev = 0;
  ino_t ino = 0;
  ShareRequest opener;
  // A handle on the gate's memory file (posix_files.h): fd is -1 until the file is written
  // out, and position is where the handle stands in it meanwhile.
  std::shared_ptr<MemoryFile> memory;
  uint64_t position = 0;
  ~FileObject() override {
    // First, so that writing the file out (perhaps on the watcher's thread) no longer gives
    // this handle a descriptor or locks to take.
    if (memory != nullptr) {
      std::lock_guard<std::mutex> lock(memory->mutex);
      auto& openers = memory->openers;
      openers.erase(std::find(openers.begin(), openers.end(), this));
    }
    share.cancel();  // locks not yet taken are not taken for a closed descriptor
    if (deleteOnClose != nullptr) removeByDescriptor();
    if (fd >= 0) close(fd);
    if (madeUnder != nullptr) madeUnder->noteClosed(dev, ino, opener);
  }

  // Deletes the file under the name it has now, which a rename may have changed since it
  // was opened; a file made meanwhile under the old name is not this one.
  void removeByDescriptor() {
    GateHold hold(*deleteOnClose);
    char self[40], name[4096];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(self, name, sizeof name - 1);
    if (n <= 0) return;
    name[n] = 0;
    struct stat mine, named;
    if (fstat(fd, &mine) == 0 && mine.st_nlink > 0 && lstat(name, &named) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino && unlink(name) == 0)
      noteRemoved(*deleteOnClose, name);
  }
};

struct timespec nowStamp() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

namespace {

// Links a file made without a name: by its descriptor where the process may
// (CAP_DAC_READ_SEARCH), else through its entry in /proc.
bool linkDescriptor(int fd, const std::string& target) {
  if (linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOENT && errno != EPERM) return false;
  char self[40];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

std::string_view folderOf(std::string_view host) {
  const size_t slash = host.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : host.substr(0, slash);
}

// Whether host names the file whose name is own (folded: its last name, folded), in any
// spelling of its folder.
bool namesFile(const std::string& host, const std::string& own, const std::string& folded) {
  const std::string_view folder = folderOf(host);
  if (folder.empty()) return false;
  // Asked of every name found missing: an ASCII name is compared folded as it is read,
  // without a key made first.
  const std::string_view name = std::string_view(host).substr(folder.size() + 1);
  bool ascii = true;
  bool same = name.size() == folded.size();
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char u = static_cast<unsigned char>(name[i]);
    if (u >= 0x80) {
      ascii = false;
      break;
    }
    const unsigned char up = static_cast<unsigned>(u - 'a') < 26u ? u - 32 : u;
    same = same && up == static_cast<unsigned char>(folded[i]);
  }
  std::string key;
  if (ascii ? !same : !foldedName(name, &key) || key != folded) return false;
  const std::string_view ownFolder = folderOf(own);
  if (folder == ownFolder) return true;
  // Another spelling of the same folder (a drive mapped onto it, a link on the way).
  struct stat a, b;
  return stat(std::string(folder).c_str(), &a) == 0 &&
         stat(std::string(ownFolder).c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

bool isNamelessAt(const Gate& gate, const std::string& host) {
  const NamelessFile* file = gate.namelessFile();
  return file != nullptr && namesFile(host, file->host, file->folded);
}

bool isSpotAt(const Gate& gate, const std::string& host) {
  const NamelessFile* file = gate.namelessFile();
  return file != nullptr && !file->spot.empty() && namesFile(host, file->spot, file->spotFolded);
}

namespace {

// The first size bytes of the file of from into the file of to, both from their start, in
// the kernel where the file system allows it. False with errno.
bool copyStart(int from, int to, size_t size) {
  off_t in = 0;
  off_t out = 0;
  while (static_cast<size_t>(in) < size) {
    const ssize_t n = copy_file_range(from, &in, to, &out, size - static_cast<size_t>(in), 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    // Shorter than it was: nothing changes the file while it is a source.
    if (n == 0) errno = EIO;
    if (n == 0 || in > 0 ||
        (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP))
      return false;
    std::vector<char> buffer(size_t(1) << 18);
    for (size_t at = 0; at < size;) {
      size_t got = 0;
      const size_t want = std::min(buffer.size(), size - at);
      if (!readFullAt(from, buffer.data(), want, off_t(at), &got)) return false;
      if (got < want) {
        errno = EIO;
        return false;
      }
      if (!writeFullAt(to, buffer.data(), got, off_t(at))) return false;
      at += got;
    }
    return true;
  }
  return true;
}

// With memory's lock held: memory's bytes into fd, the very file, cut to their size where it
// was longer. False with errno.
bool mirror(MemoryFile& memory, int fd) {
  const size_t size = memory.size();
  const bool copied = memory.source >= 0 ? copyStart(memory.source, fd, size)
                                         : writeFullAt(fd, memory.bytes.data(), size, 0);
  if (!copied || (memory.onDisk > size && ftruncate(fd, off_t(size)) != 0)) return false;
  memory.onDisk = size;
  memory.mirrored = true;
  return true;
}

// Which times a file written out of memory keeps.
enum class Times {
  kMemorys,  // memory's, as written
  kKernels,  // the kernel's for the write: the file was made for memory, and its last write
             // was less than kSameTimeNs ago
};
// No call of the platform tells a file's times, but the host sees them: a file written out
// this soon after its last write keeps the kernel's stamp of the write out, which is then
// the time of its last write to the millisecond (or to the tick of a kernel that stamps
// files coarsely): a futimens spared a placement.
constexpr int64_t kSameTimeNs = 1000000;

bool writtenJustNow(const MemoryFile& memory) {
  const struct timespec now = nowStamp();
  const struct timespec& at = memory.st.st_mtim;
  const int64_t since = (now.tv_sec - at.tv_sec) * 1000000000LL + (now.tv_nsec - at.tv_nsec);
  return since >= 0 && since < kSameTimeNs;
}

// A descriptor of the file of fd opened again through fd's own link, with access (O_RDONLY,
// O_WRONLY or O_RDWR), at position; -1 with errno.
int reopen(int fd, int access, uint64_t position) {
  char self[40];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  const int own = open(self, access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (own >= 0 && position != 0 && lseek(own, off_t(position), SEEK_SET) < 0) {
    const int error = errno;
    close(own);
    errno = error;
    return -1;
  }
  return own;
}

// A descriptor of the file of fd for the handle, where it stands, as its access asks.
int descriptorFor(const FileObject& file, int fd) {
  const int access = file.canWrite ? (file.canRead ? O_RDWR : O_WRONLY) : O_RDONLY;
  return reopen(fd, access, file.position);
}

// With memory's lock held: gives each of memory's handles a descriptor of its own of the
// file of fd, where it stands. The Win32 code of a failure, after which no handle has one.
uint32_t giveDescriptors(Gate& gate, MemoryFile& memory, int fd) {
  uint32_t failure = kErrorSuccess;
  for (FileObject* file : memory.openers) {
    file->fd = descriptorFor(*file, fd);
    // Its locks are taken when the hold lets go, as for every file made under it.
    failure = file->fd < 0 ? win32Error(errno, ErrnoContext::kAccess)
                           : file->share.defer(gate, file->fd, file->canRead, file->opener);
    if (failure != kErrorSuccess) break;
  }
  if (failure == kErrorSuccess) return failure;
  for (FileObject* file : memory.openers) {
    file->share.cancel();
    if (file->fd >= 0) close(file->fd);
    file->fd = -1;
  }
  return failure;
}

// With memory's lock held: puts what memory holds into fd, the very file (its bytes, mode
// and, as told, times; *st is fd's stat before and after), and gives each of memory's
// handles a descriptor of its own where it stands. The Win32 code of a failure, after which
// no handle has a descriptor.
// marked: the file keeps the mode it has (kPlacingMode) in place of memory's.
uint32_t writeMemoryInto(Gate& gate, MemoryFile& memory, int fd, struct stat* st, Times keep,
                         bool marked = false) {
  const struct timespec times[2] = {memory.st.st_atim, memory.st.st_mtim};
  const mode_t mode = marked ? st->st_mode & 07777 : memory.st.st_mode & 07777;
  uint32_t failure = kErrorSuccess;
  bool ok = (memory.mirrored || mirror(memory, fd)) &&
            ((st->st_mode & 07777) == mode || fchmod(fd, mode) == 0);
  if (ok && keep == Times::kMemorys) {
    ok = futimens(fd, times) == 0 && fstat(fd, st) == 0;
  } else if (ok) {
    // What fstat would say but for the kernel's stamps, a moment after memory's, and the
    // blocks, which nothing reads: the file is the one made for memory, as it was made.
    st->st_size = static_cast<off_t>(memory.size());
    st->st_mode = (st->st_mode & ~07777) | mode;
    st->st_blocks = static_cast<blkcnt_t>((memory.size() + 511) / 512);
    st->st_atim = memory.st.st_atim;
    st->st_mtim = st->st_ctim = memory.st.st_mtim;
  }
  if (!ok) failure = win32Error(errno, ErrnoContext::kAccess);
  if (failure == kErrorSuccess) failure = giveDescriptors(gate, memory, fd);
  return failure;
}

// With the gate locked: the nameless file's bytes, kept in memory, go into its descriptor,
// and it stays without a name (or hidden at its spot, marked, unless unmarked). If they
// cannot, what was written is lost: every call on its handles says so, and nothing is left
// to take the name.
void writeOutNameless(Gate& gate, bool unmarked = false) {
  NamelessFile* file = gate.namelessFile();
  if (file == nullptr || file->memory == nullptr) return;
  const std::shared_ptr<MemoryFile> memory = std::move(file->memory);
  file->memory = nullptr;
  std::lock_guard<std::mutex> lock(memory->mutex);
  memory->written = true;
  struct stat st = file->st;
  const bool marked = file->marked && !unmarked;
  if (file->marked) st.st_mode = S_IFREG | kPlacingMode;
  const Times keep = writtenJustNow(*memory) ? Times::kKernels : Times::kMemorys;
  const uint32_t failure = writeMemoryInto(gate, *memory, file->fd, &st, keep, marked);
  if (failure == kErrorSuccess) {
    st.st_nlink = 1;
    st.st_mode = memory->st.st_mode;
    file->st = st;
    file->marked = marked;
  } else {
    memory->error = failure;
    gate.setNamelessFile(nullptr);
  }
  gate.keepSpareBytes(std::move(memory->bytes));
  memory->bytes.clear();
}

// With the gate locked: the nameless file, hidden at its spot, put at target (its bytes put
// into it first) and unmarked. False with errno, the file still at its spot, unless it is gone.
bool moveSpot(Gate& gate, const std::string& target) {
  NamelessFile* file = gate.namelessFile();
  const bool there = target == file->spot;
  writeOutNameless(gate, there);
  file = gate.namelessFile();
  if (file == nullptr) {
    errno = ENOENT;
    return false;
  }
  // A link where unlink leaves the spot: rename would replace what stands at target.
  if (!there && link(file->spot.c_str(), target.c_str()) != 0) return false;
  if (!there) unlink(file->spot.c_str());
  if (file->marked && fchmod(file->fd, file->st.st_mode & 07777) != 0) {
    // Not a file yet: it goes, as a link that failed leaves nothing.
    const int error = errno;
    file->spot = target;
    gate.setNamelessFile(nullptr);
    errno = error;
    return false;
  }
  file->marked = false;
  file->spot.clear();
  return true;
}

}  // namespace

bool linkNameless(Gate& gate, const std::string& target) {
  NamelessFile* file = gate.namelessFile();
  if (file != nullptr && !file->spot.empty()) {
    if (!moveSpot(gate, target)) return false;
  } else {
    writeOutNameless(gate);
    file = gate.namelessFile();
    if (file == nullptr) {
      errno = ENOENT;
      return false;
    }
    if (!linkDescriptor(file->fd, target)) return false;
  }
  const struct stat st = gate.namelessFile()->st;
  gate.setNamelessFile(nullptr);
  noteAdded(gate, target, &st);
  return true;
}

void spillNameless(Gate& gate) {
  NamelessFile* file = gate.namelessFile();
  if (file == nullptr) return;
  const std::string host = file->host;
  // Only a process that ignores the machine's gate can have put something at the name
  // meanwhile: that stays, and the file goes once its handles are closed.
  if (!linkNameless(gate, host)) gate.setNamelessFile(nullptr);
}

void spillMemoryFile(Gate& gate) {
  spillNameless(gate);
  writeOutMemoryFile(gate);
}

void writeOutMemoryFile(Gate& gate) {
  const std::shared_ptr<MemoryFile> memory = gate.takeMemoryFile();
  if (memory == nullptr) return;
  std::lock_guard<std::mutex> lock(memory->mutex);
  memory->written = true;
  // The parked file at the name, which nobody has had since it was taken up: it gets the
  // bytes, the mode and the times, and each handle a descriptor of its own where it stands.
  int fd = open(memory->host.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st;
  bool ok = fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == memory->parked.st_dev &&
            st.st_ino == memory->parked.st_ino;
  uint32_t failure =
      ok ? kErrorSuccess : win32Error(fd < 0 ? errno : ENOENT, ErrnoContext::kAccess);
  const bool same = ok;  // the parked file itself
  if (ok) failure = writeMemoryInto(gate, *memory, fd, &st, Times::kMemorys);
  if (ok && failure == kErrorSuccess) {
    noteStat(gate, memory->host, st);
    const Gate::WrittenFile written = {memory->host, st.st_dev, st.st_ino};
    gate.setWrittenFile(&written);
  } else {
    // What was written in memory is lost: every call on the handles says so, and the name
    // holds an emptied, marked file again, which a later lookup removes.
    memory->error = failure;
    if (same && !emptyAndMark(fd)) {
      // Left as it is: the failure is reported through every handle already.
    }
  }
  if (fd >= 0) close(fd);
  gate.keepSpareBytes(std::move(memory->bytes));
  memory->bytes.clear();
  memory->dropSource();
}

}  // namespace posix

namespace {

using posix::ErrnoContext;
using posix::FileObject;

// Windows keeps the image of a running program: it can be neither deleted nor replaced
// (access denied). Linux says so only when the file is opened for writing.
bool isRunningImage(const std::string& host, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return false;
  int fd = open(host.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) close(fd);
  return fd < 0 && errno == ETXTBSY;
}

std::shared_ptr<FileObject> fileOf(PosixPlatform& p, Handle handle) {
  auto file = p.handles().get<FileObject>(handle);
  return file ? file : p.failWith(kErrorInvalidHandle, std::shared_ptr<FileObject>());
}

// A handle on the gate's memory file.
Handle openMemoryHandle(PosixPlatform& p, const std::shared_ptr<posix::MemoryFile>& memory,
                        const posix::ShareRequest& want) {
  auto file = std::make_shared<FileObject>();
  file->canRead = want.read;
  file->canWrite = want.write;
  file->madeUnder = p.gateShared();
  file->dev = memory->parked.st_dev;
  file->ino = memory->parked.st_ino;
  file->opener = want;
  {
    std::lock_guard<std::mutex> lock(memory->mutex);
    memory->openers.push_back(file.get());
  }
  file->memory = memory;
  return p.handles().add(std::move(file));
}

// With the gate held under its hold, a create at the name of the parked file: the file is
// made in memory, from the parked file that stays at the name (posix_files.h), as open would
// make it there.
Handle makeMemoryFile(PosixPlatform& p, const posix::ShareRequest& want) {
  posix::Gate& gate = p.gate();
  posix::spillMemoryFile(gate);  // one at a time
  const posix::Gate::ParkedFile parked = *gate.parkedFile();
  gate.setParkedFile(nullptr);
  auto memory = std::make_shared<posix::MemoryFile>();
  memory->bytes = gate.takeSpareBytes();
  memory->host = parked.host;
  memory->parked = parked.st;
  struct stat& st = memory->st;
  st = parked.st;
  st.st_size = 0;
  st.st_blocks = 0;
  st.st_mode = (st.st_mode & ~07777) | posix::createdMode(0666);
  st.st_atim = st.st_mtim = st.st_ctim = posix::nowStamp();
  gate.setMemoryFile(memory, st.st_dev, st.st_ino);
  gate.noteMade(st.st_dev, st.st_ino, want, false);
  posix::noteAdded(gate, memory->host, &st);
  Handle handle = openMemoryHandle(p, memory, want);
  p.setLastError(kErrorSuccess);
  return handle;
}

// With the gate held under its hold, a create of a plain file without write access where
// nothing is: made without a name in its folder (fd, whose stat is st), its bytes in memory
// (posix_files.h).
Handle makeNamelessFile(PosixPlatform& p, std::unique_ptr<posix::NamelessFile> file,
                        const std::string& host, struct stat st, const posix::ShareRequest& want) {
  posix::Gate& gate = p.gate();
  st.st_nlink = 1;  // as lstat will say once it has its name
  if (file->marked) st.st_mode = S_IFREG | posix::createdMode(0666);
  auto memory = std::make_shared<posix::MemoryFile>();
  memory->bytes = gate.takeSpareBytes();
  memory->host = host;
  memory->parked = memory->st = st;
  file->host = host;
  file->st = st;
  file->memory = memory;
  gate.setNamelessFile(std::move(file));
  gate.noteMade(st.st_dev, st.st_ino, want, false);
  Handle handle = openMemoryHandle(p, memory, want);
  p.setLastError(kErrorSuccess);
  return handle;
}

// With the memory file's lock held by lock: writes the file out when it is still in memory
// (letting go of the lock meanwhile: writing out takes the gate first); the nameless file's
// bytes go into its descriptor, and it stays without a name. 0, or the Win32 error of the
// gate or of writing it out.
uint32_t writeOut(PosixPlatform& p, posix::MemoryFile& memory, std::unique_lock<std::mutex>& lock) {
  if (!memory.written) {
    lock.unlock();
    uint32_t code;
    {
      posix::GateHold hold(p.gate());
      code = hold.error();
      const posix::NamelessFile* nameless = p.gate().namelessFile();
      if (code == kErrorSuccess && nameless != nullptr && nameless->memory.get() == &memory)
        posix::writeOutNameless(p.gate());
      else if (code == kErrorSuccess)
        posix::spillMemoryFile(p.gate());
    }
    lock.lock();
    if (code != kErrorSuccess) return code;
  }
  return memory.error;
}

// A memory file's bytes have just changed.
void noteWritten(posix::MemoryFile& memory) {
  memory.mirrored = false;
  memory.st.st_size = static_cast<off_t>(memory.bytes.size());
  memory.st.st_mtim = memory.st.st_ctim = posix::nowStamp();
}

// Before a change of the file of a handle: a memory file whose bytes are that file's
// (handOver) is written out first, so that it keeps them.
void keepSource(PosixPlatform& p, const FileObject& file) {
  if (!p.gate().isSourceOf(file.dev, file.ino)) return;
  posix::GateHold hold(p.gate());
  if (hold.error() == kErrorSuccess && p.gate().isSourceOf(file.dev, file.ino))
    posix::writeOutMemoryFile(p.gate());
}

// With the memory file's lock held: writes size bytes at, up to the limit.
void writeInMemory(posix::MemoryFile& memory, size_t at, const void* data, size_t size) {
  // Appended where it goes past the end: nothing is filled only to be written over.
  std::string& bytes = memory.bytes;
  if (at > bytes.size()) bytes.append(at - bytes.size(), '\0');
  const size_t over = std::min<size_t>(size, bytes.size() - at);
  if (over > 0) std::memcpy(&bytes[at], data, over);
  bytes.append(static_cast<const char*>(data) + over, size - over);
  if (size > 0) noteWritten(memory);  // a write of nothing changes nothing, as on disk
}

// The attributes kept beside a file; the others follow from its mode and kind.
constexpr uint32_t kStoredAttributes = kFileAttributeHidden | kFileAttributeSystem;

bool readOnlyMode(mode_t mode) { return (mode & 0222) == 0; }

// Windows has no execute bit: what is named as a program must be runnable here.
void makeRunnableIfProgram(int fd, const std::string& hostPath) {
  if (!posix::hasProgramName(hostPath)) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  mode_t mode = st.st_mode & 07777;
  fchmod(fd, mode | ((mode & 0444) >> 2));
}

// The rest of from, at to's position: the bytes copied, or -1 with errno (and which side
// failed in *readFailed).
int64_t copyThroughMemory(int from, int to, bool* readFailed) {
  std::vector<char> buffer(size_t(1) << 18);
  int64_t total = 0;
  for (;;) {
    size_t got = 0;
    bool whole = posix::readFull(from, buffer.data(), buffer.size(), &got);
    int readError = errno;
    *readFailed = false;
    if (got > 0 && !posix::writeFull(to, buffer.data(), got)) return -1;
    total += static_cast<int64_t>(got);
    if (!whole) {
      *readFailed = true;
      errno = readError;
      return -1;
    }
    if (got < buffer.size()) return total;
  }
}

bool resolveOrFail(PosixPlatform& p, const Text& path, std::string* host,
                   PosixPlatform::Seen* seen = nullptr) {
  uint32_t error;
  return p.resolvePath(path, host, &error, nullptr, seen) || p.failWith(error);
}

// lstat of host, unless the lookup under the same hold of the gate has just given it.
int lstatSeen(const std::string& host, const PosixPlatform::Seen& seen, struct stat* st) {
  if (seen.state == PosixPlatform::Seen::kPresent) {
    *st = seen.st;
    return 0;
  }
  if (seen.state == PosixPlatform::Seen::kMissing) {
    errno = ENOENT;
    return -1;
  }
  return lstat(host.c_str(), st);
}

// deletionDenied, answered without a question to the kernel for a file this process made
// under its hold of the machine.
uint32_t madeDeletionDenied(posix::Gate& gate, const std::string& host, const struct stat& st) {
  posix::Gate::MadeFile made;
  if (S_ISREG(st.st_mode) && gate.madeFile(st.st_dev, st.st_ino, &made))
    return made.deniesDelete() ? kErrorSharingViolation : kErrorSuccess;
  return posix::deletionDenied(host, st);
}

void syncParent(const std::string& hostPath) {
  std::string parent = hostPath.substr(0, hostPath.rfind('/') == 0 ? 1 : hostPath.rfind('/'));
  int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// After a file has been moved to target: a program name makes it runnable, and a move
// written through is on disk.
void finishMove(const std::string& target, uint32_t flags) {
  if (posix::hasProgramName(target)) {
    int fd = posix::openRegularFile(target, O_RDONLY | O_NOFOLLOW);
    if (fd >= 0) {
      makeRunnableIfProgram(fd, target);
      close(fd);
    }
  }
  if ((flags & kMoveFileWriteThrough) != 0) syncParent(target);
}

}  // namespace

namespace posix {

bool hasProgramName(const std::string& hostPath) {
  // Three letters after the last dot of the last name, whatever their case.
  const size_t size = hostPath.size();
  if (size < 4 || hostPath[size - 4] != '.') return false;
  char ext[3];
  for (size_t i = 0; i < 3; ++i) {
    const char c = hostPath[size - 3 + i];
    ext[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  const std::string_view e(ext, 3);
  return e == "exe" || e == "com" || e == "bat";
}

uint32_t storedAttributes(const std::string& hostPath) {
  char value[16] = {};
  ssize_t got = getxattr(hostPath.c_str(), kAttributesXattr, value, sizeof value - 1);
  if (got <= 0) return 0;
  value[got] = 0;
  return static_cast<uint32_t>(strtoul(value, nullptr, 16)) & kStoredAttributes;
}

bool storeAttributes(const std::string& hostPath, uint32_t attributes) {
  attributes &= kStoredAttributes;
  if (attributes == 0) {
    int rc = removexattr(hostPath.c_str(), kAttributesXattr);
    return rc == 0 || errno == ENODATA;
  }
  char value[16];
  int length = snprintf(value, sizeof value, "%x", attributes);
  return setxattr(hostPath.c_str(), kAttributesXattr, value, static_cast<size_t>(length), 0) == 0;
}

uint32_t attributesOf(const std::string& hostPath, const struct stat& st) {
  uint32_t attributes = S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeArchive;
  if (readOnlyMode(st.st_mode)) attributes |= kFileAttributeReadonly;
  attributes |= storedAttributes(hostPath);
  return attributes;
}

}  // namespace posix

uint32_t PosixPlatform::getFileAttributes(const Text& path) {
  std::string host;
  uint32_t error;
  bool found;
  Seen seen;
  if (!resolvePath(path, &host, &error, &found, &seen))
    return failWith(error, kInvalidFileAttributes);
  // The lookup has just seen nothing at the name, in any case: stat would say the same.
  if (!found) return failWith(kErrorFileNotFound, kInvalidFileAttributes);
  // What it saw of anything but a link is what stat would say.
  struct stat st;
  if (seen.state == Seen::kPresent && !S_ISLNK(seen.st.st_mode))
    st = seen.st;
  else if (stat(host.c_str(), &st) != 0) {
    if (errno == ENOENT && gate().lease() != 0) noteMissing(host);
    return failWithErrno(ErrnoContext::kAccess, kInvalidFileAttributes);
  }
  // A file this process made under its hold has the attributes it was made with.
  posix::Gate::MadeFile made;
  if (S_ISREG(st.st_mode) && gate().madeFile(st.st_dev, st.st_ino, &made) && !made.attributes)
    return kFileAttributeArchive | (readOnlyMode(st.st_mode) ? kFileAttributeReadonly : 0);
  return posix::attributesOf(host, st);
}

uint32_t PosixPlatform::getDriveType(const Text& root) {
  ensureSetUp();
  if (root.empty()) return getDriveType(u"C:\\");
  if (root.size() < 2 || root[1] != u':' || (root.size() > 2 && !isPathSeparator(root[2])))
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
  // Under the gate, as every change of a folder's names is counted; the lookup too, so that
  // what it saw still stands.
  posix::GateHold held(gate());
  if (!resolveOrFail(*this, path, &host)) return false;
  if (held.error() != kErrorSuccess) return failWith(held.error());
  if (mkdir(host.c_str(), 0777) != 0) return failWithErrno(ErrnoContext::kCreate);
  posix::noteAdded(gate(), host);
  return true;
}

bool PosixPlatform::deleteFile(const Text& path) {
  std::string host;
  Seen seen;
  seen.takesMemory = true;
  posix::GateHold held(gate());
  if (!resolveOrFail(*this, path, &host, &seen)) return false;
  if (held.error() != kErrorSuccess) return failWith(held.error());
  if (seen.inMemory) {
    const std::shared_ptr<posix::MemoryFile> memory = gate().memoryFile();
    const dev_t dev = memory->parked.st_dev;
    const ino_t ino = memory->parked.st_ino;
    posix::Gate::MadeFile made;
    const bool known = gate().madeFile(dev, ino, &made);
    if (known && made.deniesDelete()) return failWith(kErrorSharingViolation);
    if (known && made.open == 0) {
      // Parked again, as it has stood on disk all along: nothing to ask the kernel.
      const posix::Gate::ParkedFile parked = {host, memory->parked};
      gate().takeMemoryFile();
      gate().keepSpareBytes(std::move(memory->bytes));
      posix::putAwayParked(gate());
      gate().setParkedFile(&parked);
      gate().forgetMade(dev, ino);
      posix::noteRemoved(gate(), host);
      return true;
    }
    // Still open: deleted on disk as any other file.
    posix::spillMemoryFile(gate());
    seen.state = Seen::kUnknown;
    seen.remembered = false;
  }
  struct stat st;
  if (lstatSeen(host, seen, &st) != 0) return failWithErrno(ErrnoContext::kAccess);
  // Windows refuses to delete folders and read-only files with access denied.
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && readOnlyMode(st.st_mode)) ||
      isRunningImage(host, st))
    return failWith(kErrorAccessDenied);
  // Emptied below when it is kept: a memory file whose bytes are its own keeps them first.
  if (gate().isSourceOf(st.st_dev, st.st_ino)) posix::writeOutMemoryFile(gate());
  // One descriptor asks for the file's openers and empties it when it is kept aside; a file
  // that cannot be opened for writing is asked through one for reading, and unlinked.
  // A file made under this process's hold of the machine has no openers but its own.
  posix::Gate::MadeFile made;
  const bool known = S_ISREG(st.st_mode) && gate().madeFile(st.st_dev, st.st_ino, &made);
  if (known && made.deniesDelete()) return failWith(kErrorSharingViolation);
  int fd = S_ISREG(st.st_mode)
               ? open(host.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK)
               : -1;
  bool kept = false;
  bool parked = false;
  if (fd >= 0) {
    bool opened = known ? made.open > 0 : posix::hasOpeners(fd);  // any handle at all
    bool denied = !known && opened && posix::deletionDenied(fd);
    // Under the hold the next file made at the name takes it where it is.
    parked = known && !opened && !made.attributes && posix::parkFile(gate(), host, fd, st);
    kept = parked || (!opened && posix::recycleFile(gate(), host, fd, known ? &st : nullptr));
    close(fd);
    if (denied) return failWith(kErrorSharingViolation);
  } else if (uint32_t code = posix::deletionDenied(host, st); code != kErrorSuccess) {
    return failWith(code);
  }
  if (!kept && unlink(host.c_str()) != 0) return failWithErrno(ErrnoContext::kAccess);
  // Emptied through a descriptor that is closed at once: ext4 pushes out the data of a file
  // cut to nothing when its last descriptor closes, which is cheap here and costly after
  // the next writer.
  if (kept && !parked) {
    const posix::Gate::KeptFile keptFile = {st};
    gate().setKeptFile(known && !made.attributes ? &keptFile : nullptr);
  }
  if (known) gate().forgetMade(st.st_dev, st.st_ino);
  posix::noteRemoved(gate(), host);
  return true;
}

bool PosixPlatform::removeDirectory(const Text& path) {
  std::string host;
  Seen seen;
  posix::GateHold held(gate());
  if (!resolveOrFail(*this, path, &host, &seen)) return false;
  if (held.error() != kErrorSuccess) return failWith(held.error());
  // A file kept in memory stands in its folder all the same.
  posix::spillMemoryFile(gate());
  struct stat st;
  if (lstatSeen(host, seen, &st) != 0) return failWithErrno(ErrnoContext::kAccess);
  if (!S_ISDIR(st.st_mode)) return failWith(kErrorDirectory);
  int rc = rmdir(host.c_str());
  // A file deleted under the hold may be parked in it.
  if (rc != 0 && errno == ENOTEMPTY && gate().parkedFile() != nullptr) {
    posix::putAwayParked(gate());
    rc = rmdir(host.c_str());
  }
  // Or one that a holder that died left there.
  if (rc != 0 && errno == ENOTEMPTY && posix::removeLeftParked(host)) rc = rmdir(host.c_str());
  if (rc != 0) return failWithErrno(ErrnoContext::kRemoveDirectory);
  posix::noteRemoved(gate(), host);
  return true;
}

bool PosixPlatform::moveFile(const Text& from, const Text& to) {
  return moveFileEx(from, to, kMoveFileCopyAllowed);
}

bool PosixPlatform::moveFileEx(const Text& from, const Text& to, uint32_t flags) {
  std::string source, target;
  uint32_t error;
  Seen seenSource, seenTarget;
  seenSource.takesNameless = true;
  posix::GateHold held(gate());
  if (!resolvePath(from, &source, &error, nullptr, &seenSource)) return failWith(error);
  seenTarget.takesSpot = seenSource.nameless;
  if (!resolvePath(to, &target, &error, nullptr, &seenTarget)) return failWith(error);
  if (held.error() != kErrorSuccess) return failWith(held.error());
  if (seenSource.nameless) {
    // The file kept out of its folder, with no handle open on it, moved to a name that is
    // free: it is linked there, the one step that a rename would be.
    posix::Gate::MadeFile made;
    const bool alone =
        gate().madeFile(seenSource.st.st_dev, seenSource.st.st_ino, &made) && made.open == 0;
    if (gate().hasNameless() && alone && seenTarget.state == Seen::kMissing &&
        posix::linkNameless(gate(), target)) {
      finishMove(target, flags);
      return true;
    }
    // Any other move: it takes its name first, and is moved as any other file.
    posix::spillNameless(gate());
    seenSource = Seen();
    seenTarget = Seen();
    if (!resolvePath(from, &source, &error, nullptr, &seenSource) ||
        !resolvePath(to, &target, &error, nullptr, &seenTarget))
      return failWith(error);
  }
  struct stat st;
  if (lstatSeen(source, seenSource, &st) != 0) return failWithErrno(ErrnoContext::kAccess);
  // A folder takes what it holds along, a file deleted under the hold and parked in it too.
  if (S_ISDIR(st.st_mode)) {
    posix::putAwayParked(gate());
    posix::spillMemoryFile(gate());
  }
  if (source == target) {
    // The same entry: only the case of the name changes (or nothing at all).
    size_t end = to.size();
    while (end > 0 && isPathSeparator(to[end - 1])) --end;
    size_t start = end;
    while (start > 0 && !isPathSeparator(to[start - 1]) && to[start - 1] != u':') --start;
    std::string name;
    if (!posix::toHost(to.substr(start, end - start), &name) || name.empty()) return true;
    target = source.substr(0, source.rfind('/') + 1) + name;
    if (target == source) return true;
    seenTarget.state = Seen::kUnknown;  // a name the lookup did not see
  }
  bool replace = (flags & kMoveFileReplaceExisting) != 0;
  struct stat existing;
  bool targetExists = source != target && lstatSeen(target, seenTarget, &existing) == 0 &&
                      !(existing.st_dev == st.st_dev && existing.st_ino == st.st_ino);
  if (targetExists) {
    if (!replace) return failWith(kErrorAlreadyExists);
    // Only a file is replaced (a link to one too, as Windows replaces the link): not a
    // folder, nor anything else that is no file.
    struct stat linked;
    bool file = S_ISLNK(existing.st_mode)
                    ? stat(target.c_str(), &linked) != 0 || S_ISREG(linked.st_mode)
                    : S_ISREG(existing.st_mode);
    if (!file || S_ISDIR(st.st_mode) || readOnlyMode(existing.st_mode) ||
        isRunningImage(target, existing))
      return failWith(kErrorAccessDenied);
  }
  uint32_t denied = madeDeletionDenied(gate(), source, st);
  if (denied == kErrorSuccess && targetExists)
    denied = madeDeletionDenied(gate(), target, existing);
  if (denied != kErrorSuccess) return failWith(denied);
  int rc = replace
               ? rename(source.c_str(), target.c_str())
               : renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && errno == EXDEV) {
    if ((flags & kMoveFileCopyAllowed) == 0 || !S_ISREG(st.st_mode))
      return failWith(kErrorNotSameDevice);
    // Another device: copy aside in the target folder, then put it in place in one step.
    // A name of our own: whatever stands there goes first, a link unfollowed, and the copy
    // is made anew, so that it never writes through a link put there.
    std::string temp = target + ".mtasetup-move";
    if (unlink(temp.c_str()) == 0) posix::noteRemoved(gate(), temp);
    int in = posix::openRegularFile(source, O_RDONLY | O_NOFOLLOW);
    int out = in < 0 ? -1
                     : posix::openRegularFile(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                                              st.st_mode & 07777);
    if (out >= 0) posix::noteAdded(gate(), temp);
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
      if (copied) posix::noteRemoved(gate(), temp);
    }
    if (!copied) {
      if (unlink(temp.c_str()) == 0) posix::noteRemoved(gate(), temp);
      return failWith(posix::win32Error(err, ErrnoContext::kAccess));
    }
    if (unlink(source.c_str()) != 0) source.clear();  // still there: not moved away
    rc = 0;
  }
  if (rc != 0) return failWithErrno(ErrnoContext::kAccess);
  if (!source.empty()) posix::noteRemoved(gate(), source);
  posix::noteAdded(gate(), target);
  if (targetExists) gate().forgetMade(existing.st_dev, existing.st_ino);  // replaced
  if (S_ISREG(st.st_mode)) posix::noteStat(gate(), target, st);
  if (S_ISREG(st.st_mode))
    finishMove(target, flags);
  else if ((flags & kMoveFileWriteThrough) != 0)
    syncParent(target);
  return true;
}

Handle PosixPlatform::createFile(const Text& path, uint32_t access, uint32_t shareMode,
                                 uint32_t disposition, uint32_t flagsAndAttributes) {
  posix::ShareRequest want;
  want.read = (access & (kGenericRead | kGenericAll | kFileReadData)) != 0;
  want.write = (access & (kGenericWrite | kGenericAll | kFileWriteData | kFileAppendData)) != 0;
  want.remove = (access & (kDeleteAccess | kGenericAll)) != 0 ||
                (flagsAndAttributes & kFileFlagDeleteOnClose) != 0;
  want.shareMode = shareMode;
  if (disposition < kCreateNew || disposition > kTruncateExisting ||
      (disposition == kTruncateExisting && !want.write))
    return failWith(kErrorInvalidParameter, kInvalidHandle);
  std::string host;
  uint32_t error;
  Seen seen;
  // Looking up the name, finding or making the file, checking its openers and taking its
  // share are one step.
  posix::GateHold held(gate());
  const bool creates = disposition != kOpenExisting && disposition != kTruncateExisting;
  // A handle on the memory file needs no flag that a file on disk keeps.
  const bool plain = (flagsAndAttributes & (kFileFlagDeleteOnClose | kStoredAttributes)) == 0;
  seen.takesMemory = plain;
  seen.takesNameless = plain;
  if (!resolvePath(path, &host, &error, nullptr, &seen, creates))
    return failWith(error, kInvalidHandle);
  if (!path.empty() && isPathSeparator(path.back()))
    return failWith(kErrorInvalidName, kInvalidHandle);

  int mode = want.write ? (want.read ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (held.error() != kErrorSuccess) return failWith(held.error(), kInvalidHandle);
  const std::shared_ptr<posix::MemoryFile> memory = seen.inMemory   ? gate().memoryFile()
                                                    : seen.nameless ? gate().namelessFile()->memory
                                                                    : nullptr;
  if (memory != nullptr) {
    if (disposition == kCreateNew) return failWith(kErrorFileExists, kInvalidHandle);
    const dev_t dev = memory->parked.st_dev;
    const ino_t ino = memory->parked.st_ino;
    posix::Gate::MadeFile made;
    if (gate().madeFile(dev, ino, &made)) {
      if (made.conflicts(want)) return failWith(kErrorSharingViolation, kInvalidHandle);
      if (disposition == kCreateAlways || disposition == kTruncateExisting) {
        std::lock_guard<std::mutex> lock(memory->mutex);
        memory->bytes.clear();
        if (memory->source >= 0) gate().setMemorySource(0, 0);
        memory->dropSource();
        noteWritten(*memory);
      }
      gate().noteOpened(dev, ino, want);
      Handle handle = openMemoryHandle(*this, memory, want);
      setLastError(disposition == kCreateAlways || disposition == kOpenAlways ? kErrorAlreadyExists
                                                                              : kErrorSuccess);
      return handle;
    }
    // Not known after all: on disk, as any other file.
    posix::spillMemoryFile(gate());
    seen.state = Seen::kUnknown;
    seen.remembered = false;
    seen.nameless = false;
  }
  int fd = -1;
  bool existed = false;
  bool created = false;
  bool recycled = false;
  bool recycledKnown = false;   // the kept file this process put aside under its hold
  bool sizeFromLookup = false;  // opened is the lookup's lstat, not the descriptor's fstat
  const bool remembered = seen.remembered;  // and that lstat was made some time ago
  bool nameless = false;                    // the gate's nameless file, opened again
  struct stat opened = {};
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    struct stat st;
    // What the lookup saw is what stat would say, but through a link.
    if (attempt > 0 || (seen.state == Seen::kPresent && S_ISLNK(seen.st.st_mode))) {
      seen.state = Seen::kUnknown;
      seen.nameless = false;
    }
    const bool looked = seen.state != Seen::kUnknown;
    int found = looked ? lstatSeen(host, seen, &st) : stat(host.c_str(), &st);
    if (found == 0) {
      if (disposition == kCreateNew) return failWith(kErrorFileExists, kInvalidHandle);
      // A folder, and anything else that is no file (a FIFO, a device), is refused as
      // Windows refuses a folder; opening one must not wait for a writer either.
      if (!S_ISREG(st.st_mode)) return failWith(kErrorAccessDenied, kInvalidHandle);
      // The kernel lets root write anything; Windows does not write a read-only file.
      bool truncates = disposition == kCreateAlways || disposition == kTruncateExisting;
      if ((want.write || truncates) && readOnlyMode(st.st_mode))
        return failWith(kErrorAccessDenied, kInvalidHandle);
      if (seen.nameless) {
        // Opened again through the gate's descriptor of it; without /proc it takes its name.
        char self[40];
        snprintf(self, sizeof self, "/proc/self/fd/%d", gate().namelessFile()->fd);
        fd = open(self, mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
          posix::spillNameless(gate());
          continue;
        }
        opened = st;
        sizeFromLookup = true;
        nameless = true;
      } else if (looked) {
        // A regular file, as lstat has just seen under the gate: opened as it is, without
        // following what a link put there since would lead to.
        fd = open(host.c_str(), mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        opened = st;
        sizeFromLookup = true;
        if (fd < 0 && errno == ELOOP) continue;  // not the file looked at: decide again
      } else {
        fd = posix::openRegularFile(host, mode, 0666, &opened);
      }
      if (fd < 0 && errno == ENOENT) continue;  // gone meanwhile: decide again
      if (fd < 0) return failWithErrno(ErrnoContext::kAccess, kInvalidHandle);
      existed = true;
    } else if (errno != ENOENT) {
      return failWithErrno(ErrnoContext::kAccess, kInvalidHandle);
    } else {
      if (disposition == kOpenExisting || disposition == kTruncateExisting)
        return failWith(kErrorFileNotFound, kInvalidHandle);
      mode_t perms = (flagsAndAttributes & kFileAttributeReadonly) != 0 ? 0444 : 0666;
      const posix::Gate::ParkedFile* parked = gate().parkedFile();
      if (parked != nullptr && parked->host == host) {
        if (plain && perms == 0666 && !posix::hasProgramName(host))
          return makeMemoryFile(*this, want);
        fd = posix::takeParkedFile(gate(), mode, perms, &opened);
        recycled = recycledKnown = fd >= 0;
      } else {
        const bool keptKnown = gate().keptFile() != nullptr;
        fd = posix::takeRecycledFile(gate(), host, mode, perms, &opened);
        recycled = fd >= 0;
        recycledKnown = recycled && keptKnown;
      }
      // A new file under the hold is kept out of its folder until something needs it there
      // (posix_files.h); where the folder's file system cannot, it is made as usual.
      // Only a file made without write access (placement's expansion, which LZ32 then opens
      // by its name): any other is written at once, and may be looked at from outside.
      if (fd < 0 && errno != EEXIST && plain && !want.write && perms == 0666 &&
          gate().lease() != 0 && !posix::hasProgramName(host) && posix::noteHeldChange(gate())) {
        posix::spillNameless(gate());  // one at a time
        const std::string folder = host.substr(0, host.rfind('/'));
        auto file = std::make_unique<posix::NamelessFile>();
        file->owner = gate().owner();
        struct stat made;
        if (posix::foldedName(host.substr(folder.size() + 1), &file->folded)) {
          // At the name last found missing in its folder, hidden, where it can be had.
          if (takeSpot(host, file->folded, &file->spot, &file->spotFolded)) {
            file->fd = open(file->spot.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                            posix::kPlacingMode);
            // A file system or mask that does not keep the mark: made without a name instead.
            if (file->fd >= 0 && (fstat(file->fd, &made) != 0 || !posix::isPlacingMark(made))) {
              unlink(file->spot.c_str());
              ::close(file->fd);
              file->fd = -1;
            }
            file->marked = file->fd >= 0;
            if (file->marked)
              posix::noteHidden(gate(), file->spot);
            else
              file->spot.clear();
          }
          if (file->fd < 0) {
            file->fd = open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
            if (file->fd >= 0 && fstat(file->fd, &made) != 0) file->fd = (::close(file->fd), -1);
          }
          if (file->fd >= 0) return makeNamelessFile(*this, std::move(file), host, made, want);
        }
        errno = ENOENT;  // made as usual below
      }
      if (fd < 0 && errno != EEXIST)
        fd = open(host.c_str(), mode | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, perms);
      // Something stands at the name that stat cannot see through, a link to nothing, or
      // was made meanwhile: a create that must be new fails on it; the others decide again.
      if (fd < 0 && errno == EEXIST && disposition == kCreateNew)
        return failWith(kErrorFileExists, kInvalidHandle);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return failWithErrno(ErrnoContext::kCreate, kInvalidHandle);
      posix::noteAdded(gate(), host);
      created = true;
    }
  }
  if (fd < 0) return failWith(kErrorSharingViolation, kInvalidHandle);

  auto file = std::make_shared<FileObject>();
  file->fd = fd;
  file->canRead = want.read;
  file->canWrite = want.write;
  // A file made just now under the gate has no other opener; one kept aside from a deletion
  // may have (it could be opened under its kept name), unless this process put it there
  // under its hold. A file made under the hold has only this process's handles, which are
  // known.
  bool alone = created && (!recycled || recycledKnown);
  posix::Gate::MadeFile made;
  const bool known = existed && gate().madeFile(opened.st_dev, opened.st_ino, &made);
  if (known && made.conflicts(want)) return failWith(kErrorSharingViolation, kInvalidHandle);
  alone = alone || known;
  const bool holding = gate().lease() != 0;
  struct stat own = opened;
  if (holding && created && !recycled && fstat(fd, &own) != 0) own.st_ino = 0;
  bool shared = false;
  // Under the hold no other process can ask for the file's locks, and this process asks
  // what it knows: they are taken when the hold is let go, if the handle is still open.
  const bool deferred = holding && (known || (alone && own.st_ino != 0));
  if (uint32_t code = deferred ? file->share.defer(gate(), fd, mode != O_WRONLY, want)
                               : file->share.acquire(fd, mode != O_WRONLY, want, alone, &shared);
      code != kErrorSuccess) {
    // Made under the gate a moment ago: nobody else can hold it yet.
    if (created && unlink(host.c_str()) == 0) posix::noteRemoved(gate(), host);
    return failWith(code, kInvalidHandle);
  }
  if (existed && (disposition == kCreateAlways || disposition == kTruncateExisting)) {
    // An empty file is only stamped: a truncate costs ext4 a write to the disk even when
    // there is nothing to cut, and placement has LZ32 open a file it has just made.
    // The size the lookup saw holds unless a writer has the file open meanwhile, of which
    // only a file made under this process's hold tells.
    // A file made under the hold and never open for writing since is as empty as it was
    // made.
    int rc = 0;
    if (known && !made.everWritten)
      opened.st_size = 0;
    else if (sizeFromLookup && (remembered || !(known && !made.hasWriters())) &&
             fstat(fd, &opened) != 0)
      return failWithErrno(ErrnoContext::kAccess, kInvalidHandle);
    if (opened.st_size != 0 && gate().isSourceOf(opened.st_dev, opened.st_ino))
      posix::writeOutMemoryFile(gate());
    if (opened.st_size == 0)
      futimens(fd, nullptr);
    else
      rc = want.write ? ftruncate(fd, 0)
           : nameless ? ftruncate(gate().namelessFile()->fd, 0)
                      : truncate(host.c_str(), 0);
    if (rc != 0) return failWithErrno(ErrnoContext::kAccess, kInvalidHandle);
  }
  const bool storesAttributes = (flagsAndAttributes & kStoredAttributes) != 0;
  if (created) {
    makeRunnableIfProgram(fd, host);
    // A file just made by open has no attributes stored; one taken from the deletions may.
    if ((recycled && !recycledKnown) || storesAttributes)
      posix::storeAttributes(host, flagsAndAttributes);
  }
  if (holding) {
    // Under a hold of the machine: what this process's handles hold of the files it makes
    // answers later opens, deletions and renames of them without asking the kernel.
    bool counted = known;
    if (known) {
      gate().noteOpened(own.st_dev, own.st_ino, want);
    } else if (created && !shared && own.st_ino != 0) {
      gate().noteMade(own.st_dev, own.st_ino, want, storesAttributes);
      counted = true;
    }
    if (counted && created) posix::noteStat(gate(), host, own);
    if (counted) {
      file->madeUnder = gateShared();
      file->dev = own.st_dev;
      file->ino = own.st_ino;
      file->opener = want;
    }
  }
  if ((flagsAndAttributes & kFileFlagDeleteOnClose) != 0) {
    file->deleteOnClose = gateShared();
  }
  Handle handle = handles().add(std::move(file));
  setLastError(existed && (disposition == kCreateAlways || disposition == kOpenAlways)
                   ? kErrorAlreadyExists
                   : kErrorSuccess);
  return handle;
}

bool PosixPlatform::readFile(Handle handle, void* buffer, uint32_t size, uint32_t* read) {
  if (read != nullptr) *read = 0;
  auto file = fileOf(*this, handle);
  if (!file) return false;
  if (!file->canRead) return failWith(kErrorAccessDenied);
  if (file->memory != nullptr) {
    posix::MemoryFile& memory = *file->memory;
    std::lock_guard<std::mutex> lock(memory.mutex);
    if (memory.error != kErrorSuccess) return failWith(memory.error);
    if (!memory.written) {
      const size_t at = file->position;
      const size_t done = at < memory.size() ? std::min<size_t>(size, memory.size() - at) : 0;
      size_t got = done;
      if (done > 0 && memory.source >= 0) {
        if (!posix::readFullAt(memory.source, buffer, done, off_t(at), &got))
          return failWithErrno(ErrnoContext::kAccess);
      } else if (done > 0) {
        std::memcpy(buffer, memory.bytes.data() + at, done);
      }
      file->position += got;
      if (read != nullptr) *read = static_cast<uint32_t>(got);
      return true;
    }
  }
  size_t done = 0;
  bool whole = posix::readRegular(file->fd, buffer, size, &done);
  if (read != nullptr) *read = static_cast<uint32_t>(done);
  return whole || failWithErrno(ErrnoContext::kAccess);
}

bool PosixPlatform::writeFile(Handle handle, const void* buffer, uint32_t size, uint32_t* written) {
  if (written != nullptr) *written = 0;
  auto file = fileOf(*this, handle);
  if (!file) return false;
  if (!file->canWrite) return failWith(kErrorAccessDenied);
  if (file->memory != nullptr) {
    posix::MemoryFile& memory = *file->memory;
    std::unique_lock<std::mutex> lock(memory.mutex);
    const uint64_t end = file->position + size;
    if (!memory.written && memory.source < 0 && end <= posix::MemoryFile::kLimit) {
      writeInMemory(memory, file->position, buffer, size);
      file->position = end;
      if (written != nullptr) *written = size;
      return true;
    }
    // Too much for memory (or bytes that are another file's): on disk from here on.
    if (uint32_t code = writeOut(*this, memory, lock); code != kErrorSuccess) return failWith(code);
  }
  keepSource(*this, *file);
  size_t done = 0;
  bool whole = posix::writeFull(file->fd, buffer, size, &done);
  if (written != nullptr) *written = static_cast<uint32_t>(done);
  return whole || failWithErrno(ErrnoContext::kAccess);
}

uint64_t PosixPlatform::setFilePointer(Handle handle, int64_t distance, uint32_t method) {
  constexpr uint64_t kFailed = kInvalidSetFilePointer;
  auto file = fileOf(*this, handle);
  if (!file) return kFailed;
  if (method > kFileEnd) return failWith(kErrorInvalidParameter, kFailed);
  if (file->memory != nullptr) {
    posix::MemoryFile& memory = *file->memory;
    std::lock_guard<std::mutex> lock(memory.mutex);
    if (memory.error != kErrorSuccess) return failWith(memory.error, kFailed);
    if (!memory.written) {
      const int64_t base = method == kFileBegin     ? 0
                           : method == kFileCurrent ? static_cast<int64_t>(file->position)
                                                    : static_cast<int64_t>(memory.size());
      if (distance < 0 && -distance > base) return failWith(kErrorNegativeSeek, kFailed);
      file->position = static_cast<uint64_t>(base + distance);
      setLastError(kErrorSuccess);
      return file->position;
    }
  }
  static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  // Forward from anywhere is one move; a move back needs the base to refuse going before 0.
  if (distance >= 0) {
    off_t position = lseek(file->fd, distance, kWhence[method]);
    if (position < 0) return failWithErrno(ErrnoContext::kAccess, kFailed);
    setLastError(kErrorSuccess);
    return static_cast<uint64_t>(position);
  }
  off_t base = method == kFileBegin ? 0 : lseek(file->fd, 0, kWhence[method]);
  if (base < 0) return failWithErrno(ErrnoContext::kAccess, kFailed);
  if (distance < 0 && -distance > base) return failWith(kErrorNegativeSeek, kFailed);
  off_t position = lseek(file->fd, base + distance, SEEK_SET);
  if (position < 0) return failWithErrno(ErrnoContext::kAccess, kFailed);
  setLastError(kErrorSuccess);
  return static_cast<uint64_t>(position);
}

uint32_t PosixPlatform::getFileSize(Handle handle, uint32_t* high) {
  auto file = fileOf(*this, handle);
  if (!file) return kInvalidFileSize;
  struct stat st;
  bool inMemory = false;
  if (file->memory != nullptr) {
    posix::MemoryFile& memory = *file->memory;
    std::lock_guard<std::mutex> lock(memory.mutex);
    if (memory.error != kErrorSuccess) return failWith(memory.error, kInvalidFileSize);
    inMemory = !memory.written;
    st.st_size = static_cast<off_t>(memory.size());
  }
  if (!inMemory && fstat(file->fd, &st) != 0)
    return failWithErrno(ErrnoContext::kAccess, kInvalidFileSize);
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (high != nullptr) *high = static_cast<uint32_t>(size >> 32);
  setLastError(kErrorSuccess);
  return static_cast<uint32_t>(size);
}

bool PosixPlatform::setEndOfFile(Handle handle) {
  auto file = fileOf(*this, handle);
  if (!file) return false;
  if (!file->canWrite) return failWith(kErrorAccessDenied);
  if (file->memory != nullptr) {
    posix::MemoryFile& memory = *file->memory;
    std::unique_lock<std::mutex> lock(memory.mutex);
    if (!memory.written && memory.source < 0 && file->position <= posix::MemoryFile::kLimit) {
      memory.bytes.resize(file->position);
      noteWritten(memory);
      return true;
    }
    // To grow beyond what memory holds: on disk from here on.
    if (uint32_t code = writeOut(*this, memory, lock); code != kErrorSuccess) return failWith(code);
  }
  keepSource(*this, *file);
  off_t position = lseek(file->fd, 0, SEEK_CUR);
  if (position < 0 || ftruncate(file->fd, position) != 0)
    return failWithErrno(ErrnoContext::kAccess);
  return true;
}

bool PosixPlatform::flushFileBuffers(Handle handle) {
  auto file = fileOf(*this, handle);
  if (!file) return false;
  if (!file->canWrite) return failWith(kErrorAccessDenied);
  // To the disk means on disk.
  if (file->memory != nullptr) {
    std::unique_lock<std::mutex> lock(file->memory->mutex);
    if (uint32_t code = writeOut(*this, *file->memory, lock); code != kErrorSuccess)
      return failWith(code);
  }
  if (fdatasync(file->fd) != 0) return failWithErrno(ErrnoContext::kAccess);
  return true;
}

namespace posix {

namespace {

// The blocks that a copy in the kernel of the rest of from is about to write into to, asked
// for at once (the size stays): ext4 then fills them instead of finding each block as the
// pages come, a tenth of the copy of a large file. A hint: where they cannot be had, the
// copy finds its own, and fails, if it does, where it would have.
void reserveBlocks(int from, int to) {
  constexpr off_t kWorthIt = off_t(1) << 20;
  struct stat st;
  const off_t at = lseek(from, 0, SEEK_CUR);
  const off_t into = lseek(to, 0, SEEK_CUR);
  if (at < 0 || into < 0 || fstat(from, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size - at < kWorthIt)
    return;
  if (fallocate(to, FALLOC_FL_KEEP_SIZE, into, st.st_size - at) != 0) {
    // Not had: nothing changes.
  }
}

}  // namespace

int64_t copyRest(PosixPlatform& platform, Handle from, Handle to, bool* readFailed,
                 uint32_t* error) {
  *readFailed = false;
  auto in = platform.handles().get<FileObject>(from);
  auto out = platform.handles().get<FileObject>(to);
  if (!in || !out || !in->canRead || !out->canWrite) return -2;
  auto onDisk = [](const FileObject& file) {
    if (file.memory == nullptr) return true;
    std::lock_guard<std::mutex> lock(file.memory->mutex);
    return file.memory->written && file.memory->error == kErrorSuccess;
  };
  // A memory file whose bytes are another file's is copied as the file on disk it becomes.
  for (const FileObject* file : {in.get(), out.get()}) {
    if (file->memory == nullptr) continue;
    std::unique_lock<std::mutex> lock(file->memory->mutex);
    if (file->memory->source < 0 || file->memory->written) continue;
    if (uint32_t code = writeOut(platform, *file->memory, lock); code != kErrorSuccess) {
      *error = code;
      return -1;
    }
  }
  keepSource(platform, *out);
  // A file in memory that a file on disk is copied into has its bytes put on disk first:
  // the copy is then the kernel's.
  if (out->memory != nullptr && onDisk(*in)) {
    std::unique_lock<std::mutex> lock(out->memory->mutex);
    if (uint32_t code = writeOut(platform, *out->memory, lock); code != kErrorSuccess) {
      *error = code;
      return -1;
    }
  }
  // The rest of a file in memory into another at a place that memory keeps: one copy. Past
  // kCopiedInMemory the copy costs more than writing the other out first (its handles then
  // open it again) and writing the rest there in one write.
  constexpr size_t kCopiedInMemory = size_t(128) << 10;
  if (in->memory != nullptr && out->memory != nullptr && in->memory != out->memory) {
    bool large = false;
    {
      std::scoped_lock lock(in->memory->mutex, out->memory->mutex);
      MemoryFile& from = *in->memory;
      MemoryFile& into = *out->memory;
      const size_t at = std::min<uint64_t>(in->position, from.bytes.size());
      const size_t size = from.bytes.size() - at;
      const bool both = !from.written && !into.written && from.error == kErrorSuccess &&
                        into.error == kErrorSuccess;
      large = both && size > kCopiedInMemory;
      if (both && !large && out->position + size <= MemoryFile::kLimit) {
        writeInMemory(into, out->position, from.bytes.data() + at, size);
        in->position = at + size;
        out->position += size;
        return static_cast<int64_t>(size);
      }
    }
    if (large) {
      std::unique_lock<std::mutex> lock(out->memory->mutex);
      if (uint32_t code = writeOut(platform, *out->memory, lock); code != kErrorSuccess) {
        *error = code;
        return -1;
      }
    }
  }
  // The rest of a file still in memory goes to a file on disk in one write.
  if (in->memory != nullptr && onDisk(*out)) {
    std::lock_guard<std::mutex> lock(in->memory->mutex);
    if (!in->memory->written && in->memory->error == kErrorSuccess) {
      const std::string& bytes = in->memory->bytes;
      const size_t at = std::min<uint64_t>(in->position, bytes.size());
      size_t done = 0;
      const bool written = writeFull(out->fd, bytes.data() + at, bytes.size() - at, &done);
      in->position = at + done;
      if (!written) *error = win32Error(errno, ErrnoContext::kAccess);
      return written ? static_cast<int64_t>(done) : -1;
    }
  }
  // A file still in memory is read and written through the handles; one written out (as a
  // large one is) has its descriptor.
  for (const FileObject* file : {in.get(), out.get()}) {
    if (file->memory == nullptr) continue;
    std::lock_guard<std::mutex> lock(file->memory->mutex);
    if (!file->memory->written || file->memory->error != kErrorSuccess) return -2;
  }
  reserveBlocks(in->fd, out->fd);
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
      if (copied < 0) *error = win32Error(errno, ErrnoContext::kAccess);
      return copied;
    }
    // The one call does both: a full disk or quota is the writing side.
    *readFailed = errno != ENOSPC && errno != EDQUOT && errno != EFBIG;
    *error = win32Error(errno, ErrnoContext::kAccess);
    return -1;
  }
}

namespace {

// Whether the file system of fd has room for size more bytes, and a file of that size may be
// written: what a copy of them would need. Only where it plainly has is the copy spared, so
// that a disk without room fails the copy as before.
bool roomFor(int fd, uint64_t size) {
  constexpr uint64_t kSlack = uint64_t(4) << 20;  // the copy's blocks of the file system's own
  struct statvfs fs;
  struct rlimit limit;
  return fstatvfs(fd, &fs) == 0 && uint64_t(fs.f_bavail) * fs.f_frsize >= size + kSlack &&
         getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
         (limit.rlim_cur == RLIM_INFINITY || uint64_t(limit.rlim_cur) >= size);
}

}  // namespace

int64_t handOver(PosixPlatform& platform, Handle from, Handle to, uint64_t at) {
  auto in = platform.handles().get<FileObject>(from);
  auto out = platform.handles().get<FileObject>(to);
  // The temporary file read by this handle alone, which cannot change it; the expansion
  // opened for reading by every handle, so that each can have a descriptor without a lock's
  // own (ShareLock::lockingFd).
  if (!in || !out || in == out || in->memory != nullptr || out->memory == nullptr || !in->canRead ||
      in->canWrite || in->deleteOnClose != nullptr || in->madeUnder == nullptr || in->ino == 0 ||
      !in->share.deferred())
    return -1;
  Gate& gate = platform.gate();
  GateHold hold(gate);
  NamelessFile* nameless = gate.namelessFile();
  const Gate::WrittenFile* written = gate.writtenFile();
  if (hold.error() != kErrorSuccess || gate.lease() == 0 || gate.memoryFile() != nullptr ||
      nameless == nullptr || nameless->memory != out->memory || !nameless->marked ||
      nameless->spot.empty() || written == nullptr || written->dev != in->dev ||
      written->ino != in->ino)
    return -1;
  Gate::MadeFile temp, expansion;
  if (!gate.madeFile(in->dev, in->ino, &temp) || temp.open != 1 || temp.attributes ||
      !gate.madeFile(out->dev, out->ino, &expansion) || expansion.attributes)
    return -1;
  MemoryFile& into = *out->memory;
  std::lock_guard<std::mutex> lock(into.mutex);
  if (into.written || into.error != kErrorSuccess || !into.bytes.empty() || into.source >= 0 ||
      out->position != 0)
    return -1;
  for (const FileObject* file : into.openers)
    if (!file->canRead || file->position != 0) return -1;
  // The whole file, as written out: read to at from its start, of one link, at its name.
  struct stat st, named;
  const std::string host = written->host;
  if (lseek(in->fd, 0, SEEK_CUR) != off_t(at) || fstat(in->fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_nlink != 1 || st.st_dev != in->dev || st.st_ino != in->ino ||
      st.st_size <= off_t(MemoryFile::kLimit) || st.st_size > INT32_MAX ||
      st.st_dev != nameless->st.st_dev || lstat(host.c_str(), &named) != 0 ||
      named.st_dev != st.st_dev || named.st_ino != st.st_ino ||
      !roomFor(nameless->fd, uint64_t(st.st_size)))
    return -1;
  // Every descriptor the expansion's handles and the gate will have of the temporary file's
  // inode, had first, so that nothing can fail once the names are traded.
  std::vector<int> fds;
  auto closeAll = [&fds] {
    for (int fd : fds) close(fd);
  };
  fds.push_back(reopen(in->fd, O_RDWR, 0));
  for (const FileObject* file : into.openers) fds.push_back(descriptorFor(*file, in->fd));
  for (int fd : fds)
    if (fd < 0) return closeAll(), -1;
  // The expansion stands marked at its spot as before, with the bytes; the temporary file's
  // name holds the emptied expansion, marked as a parked file is.
  const mode_t mode = st.st_mode & 07777;
  if (fchmod(in->fd, kPlacingMode) != 0) return closeAll(), -1;
  if (renameat2(AT_FDCWD, host.c_str(), AT_FDCWD, nameless->spot.c_str(), RENAME_EXCHANGE) != 0) {
    if (fchmod(in->fd, mode) != 0) {
      // Marked, it is a leftover to every lookup: the temporary file goes, as lost.
    }
    return closeAll(), -1;
  }
  // Stamped as the copy's writes would have: a moment after the temporary file's last write.
  if (futimens(fds[0], nullptr) != 0) {
    // Kept: the time of that write.
  }
  const struct timespec parkedTimes[2] = {kParkedAccessTime, {0, UTIME_OMIT}};
  const bool parkedMark = futimens(nameless->fd, parkedTimes) == 0;
  const struct timespec now = nowStamp();

  // The temporary file: the gate's memory file, whose bytes are the expansion's.
  const dev_t dev = st.st_dev;
  const ino_t tempIno = st.st_ino;
  const ino_t emptied = nameless->st.st_ino;
  auto memory = std::make_shared<MemoryFile>();
  memory->host = host;
  memory->parked = nameless->st;
  memory->parked.st_mode = S_IFREG | kPlacingMode;
  memory->parked.st_size = 0;
  memory->parked.st_blocks = 0;
  memory->parked.st_nlink = 1;
  if (parkedMark) memory->parked.st_atim = kParkedAccessTime;
  memory->parked.st_mtim = memory->parked.st_ctim = now;
  memory->st = st;
  memory->st.st_ino = emptied;
  memory->source = in->fd;
  memory->sourceSize = static_cast<size_t>(st.st_size);
  memory->openers.push_back(in.get());
  in->share.cancel();
  in->fd = -1;
  in->memory = memory;
  in->position = uint64_t(st.st_size);
  in->ino = emptied;
  gate.swapMade(dev, tempIno, emptied);
  gate.setMemoryFile(memory, dev, emptied);
  gate.setMemorySource(dev, tempIno);
  gate.setWrittenFile(nullptr);
  noteHidden(gate, host);
  noteStat(gate, host, memory->st);

  // The expansion: its bytes in its descriptor, each handle with a descriptor of its own.
  ::close(nameless->fd);
  nameless->fd = fds[0];
  nameless->memory = nullptr;
  struct stat& mine = nameless->st;
  mine.st_ino = tempIno;
  mine.st_size = st.st_size;
  mine.st_blocks = st.st_blocks;
  mine.st_nlink = 1;
  mine.st_mode = into.st.st_mode;
  mine.st_atim = mine.st_mtim = mine.st_ctim = now;
  gate.namelessChanged();
  noteHidden(gate, nameless->spot);
  into.written = true;
  out->position = uint64_t(st.st_size);
  for (size_t i = 0; i < into.openers.size(); ++i) {
    FileObject* file = into.openers[i];
    file->fd = fds[i + 1];
    file->ino = tempIno;
    if (file == out.get()) lseek(file->fd, st.st_size, SEEK_SET);
    // Readable: no descriptor to be had, nothing that can fail.
    file->share.defer(gate, file->fd, true, file->opener);
  }
  gate.keepSpareBytes(std::move(into.bytes));
  into.bytes.clear();
  return st.st_size;
}

uint32_t putOnDisk(PosixPlatform& platform, Handle file) {
  auto object = platform.handles().get<FileObject>(file);
  if (!object || object->memory == nullptr || !platform.gate().hasNameless()) return kErrorSuccess;
  GateHold hold(platform.gate());
  if (hold.error() != kErrorSuccess) return hold.error();
  const NamelessFile* nameless = platform.gate().namelessFile();
  if (nameless == nullptr || nameless->memory != object->memory) return kErrorSuccess;
  MemoryFile& memory = *object->memory;
  std::lock_guard<std::mutex> lock(memory.mutex);
  if (memory.written || memory.mirrored) return memory.error;
  return mirror(memory, nameless->fd) ? kErrorSuccess : win32Error(errno, ErrnoContext::kAccess);
}

bool inMemory(PosixPlatform& platform, Handle file) {
  auto object = platform.handles().get<FileObject>(file);
  if (!object || object->memory == nullptr) return false;
  std::lock_guard<std::mutex> lock(object->memory->mutex);
  return !object->memory->written;
}

}  // namespace posix

}  // namespace mtasetup
