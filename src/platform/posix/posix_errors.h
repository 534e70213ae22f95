// The one translation of host errno values into Win32 error codes. Every area of the
// embedded platform reports host failures through it, mostly by
// PosixPlatform::failWithErrno.
#pragma once

#include <cstdint>

namespace mtasetup {
namespace posix {

// What the host call that failed was doing; in some of these an errno value means another
// thing to Windows than it does elsewhere.
enum class ErrnoContext {
  kAccess,           // on what exists: open, stat, read, write, lock, unlink, rename, spawn
  kCreate,           // making a new name (mkdir, an exclusive create): ENOENT is a missing
                     // folder on the way (3)
  kRemoveDirectory,  // rmdir: EEXIST, as some file systems say "not empty" (145)
  kServiceImage,     // the exec of a service's image: but for a missing file (2), a bad
                     // format (193) or a missing folder (3), access denied (5)
};

// Outside kCreate ENOENT gives 2: the name's parents were checked when the path was
// resolved, so only the last component can be missing.
uint32_t win32Error(int err, ErrnoContext context);

}  // namespace posix
}  // namespace mtasetup
