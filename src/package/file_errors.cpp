/*
 * Turns a Win32 error code into the smaller set of causes that a FileException carries, by looking
 * it up in a constant table. FileException::fromError calls the lookup and keeps the raw code in
 * osError beside the cause, so the detail lost in the grouping is still there for a caller. The
 * lookup has no state and raises nothing itself.
 */
#include "package/file_errors.h"

namespace mtasetup {

namespace {

// Several errors may share a cause, so a cause cannot be turned back into its error: 39 and 112
// both give diskFull.
struct ErrorCause {
  uint32_t error;
  // A plain int, as in FileException::cause; the unscoped enumerators convert to it without a
  // cast.
  int cause;
};

using C = FileException;

// Win32 errors that a file operation can give, by the cause a caller sees. Anything not
// listed is a generic failure.
constexpr ErrorCause kTable[] = {
    {0, C::none},
    {2, C::fileNotFound},
    {3, C::badPath},
    {4, C::tooManyOpenFiles},
    {5, C::accessDenied},
    {6, C::fileNotFound},
    {11, C::invalidFile},
    {12, C::accessDenied},
    {15, C::badPath},
    {16, C::removeCurrentDir},
    {17, C::badPath},
    {18, C::fileNotFound},
    {19, C::accessDenied},
    {20, C::hardIO},
    {21, C::hardIO},
    {22, C::hardIO},
    {23, C::hardIO},
    {24, C::badSeek},
    {25, C::badSeek},
    {26, C::invalidFile},
    {27, C::badSeek},
    {29, C::accessDenied},
    {30, C::badSeek},
    {32, C::sharingViolation},
    {33, C::lockViolation},
    {34, C::badSeek},
    {36, C::tooManyOpenFiles},
    {38, C::endOfFile},
    {39, C::diskFull},
    {52, C::badPath},
    {53, C::badPath},
    {54, C::accessDenied},
    {55, C::badPath},
    {57, C::hardIO},
    {58, C::accessDenied},
    {59, C::hardIO},
    {60, C::invalidFile},
    {62, C::directoryFull},
    {64, C::accessDenied},
    {65, C::accessDenied},
    {66, C::invalidFile},
    {67, C::badPath},
    {68, C::tooManyOpenFiles},
    {70, C::badPath},
    {71, C::accessDenied},
    {80, C::accessDenied},
    {82, C::accessDenied},
    {85, C::badPath},
    {86, C::accessDenied},
    {88, C::hardIO},
    {107, C::fileNotFound},
    {108, C::lockViolation},
    {111, C::badPath},
    {112, C::diskFull},
    {113, C::tooManyOpenFiles},
    {114, C::invalidFile},
    {117, C::hardIO},
    {123, C::badPath},
    {124, C::badPath},
    {125, C::badPath},
    {131, C::badSeek},
    {132, C::badSeek},
    {144, C::badPath},
    {145, C::removeCurrentDir},
    {154, C::badPath},
    {161, C::badPath},
    {167, C::lockViolation},
    {170, C::accessDenied},
    {182, C::invalidFile},
    {183, C::accessDenied},
    {191, C::invalidFile},
    {193, C::invalidFile},
    {206, C::badPath},
    {208, C::badPath},
    {267, C::badPath},
    {995, C::hardIO},
    {996, C::hardIO},
    {997, C::hardIO},
    {999, C::accessDenied},
};

}  // namespace

int FileException::causeFromError(uint32_t win32Error) {
  // The first match wins, so the ascending order only helps the reader, and a second row for the
  // same error would have no effect.
  for (const ErrorCause& entry : kTable)
    if (entry.error == win32Error) return entry.cause;
  // Error 1, for example, has no row and ends here, while 0 has one and gives none.
  return genericException;
}

}  // namespace mtasetup
