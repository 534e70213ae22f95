// LZ32 on the embedded platform: LZOpenFileW, LZCopy and LZClose over the platform's own
// file calls, with the SZDD expander of platform/common.
#include "platform/posix/posix_lz.h"

#include <cstring>
#include <limits>
#include <new>

#include "platform/common/szdd.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_platform.h"

namespace mtasetup {

namespace {

// Windows hands out LZ handles from this base.
constexpr int32_t kFirstLzHandle = 0x400;
constexpr size_t kMaxLzHandles = posix::LzArea::kMaxHandles;
constexpr size_t kReadAhead = posix::LzArea::kReadAhead;
constexpr size_t kInputChunk = posix::LzArea::kInputPiece;
constexpr size_t kOutputChunk = posix::LzArea::kOutputPiece;

using LzFile = posix::LzArea::File;

// Empties a slot for the next LZOpenFileW, keeping its buffer.
void release(LzFile& entry) {
  std::unique_ptr<uint8_t[]> ahead = std::move(entry.ahead);
  entry = LzFile();
  entry.ahead = std::move(ahead);
}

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

  LzFile& entry = state.files[slot];
  entry.file = file;
  entry.forReading = !create;
  if (!create) {
    if (!entry.ahead) {
      try {
        entry.ahead.reset(new uint8_t[kReadAhead]);
      } catch (const std::bad_alloc&) {
        closeHandle(file);
        release(entry);
        return kLzErrorGloballoc;
      }
    }
    // Only the header of a file kept in memory: the rest is copied from there at once.
    const uint32_t want = uint32_t(posix::inMemory(*this, file) ? szdd::kHeaderSize : kReadAhead);
    uint32_t got = 0;
    if (!readFile(file, entry.ahead.get(), want, &got)) {
      // Past the header the file opens, as when only the header is read, and LZCopy
      // meets the failure where it would have read those bytes.
      if (got < szdd::kHeaderSize) {
        closeHandle(file);
        release(entry);
        return kLzErrorRead;
      }
      entry.readFailed = true;
      entry.readError = getLastError();
    }
    entry.aheadSize = got;
    entry.atEnd = got < want;  // a file reads short only at its end
    const uint8_t* head = entry.ahead.get();
    if (got >= szdd::kHeaderSize &&
        std::memcmp(head, szdd::kSignature, sizeof szdd::kSignature) == 0) {
      if (head[8] != szdd::kModeA) {
        closeHandle(file);
        release(entry);
        return kLzErrorUnknownAlg;
      }
      entry.compressed = true;
    }
  }
  entry.open = true;
  return kFirstLzHandle + int32_t(slot);
}

int32_t PosixPlatform::lzCopy(int32_t source, int32_t destination) {
  posix::LzArea& state = lz();
  std::lock_guard<std::mutex> lock(state.mutex);
  LzFile* in = lookUp(state, source);
  if (in == nullptr) return kLzErrorBadInHandle;
  LzFile* out = lookUp(state, destination);
  if (out == nullptr) return kLzErrorBadOutHandle;

  uint64_t total = 0;
  auto put = [&](const uint8_t* data, size_t size) {
    uint32_t written = 0;
    if (!writeFile(out->file, data, uint32_t(size), &written) || written != size) return false;
    total += size;
    return true;
  };
  auto result = [&]() -> int32_t {
    if (total > uint64_t(std::numeric_limits<int32_t>::max())) return kLzErrorWrite;
    // An output kept in memory has its bytes put on disk now, so that a disk without room
    // for them fails the copy, as it fails a copy into a file on disk.
    if (uint32_t code = posix::putOnDisk(*this, out->file); code != kErrorSuccess) {
      setLastError(code);
      return kLzErrorWrite;
    }
    return int32_t(total);
  };
  // The bytes that LZOpenFileW read come first, once. A failed read's bytes are not used.
  if (in->readFailed) {
    setLastError(in->readError);
    return kLzErrorRead;
  }
  const size_t skip = in->compressed ? szdd::kHeaderSize : 0;
  const uint8_t* const ahead = in->ahead.get();
  const size_t aheadSize = in->aheadSize > skip ? in->aheadSize - skip : 0;
  in->aheadSize = 0;

  if (!in->compressed) {
    // A large file this process has just made, read no further than LZOpenFileW read ahead:
    // where the output is the expansion made to take it, its bytes are handed over whole
    // instead of copied. A file kept in memory (only its header read ahead) is no such file.
    if (!in->atEnd && aheadSize == kReadAhead) {
      const int64_t handed = posix::handOver(*this, in->file, out->file, aheadSize);
      if (handed >= 0) {
        total = uint64_t(handed);
        return result();
      }
    }
    if (aheadSize > 0 && !put(ahead, aheadSize)) return kLzErrorWrite;
    if (in->atEnd) return result();
    bool readFailed = false;
    uint32_t error = 0;
    int64_t copied = posix::copyRest(*this, in->file, out->file, &readFailed, &error);
    if (copied == -1) return readFailed ? kLzErrorRead : kLzErrorWrite;
    if (copied >= 0) {
      total += uint64_t(copied);
      return result();
    }
  }
  if (!state.input || !state.output) {
    try {
      state.input.reset(new uint8_t[kInputChunk]);
      state.output.reset(new uint8_t[kOutputChunk]);
    } catch (const std::bad_alloc&) {
      state.input.reset();
      return kLzErrorGloballoc;
    }
  }
  uint8_t* const input = state.input.get();
  uint8_t* const output = state.output.get();
  szdd::Expander expander;
  // The output is written in whole buffers, however the input's pieces expand.
  size_t filled = 0;
  auto expand = [&](const uint8_t* data, size_t size) {
    for (size_t offset = 0;;) {
      size_t used = 0;
      filled += expander.expand(data + offset, size - offset, &used, output + filled,
                                kOutputChunk - filled);
      offset += used;
      if (filled == kOutputChunk) {
        if (!put(output, filled)) return false;
        filled = 0;
        continue;  // a match cut off by the full buffer goes on
      }
      if (offset == size) return true;
    }
  };
  if (in->compressed && !expand(ahead + skip, aheadSize)) return kLzErrorWrite;
  for (bool end = in->atEnd; !end;) {
    uint32_t got = 0;
    if (!readFile(in->file, input, uint32_t(kInputChunk), &got)) {
      // What came before the failure is written, as it would be with every piece.
      const uint32_t error = getLastError();
      if (filled > 0 && !put(output, filled)) return kLzErrorWrite;
      setLastError(error);
      return kLzErrorRead;
    }
    end = got < kInputChunk;  // a file reads short only at its end
    if (!in->compressed) {
      if (got > 0 && !put(input, got)) return kLzErrorWrite;
    } else if (!expand(input, got)) {
      return kLzErrorWrite;
    }
  }
  if (filled > 0 && !put(output, filled)) return kLzErrorWrite;
  return result();
}

void PosixPlatform::lzClose(int32_t handle) {
  posix::LzArea& state = lz();
  std::lock_guard<std::mutex> lock(state.mutex);
  LzFile* entry = lookUp(state, handle);
  if (entry == nullptr) return;
  closeHandle(entry->file);
  release(*entry);
}

}  // namespace mtasetup
