// The LZ32 area's state of one machine: the table of LZ handles (LZOpenFileW), each over a
// file handle of the machine.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/platform.h"

namespace mtasetup {
namespace posix {

struct LzArea {
  // Windows keeps a small table of them.
  static constexpr size_t kMaxHandles = 16;
  // LZOpenFileW reads this much of a source; LZCopy reads on in pieces of kInputPiece and
  // writes in pieces of kOutputPiece.
  static constexpr size_t kReadAhead = size_t(1) << 16;
  static constexpr size_t kInputPiece = size_t(1) << 16;
  static constexpr size_t kOutputPiece = size_t(1) << 18;
  struct File {
    bool open = false;
    Handle file = kInvalidHandle;
    bool forReading = false;
    bool compressed = false;
    // What LZOpenFileW read of a source to find its header, the header included: a small
    // file is read whole by the one read. The buffer stays with the slot once made.
    std::unique_ptr<uint8_t[]> ahead;
    uint32_t aheadSize = 0;
    bool atEnd = false;       // that read ended the file
    bool readFailed = false;  // that read failed after the header: LZCopy reports it
    uint32_t readError = 0;
  };
  std::mutex mutex;
  std::array<File, kMaxHandles> files;
  // LZCopy's buffers, made at its first expansion and kept: a fresh pair for every file
  // would cost the allocator's system calls and the faults of new pages each time.
  std::unique_ptr<uint8_t[]> input;
  std::unique_ptr<uint8_t[]> output;
};

}  // namespace posix
}  // namespace mtasetup
