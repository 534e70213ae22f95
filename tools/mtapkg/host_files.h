// The platform's file calls over the host's own files (C stdio), so that the archive
// reads and writes packages wherever the tool runs. Everything else goes to the build's
// platform.
#pragma once

#include "platform/wrapper.h"

namespace mtasetup::mtapkg {

class HostFiles : public PlatformWrapper {
 public:
  explicit HostFiles(Platform& target) : PlatformWrapper(target) {}

  uint32_t getLastError() override { return error_; }
  void setLastError(uint32_t code) override { error_ = code; }
  // Paths are host paths in UTF-8, carried as UTF-16.
  Handle createFile(const Text& path, uint32_t access, uint32_t shareMode, uint32_t disposition,
                    uint32_t flags) override;
  bool readFile(Handle file, void* buffer, uint32_t size, uint32_t* read) override;
  bool writeFile(Handle file, const void* buffer, uint32_t size, uint32_t* written) override;
  uint64_t setFilePointer(Handle file, int64_t distance, uint32_t method) override;
  uint32_t getFileSize(Handle file, uint32_t* high) override;
  bool closeHandle(Handle handle) override;

 private:
  bool fail();
  uint32_t error_ = 0;
};

}  // namespace mtasetup::mtapkg
