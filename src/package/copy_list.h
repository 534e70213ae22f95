// The working object of a package unpacker: the section map and the two passes over the
// package file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/cobject.h"
#include "package/archive.h"
#include "package/zip_file.h"
#include "platform/platform.h"

namespace mtasetup {

class ArchiveLog;

// One package section and the directory its files go to.
class SectionEntry : public CObject {
 public:
  SectionEntry(const Text& sectionName, const Text& directoryPath)
      : section(sectionName), directory(directoryPath) {}
  Text section;
  Text directory;
};

class CCopyList {
 public:
  CCopyList() = default;
  ~CCopyList();
  CCopyList(const CCopyList&) = delete;
  CCopyList& operator=(const CCopyList&) = delete;

  void setArchivePath(const Text& path) { archivePath_ = path; }
  int addSection(const Text& section, const Text& directory);
  // The directory of the first entry of that exact name, or the empty text.
  Text directoryForSection(const Text& section) const;
  // Not owned; set only while an unpack runs.
  void setArchiveLog(ArchiveLog* log) { archiveLog_ = log; }

  // The whole unpack: space report, then every record of a mapped section placed.
  int run();
  int unpackArchive(const Text& path);
  void readRecords(Archive& archive);
  void processRecord(CZIPFile& record);
  void reportUnpacked(const Text& path);
  int32_t spaceRequirement();
  int queryPackage(const Text& path);
  void sumSectionSizes(Archive& archive);

  int32_t byteTotal() const { return byteTotal_; }
  const CCopiedDataList& copiedFiles() const { return copiedFiles_; }
  size_t sectionCount() const { return sections_.size(); }

 private:
  enum class Pass { Size, Place };
  // Opens the package, runs one pass under the error guard, closes it. 0 when the file
  // cannot be opened or an error ends the pass.
  int runPass(const Text& path, Pass pass);

  CCopiedDataList copiedFiles_;
  std::vector<std::unique_ptr<SectionEntry>> sections_;
  Text archivePath_;
  int32_t byteTotal_ = 0;
  ArchiveLog* archiveLog_ = nullptr;
};

}  // namespace mtasetup
