// Placeholder until the files area is written: every call fails as not implemented.
#include "platform/posix/posix_platform.h"

namespace mtasetup {

uint32_t PosixPlatform::getFileAttributes(const Text& /*path*/) { setLastError(kErrorCallNotImplemented); return 0; }
uint32_t PosixPlatform::getDriveType(const Text& /*root*/) { setLastError(kErrorCallNotImplemented); return 0; }
bool PosixPlatform::createDirectory(const Text& /*path*/) { setLastError(kErrorCallNotImplemented); return false; }
bool PosixPlatform::deleteFile(const Text& /*path*/) { setLastError(kErrorCallNotImplemented); return false; }
bool PosixPlatform::removeDirectory(const Text& /*path*/) { setLastError(kErrorCallNotImplemented); return false; }
bool PosixPlatform::moveFile(const Text& /*from*/, const Text& /*to*/) { setLastError(kErrorCallNotImplemented); return false; }
bool PosixPlatform::moveFileEx(const Text& /*from*/, const Text& /*to*/, uint32_t /*flags*/) { setLastError(kErrorCallNotImplemented); return false; }
FindHandle PosixPlatform::findFirstFile(const Text& /*pattern*/, FindData* /*data*/) { setLastError(kErrorCallNotImplemented); return kInvalidHandle; }
bool PosixPlatform::findNextFile(FindHandle /*find*/, FindData* /*data*/) { setLastError(kErrorCallNotImplemented); return false; }
bool PosixPlatform::findClose(FindHandle /*find*/) { setLastError(kErrorCallNotImplemented); return false; }
Handle PosixPlatform::createFile(const Text& /*path*/, uint32_t /*access*/, uint32_t /*shareMode*/, uint32_t /*disposition*/, uint32_t /*flagsAndAttributes*/) { setLastError(kErrorCallNotImplemented); return kInvalidHandle; }
bool PosixPlatform::readFile(Handle /*file*/, void* /*buffer*/, uint32_t /*size*/, uint32_t* /*read*/) { setLastError(kErrorCallNotImplemented); return false; }
bool PosixPlatform::writeFile(Handle /*file*/, const void* /*buffer*/, uint32_t /*size*/, uint32_t* /*written*/) { setLastError(kErrorCallNotImplemented); return false; }
uint64_t PosixPlatform::setFilePointer(Handle /*file*/, int64_t /*distance*/, uint32_t /*method*/) { setLastError(kErrorCallNotImplemented); return 0; }
uint32_t PosixPlatform::getFileSize(Handle /*file*/, uint32_t* /*high*/) { setLastError(kErrorCallNotImplemented); return 0; }
bool PosixPlatform::setEndOfFile(Handle /*file*/) { setLastError(kErrorCallNotImplemented); return false; }
bool PosixPlatform::flushFileBuffers(Handle /*file*/) { setLastError(kErrorCallNotImplemented); return false; }
bool PosixPlatform::closeHandle(Handle /*handle*/) { setLastError(kErrorCallNotImplemented); return false; }

}  // namespace mtasetup
