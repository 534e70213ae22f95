// The package record classes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/cobject.h"
#include "package/archive.h"
#include "platform/platform.h"

namespace mtasetup {

constexpr int32_t KeepExisting = 2;
// Stored data up to this size is read with its record; larger data stays in the package
// until it is written out, a piece of this size at a time, so that memory does not grow
// with the files of a package.
constexpr uint32_t kStoredDataPiece = 1u << 20;

// The description of one packed file: seven texts, then six numbers, in stored order.
class CFileInfo : public CObject {
 public:
  Text section;
  Text fileVersion;
  Text extraText1;
  Text fileName;
  Text extraText2;
  Text extraText3;
  Text extraText4;
  int32_t recordKind = 0;
  int32_t expandedSize = 0;
  int32_t extraNumber = 0;
  int32_t checkVersion = 0;
  int32_t overwriteMode = 3;
  int32_t shared = 0;

  void serialize(Archive& archive);
};

// One placed file.
class CCopyData : public CObject {
 public:
  Text destinationPath;
  int32_t shared = 0;

  void serialize(Archive& archive);
};

class CCopiedDataList : public CObject {
 public:
  void append(std::unique_ptr<CCopyData> entry) { entries_.push_back(std::move(entry)); }
  size_t count() const { return entries_.size(); }
  const CCopyData& at(size_t i) const { return *entries_[i]; }
  void serialize(Archive& archive);

 private:
  std::vector<std::unique_ptr<CCopyData>> entries_;
};

// One package record: the stored bytes and their description.
class CZIPFile : public CObject {
 public:
  std::vector<uint8_t> fileData;
  CFileInfo fileInfo;
  CCopyData copyDataField;

  // Reads or writes the stored data, then the description.
  void serialize(Archive& archive);
  // Reads a record for its description only: the stored data is passed over (checked to be
  // there in full), and fileData stays empty.
  void readDescription(Archive& archive);
  // Reads a record for placing: stored data up to kStoredDataPiece is read into a buffer of
  // its own (fileData stays empty); larger data is passed over (checked to be there in full)
  // and left in the package, which writeData then copies it from; the archive must stay open
  // until then.
  void readForPlacing(Archive& archive);
  // Empties the stored data and releases the memory of fileData (the buffer of placing is
  // kept for the next record).
  void reset();

  Text section() const { return fileInfo.section; }
  Text fileName() const { return fileInfo.fileName; }
  CFileInfo info() const { return fileInfo; }
  // The placed path of this record and its description's shared flag.
  void copyData(CCopyData& out) const;

  // File placement: 1 when the file is in place, 0 when nothing was placed. Unless the
  // record's file name is empty, directory becomes the destination path.
  int32_t placeFile(Text& directory);
  int32_t writeData(const Text& path);

 private:
  void readData(Archive& archive, uint32_t count);
  // Writes the stored data to an open file; FileException when a write fails.
  void writeStoredData(Handle file) const;

  // Stored data read for placing (readForPlacing), up to kStoredDataPiece: a buffer kept from
  // record to record and filled by the read alone, since placing it writes it out at once.
  class PlacingBytes {
   public:
    PlacingBytes() = default;
    PlacingBytes(const PlacingBytes& other) { *this = other; }
    PlacingBytes& operator=(const PlacingBytes& other);
    // Room for size bytes, which the caller fills (std::bad_alloc when there is none).
    uint8_t* fill(size_t size);
    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    void clear() { size_ = 0; }

   private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_ = 0;
    size_t size_ = 0;
  };
  PlacingBytes placing_;
  // Where stored data left in the package lies, when it is not in fileData.
  Archive* dataSource_ = nullptr;
  uint64_t dataOffset_ = 0;
  uint32_t dataSize_ = 0;
};

int32_t fileVersionText(const Text& path, Text& version);
int32_t isNewerVersion(const Text& stored, const Text& installed);
uint32_t fileSizeOf(const Text& path);
// Deletes the temporary files that a placement into directory cut short leaves behind (a
// crash between its writes, say); nothing else ever would. Silent when there are none.
void removePlacementLeftovers(const Text& directory);

}  // namespace mtasetup
