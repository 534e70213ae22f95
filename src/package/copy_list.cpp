#include "package/copy_list.h"

#include <new>

#include "base/report.h"
#include "package/archive_log.h"
#include "package/file_errors.h"

namespace mtasetup {

namespace {

constexpr uint16_t kPackageFormatVersion = 2;

// Records carry a 32-bit size each; their total wraps rather than overflows.
int32_t addWrapping(int32_t total, int32_t size) {
  return static_cast<int32_t>(static_cast<uint32_t>(total) + static_cast<uint32_t>(size));
}

enum class Data { Read, PassOver };

// Reads the header and hands every record, read into one reused CZIPFile, to visit. A
// format version other than 2 ends the pass quietly, with nothing more read.
template <typename Visit>
void forEachRecord(Archive& archive, Data data, Visit visit) {
  if (archive.readWord() != kPackageFormatVersion) return;
  uint32_t count = archive.readWord();
  CZIPFile record;
  for (uint32_t i = 0; i < count; ++i) {
    record.reset();
    if (data == Data::Read)
      record.readForPlacing(archive);
    else
      record.readDescription(archive);
    visit(record);
  }
}

}  // namespace

CCopyList::~CCopyList() {
  for (auto& entry : sections_) entry.reset();
  sections_.clear();
}

int CCopyList::addSection(const Text& section, const Text& directory) {
  if (section.empty() || directory.empty()) return 0;
  sections_.push_back(std::make_unique<SectionEntry>(section, directory));
  const Text mapping = section + u" to " + directory;
  report(kLevelDetail, u"%s %s", u"Copy section ", mapping.c_str());
  return 1;
}

Text CCopyList::directoryForSection(const Text& section) const {
  for (const auto& entry : sections_) {
    if (entry->section == section) return entry->directory;
  }
  return Text();
}

int CCopyList::run() {
  if (archivePath_.empty()) return 0;
  report(kLevelDetail, u"%s %s", u"Initializing file copy using package ", archivePath_.c_str());
  if (unpackArchive(archivePath_) == 0) {
    report(kLevelDetail, u"%s %s", u"Error - Unable to copy all installation files ", u" ");
    return 0;
  }
  return 1;
}

int CCopyList::unpackArchive(const Text& path) {
  spaceRequirement();
  return runPass(path, Pass::Place);
}

int CCopyList::runPass(const Text& path, Pass pass) {
  Platform& p = platform();
  // Readers may share the package; nobody may change it under us.
  Handle file =
      p.createFile(path, kGenericRead, kFileShareRead, kOpenExisting, kFileAttributeNormal);
  if (file == kInvalidHandle) return 0;
  bool completed = false;
  {
    Archive archive(file, Archive::Load, Archive::kDefaultBufferSize);
    try {
      if (pass == Pass::Size) {
        sumSectionSizes(archive);
      } else {
        readRecords(archive);
      }
      completed = true;
    } catch (const FileException&) {
    } catch (const ArchiveException&) {
    } catch (const MemoryException&) {
    } catch (const std::bad_alloc&) {
    }
    if (!completed) archive.abort();
  }
  p.closeHandle(file);
  return completed ? 1 : 0;
}

void CCopyList::readRecords(Archive& archive) {
  forEachRecord(archive, Data::Read, [this](CZIPFile& record) { processRecord(record); });
}

void CCopyList::processRecord(CZIPFile& record) {
  Text destination = directoryForSection(record.section());
  if (destination.empty()) return;
  if (record.fileInfo.recordKind != 0) return;
  int32_t placed = record.placeFile(destination);
  if (placed != 0 && archiveLog_ != nullptr) {
    archiveLog_->addEntry(record.section(), destination, record.fileInfo.shared != 0 ? 1 : 0);
  }
  auto copied = std::make_unique<CCopyData>();
  record.copyData(*copied);
  copiedFiles_.append(std::move(copied));
  reportUnpacked(destination);
}

void CCopyList::reportUnpacked(const Text& path) {
  // The path goes in as an argument, so that a percent sign in it stays as it is; and
  // uncopied, since the message keeps only what fits.
  report(kLevelDetail, u"%s%s", u"Unpacking - ", path.c_str());
}

int32_t CCopyList::spaceRequirement() {
  if (archivePath_.empty()) return 0;
  queryPackage(archivePath_);
  const Text bytes = formatMessage(u"%d bytes", static_cast<int>(byteTotal_));
  report(kLevelDetail, u"%s %s", u"Space requirements for install: ", bytes.c_str());
  return byteTotal_;
}

int CCopyList::queryPackage(const Text& path) { return runPass(path, Pass::Size); }

void CCopyList::sumSectionSizes(Archive& archive) {
  byteTotal_ = 0;
  // Every record of a mapped section counts, whatever its kind. Only the descriptions are
  // needed: the stored data is passed over, not read.
  forEachRecord(archive, Data::PassOver, [this](CZIPFile& record) {
    if (!directoryForSection(record.section()).empty()) {
      byteTotal_ = addWrapping(byteTotal_, record.fileInfo.expandedSize);
    }
  });
}

}  // namespace mtasetup
