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

}  // namespace posix
}  // namespace mtasetup
