// What one registry connection remembers of the store between calls, and the change
// counters that tell it whether any process has written since.
//
// The counters live in registry.db-changes beside the database, read and written by every
// process on the root. A writer, holding the store's write lock, raises `begun` before it changes
// anything and, once its transaction is over, lifts `ended` to the same number. So:
//  - a read transaction that started with begun == ended == g and after which begun is
//    still g saw exactly the store as every write up to g left it;
//  - while begun stays g, nothing has been committed since: what was read then is the store
//    now.
// A writer killed between the two leaves begun ahead of ended, and nothing is remembered
// until the next write ends. Every writer of the store goes through this code.
//
// A third number, `pending`, is not 0 while a process holding the machine has values set
// aside for the store (PendingValues, posix_registry_pending.h): raised by a write of its own,
// so that every cache is dropped, and lowered once they are in the store.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

namespace mtasetup {
namespace posix {

class StoreChanges {
 public:
  StoreChanges() = default;
  ~StoreChanges();
  StoreChanges(const StoreChanges&) = delete;
  StoreChanges& operator=(const StoreChanges&) = delete;

  // Opens the counters' file, making it when it is not there (what is no regular file there
  // is replaced, a link is never followed); false when it cannot be had. asideFile: the file
  // of values set aside (posix_registry_pending.h), which says what `pending` stood at when
  // the counters' file is damaged.
  bool open(const std::string& file, const std::string& asideFile);
  bool ready() const { return fd_ >= 0; }
  // The batch whose values the file of values set aside holds, 0 when it holds none: read
  // when the counters cannot be, so that a damaged counters' file never hides values aside.
  uint64_t batchAside() const;
  // The counters, read at once (pread: a mapping would crash the process the moment
  // someone cut the file short); false when the file does not hold exactly the two
  // counters or the three, in which case nothing is remembered until the next write
  // rebuilds it. A file of two has nothing pending.
  bool read(uint64_t* begun, uint64_t* ended = nullptr, uint64_t* pending = nullptr) const;
  // Called with the store's write lock held, within a write: sets `pending`.
  bool setPending(uint64_t batch);
  // Called with the store's write lock held, before the write: the write's number (0 when
  // it cannot be had), and in *before the number the counters stood at, 0 when unknown.
  // Given blocked, a write finding `pending` raised is not begun (0, *blocked true). A
  // damaged file is rebuilt, `pending` in it as the file of values aside says.
  uint64_t beginWrite(uint64_t* before = nullptr, bool* blocked = nullptr);
  // Called when the write's transaction is over, committed or not.
  void endWrite(uint64_t number);

 private:
  int fd_ = -1;
  std::string asideFile_;
};

// What the file of values set aside (posix_registry_pending.cpp) says of its batch: its
// number, or 0 when it holds none (emptied, missing or not such a file).
uint64_t batchInAsideFile(const std::string& file);

// Keys and values read from the store, good while no write has begun since they were read
// (`seen`). Values of a key are remembered one by one, absent ones too; a key whose values
// were all read answers for any name.
class RegistryCache {
 public:
  struct Value {
    bool present = false;
    uint32_t type = 0;
    std::string data;
  };

  // Whether what is remembered is the store as the counters stood at begun (RegistryAccess
  // reads them, or knows them while this process has values aside).
  bool currentAt(uint64_t begun) const { return valid_ && begun != 0 && begun == seen_; }
  // What was read in a transaction that saw the store as write `number` left it; anything
  // remembered from another state is forgotten first.
  void label(uint64_t number) {
    if (!valid_ || seen_ != number) clear();
    valid_ = true;
    seen_ = number;
  }
  // The state remembered, 0 when none.
  uint64_t seen() const { return valid_ ? seen_ : 0; }
  // Our own write `number` followed the state remembered: it stays true with that write's
  // change, which the caller adds.
  void advance(uint64_t number) { seen_ = number; }
  void clear() {
    valid_ = false;
    children_.clear();
    paths_.clear();
    keys_.clear();
  }

  // The sub-key `folded` of row, or 0 when not remembered.
  int64_t child(int64_t row, const std::string& folded) const;
  void addChild(int64_t row, const std::string& folded, int64_t child);

  // The key at path (as the caller spelled it) below the predefined key at row, or 0 when
  // that walk is not remembered.
  int64_t pathKey(int64_t row, const std::u16string& path) const {
    auto it = paths_.find(spelled(row, path));
    return it == paths_.end() ? 0 : it->second;
  }
  void addPath(int64_t row, const std::u16string& path, int64_t key) {
    paths_[spelled(row, path)] = key;
  }

  // The value `folded` of the key at row, or nullptr when not remembered.
  const Value* value(int64_t row, const std::string& folded) const;
  void setValue(int64_t row, const std::string& folded, Value value);
  // A key whose values have all been read; it exists.
  void setAllValues(int64_t row, std::unordered_map<std::string, Value> values);
  // Counts a read of a value that was not remembered; true once a key has had enough of
  // them that reading all its values at once pays.
  bool worthReadingAll(int64_t row);
  // Whether the key at row is known to exist (some of its values were read or written).
  bool knowsKey(int64_t row) const {
    auto it = keys_.find(row);
    return it != keys_.end() && (it->second.complete || !it->second.values.empty());
  }
  // The key at row is gone (deleted here).
  void forgetKey(int64_t row);

 private:
  struct Key {
    bool complete = false;
    int misses = 0;
    std::unordered_map<std::string, Value> values;
  };
  struct ChildName {
    size_t operator()(const std::pair<int64_t, std::string>& k) const {
      return std::hash<std::string>()(k.second) ^ std::hash<int64_t>()(k.first);
    }
  };
  static std::u16string spelled(int64_t row, const std::u16string& path) {
    return std::u16string(1, static_cast<char16_t>(row)) + path;
  }
  bool valid_ = false;
  uint64_t seen_ = 0;
  // Whole walks, so that a key opened again and again is found without folding each name.
  std::unordered_map<std::u16string, int64_t> paths_;
  std::unordered_map<std::pair<int64_t, std::string>, int64_t, ChildName> children_;
  std::unordered_map<int64_t, Key> keys_;
};

}  // namespace posix
}  // namespace mtasetup
