// The registry area's state of one machine: its connection to the root's registry database
// and the key handles it has handed out.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/platform.h"

struct sqlite3;

namespace mtasetup {
namespace posix {

struct RegistryArea {
  struct OpenKey {
    int64_t row;
    uint32_t access;
  };
  std::mutex mutex;
  sqlite3* db = nullptr;  // opened at the first call that needs it
  std::map<RegKey, OpenKey> keys;
  RegKey next = 0x1000;
  ~RegistryArea();
};

}  // namespace posix
}  // namespace mtasetup
