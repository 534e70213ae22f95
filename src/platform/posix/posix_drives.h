// The drive letters of one machine, read from <root>/drives (posix_platform.h) and read
// again whenever the file has changed. A platform changes the map only with the machine's
// gate held, so while this process holds the gate unbroken (Gate::lease) the map it has
// read stands, and is not looked at again.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace mtasetup {
namespace posix {

class DriveMap {
 public:
  explicit DriveMap(const std::string& root) : root_(root) {}

  // PosixPlatform::driveOf and PosixPlatform::mapDrive.
  // lease: the caller's unbroken hold of the machine's gate, or 0.
  bool find(char16_t letter, std::string* hostFolder, uint32_t* type, uint64_t lease);
  bool map(char16_t letter, const std::string& hostFolder, uint32_t type);
  // Changes whenever the map this object gives may have changed: what was looked up through
  // an older one is not to be kept.
  uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  struct Drive {
    std::string folder;
    uint32_t type;
  };
  std::string root_;
  std::mutex mutex_;
  bool loaded_ = false;
  uint64_t checkedUnder_ = 0;  // the hold under which the map was last found current
  struct timespec stamp_ = {0, 0};
  off_t size_ = -1;
  std::map<char16_t, Drive> drives_;
  std::atomic<uint64_t> version_{0};
};

}  // namespace posix
}  // namespace mtasetup
