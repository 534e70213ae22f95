/*
 * Keeps a use count per file path in the registry by reading the value, changing it by one and
 * writing it back, with wrapping unsigned arithmetic.
 */
#include "package/shared_counts.h"

#include "base/report.h"
#include "system/registry_key.h"

namespace mtasetup {

const char16_t kSharedDllsKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

namespace {

// Counts are 32 bits that wrap: 0 lowered gives 0xFFFFFFFF, which reads as -1.
int32_t asSigned(uint32_t bits) { return static_cast<int32_t>(bits); }

}  // namespace

int32_t IncrementReferenceCount(const Text& path) {
  RegistryKey key(kHKeyLocalMachine, kSharedDllsKey);
  uint32_t value = 0;
  uint32_t count;
  if (key.queryNumber(path, value)) {
    count = value + 1u;
  } else {
    // An existing file without a count starts at 2 so that our own later decrement leaves 1, not
    // 0.
    count = platform().getFileAttributes(path) != kInvalidFileAttributes ? 2u : 1u;
  }
  key.setNumber(path, count);
  report(kLevelDetail, u"IncrementReferenceCount(%s)=%ld", path.c_str(),
         static_cast<long>(asSigned(count)));
  return asSigned(count);
}

int32_t DecrementReferenceCount(const Text& path) {
  RegistryKey key(kHKeyLocalMachine, kSharedDllsKey);
  uint32_t value = 0;
  // Without a count nothing is written and -1 stays; a stored 0 also returns -1, but then
  // 0xFFFFFFFF is written.
  int32_t count = -1;
  if (key.queryNumber(path, value)) {
    uint32_t lowered = value - 1u;
    key.setNumber(path, lowered);
    count = asSigned(lowered);
  }
  report(kLevelDetail, u"DecrementReferenceCount(%s)=%ld", path.c_str(), static_cast<long>(count));
  return count;
}

}  // namespace mtasetup
