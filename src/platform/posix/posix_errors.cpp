/*
 * Translates a failed host call's errno into a Win32 code in two steps: the context settles the
 * values that depend on what the call was doing, and one shared table answers for the rest.
 */
#include "platform/posix/posix_errors.h"

#include "platform/platform.h"

namespace mtasetup {
namespace posix {

namespace {

struct ErrnoCode {
  int err;
  uint32_t code;
};

// Each errno has one row, so row order does not matter; EWOULDBLOCK is found as EAGAIN, the same
// number on Linux.
constexpr ErrnoCode kTable[] = {
    {ENOENT, kErrorFileNotFound},       {ENOTDIR, kErrorPathNotFound},
    {EACCES, kErrorAccessDenied},       {EPERM, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},       {EROFS, kErrorWriteProtect},
    {ETXTBSY, kErrorSharingViolation},  {EEXIST, kErrorAlreadyExists},
    {ENOTEMPTY, kErrorDirNotEmpty},     {ENOSPC, kErrorDiskFull},
    {EDQUOT, kErrorDiskFull},           {EFBIG, kErrorFileTooLarge},
    {EMFILE, kErrorTooManyOpenFiles},   {ENFILE, kErrorTooManyOpenFiles},
    {ENOMEM, kErrorNotEnoughMemory},    {EBUSY, kErrorBusy},
    {EXDEV, kErrorNotSameDevice},       {ENAMETOOLONG, kErrorFilenameExcedRange},
    {ELOOP, kErrorCantResolveFilename}, {EINVAL, kErrorInvalidParameter},
    {EBADF, kErrorInvalidHandle},       {EIO, kErrorIoDevice},
    {ENOEXEC, kErrorBadExeFormat},      {E2BIG, kErrorInvalidParameter},
    {EPIPE, kErrorBrokenPipe},          {ENXIO, kErrorNotReady},
    {ENODEV, kErrorNotReady},           {ESPIPE, kErrorSeek},
    {EOVERFLOW, kErrorFileTooLarge},    {EAGAIN, kErrorLockViolation},
    {ENOSYS, kErrorCallNotImplemented}, {EOPNOTSUPP, kErrorNotSupported},
};

uint32_t tableCode(int err) {
  for (const ErrnoCode& e : kTable)
    if (e.err == err) return e.code;
  // An errno without a row, 0 included, still comes out as an error, never as success.
  return kErrorGenFailure;
}

}  // namespace

uint32_t win32Error(int err, ErrnoContext context) {
  switch (context) {
    case ErrnoContext::kAccess:
      break;
    case ErrnoContext::kCreate:
      if (err == ENOENT) return kErrorPathNotFound;
      break;
    case ErrnoContext::kRemoveDirectory:
      // The table would say "already exists" here; ENOTEMPTY needs no case, as its row gives this
      // same code.
      if (err == EEXIST) return kErrorDirNotEmpty;
      break;
    case ErrnoContext::kServiceImage:
      // Overrides the table's rows too: ENOMEM becomes access denied, not "not enough memory".
      if (err != ENOENT && err != ENOEXEC && err != ENOTDIR) return kErrorAccessDenied;
      break;
  }
  return tableCode(err);
}

}  // namespace posix
}  // namespace mtasetup
