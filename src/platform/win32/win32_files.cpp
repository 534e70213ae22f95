/*
 * Forwards file operations to Win32, retyping paths and handles on the way in and out. Failure
 * comes back as false or as a sentinel value, with the reason left in the thread's last error, so
 * a caller must read it before making another call. Nothing is kept between calls: the caller owns
 * what it opens, and closes searches with findClose and files with closeHandle.
 */
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_types.h"

namespace mtasetup {

using namespace win32;

namespace {

// A null data means the caller only wants to know whether something matched. The size stays split
// in two words: high 1 and low 5 stand for 4294967301 bytes.
void copyFindData(const WIN32_FIND_DATAW& found, FindData* data) {
  if (data == nullptr) return;
  data->attributes = found.dwFileAttributes;
  data->sizeHigh = found.nFileSizeHigh;
  data->sizeLow = found.nFileSizeLow;
  data->name = fromWide(found.cFileName);
}

}  // namespace

uint32_t Win32Platform::getFileAttributes(const Text& path) {
  return GetFileAttributesW(wide(path));
}

uint32_t Win32Platform::getDriveType(const Text& root) { return GetDriveTypeW(wide(root)); }

bool Win32Platform::createDirectory(const Text& path) {
  return CreateDirectoryW(wide(path), nullptr) != FALSE;
}

bool Win32Platform::deleteFile(const Text& path) { return DeleteFileW(wide(path)) != FALSE; }

bool Win32Platform::removeDirectory(const Text& path) {
  return RemoveDirectoryW(wide(path)) != FALSE;
}

bool Win32Platform::moveFile(const Text& from, const Text& to) {
  return MoveFileW(wide(from), wide(to)) != FALSE;
}

bool Win32Platform::moveFileEx(const Text& from, const Text& to, uint32_t flags) {
  return MoveFileExW(wide(from), wide(to), flags) != FALSE;
}

FindHandle Win32Platform::findFirstFile(const Text& pattern, FindData* data) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(wide(pattern), &found);
  // After a failed search the record holds nothing usable, so the caller's data keeps its old
  // contents.
  if (find != INVALID_HANDLE_VALUE) copyFindData(found, data);
  return fromHandle(find);
}

bool Win32Platform::findNextFile(FindHandle find, FindData* data) {
  WIN32_FIND_DATAW found;
  // False also marks the normal end of the listing; the last error is then ERROR_NO_MORE_FILES.
  if (FindNextFileW(toHandle(find), &found) == FALSE) return false;
  copyFindData(found, data);
  return true;
}

bool Win32Platform::findClose(FindHandle find) { return FindClose(toHandle(find)) != FALSE; }

Handle Win32Platform::createFile(const Text& path, uint32_t access, uint32_t shareMode,
                                 uint32_t disposition, uint32_t flagsAndAttributes) {
  return fromHandle(CreateFileW(wide(path), access, shareMode, nullptr, disposition,
                                flagsAndAttributes, nullptr));
}

bool Win32Platform::readFile(Handle file, void* buffer, uint32_t size, uint32_t* read) {
  // Without an OVERLAPPED record the count must have a place to go.
  DWORD count = 0;
  // Reaching the end of a file is no failure: asking for 16 bytes where 10 remain gives true and a
  // count of 10, and the next read gives true and 0.
  BOOL ok = ReadFile(toHandle(file), buffer, size, &count, nullptr);
  store(read, count);
  return ok != FALSE;
}

bool Win32Platform::writeFile(Handle file, const void* buffer, uint32_t size, uint32_t* written) {
  DWORD count = 0;
  BOOL ok = WriteFile(toHandle(file), buffer, size, &count, nullptr);
  store(written, count);
  return ok != FALSE;
}

uint64_t Win32Platform::setFilePointer(Handle file, int64_t distance, uint32_t method) {
  // SetFilePointerEx rather than the split-word SetFilePointer: its result says whether it
  // failed, so a position whose low word is all ones is not taken for a failure.
  LARGE_INTEGER move;
  move.QuadPart = distance;
  LARGE_INTEGER position;
  if (SetFilePointerEx(toHandle(file), move, &position, method) == FALSE) {
    return kInvalidSetFilePointer;
  }
  return static_cast<uint64_t>(position.QuadPart);
}

uint32_t Win32Platform::getFileSize(Handle file, uint32_t* high) {
  DWORD upper = 0;
  // When high is given, a low word of 0xFFFFFFFF can be part of a real size, and only the last
  // error tells it from a failure.
  DWORD lower = GetFileSize(toHandle(file), high != nullptr ? &upper : nullptr);
  store(high, upper);
  return lower;
}

// Cuts or extends the file at its current position, so setFilePointer has to come first.
bool Win32Platform::setEndOfFile(Handle file) { return SetEndOfFile(toHandle(file)) != FALSE; }

bool Win32Platform::flushFileBuffers(Handle file) {
  return FlushFileBuffers(toHandle(file)) != FALSE;
}

bool Win32Platform::closeHandle(Handle handle) { return CloseHandle(toHandle(handle)) != FALSE; }

}  // namespace mtasetup
