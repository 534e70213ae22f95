// One registry key below a root, opened at its first use.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace mtasetup {

class RegistryKey {
 public:
  RegistryKey(RegKey root, const Text& path);
  ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Reads open an existing key only; writes create it when missing.
  bool queryString(const Text& name, Text& value);
  bool queryNumber(const Text& name, uint32_t& value);
  bool setString(const Text& name, const Text& value);
  bool setNumber(const Text& name, uint32_t value);

  bool ensureOpen(bool mayCreate);
  bool openKey(const Text& path);
  bool createKey(const Text& path);

  bool isOpen() const { return handle_ != 0; }

 private:
  RegKey handle_ = 0;
  RegKey root_;
  Text path_;
};

}  // namespace mtasetup
