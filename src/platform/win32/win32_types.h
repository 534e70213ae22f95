// Translation between the seam's types and those of <windows.h>, for the files of this
// folder only. wchar_t and char16_t are both UTF-16 units on Windows, and DWORD (unsigned
// long) and uint32_t are both 32 bits there, so texts and counts are only re-typed.
#pragma once

#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace mtasetup::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t");
static_assert(sizeof(DWORD) == sizeof(uint32_t), "32-bit DWORD");

inline const wchar_t* wide(const Text& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}
inline wchar_t* wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
inline Text fromWide(const wchar_t* text) { return Text(reinterpret_cast<const char16_t*>(text)); }
inline Text fromWide(const wchar_t* text, size_t units) {
  return Text(reinterpret_cast<const char16_t*>(text), units);
}

inline HANDLE toHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
inline Handle fromHandle(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

// Copies a count back to the caller when the caller gave a place for it.
inline void store(uint32_t* place, DWORD value) {
  if (place != nullptr) *place = value;
}

}  // namespace mtasetup::win32
