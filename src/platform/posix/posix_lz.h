// The LZ32 area's state of one machine: the table of LZ handles (LZOpenFileW), each over a
// file handle of the machine.
#pragma once

#include <array>
#include <mutex>

#include "platform/platform.h"

namespace mtasetup {
namespace posix {

struct LzArea {
  // Windows keeps a small table of them.
  static constexpr size_t kMaxHandles = 16;
  struct File {
    bool open = false;
    Handle file = kInvalidHandle;
    bool forReading = false;
    bool compressed = false;
  };
  std::mutex mutex;
  std::array<File, kMaxHandles> files;
};

}  // namespace posix
}  // namespace mtasetup
