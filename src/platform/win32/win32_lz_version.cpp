/*
 * Hands LZ expansion and version queries to the system libraries. Version data is read in steps:
 * the size call tells how large a buffer to allocate, getFileVersionInfo fills it, and
 * verQueryValue returns pointers into it, so the buffer must outlive them.
 */
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_types.h"

// After <windows.h>, which they build on.
#include <lzexpand.h>
#include <winver.h>

namespace mtasetup {

using namespace win32;

int32_t Win32Platform::lzOpenFile(const Text& path, uint16_t style) {
  // LZOpenFileW takes a writable name; it is given a copy.
  Text name = path;
  // The call requires this record, but its contents are dropped; the caller sees only the LZ
  // handle, or a negative error code.
  OFSTRUCT record = {};
  return LZOpenFileW(wide(name.data()), &record, style);
}

int32_t Win32Platform::lzCopy(int32_t source, int32_t destination) {
  return LZCopy(source, destination);
}

void Win32Platform::lzClose(int32_t handle) { LZClose(handle); }

uint32_t Win32Platform::getFileVersionInfoSize(const Text& path, uint32_t* handle) {
  DWORD zero = 0;
  DWORD size = GetFileVersionInfoSizeW(wide(path), &zero);
  store(handle, zero);
  return size;
}

bool Win32Platform::getFileVersionInfo(const Text& path, uint32_t handle, uint32_t size,
                                       void* data) {
  return GetFileVersionInfoW(wide(path), handle, size, data) != FALSE;
}

bool Win32Platform::verQueryValue(const void* block, const Text& subBlock, const void** value,
                                  uint32_t* length) {
  void* found = nullptr;
  UINT bytes = 0;
  // On failure neither output is written.
  if (VerQueryValueW(block, wide(subBlock), &found, &bytes) == FALSE) return false;
  if (value != nullptr) *value = found;
  if (length != nullptr) *length = bytes;
  return true;
}

}  // namespace mtasetup
