#include "platform/posix/posix_recycled.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "platform/posix/posix_root_files.h"
#include "platform/posix/posix_share.h"

namespace mtasetup {
namespace posix {

namespace {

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

// Gives a file taken up, open as fd and described by *st, the mode (from perms and the
// umask) and the times of a file open has just made, and says so in *st (its times near
// enough for what is remembered of it, its access time no longer the parked mark). False
// when it cannot be had.
bool madeAnew(int fd, mode_t perms, struct stat* st) {
  const mode_t wanted = createdMode(perms);
  if (((st->st_mode & 07777) != wanted && fchmod(fd, wanted) != 0) || futimens(fd, nullptr) != 0)
    return false;
  st->st_mode = (st->st_mode & ~07777) | wanted;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  st->st_atim = st->st_mtim = st->st_ctim = now;
  return true;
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

}  // namespace

mode_t createdMode(mode_t perms) { return perms & ~creationMask(); }

bool recycleFile(Gate& gate, const std::string& host, int fd, const struct stat* known) {
  struct stat st;
  if (known != nullptr) st = *known;
  const std::string place = recycledPath(gate.root());
  bool kept = (known != nullptr || fstat(fd, &st) == 0) && S_ISREG(st.st_mode) &&
              st.st_nlink == 1 &&
              renameat2(AT_FDCWD, host.c_str(), AT_FDCWD, place.c_str(), RENAME_NOREPLACE) == 0;
  // The name is gone now, as an unlink would leave it; a file that cannot be emptied goes.
  // Its stored attributes stay: the create that takes it up stores its own.
  if (kept && ftruncate(fd, 0) != 0) unlink(place.c_str());
  if (kept) gate.setKeptFileGone(false);
  return kept;
}

bool emptyAndMark(int fd) {
  // The mark is the access time, which taking the file up stamps anew at no cost.
  const struct timespec marked[2] = {kParkedAccessTime, {0, UTIME_OMIT}};
  return ftruncate(fd, 0) == 0 && futimens(fd, marked) == 0;
}

bool parkFile(Gate& gate, const std::string& host, int fd, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !emptyAndMark(fd)) return false;
  putAwayParked(gate);
  Gate::ParkedFile parked = {host, st};
  parked.st.st_size = 0;
  parked.st.st_atim = kParkedAccessTime;
  gate.setParkedFile(&parked);
  return true;
}

void putAwayParked(Gate& gate) {
  const Gate::ParkedFile* parked = gate.parkedFile();
  if (parked == nullptr) {
    gate.setParkedFile(nullptr);
    return;
  }
  const Gate::ParkedFile file = *parked;
  gate.setParkedFile(nullptr);
  // Only the parked file itself goes: a file renamed over it since (by a spelling of the
  // folder that did not meet it) is another one.
  struct stat st;
  if (lstat(file.host.c_str(), &st) != 0 || st.st_dev != file.st.st_dev ||
      st.st_ino != file.st.st_ino || !isParkedMark(st))
    return;
  // Where a deletion puts a file it keeps; the place is known free when its file was taken
  // under this hold, and known taken when this process put one there.
  const std::string place = recycledPath(gate.root());
  if (gate.keptFile() == nullptr &&
      renameat2(AT_FDCWD, file.host.c_str(), AT_FDCWD, place.c_str(), RENAME_NOREPLACE) == 0) {
    gate.setKeptFileGone(false);
    const Gate::KeptFile kept = {file.st};
    gate.setKeptFile(&kept);
    return;
  }
  unlink(file.host.c_str());
}

void putAwayParkedAt(Gate& gate, const std::string& host, bool takes) {
  const Gate::ParkedFile* parked = gate.parkedFile();
  if (parked == nullptr) return;
  if (host == parked->host) {
    if (!takes) putAwayParked(gate);
    return;
  }
  // Another spelling of its folder (a drive mapped onto it by another path) names it only
  // with the same last name.
  const size_t slash = host.rfind('/');
  const size_t parkedSlash = parked->host.rfind('/');
  if (slash == std::string::npos || parkedSlash == std::string::npos ||
      host.compare(slash, std::string::npos, parked->host, parkedSlash, std::string::npos) != 0)
    return;
  struct stat st;
  if (lstat(host.c_str(), &st) == 0 && st.st_dev == parked->st.st_dev &&
      st.st_ino == parked->st.st_ino)
    putAwayParked(gate);
}

bool removeLeftParked(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  std::vector<std::string> marked;
  bool others = false;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    const std::string path = folder + "/" + name;
    others = lstat(path.c_str(), &st) != 0 || !isHiddenMark(st);
    if (others) break;
    marked.push_back(path);
  }
  closedir(dir);
  if (others || marked.empty()) return false;
  for (const std::string& path : marked) unlink(path.c_str());
  return true;
}

int takeParkedFile(Gate& gate, int flags, mode_t perms, struct stat* taken) {
  const Gate::ParkedFile* parked = gate.parkedFile();
  if (parked == nullptr) {
    errno = ENOENT;
    return -1;
  }
  const Gate::ParkedFile file = *parked;
  gate.setParkedFile(nullptr);
  int fd =
      open(file.host.c_str(), (flags & O_ACCMODE) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  *taken = file.st;
  if (fd >= 0 && madeAnew(fd, perms, taken)) return fd;
  if (fd >= 0) close(fd);
  unlink(file.host.c_str());
  errno = ENOENT;
  return -1;
}

int takeRecycledFile(Gate& gate, const std::string& host, int flags, mode_t perms,
                     struct stat* taken) {
  const std::string place = recycledPath(gate.root());
  struct stat& st = *taken;
  struct stat moved;
  // Taken, or found missing, under this unbroken hold of the gate: nobody has put one back.
  if (gate.keptFileGone()) {
    errno = ENOENT;
    return -1;
  }
  gate.setKeptFileGone(true);  // whatever happens below, none is left there
  if (const Gate::KeptFile* kept = gate.keptFile(); kept != nullptr) {
    // Put there, emptied, by this process under its hold: what it is is known.
    int fd =
        open(place.c_str(), (flags & O_ACCMODE) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    gate.setKeptFile(nullptr);
    if (fd >= 0 &&
        renameat2(AT_FDCWD, place.c_str(), AT_FDCWD, host.c_str(), RENAME_NOREPLACE) == 0) {
      st = kept->st;
      st.st_size = 0;
      if (madeAnew(fd, perms, &st)) return fd;
      close(fd);
      unlink(host.c_str());
      errno = ENOENT;
      return -1;
    }
    int error = errno;
    if (fd >= 0) close(fd);
    errno = error == EEXIST ? EEXIST : ENOENT;
    return -1;
  }
  int fd = openRegularFile(place, flags | O_NOFOLLOW, 0666, &st);
  if (fd < 0) {
    if (errno != ENOENT) discardRecycled(place);
    errno = ENOENT;
    return -1;
  }
  if (st.st_size != 0 || st.st_nlink != 1) {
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
  if (same && madeAnew(fd, perms, &st)) return fd;
  close(fd);
  // Not usable after all: no trace of it under the new name, and what was put in its place
  // meanwhile goes back there.
  if (same || renameat2(AT_FDCWD, host.c_str(), AT_FDCWD, place.c_str(), RENAME_NOREPLACE) != 0)
    unlink(host.c_str());
  errno = ENOENT;
  return -1;
}

}  // namespace posix
}  // namespace mtasetup
