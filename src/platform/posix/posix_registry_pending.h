// Registry values set while this process holds the machine for an action, kept back from the
// store (registry.db) until the hold lets go of the machine: an install raises a shared count
// for each of thousands of files, and a transaction of the store for each costs more than the
// rest of placing a small file.
//
// No process sees the registry otherwise than if each value had gone to the store at once:
//  - the first value set aside raises `pending` in the store's change counters
//    (posix_registry_cache.h) in a write of the store, under its write lock, so that every
//    cache is dropped and no other process's write is under way. A registry call of another
//    process that finds it raised takes the machine's gate first; the holder lets go of the
//    gate only after writing the values into the store (Gate::release), so the call finds
//    them there;
//  - each value is written to ROOT/registry.db-pending before its call returns: a holder
//    that dies leaves them to the next process to take the gate, which writes them into the
//    store before its own call. Writing them again is harmless: nobody else writes the store
//    while `pending` is raised;
//  - this process's calls see them through its cache, and a call of its own that reads the
//    store writes them there first.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/posix_registry_cache.h"

namespace mtasetup {
namespace posix {

// How long a write waits for another process's write to end (posix_registry.cpp).
int registryBusyTimeoutMs();

// The write of one value: a key deleted meanwhile gets none (no row changed); a value set
// again keeps the name's first spelling.
inline constexpr char kSetValueStatement[] =
    "INSERT INTO vals(key, name, folded, type, data)"
    " SELECT id, ?2, ?3, ?4, ?5 FROM keys WHERE id = ?1"
    " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data";

class PendingValues {
 public:
  explicit PendingValues(std::string root);
  ~PendingValues();
  PendingValues(const PendingValues&) = delete;
  PendingValues& operator=(const PendingValues&) = delete;

  enum class Outcome {
    kSetAside,
    kNotTaken,  // nothing changed: the caller writes the value to the store itself
    kBusy,      // another process kept the store's write lock beyond the wait
  };
  // With the gate locked under a hold of this process, for a key known to exist: sets the
  // value aside. When nothing is set aside yet, `pending` is raised first, and only while the
  // counters still stand at expectBegun (the state the caller's cache knows of the store);
  // *raised is then that write's number (else 0).
  Outcome add(uint64_t expectBegun, int64_t row, const std::string& name, const std::string& folded,
              uint32_t type, const uint8_t* data, uint32_t size, uint64_t* raised);
  // While this process has values aside (and no flush of them failed): the number the
  // store's counters stand at, which only this process can move until they are written;
  // else 0.
  uint64_t raisedAt();
  // The number this process's values are set aside under; 0 when there are none.
  uint64_t batch();
  // Writes this process's values into the store and lowers `pending`; true when none are left
  // aside. When it fails they stay aside (and in the file) for the next try.
  bool flush();
  // Whether this process's last flush took the store from the state `from` (a cache of
  // this process that saw the values set aside, as their adder's does) to *to.
  bool flushedFrom(uint64_t from, uint64_t* to);
  // With the gate locked, `pending` standing at batch and no value of this process aside: a
  // holder died with values aside; writes them into the store and lowers `pending`.
  bool recover(uint64_t batch);

 private:
  struct Value {
    int64_t row;
    uint32_t type;
    std::string name, folded, data;
  };
  bool ready();
  bool flushHeld();  // flush, with mutex_ held
  // After a flush failed, the gate may have gone to another process, which may have written
  // the values from the file: then they are no longer this process's to write.
  void checkStillAside();
  // *before, when given: the number the store stood at.
  bool apply(const std::vector<Value>& values, uint64_t batch, uint64_t* before);
  bool run(const char* sql);

  std::mutex mutex_;
  const std::string root_;
  const pid_t owner_;  // a forked child leaves its parent's values alone
  sqlite3* db_ = nullptr;
  sqlite3_stmt* set_ = nullptr;
  StoreChanges changes_;
  int fd_ = -1;
  bool tried_ = false;
  bool failed_ = false;  // the last flush failed
  uint64_t flushedFrom_ = 0, flushedTo_ = 0;
  uint64_t batch_ = 0;
  uint64_t raisedAt_ = 0;
  off_t end_ = 0;
  size_t bytes_ = 0;
  std::vector<Value> values_;
};

}  // namespace posix
}  // namespace mtasetup
