// The package reader over any bytes: the header and the records as the unpacker's passes
// read them, with two buffer sizes that must agree, a write-back that must read back
// equal, and the space pass of the copy list that must end as the reading did.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "package/copy_list.h"
#include "package/zip_file.h"
#include "support/memory_files.h"

namespace mtasetup::fuzzing {
namespace {

using MemoryMachine = MemoryFiles;

const Text kPackage = u"C:\\setup\\package.pkg";
const Text kCopy = u"C:\\setup\\copy.pkg";
const Text kMappedSection = u"MTAFILES";

struct Record {
  std::vector<uint8_t> data;
  CFileInfo info;
};

bool sameInfo(const CFileInfo& a, const CFileInfo& b) {
  return a.section == b.section && a.fileVersion == b.fileVersion && a.extraText1 == b.extraText1 &&
         a.fileName == b.fileName && a.extraText2 == b.extraText2 && a.extraText3 == b.extraText3 &&
         a.extraText4 == b.extraText4 && a.recordKind == b.recordKind &&
         a.expandedSize == b.expandedSize && a.extraNumber == b.extraNumber &&
         a.checkVersion == b.checkVersion && a.overwriteMode == b.overwriteMode &&
         a.shared == b.shared;
}

enum class End { Completed, OtherVersion, EndOfFile, Damaged, Memory };

struct Reading {
  End end = End::Completed;
  std::vector<Record> records;
  bool operator==(const Reading& o) const {
    if (end != o.end || records.size() != o.records.size()) return false;
    for (size_t i = 0; i < records.size(); ++i)
      if (records[i].data != o.records[i].data || !sameInfo(records[i].info, o.records[i].info))
        return false;
    return true;
  }
};

// The reading that the copy list's passes do: the header, then every record into one
// reused CZIPFile.
Reading readPackage(MemoryMachine& machine, const Text& path, size_t bufferSize) {
  Reading result;
  Handle file = machine.createFile(path, kGenericRead, kFileShareRead, kOpenExisting, 0);
  FUZZ_CHECK(file != kInvalidHandle);
  {
    Archive archive(file, Archive::Load, bufferSize);
    try {
      if (archive.readWord() != 2) {
        result.end = End::OtherVersion;
      } else {
        const uint32_t count = archive.readWord();
        CZIPFile record;
        for (uint32_t i = 0; i < count; ++i) {
          record.reset();
          FUZZ_CHECK(record.fileData.empty());
          record.serialize(archive);
          result.records.push_back({record.fileData, record.info()});
        }
      }
    } catch (const ArchiveException& error) {
      result.end = error.cause == ArchiveException::endOfFile ? End::EndOfFile : End::Damaged;
    } catch (const MemoryException&) {
      result.end = End::Memory;
    }
    archive.abort();
  }
  machine.closeHandle(file);
  return result;
}

void writePackage(MemoryMachine& machine, const Text& path, const std::vector<Record>& records) {
  Handle file = machine.createFile(path, kGenericWrite, 0, kCreateAlways, 0);
  FUZZ_CHECK(file != kInvalidHandle);
  {
    Archive archive(file, Archive::Store);
    archive.writeWord(2);
    archive.writeWord(uint16_t(records.size()));
    for (const Record& r : records) {
      CZIPFile record;
      record.fileData = r.data;
      record.fileInfo = r.info;
      record.serialize(archive);
    }
    archive.flush();
  }
  machine.closeHandle(file);
}

}  // namespace
}  // namespace mtasetup::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mtasetup;
  using namespace mtasetup::fuzzing;
  // Files in memory; the rest (8-bit text) is the scratch machine's.
  static MemoryMachine machine(scratchMachine().machine());
  static const bool installed = (setPlatform(&machine), true);
  (void)installed;

  machine.file(kPackage).assign(data, data + size);
  machine.file(kPackage).shrink_to_fit();

  const Reading reading = readPackage(machine, kPackage, Archive::kDefaultBufferSize);
  // The buffer is the reader's own business: the smallest one reads the same.
  FUZZ_CHECK(readPackage(machine, kPackage, 16) == reading);

  // What was read, written in the writer's form, reads back the same.
  if (reading.end == End::Completed) {
    writePackage(machine, kCopy, reading.records);
    FUZZ_CHECK(readPackage(machine, kCopy, Archive::kDefaultBufferSize) == reading);
  }

  // The space pass ends as the reading did and totals the mapped section's sizes.
  CCopyList list;
  list.setArchivePath(kPackage);
  list.addSection(kMappedSection, u"C:\\target");
  const bool whole = reading.end == End::Completed || reading.end == End::OtherVersion;
  FUZZ_CHECK(list.queryPackage(kPackage) == (whole ? 1 : 0));
  if (whole) {
    uint32_t total = 0;
    for (const Record& r : reading.records)
      if (r.info.section == kMappedSection) total += uint32_t(r.info.expandedSize);
    FUZZ_CHECK(list.byteTotal() == int32_t(total));
  }
  FUZZ_CHECK(machine.openHandles() == 0);
  return 0;
}
