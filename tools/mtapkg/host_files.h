// The platform's file calls over the host's own files (C stdio), so that the archive
// reads and writes packages wherever the tool runs. Everything else goes to the build's
// platform.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/common/pe_version.h"
#include "platform/wrapper.h"

namespace mtasetup::mtapkg {

// The builder's own reading of host files, straight from the host (paths in UTF-8).
// Failures give false and a reason for the message.

// The size of a file that can be opened for reading.
bool hostFileSize(const std::string& path, uint64_t* size, std::string* why);
// Exactly size bytes from offset. With atEnd, the file must also end there: a source that
// grew or shrank since its size was taken fails rather than giving a record of mixed parts.
bool readHostRange(const std::string& path, uint64_t offset, size_t size, bool atEnd,
                   std::vector<uint8_t>* out, std::string* why);

// A host file for the version resource reader, which reads only the parts it needs.
class HostFileSource : public pe::ByteSource {
 public:
  explicit HostFileSource(const std::string& path);
  bool read(uint64_t offset, void* out, size_t size) override;

 private:
  std::ifstream in_;
};

struct FolderEntry {
  enum Kind { File, Folder, Other };
  std::string name;
  Kind kind;
};
bool isHostFolder(const std::string& path);
// What a folder holds, sorted by the bytes of the names, so that a tree always gives the
// same order whatever the file system lists first. Links count as what they point to.
bool listHostFolder(const std::string& path, std::vector<FolderEntry>* entries, std::string* why);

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
