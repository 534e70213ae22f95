// Finding the version resource of a PE file (PE32 and PE32+), and its fixed part.
//
// Pure code: the file is read through a ByteSource, so the same parser serves files on any
// platform and bytes in memory. Every offset and count read from the file is checked
// before use, so a damaged file gives an error, never a read outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mtasetup::pe {

constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;
constexpr uint32_t kFixedFileInfoSize = 52;  // 13 DWORDs
// VS_VERSIONINFO's length is a WORD; data entries are padded, so allow a little beyond.
constexpr uint32_t kMaxVersionBlock = 0x10000 + 16;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads exactly size bytes at offset; false when they are not all there.
  virtual bool read(uint64_t offset, void* out, size_t size) = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool read(uint64_t offset, void* out, size_t size) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// The RT_VERSION resource of the image: 0 and the block, or the Win32 error. Every image
// without a readable version resource gives 1812 (ERROR_RESOURCE_DATA_NOT_FOUND), whether
// it has no resources, resources of other types, or is no PE file at all, as Wine does;
// a failing read of the source gives 1812 too.
uint32_t readVersionResource(ByteSource& source, std::vector<uint8_t>* block);

// The VS_FIXEDFILEINFO of a version block ("\"): false when the block is damaged or has no
// fixed part. size bounds the block; the block's own length bounds it further.
bool findFixedFileInfo(const uint8_t* block, size_t size, const uint8_t** info);

struct FixedVersion {
  uint32_t fileVersionMS = 0;
  uint32_t fileVersionLS = 0;
  uint32_t productVersionMS = 0;
  uint32_t productVersionLS = 0;
};
// The numbers of a VS_FIXEDFILEINFO found by findFixedFileInfo.
FixedVersion fixedVersionOf(const uint8_t* info);

// The file version of the image as "a.b.c.d"; empty when it has no readable version.
std::string fileVersionText(ByteSource& source);

// GetFileVersionInfoW's copy of a version block into the caller's buffer of size bytes:
// as much as fits, with a length that never claims more than was copied (the block's own
// length is all that bounds a later query of it).
void copyVersionBlock(const std::vector<uint8_t>& block, void* data, uint32_t size);
// VerQueryValueW of the root block "\" on such a copy: the VS_FIXEDFILEINFO.
bool queryRootBlock(const void* block, const void** value, uint32_t* length);

}  // namespace mtasetup::pe
