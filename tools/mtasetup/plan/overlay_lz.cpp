// LZ32 expansion and file versions over the overlay's own files, so that a file the action
// wrote a moment ago expands and tells its version as it would on the machine.
#include <cstring>

#include "overlay.h"
#include "overlay_paths.h"
#include "platform/common/pe_version.h"
#include "platform/common/szdd.h"

namespace mtasetup {

using namespace overlay;

namespace {
// Windows hands out LZ handles from this base and keeps a small table of them.
constexpr int32_t kFirstLzHandle = 0x400;
constexpr int32_t kMaxLzHandles = 16;
constexpr uint32_t kChunk = 1 << 18;
}  // namespace

bool Overlay::readRest(Handle file, Bytes* out) {
  Bytes chunk(kChunk);
  for (;;) {
    uint32_t got = 0;
    if (!readFile(file, chunk.data(), kChunk, &got)) return false;
    if (got == 0) return true;
    out->insert(out->end(), chunk.begin(), chunk.begin() + got);
  }
}

int32_t Overlay::lzOpenFile(const Text& path, uint16_t style) {
  refusedPath_.clear();
  int32_t slot = kFirstLzHandle;
  while (slot < kFirstLzHandle + kMaxLzHandles && lzFiles_.count(slot) != 0) ++slot;
  if (slot == kFirstLzHandle + kMaxLzHandles) return kLzErrorGloballoc;
  const bool create = (style & kOfCreate) != 0;
  const uint32_t share = kFileShareRead | kFileShareWrite;
  LzFile lz;
  lz.file = create ? createFile(path, kGenericRead | kGenericWrite, share, kCreateAlways, 0)
                   : createFile(path, kGenericRead, share, kOpenExisting, 0);
  if (lz.file == kInvalidHandle) return kLzErrorBadInHandle;
  if (!create) {
    uint8_t head[szdd::kHeaderSize];
    uint32_t got = 0;
    if (!readFile(lz.file, head, sizeof head, &got)) {
      closeHandle(lz.file);
      return kLzErrorRead;
    }
    if (got == sizeof head && std::memcmp(head, szdd::kSignature, sizeof szdd::kSignature) == 0) {
      if (head[8] != szdd::kModeA) {
        closeHandle(lz.file);
        return kLzErrorUnknownAlg;
      }
      lz.compressed = true;
    } else {
      setFilePointer(lz.file, 0, kFileBegin);
    }
  }
  lzFiles_[slot] = lz;
  return slot;
}

int32_t Overlay::lzCopy(int32_t source, int32_t destination) {
  auto in = lzFiles_.find(source);
  if (in == lzFiles_.end()) return kLzErrorBadInHandle;
  auto out = lzFiles_.find(destination);
  if (out == lzFiles_.end()) return kLzErrorBadOutHandle;
  // Whole, in memory: the overlay keeps its files there anyway. A compressed file is read
  // again from its header.
  Bytes input;
  if (in->second.compressed) setFilePointer(in->second.file, 0, kFileBegin);
  if (!readRest(in->second.file, &input)) return kLzErrorRead;
  Bytes expanded;
  if (in->second.compressed) szdd::expandAll(input.data(), input.size(), &expanded);
  const Bytes& result = in->second.compressed ? expanded : input;
  if (result.size() > uint64_t(INT32_MAX)) return kLzErrorWrite;
  uint32_t written = 0;
  if (!writeFile(out->second.file, result.data(), uint32_t(result.size()), &written) ||
      written != result.size())
    return kLzErrorWrite;
  return int32_t(result.size());
}

void Overlay::lzClose(int32_t handle) {
  auto found = lzFiles_.find(handle);
  if (found == lzFiles_.end()) return;
  closeHandle(found->second.file);
  lzFiles_.erase(found);
}

bool Overlay::versionBlock(const Text& path, Bytes* block, uint32_t* error) {
  Handle file = createFile(path, kGenericRead, kFileShareRead | kFileShareWrite, kOpenExisting, 0);
  if (file == kInvalidHandle) {
    *error = machine_.getLastError();
    return false;
  }
  Bytes bytes;
  const bool read = readRest(file, &bytes);
  closeHandle(file);
  if (!read) {
    *error = kErrorReadFault;
    return false;
  }
  pe::MemorySource source(bytes.data(), bytes.size());
  *error = pe::readVersionResource(source, block);
  return *error == 0;
}

uint32_t Overlay::getFileVersionInfoSize(const Text& path, uint32_t* handle) {
  if (locate(normalised(path)).place == Where::Machine)
    return machine_.getFileVersionInfoSize(path, handle);
  if (handle != nullptr) *handle = 0;
  Bytes block;
  uint32_t error = 0;
  if (!versionBlock(path, &block, &error)) {
    fail(error);
    return 0;
  }
  // Room beyond the resource, as the system asks for.
  return uint32_t(block.size()) * 2 + 4;
}

bool Overlay::getFileVersionInfo(const Text& path, uint32_t handle, uint32_t size, void* data) {
  if (locate(normalised(path)).place == Where::Machine)
    return machine_.getFileVersionInfo(path, handle, size, data);
  if (data == nullptr || size == 0) return fail(kErrorInvalidParameter);
  Bytes block;
  uint32_t error = 0;
  if (!versionBlock(path, &block, &error)) return fail(error);
  pe::copyVersionBlock(block, data, size);
  return true;
}

bool Overlay::verQueryValue(const void* block, const Text& subBlock, const void** value,
                            uint32_t* length) {
  // A block from the machine starts with the same resource as one made here, so one
  // reading serves both.
  if (block == nullptr || value == nullptr || length == nullptr || subBlock != u"\\")
    return fail(kErrorResourceTypeNotFound);
  if (!pe::queryRootBlock(block, value, length)) return fail(kErrorResourceTypeNotFound);
  return true;
}

}  // namespace mtasetup
