// The registry area's state of one machine: its connection to the root's registry database,
// the statements prepared on it, what it remembers of the store and the key handles it has
// handed out.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/platform.h"
#include "platform/posix/posix_registry_cache.h"

struct sqlite3;
struct sqlite3_stmt;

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
  // Statements kept prepared for the life of the connection, by the address of their
  // text (each is a literal of posix_registry.cpp); parsing one costs more than running it.
  struct Prepared {
    sqlite3_stmt* stmt = nullptr;
    bool inUse = false;
  };
  std::unordered_map<const char*, Prepared> statements;
  StoreChanges changes;  // mapped when the database is opened
  RegistryCache cache;
  ~RegistryArea();
};

}  // namespace posix
}  // namespace mtasetup
