// File version information on the embedded platform, read from the file's PE resources
// through the platform's own file calls.
#include <cstring>
#include <vector>

#include "platform/common/pe_version.h"
#include "platform/posix/posix_platform.h"

namespace mtasetup {

namespace {

class PlatformFileSource : public pe::ByteSource {
 public:
  PlatformFileSource(Platform& machine, Handle file) : machine_(machine), file_(file) {}
  bool read(uint64_t offset, void* out, size_t size) override {
    if (offset > uint64_t(INT64_MAX) || size > UINT32_MAX) return false;
    machine_.setLastError(kErrorSuccess);
    uint64_t at = machine_.setFilePointer(file_, int64_t(offset), kFileBegin);
    if (at != offset) return false;
    uint32_t got = 0;
    return machine_.readFile(file_, out, uint32_t(size), &got) && got == size;
  }

 private:
  Platform& machine_;
  Handle file_;
};

// 0 and the version block of the file, or the Win32 error.
uint32_t readBlock(PosixPlatform& machine, const Text& path, std::vector<uint8_t>* block) {
  Handle file =
      machine.createFile(path, kGenericRead, kFileShareRead | kFileShareWrite, kOpenExisting, 0);
  if (file == kInvalidHandle) return machine.getLastError();
  PlatformFileSource source(machine, file);
  uint32_t error = pe::readVersionResource(source, block);
  machine.closeHandle(file);
  return error;
}

}  // namespace

uint32_t PosixPlatform::getFileVersionInfoSize(const Text& path, uint32_t* handle) {
  if (handle != nullptr) *handle = 0;
  std::vector<uint8_t> block;
  uint32_t error = readBlock(*this, path, &block);
  if (error != 0) return failWith(error, 0u);
  // Like the system, ask for room beyond the resource itself (twice its size and four
  // bytes, as Wine gives); the block read into it is the resource as stored.
  return uint32_t(block.size()) * 2 + 4;
}

bool PosixPlatform::getFileVersionInfo(const Text& path, uint32_t /*handle*/, uint32_t size,
                                       void* data) {
  if (data == nullptr || size == 0) return failWith(kErrorInvalidParameter);
  std::vector<uint8_t> block;
  uint32_t error = readBlock(*this, path, &block);
  if (error != 0) return failWith(error);
  pe::copyVersionBlock(block, data, size);
  return true;
}

bool PosixPlatform::verQueryValue(const void* block, const Text& subBlock, const void** value,
                                  uint32_t* length) {
  if (block == nullptr || value == nullptr || length == nullptr || subBlock != u"\\")
    return failWith(kErrorResourceTypeNotFound);
  if (!pe::queryRootBlock(block, value, length)) return failWith(kErrorResourceTypeNotFound);
  return true;
}

}  // namespace mtasetup
