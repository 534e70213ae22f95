#include "platform/posix/posix_registry_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mtasetup {
namespace posix {

namespace {
// A key's values are read all at once after this many reads of single values that were
// not remembered, so that a store that others keep changing is not read whole each time.
constexpr int kMissesBeforeReadingAll = 8;
}  // namespace

StoreChanges::~StoreChanges() {
  if (shared_ != nullptr) munmap(shared_, sizeof(Shared));
}

bool StoreChanges::open(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A file being made by another process at the same time is only ever lengthened with
  // zeros, which is what a new file holds.
  struct stat st;
  bool sized = fstat(fd, &st) == 0 && (st.st_size >= static_cast<off_t>(sizeof(Shared)) ||
                                       ftruncate(fd, sizeof(Shared)) == 0);
  void* map =
      sized ? mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (map == MAP_FAILED) return false;
  shared_ = static_cast<Shared*>(map);
  return true;
}

void StoreChanges::endWrite(uint64_t number) {
  // Writers end in any order once they let go of the lock: ended only goes up.
  uint64_t ended = shared_->ended.load();
  while (ended < number && !shared_->ended.compare_exchange_weak(ended, number)) {
  }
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
  keys_.erase(row);
  for (auto it = children_.begin(); it != children_.end();)
    it = it->second == row ? children_.erase(it) : std::next(it);
}

}  // namespace posix
}  // namespace mtasetup
