/*
 * Maps registry operations onto the wide Win32 functions and returns their status unchanged, so
 * callers test the result and not the last error. Keys are translated on the way in and out, which
 * lets predefined roots and opened keys share one type. Opened and created keys belong to the
 * caller, who closes them with regCloseKey. Enumeration manages its own buffers and hands back
 * complete names and values.
 */
#include <vector>

#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_types.h"

namespace mtasetup {

using namespace win32;

namespace {

// The seam spells the predefined roots as their 32-bit values; <windows.h> defines them as
// those values sign-extended to a pointer, so they are mapped, not cast.
HKEY toKey(RegKey key) {
  // On 64-bit Windows 0x80000002 has to become 0xFFFFFFFF80000002 to be known as the local machine
  // root. Keys from fromKey are already full handles and pass through the default case unchanged.
  switch (key) {
    case kHKeyClassesRoot:
      return HKEY_CLASSES_ROOT;
    case kHKeyCurrentUser:
      return HKEY_CURRENT_USER;
    case kHKeyLocalMachine:
      return HKEY_LOCAL_MACHINE;
    case kHKeyUsers:
      return HKEY_USERS;
    default:
      return reinterpret_cast<HKEY>(key);
  }
}

RegKey fromKey(HKEY key) { return reinterpret_cast<RegKey>(key); }

// The longest key name is 255 units.
constexpr DWORD kKeyNameUnits = 256;

}  // namespace

int32_t Win32Platform::regOpenKeyEx(RegKey root, const Text& path, uint32_t options,
                                    uint32_t access, RegKey* result) {
  // Starts as null because result is written even when the open fails.
  HKEY opened = nullptr;
  LONG status = RegOpenKeyExW(toKey(root), wide(path), options, access, &opened);
  if (result != nullptr) *result = fromKey(opened);
  return status;
}

int32_t Win32Platform::regCreateKeyEx(RegKey root, const Text& path, uint32_t options,
                                      uint32_t access, RegKey* result, uint32_t* disposition) {
  HKEY created = nullptr;
  DWORD how = 0;
  LONG status = RegCreateKeyExW(toKey(root), wide(path), 0, nullptr, options, access, nullptr,
                                &created, &how);
  if (result != nullptr) *result = fromKey(created);
  if (status == ERROR_SUCCESS) store(disposition, how);
  return status;
}

int32_t Win32Platform::regQueryValueEx(RegKey key, const Text& name, uint32_t* type, uint8_t* data,
                                       uint32_t* size) {
  DWORD valueType = 0;
  DWORD bytes = size != nullptr ? *size : 0;
  LONG status = RegQueryValueExW(toKey(key), wide(name), nullptr, &valueType, data,
                                 size != nullptr ? &bytes : nullptr);
  // ERROR_MORE_DATA also reports the size: a 10-byte value read into 4 bytes of room sets size to
  // 10, and the caller can retry with that.
  if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    store(type, valueType);
    store(size, bytes);
  }
  return status;
}

int32_t Win32Platform::regSetValueEx(RegKey key, const Text& name, uint32_t type,
                                     const uint8_t* data, uint32_t size) {
  // size is in bytes and, for string types, must include the terminating zero; nothing is added
  // here.
  return RegSetValueExW(toKey(key), wide(name), 0, type, data, size);
}

int32_t Win32Platform::regDeleteValue(RegKey key, const Text& name) {
  return RegDeleteValueW(toKey(key), wide(name));
}

int32_t Win32Platform::regDeleteKey(RegKey root, const Text& path) {
  // Fails for a key that still has subkeys, so a tree has to be deleted from its leaves upward.
  return RegDeleteKeyW(toKey(root), wide(path));
}

int32_t Win32Platform::regEnumKey(RegKey key, uint32_t index, Text* name) {
  wchar_t buffer[kKeyNameUnits];
  // Goes in as room with the terminator and comes out as the length without it, hence the counted
  // fromWide below.
  DWORD units = kKeyNameUnits;
  LONG status =
      RegEnumKeyExW(toKey(key), index, buffer, &units, nullptr, nullptr, nullptr, nullptr);
  if (status == ERROR_SUCCESS && name != nullptr) *name = fromWide(buffer, units);
  return status;
}

int32_t Win32Platform::regEnumValue(RegKey key, uint32_t index, Text* name, uint32_t* type,
                                    std::string* data) {
  // Sized from the key's own maxima; grown and asked again should a writer enlarge a
  // value between the two calls.
  DWORD nameUnits = 0;
  DWORD dataBytes = 0;
  LONG status = RegQueryInfoKeyW(toKey(key), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, &nameUnits, &dataBytes, nullptr, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // The reported name maximum leaves out the terminator: 12 units need a buffer of 13. The extra
  // data byte keeps that buffer from being empty when all values are.
  std::vector<wchar_t> nameBuffer(nameUnits + 1);
  std::vector<BYTE> dataBuffer(dataBytes + 1);
  for (;;) {
    // Set again on each turn, because the call overwrites both lengths.
    DWORD nameLength = static_cast<DWORD>(nameBuffer.size());
    DWORD dataLength = static_cast<DWORD>(dataBuffer.size());
    DWORD valueType = 0;
    status = RegEnumValueW(toKey(key), index, nameBuffer.data(), &nameLength, nullptr, &valueType,
                           dataBuffer.data(), &dataLength);
    if (status == ERROR_MORE_DATA) {
      // The status does not say which buffer was short, so both grow. A name buffer of 13 becomes
      // 16410 units, beyond the longest value name; a data buffer of 11 with 40 bytes needed
      // becomes 62.
      nameBuffer.resize(nameBuffer.size() * 2 + 16384);
      dataBuffer.resize(dataBuffer.size() * 2 + dataLength);
      continue;
    }
    if (status == ERROR_SUCCESS) {
      if (name != nullptr) *name = fromWide(nameBuffer.data(), nameLength);
      store(type, valueType);
      if (data != nullptr) {
        data->assign(reinterpret_cast<const char*>(dataBuffer.data()), dataLength);
      }
    }
    return status;
  }
}

int32_t Win32Platform::regCloseKey(RegKey key) { return RegCloseKey(toKey(key)); }

}  // namespace mtasetup
