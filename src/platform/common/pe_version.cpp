/*
 * Walks a PE image from its DOS header to the version resource and reads the fixed version numbers
 * in it. readVersionResource follows the headers to the section table, turns RVAs into file
 * offsets with mapRva, descends the resource tree and leaves the resource in a block of bytes.
 * findFixedFileInfo then locates the fixed part and fixedVersionOf decodes it; fileVersionText
 * chains these steps. queryRootBlock works on a caller's buffer and relies on the length that
 * copyVersionBlock has corrected there.
 */
#include "platform/common/pe_version.h"

#include <cstring>

#include "platform/platform.h"

namespace mtasetup::pe {

namespace {

constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kVsVersionInfoId = 1;
// Set in an entry's offset field, this bit marks a subdirectory; set in its name field, it marks a
// text name instead of an ID.
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint32_t kMaxSections = 96;

// Reading byte by byte works at any alignment and host byte order: 0B 01 gives 0x10B.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  // Each byte is widened before the shift, since a top byte of 0x80 or more would not fit a signed
  // int.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Section {
  uint32_t virtualAddress;
  uint32_t virtualSize;
  uint32_t rawSize;
  uint32_t rawOffset;
};

// The file offset of an RVA, and how many bytes of file data the section holds from there.
bool mapRva(const std::vector<Section>& sections, uint32_t rva, uint64_t* offset,
            uint64_t* available) {
  // With a section at RVA 0x2000, virtual size 0x1000, raw size 0x400 and raw offset 0x600, RVA
  // 0x2010 gives offset 0x610 with 0x3F0 bytes available. RVA 0x2500 is inside the section but
  // past its file data, so it fails.
  for (const Section& s : sections) {
    // A virtual size of 0 falls back to the raw size; the end is summed in 64 bits so that it
    // cannot wrap.
    uint64_t extent = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
    if (rva >= s.virtualAddress && uint64_t(rva) < uint64_t(s.virtualAddress) + extent) {
      uint64_t into = rva - s.virtualAddress;
      if (into >= s.rawSize) return false;  // not backed by the file
      *offset = uint64_t(s.rawOffset) + into;
      *available = s.rawSize - into;
      return true;
    }
  }
  return false;
}

// Reads directories by offsets relative to the start of the tree; at() confines each read to size_
// bytes from base_.
class ResourceTree {
 public:
  ResourceTree(ByteSource& source, uint64_t base, uint64_t size)
      : source_(source), base_(base), size_(size) {}

  // The entry of a directory with the given ID, or the first entry when preferred is 0
  // or not found and fallBack is set. Gives the raw offset field.
  bool pick(uint32_t directory, uint32_t wanted, bool fallBack, uint32_t* target) {
    uint8_t head[16];
    if (!at(directory, head, sizeof head)) return false;
    // The directory header ends with two WORD counts: entries with text names, which come first,
    // then entries with IDs.
    const uint32_t named = le16(head + 12);
    const uint32_t ids = le16(head + 14);
    const uint32_t total = named + ids;
    bool haveFirst = false;
    uint32_t first = 0;
    for (uint32_t i = 0; i < total; ++i) {
      uint8_t entry[8];
      if (!at(directory + 16 + 8 * i, entry, sizeof entry)) return false;
      const uint32_t name = le32(entry);
      const uint32_t offset = le32(entry + 4);
      if (!haveFirst) {
        haveFirst = true;
        first = offset;
      }
      // Skipping the first named entries keeps a text name's offset from being compared as an ID.
      // The first match wins.
      if (i >= named && (name & kSubdirectoryBit) == 0 && name == wanted) {
        *target = offset;
        return true;
      }
    }
    if (fallBack && haveFirst) {
      *target = first;
      return true;
    }
    return false;
  }

  bool at(uint64_t offset, void* out, size_t n) {
    // Comparing with the remainder avoids a sum that could wrap: with size_ 100 and offset 90, a
    // read of 16 fails because only 10 are left.
    if (offset > size_ || n > size_ - offset) return false;
    return source_.read(base_ + offset, out, n);
  }

 private:
  ByteSource& source_;
  uint64_t base_;
  uint64_t size_;
};

}  // namespace

