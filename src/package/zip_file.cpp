// The package record classes: their stored form, in both directions.
#include <cstring>
#include <new>

#include "package/zip_file.h"

namespace mtasetup {

namespace {

// The casts keep the bits, so -1 is stored as 0xFFFFFFFF and loads as -1 again.
void serializeNumber(Archive& archive, int32_t& value) {
  if (archive.isLoading())
    value = int32_t(archive.readDword());
  else
    archive.writeDword(uint32_t(value));
}

void serializeText(Archive& archive, Text& text) {
  if (archive.isLoading())
    text = archive.readString();
  else
    archive.writeString(text);
}

}  // namespace

// The order of both lists is the stored format: moving a member shifts every value after it in
// existing packages.
void CFileInfo::serialize(Archive& archive) {
  for (Text* text :
       {&section, &fileVersion, &extraText1, &fileName, &extraText2, &extraText3, &extraText4})
    serializeText(archive, *text);
  for (int32_t* number :
       {&recordKind, &expandedSize, &extraNumber, &checkVersion, &overwriteMode, &shared})
    serializeNumber(archive, *number);
}

// The flag is an int32_t in memory but a WORD when stored, so only its low 16 bits survive.
void CCopyData::serialize(Archive& archive) {
  serializeText(archive, destinationPath);
  if (archive.isLoading())
    shared = archive.readWord();
  else
    archive.writeWord(uint16_t(shared));
}

// Loading appends to the entries already held, so start with an empty list to get just the stored
// ones. When writing, 70000 entries become a count of 65535 followed by exactly that many entries,
// which keeps the archive readable.
void CCopiedDataList::serialize(Archive& archive) {
  if (archive.isLoading()) {
    uint16_t count = archive.readWord();
    for (uint16_t i = 0; i < count; ++i) {
      auto entry = std::make_unique<CCopyData>();
      entry->serialize(archive);
      append(std::move(entry));
    }
    return;
  }
  // The count is a WORD: a longer list is written up to what the count can say.
  const uint16_t count = entries_.size() > 0xFFFF ? 0xFFFF : uint16_t(entries_.size());
  archive.writeWord(count);
  for (uint16_t i = 0; i < count; ++i) entries_[i]->serialize(archive);
}

void CZIPFile::readData(Archive& archive, uint32_t count) {
  try {
    fileData.resize(count);
  } catch (const std::bad_alloc&) {
    throw MemoryException{};
  }
  archive.readBytes(fileData.data(), count);
}

// Storing takes the data from fileData alone, which readForPlacing and readDescription do not
// fill.
void CZIPFile::serialize(Archive& archive) {
  if (archive.isLoading()) {
    dataSource_ = nullptr;
    const uint32_t count = archive.readCount();
    // A count beyond the end of the file would fail on the description anyway; failing
    // now spares the allocation of a forged size.
    archive.requireRemaining(count);
    readData(archive, count);
  } else {
    archive.writeCount(uint32_t(fileData.size()));
    archive.writeBytes(fileData.data(), fileData.size());
  }
  fileInfo.serialize(archive);
}

void CZIPFile::readForPlacing(Archive& archive) {
  // A set dataSource_ takes precedence in writeStoredData, so the previous record's source must be
  // dropped before this one is read.
  dataSource_ = nullptr;
  placing_.clear();
  const uint32_t count = archive.readCount();
  archive.requireRemaining(count);
  // 1048576 bytes are still buffered; from 1048577 on, only the offset, the size and the archive
  // are noted.
  if (count <= kStoredDataPiece) {
    uint8_t* bytes = nullptr;
    try {
      bytes = placing_.fill(count);
    } catch (const std::bad_alloc&) {
      throw MemoryException{};
    }
    archive.readBytes(bytes, count);
  } else {
    dataOffset_ = archive.skipBytesAt(count);
    dataSize_ = count;
    dataSource_ = &archive;
  }
  fileInfo.serialize(archive);
}

void CZIPFile::readDescription(Archive& archive) {
  dataSource_ = nullptr;
  const uint32_t count = archive.readCount();
  archive.requireRemaining(count);
  // The description follows the data, so the data has to be passed over to reach it.
  archive.skipBytes(count);
  fileInfo.serialize(archive);
}

// Copies the bytes in use, not the capacity. Copying onto itself must stop early, because fill
// would reset the size first.
CZIPFile::PlacingBytes& CZIPFile::PlacingBytes::operator=(const PlacingBytes& other) {
  if (this == &other) return *this;
  uint8_t* to = fill(other.size_);
  if (other.size_ != 0) std::memcpy(to, other.bytes_.get(), other.size_);
  return *this;
}

uint8_t* CZIPFile::PlacingBytes::fill(size_t size) {
  // The size is zero until room is certain, so a failed allocation leaves a consistent empty
  // buffer. A buffer that once held 300 bytes serves a record of 200 without allocating.
  size_ = 0;
  if (size > capacity_) {
    // The old block is freed before the larger one is requested, so the two never take memory
    // together.
    bytes_.reset();
    capacity_ = 0;
    bytes_.reset(new uint8_t[size]);
    capacity_ = size;
  }
  size_ = size;
  return bytes_.get();
}

void CZIPFile::reset() {
  // The swap gives the memory back; clear() would keep the capacity.
  std::vector<uint8_t>().swap(fileData);
  placing_.clear();
  dataSource_ = nullptr;
}

void CZIPFile::writeStoredData(Handle file) const {
  Platform& p = platform();
  auto write = [&p, file](const uint8_t* data, size_t size) {
    uint32_t written = 0;
    if (!p.writeFile(file, data, static_cast<uint32_t>(size), &written))
      throw FileException::fromError(p.getLastError());
    // A write can succeed and still be short, which is reported as a full disk.
    if (written != size) throw FileException{FileException::diskFull, kErrorDiskFull};
  };
  // The sources are tried in turn and one at most is written; a record without data writes
  // nothing.
  if (dataSource_ != nullptr) {
    dataSource_->readRange(dataOffset_, dataSize_, kStoredDataPiece, write);
  } else if (placing_.size() != 0) {
    write(placing_.data(), placing_.size());
  } else if (!fileData.empty()) {
    write(fileData.data(), fileData.size());
  }
}

void CZIPFile::copyData(CCopyData& out) const {
  // The path comes from copyDataField but the flag from the description; copyDataField.shared is
  // not consulted.
  out.destinationPath = copyDataField.destinationPath;
  out.shared = fileInfo.shared;
}

}  // namespace mtasetup
