// The listings of FindFirstFileW on the embedded platform.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace mtasetup {
namespace posix {

// The listings of one machine (PosixPlatform::finds()) handed out and not yet closed, each
// the entries its folder had when it was opened.
class FindTable {
 public:
  // A listing whose first entry the caller has handed out already.
  FindHandle add(std::vector<FindData> entries);
  // FindNextFileW: kErrorSuccess with the next entry in *data, or the Win32 error at the
  // end of the listing or for a bad handle.
  uint32_t next(FindHandle find, FindData* data);
  bool close(FindHandle find);

 private:
  struct Listing {
    std::vector<FindData> entries;
    size_t next = 1;
  };
  std::mutex mutex_;
  std::map<FindHandle, Listing> listings_;
  FindHandle next_ = 0x10000;
};

}  // namespace posix
}  // namespace mtasetup