bool MemorySource::read(uint64_t offset, void* out, size_t size) {
  if (offset > size_ || size > size_ - offset) return false;
  std::memcpy(out, data_ + offset, size);
  return true;
}

uint32_t readVersionResource(ByteSource& source, std::vector<uint8_t>* block) {
  uint8_t dos[64];
  if (!source.read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
    return kErrorResourceDataNotFound;
  const uint32_t peOffset = le32(dos + 0x3C);
  uint8_t coff[24];
  if (!source.read(peOffset, coff, sizeof coff) || std::memcmp(coff, "PE\0\0", 4) != 0)
    return kErrorResourceDataNotFound;
  const uint32_t sectionCount = le16(coff + 6);
  const uint32_t optionalSize = le16(coff + 20);
  if (sectionCount > kMaxSections) return kErrorResourceDataNotFound;

  std::vector<uint8_t> optional(optionalSize);
  // The sum is made in 64 bits because peOffset may be close to 4 GB.
  const uint64_t optionalAt = uint64_t(peOffset) + sizeof coff;
  if (optionalSize < 2 || !source.read(optionalAt, optional.data(), optional.size()))
    return kErrorResourceDataNotFound;
  const uint16_t magic = le16(optional.data());
  size_t countAt;
  if (magic == kMagicPe32)
    countAt = 92;
  else if (magic == kMagicPe32Plus)
    countAt = 108;
  else
    return kErrorResourceDataNotFound;
  // This comes to 112 for PE32 and 128 for PE32+.
  const size_t resourceEntryAt = countAt + 4 + 2 * 8;  // data directory entry 2
  // The resource entry has index 2, so the directory must declare at least 3 entries as well as
  // reach that far.
  if (optional.size() < resourceEntryAt + 8 || le32(optional.data() + countAt) < 3)
    return kErrorResourceDataNotFound;
  const uint32_t resourceRva = le32(optional.data() + resourceEntryAt);
  const uint32_t resourceSize = le32(optional.data() + resourceEntryAt + 4);
  if (resourceRva == 0 || resourceSize == 0) return kErrorResourceDataNotFound;

  std::vector<Section> sections;
  // The section table follows the optional header at its declared size, which need not match the
  // fields used above.
  const uint64_t tableAt = optionalAt + optionalSize;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    uint8_t raw[40];
    if (!source.read(tableAt + 40ull * i, raw, sizeof raw)) return kErrorResourceDataNotFound;
    // The file stores the virtual size before the address; the arguments are swapped to suit
    // Section.
    sections.push_back({le32(raw + 12), le32(raw + 8), le32(raw + 16), le32(raw + 20)});
  }

  uint64_t treeAt = 0, treeAvailable = 0;
  if (!mapRva(sections, resourceRva, &treeAt, &treeAvailable)) return kErrorResourceDataNotFound;
  // The tree ends at the declared size or at the end of the section's file data, whichever comes
  // first.
  ResourceTree tree(source, treeAt, treeAvailable < resourceSize ? treeAvailable : resourceSize);

  // Type RT_VERSION, then the name VS_VERSION_INFO (or whatever is there), then the first
  // language. The first two levels must be directories, the last a data entry.
  uint32_t names = 0, languages = 0, dataEntry = 0;
  // Offset 0 is the root directory. There is no fallback here, because another resource type would
  // not be version data.
  if (!tree.pick(0, kRtVersion, false, &names) || (names & kSubdirectoryBit) == 0)
    return kErrorResourceDataNotFound;
  if (!tree.pick(names & ~kSubdirectoryBit, kVsVersionInfoId, true, &languages) ||
      (languages & kSubdirectoryBit) == 0)
    return kErrorResourceDataNotFound;
  if (!tree.pick(languages & ~kSubdirectoryBit, 0, true, &dataEntry) ||
      (dataEntry & kSubdirectoryBit) != 0)
    return kErrorResourceDataNotFound;
  uint8_t data[16];
  if (!tree.at(dataEntry, data, sizeof data)) return kErrorResourceDataNotFound;
  // Unlike the offsets within the tree, this is an RVA of the image, so it goes through mapRva
  // again.
  const uint32_t dataRva = le32(data);
  const uint32_t dataSize = le32(data + 4);
  uint64_t dataAt = 0, dataAvailable = 0;
  // The size is checked before resize, so a damaged file cannot ask for more than kMaxVersionBlock
  // bytes.
  if (dataSize == 0 || dataSize > kMaxVersionBlock ||
      !mapRva(sections, dataRva, &dataAt, &dataAvailable) || dataAvailable < dataSize)
    return kErrorResourceDataNotFound;
  block->resize(dataSize);
  if (!source.read(dataAt, block->data(), dataSize)) return kErrorResourceDataNotFound;
  return 0;
}

