// The errors that the file and archive classes raise. They end a whole pass over a package
// (and, for the archive log, the operation at hand); nothing else in the system throws.
#pragma once

#include <cstdint>

namespace mtasetup {

// A file error with its cause code, 0 to 14.
struct FileException {
  enum Cause : int {
    none = 0,
    genericException = 1,
    fileNotFound = 2,
    badPath = 3,
    tooManyOpenFiles = 4,
    accessDenied = 5,
    invalidFile = 6,
    removeCurrentDir = 7,
    directoryFull = 8,
    badSeek = 9,
    hardIO = 10,
    sharingViolation = 11,
    lockViolation = 12,
    diskFull = 13,
    endOfFile = 14,
  };
  int cause = genericException;
  uint32_t osError = 0;  // the Win32 error behind it, when there is one

  // The one table from Win32 error codes to cause codes.
  static int causeFromError(uint32_t win32Error);
  static FileException fromError(uint32_t win32Error) {
    return FileException{causeFromError(win32Error), win32Error};
  }
};

// An archive stream error: the file ended before a value was complete, or its layout is
// damaged.
struct ArchiveException {
  enum Cause : int {
    none = 0,
    generic = 1,
    readOnly = 2,
    endOfFile = 3,
    writeOnly = 4,
    badIndex = 5,
    badClass = 6,
    badSchema = 7
  };
  int cause = endOfFile;
};

// Memory for a value could not be had.
struct MemoryException {};

}  // namespace mtasetup
