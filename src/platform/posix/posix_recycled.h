// ext4 without a journal checks each inode it hands out against every inode deleted in the
// last half minute, so an install that makes and deletes a temporary file per placement
// slows down with every file it places. One emptied file per root is kept aside at a
// deletion and taken up by the next file made, which spares the file system both.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace mtasetup {
namespace posix {

class Gate;  // posix_share.h

// With the gate held, the deletion allowed and no opener of the file (hasOpeners): moves the
// file at host, open for writing as fd (which stays open), aside, emptied. False when it is not a
// file that can be kept (linked more than once, open, on another device, or the place is taken):
// the caller unlinks it.
// known: the file's stat when the caller has it (from lstat of host, with the gate held).
bool recycleFile(Gate& gate, const std::string& host, int fd, const struct stat* known = nullptr);

// With the gate held and nothing at host: puts the kept file there, as open with O_CREAT |
// O_EXCL would make it (mode from perms and the umask, stamped now). -1 when there is none
// to take; errno EEXIST when host was made meanwhile.
// *taken: the file's stat.
int takeRecycledFile(Gate& gate, const std::string& host, int flags, mode_t perms,
                     struct stat* taken);

// With the gate held under its hold, in place of recycleFile for a file this process made
// under the hold, with no handle open and no stored attributes (fd open for writing on it):
// empties it and leaves it at its name as the gate's parked file (Gate::ParkedFile), putting
// away the one parked before. False when it cannot be emptied and marked: the caller keeps
// it aside or unlinks it as usual.
// The file is marked (isParkedMark) for the processes that read the machine without the gate.
bool parkFile(Gate& gate, const std::string& host, int fd, const struct stat& st);

// Whether st is a parked file, of this process or another: an empty regular file last read
// at a moment of 1970 that nothing gives a file (not even the tools that stamp everything
// with its first second: the nanoseconds tell). A reader that meets one takes the gate,
// which has its holder put it away; one still there under the gate was left by a holder
// that died, and is removed. A file system without nanoseconds keeps no mark: other
// processes then see a parked file as an empty one.
constexpr struct timespec kParkedAccessTime = {1, 20261222};
inline bool isParkedMark(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_size == 0 && st.st_atim.tv_sec == kParkedAccessTime.tv_sec &&
         st.st_atim.tv_nsec == kParkedAccessTime.tv_nsec;
}

// The mode of a file made at its destination's name before it is whole (NamelessFile's spot,
// posix_files.h): sticky, which nothing else gives a file, and for its owner alone (its
// descriptors are opened again through /proc). It is given at the create itself, so that no
// moment shows the file unmarked. A reader meets it as it meets a parked file: gone, and
// under the gate one still there was left by a holder that died.
constexpr mode_t kPlacingMode = 01600;
inline bool isPlacingMark(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & 07777) == kPlacingMode;
}
// Either mark: a name that holds no file for any caller but the holder that made it.
inline bool isHiddenMark(const struct stat& st) { return isParkedMark(st) || isPlacingMark(st); }

// With the gate held: the parked file, if any, goes where a deletion would have put it (the
// kept-aside place, or nowhere). Nothing is noted: to every call it was gone already.
void putAwayParked(Gate& gate);

// With the gate held, host being a name the lookup found missing (perhaps from what this
// process remembers of its folder): the parked file, when host names it (in any spelling of
// its folder), is put away, since a call that makes the name would meet it; not when takes
// (a create that takes it up) and host is its very name.
void putAwayParkedAt(Gate& gate, const std::string& host, bool takes);

// Empties the file of fd (open for writing) and gives it the parked mark. False with errno.
bool emptyAndMark(int fd);

// With the gate held, for a folder that cannot be removed for what it holds: when all it
// holds is marked files (isHiddenMark), left by a holder that died, they are removed; false
// when there were none, or other names too.
bool removeLeftParked(const std::string& folder);

// The permission bits open gives a file it makes with perms (the umask applied).
mode_t createdMode(mode_t perms);

// With the gate held, host being the parked file's name: the parked file as open with
// O_CREAT | O_EXCL would make it (mode from perms and the umask, stamped now). -1 when it
// cannot be had (it is then put away).
// *taken: the file's stat.
int takeParkedFile(Gate& gate, int flags, mode_t perms, struct stat* taken);

}  // namespace posix
}  // namespace mtasetup