bool findFixedFileInfo(const uint8_t* block, size_t size, const uint8_t** info) {
  // Six bytes hold the three leading WORDs, of which the length and the value length are used.
  if (size < 6) return false;
  size_t length = le16(block);
  // The written length can only shrink the bound, never extend it past the caller's size.
  if (length < size) size = length;
  const uint32_t valueLength = le16(block + 2);
  // The key, a terminated UTF-16 text, then padding to a 32-bit boundary.
  size_t at = 6;
  while (at + 2 <= size && le16(block + at) != 0) at += 2;
  at += 2;
  // For the usual key VS_VERSION_INFO, 15 units end at 36, the terminator moves this to 38, and
  // rounding gives 40.
  at = (at + 3) & ~size_t(3);
  // A key without a terminator leaves at beyond size, which must be tested before the subtraction.
  if (valueLength < kFixedFileInfoSize || at > size || size - at < kFixedFileInfoSize) return false;
  if (le32(block + at) != kFixedFileInfoSignature) return false;
  *info = block + at;
  return true;
}

FixedVersion fixedVersionOf(const uint8_t* info) {
  // info must come from findFixedFileInfo, which ensures the 52 bytes; the fields read here start
  // after the signature and structure version.
  FixedVersion v;
  v.fileVersionMS = le32(info + 8);
  v.fileVersionLS = le32(info + 12);
  v.productVersionMS = le32(info + 16);
  v.productVersionLS = le32(info + 20);
  return v;
}

std::string fileVersionText(ByteSource& source) {
  std::vector<uint8_t> block;
  const uint8_t* info = nullptr;
  if (readVersionResource(source, &block) != 0 ||
      !findFixedFileInfo(block.data(), block.size(), &info))
    return std::string();
  // Each DWORD holds two numbers, high half first: 0x00050001 and 0x0A280000 give 5.1.2600.0.
  FixedVersion v = fixedVersionOf(info);
  return std::to_string(v.fileVersionMS >> 16) + "." + std::to_string(v.fileVersionMS & 0xFFFF) +
         "." + std::to_string(v.fileVersionLS >> 16) + "." +
         std::to_string(v.fileVersionLS & 0xFFFF);
}

void copyVersionBlock(const std::vector<uint8_t>& block, void* data, uint32_t size) {
  const size_t n = block.size() < size ? block.size() : size;
  std::memcpy(data, block.data(), n);
  // Not when a small buffer cut the block short, nor when the file's resource is shorter
  // than the length written in it, or too short to hold a length.
  uint8_t* bytes = static_cast<uint8_t*>(data);
  // A block of length 512 copied into 100 bytes gets the length 100. The new value fits two bytes,
  // since n is below 2 or below a WORD. A buffer under 2 bytes has no room for a length and is
  // left alone.
  if (size >= 2 && (n < 2 || size_t(bytes[0] | bytes[1] << 8) > n)) {
    bytes[0] = uint8_t(n);
    bytes[1] = uint8_t(n >> 8);
  }
}

bool queryRootBlock(const void* block, const void** value, uint32_t* length) {
  // No size is passed, so the block must have as many readable bytes as its first WORD says. The
  // result points into the block and lives only as long as it does.
  const uint8_t* bytes = static_cast<const uint8_t*>(block);
  const uint8_t* info = nullptr;
  if (!findFixedFileInfo(bytes, size_t(bytes[0] | bytes[1] << 8), &info)) return false;
  *value = info;
  *length = kFixedFileInfoSize;
  return true;
}

}  // namespace mtasetup::pe
