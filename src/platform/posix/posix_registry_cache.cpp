#include "platform/posix/posix_registry_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/posix_io.h"
#include "platform/posix/posix_root_files.h"

namespace mtasetup {
namespace posix {

namespace {
// A key's values are read all at once after this many reads of single values that were
// not remembered, so that a store that others keep changing is not read whole each time.
constexpr int kMissesBeforeReadingAll = 8;
}  // namespace

StoreChanges::~StoreChanges() {
  if (fd_ >= 0) ::close(fd_);
}

bool StoreChanges::open(const std::string& file, const std::string& asideFile) {
  fd_ = openSharedFile(file);
  asideFile_ = asideFile;
  return fd_ >= 0;
}

uint64_t StoreChanges::batchAside() const { return batchInAsideFile(asideFile_); }

bool StoreChanges::read(uint64_t* begun, uint64_t* ended, uint64_t* pending) const {
  uint64_t counters[4];
  // A read of a regular file that stops short has met its end: sixteen or twenty-four bytes
  // at once are the whole of it.
  ssize_t got = pread(fd_, counters, sizeof counters, 0);
  if (got != 16 && got != 24) return false;
  *begun = counters[0];
  if (ended != nullptr) *ended = counters[1];
  if (pending != nullptr) *pending = got == 24 ? counters[2] : 0;
  return true;
}

bool StoreChanges::setPending(uint64_t batch) { return writeFullAt(fd_, &batch, sizeof batch, 16); }

uint64_t StoreChanges::beginWrite(uint64_t* before, bool* blocked) {
  uint64_t begun = 0, ended = 0, pending = 0;
  if (before != nullptr) *before = 0;
  if (blocked != nullptr) *blocked = false;
  if (read(&begun, &ended, &pending)) {
    if (pending != 0 && blocked != nullptr) {
      *blocked = true;
      return 0;
    }
    if (before != nullptr) *before = begun;
  } else {
    // Damaged: rebuilt with numbers no process has seen, so that every cache is dropped, and
    // with `pending` as the values aside stand (else the other processes would stop
    // waiting for them, and a holder that died would leave them unwritten for good).
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    begun = ended = static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + now.tv_nsec;
    const uint64_t counters[3] = {begun, ended, batchAside()};
    const size_t size = counters[2] != 0 ? sizeof counters : 2 * sizeof counters[0];
    if (ftruncate(fd_, 0) != 0 || !writeFullAt(fd_, counters, size, 0)) return 0;
    if (counters[2] != 0 && blocked != nullptr) {
      *blocked = true;
      return 0;
    }
  }
  const uint64_t number = begun + 1;
  return writeFullAt(fd_, &number, sizeof number, 0) ? number : 0;
}

void StoreChanges::endWrite(uint64_t number) {
  // Writers end in any order once they let go of the lock: ended only goes up here. Two
  // that end at once may leave it behind begun, which only stops caching until the next
  // write ends.
  uint64_t begun = 0, ended = 0;
  if (read(&begun, &ended) && ended < number) writeFullAt(fd_, &number, sizeof number, 8);
}

int64_t RegistryCache::child(int64_t row, const std::string& folded) const {
  auto it = children_.find({row, folded});
  return it == children_.end() ? 0 : it->second;
}

void RegistryCache::addChild(int64_t row, const std::string& folded, int64_t child) {
  children_[{row, folded}] = child;
}

const RegistryCache::Value* RegistryCache::value(int64_t row, const std::string& folded) const {
  auto key = keys_.find(row);
  if (key == keys_.end()) return nullptr;
  auto it = key->second.values.find(folded);
  if (it != key->second.values.end()) return &it->second;
  static const Value kAbsent;
  return key->second.complete ? &kAbsent : nullptr;
}

void RegistryCache::setValue(int64_t row, const std::string& folded, Value value) {
  keys_[row].values[folded] = std::move(value);
}

void RegistryCache::setAllValues(int64_t row, std::unordered_map<std::string, Value> values) {
  Key& key = keys_[row];
  key.complete = true;
  key.values = std::move(values);
}

bool RegistryCache::worthReadingAll(int64_t row) {
  return ++keys_[row].misses >= kMissesBeforeReadingAll;
}

void RegistryCache::forgetKey(int64_t row) {
  paths_.clear();
  keys_.erase(row);
  for (auto it = children_.begin(); it != children_.end();)
    it = it->second == row ? children_.erase(it) : std::next(it);
}

}  // namespace posix
}  // namespace mtasetup
