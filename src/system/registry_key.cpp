/*
 * Reads and writes string and number values of one registry key, opening it at the first access
 * and keeping the handle until destruction. The query and set calls go through ensureOpen and tell
 * it whether a missing key may be created, so a read never leaves a new key behind.
 */
#include "system/registry_key.h"

#include <algorithm>

#include "base/report.h"

namespace mtasetup {

namespace {
// queryString reads into a buffer of this many UTF-16 units, its NUL included.
constexpr uint32_t kStringUnits = 512;
}  // namespace

RegistryKey::RegistryKey(RegKey root, const Text& path) : root_(root), path_(path) {}

RegistryKey::~RegistryKey() {
  if (handle_ != 0) platform().regCloseKey(handle_);
}

// A failed open is tried again at the next call, because handle_ stays 0. An empty path is
// refused, since it would open the root itself.
bool RegistryKey::ensureOpen(bool mayCreate) {
  if (handle_ != 0) return true;
  if (path_.empty()) return false;
  report(kLevelTrace, mayCreate ? u"Registry - AutoCreate '%s'" : u"Registry - AutoOpen '%s'",
         path_.c_str());
  if (!openKey(path_) && mayCreate) createKey(path_);
  return handle_ != 0;
}

bool RegistryKey::openKey(const Text& path) {
  path_ = path;
  RegKey opened = 0;
  const int32_t error = platform().regOpenKeyEx(root_, path_, 0, kKeyAllAccess, &opened);
  if (error != 0) {
    report(kLevelDetail, u"Registry - Unable to open registry key '%s' - %d", path_.c_str(),
           static_cast<int>(error));
    return false;
  }
  handle_ = opened;
  return true;
}

bool RegistryKey::createKey(const Text& path) {
  path_ = path;
  RegKey created = 0;
  uint32_t disposition = 0;
  const int32_t error = platform().regCreateKeyEx(root_, path_, kRegOptionNonVolatile,
                                                  kKeyAllAccess, &created, &disposition);
  if (error != 0) {
    report(kLevelDetail, u"Registry - unable to create registry key '%s' - %d", path_.c_str(),
           static_cast<int>(error));
    return false;
  }
  handle_ = created;
  report(kLevelDetail, u"Registry - Created registry key '%s'", path_.c_str());
  return true;
}

bool RegistryKey::queryString(const Text& name, Text& value) {
  if (!ensureOpen(false)) return false;
  char16_t buffer[kStringUnits] = {};
  uint32_t type = 0;
  // Counted in bytes, 1024 here; the call replaces it with the size of the data it read.
  uint32_t size = sizeof buffer;
  const int32_t error =
      platform().regQueryValueEx(handle_, name, &type, reinterpret_cast<uint8_t*>(buffer), &size);
  if (error != 0) return false;  // missing or too long: the string stays as it was
  // Only what the read returned counts, up to its first NUL.
  const size_t units = std::min<size_t>(size / sizeof(char16_t), kStringUnits);
  // For abc stored with its NUL, size is 8 and units 4, and the NUL at index 3 ends the text. Data
  // stored without a NUL ends at units instead.
  value.assign(buffer, std::find(buffer, buffer + units, u'\0'));
  return type == kRegSz;
}

bool RegistryKey::queryNumber(const Text& name, uint32_t& value) {
  if (!ensureOpen(false)) return false;
  uint32_t type = 0;
  uint32_t size = sizeof value;
  const int32_t error =
      platform().regQueryValueEx(handle_, name, &type, reinterpret_cast<uint8_t*>(&value), &size);
  // The type is checked too, because other data of up to four bytes also fits.
  return error == 0 && type == kRegDword;
}

bool RegistryKey::setString(const Text& name, const Text& value) {
  if (!ensureOpen(true)) return false;
  // The NUL is stored as well: abc takes (3 + 1) * 2 = 8 bytes. With its NUL, a text of up to 511
  // units fits the buffer of queryString.
  const uint32_t size = static_cast<uint32_t>((value.size() + 1) * sizeof(char16_t));
  return platform().regSetValueEx(handle_, name, kRegSz,
                                  reinterpret_cast<const uint8_t*>(value.c_str()), size) == 0;
}

bool RegistryKey::setNumber(const Text& name, uint32_t value) {
  if (!ensureOpen(true)) return false;
  return platform().regSetValueEx(handle_, name, kRegDword,
                                  reinterpret_cast<const uint8_t*>(&value), sizeof value) == 0;
}

}  // namespace mtasetup
