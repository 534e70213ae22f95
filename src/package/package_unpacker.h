// What a component procedure holds while it installs, upgrades or removes the files of
// one package.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "package/copy_list.h"
#include "platform/platform.h"

namespace mtasetup {

class PackageUnpacker {
 public:
  PackageUnpacker(const Text& archivePath, const Text& packageName);
  // Removal only: no package file, nothing to unpack.
  explicit PackageUnpacker(const Text& packageName);
  ~PackageUnpacker();
  PackageUnpacker(const PackageUnpacker&) = delete;
  PackageUnpacker& operator=(const PackageUnpacker&) = delete;

  int addSection(const Text& section, const Text& directory);
  // 1 when the package file was read through; every placed file is in the archive log.
  int unpack();
  // Deletes the files that the archive log lists for section (all sections when none),
  // those inside programDir only.
  int removeInstalledFiles(const std::optional<Text>& section, const Text& programDir);

  const Text& archivePath() const { return archivePath_; }
  const Text& packageName() const { return packageName_; }
  CCopyList* copyList() { return copyList_.get(); }

 private:
  Text archivePath_;
  Text packageName_;
  std::unique_ptr<CCopyList> copyList_;
};

}  // namespace mtasetup
