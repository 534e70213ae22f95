// LZ32 on the embedded platform: LZOpenFileW, LZCopy and LZClose over the platform's own
// file calls, with the SZDD expander of platform/common.
#include "platform/posix/posix_lz.h"

#include <cstring>
#include <limits>
#include <vector>

#include "platform/common/szdd.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_platform.h"

namespace mtasetup {

namespace {

// Windows hands out LZ handles from this base.
constexpr int32_t kFirstLzHandle = 0x400;
constexpr size_t kMaxLzHandles = posix::LzArea::kMaxHandles;
constexpr size_t kChunk = 1 << 18;

using LzFile = posix::LzArea::File;

LzFile* lookUp(posix::LzArea& state, int32_t handle) {
  if (handle < kFirstLzHandle || size_t(handle - kFirstLzHandle) >= kMaxLzHandles) return nullptr;
  LzFile& entry = state.files[size_t(handle - kFirstLzHandle)];
  return entry.open ? &entry : nullptr;
}

}  // namespace

int32_t PosixPlatform::lzOpenFile(const Text& path, uint16_t style) {
  posix::LzArea& state = lz();
  std::lock_guard<std::mutex> lock(state.mutex);
  size_t slot = 0;
  while (slot < kMaxLzHandles && state.files[slot].open) ++slot;
  if (slot == kMaxLzHandles) return kLzErrorGloballoc;

  const bool create = (style & kOfCreate) != 0;
  Handle file =
      create ? createFile(path, kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite,
                          kCreateAlways, 0)
             : createFile(path, kGenericRead, kFileShareRead | kFileShareWrite, kOpenExisting, 0);
  if (file == kInvalidHandle) return kLzErrorBadInHandle;

  LzFile entry;
  entry.file = file;
  entry.forReading = !create;
  if (!create) {
    uint8_t head[szdd::kHeaderSize];
    uint32_t got = 0;
    if (!readFile(file, head, sizeof head, &got)) {
      closeHandle(file);
      return kLzErrorRead;
    }
    if (got == sizeof head && std::memcmp(head, szdd::kSignature, sizeof szdd::kSignature) == 0) {
      if (head[8] != szdd::kModeA) {
        closeHandle(file);
        return kLzErrorUnknownAlg;
      }
      entry.compressed = true;
    } else {
      // Not compressed: read from the start, unchanged.
      setFilePointer(file, 0, kFileBegin);
    }
  }
  entry.open = true;
  state.files[slot] = entry;
  return kFirstLzHandle + int32_t(slot);
}

int32_t PosixPlatform::lzCopy(int32_t source, int32_t destination) {
  posix::LzArea& state = lz();
  std::lock_guard<std::mutex> lock(state.mutex);
  LzFile* in = lookUp(state, source);
  if (in == nullptr) return kLzErrorBadInHandle;
  LzFile* out = lookUp(state, destination);
  if (out == nullptr) return kLzErrorBadOutHandle;

  if (!in->compressed) {
    bool readFailed = false;
    uint32_t error = 0;
    int64_t copied = posix::copyRest(*this, in->file, out->file, &readFailed, &error);
    if (copied == -1) return readFailed ? kLzErrorRead : kLzErrorWrite;
    if (copied > int64_t(std::numeric_limits<int32_t>::max())) return kLzErrorWrite;
    if (copied >= 0) return int32_t(copied);
  }
  std::vector<uint8_t> input, output;
  try {
    input.resize(kChunk);
    output.resize(kChunk);
  } catch (const std::bad_alloc&) {
    return kLzErrorGloballoc;
  }
  szdd::Expander expander;
  uint64_t total = 0;
  auto put = [&](const uint8_t* data, size_t size) {
    uint32_t written = 0;
    if (!writeFile(out->file, data, uint32_t(size), &written) || written != size) return false;
    total += size;
    return true;
  };
  for (;;) {
    uint32_t got = 0;
    if (!readFile(in->file, input.data(), uint32_t(input.size()), &got)) return kLzErrorRead;
    if (got == 0) break;
    if (!in->compressed) {
      if (!put(input.data(), got)) return kLzErrorWrite;
      continue;
    }
    size_t offset = 0;
    // Loop until this piece of input is used up and nothing is left pending.
    for (;;) {
      size_t used = 0;
      size_t n =
          expander.expand(input.data() + offset, got - offset, &used, output.data(), output.size());
      offset += used;
      if (n > 0 && !put(output.data(), n)) return kLzErrorWrite;
      if (n < output.size() && offset == got) break;
    }
  }
  if (total > uint64_t(std::numeric_limits<int32_t>::max())) return kLzErrorWrite;
  return int32_t(total);
}

void PosixPlatform::lzClose(int32_t handle) {
  posix::LzArea& state = lz();
  std::lock_guard<std::mutex> lock(state.mutex);
  LzFile* entry = lookUp(state, handle);
  if (entry == nullptr) return;
  closeHandle(entry->file);
  *entry = LzFile();
}

}  // namespace mtasetup
