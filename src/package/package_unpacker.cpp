/*
 * Runs a copy list over a package file, and removes files again through the archive log; both
 * paths build that log from packageName_, so removal must use the name that unpacking used.
 */
#include "package/package_unpacker.h"

#include "package/archive_log.h"

namespace mtasetup {

PackageUnpacker::PackageUnpacker(const Text& archivePath, const Text& packageName)
    : archivePath_(archivePath), packageName_(packageName), copyList_(new CCopyList) {
  copyList_->setArchivePath(archivePath_);
}

PackageUnpacker::PackageUnpacker(const Text& packageName) : packageName_(packageName) {}

PackageUnpacker::~PackageUnpacker() = default;

int PackageUnpacker::addSection(const Text& section, const Text& directory) {
  // An object built for removal has no copy list, so adding and unpacking give 0.
  if (!copyList_) return 0;
  return copyList_->addSection(section, directory);
}

int PackageUnpacker::unpack() {
  if (!copyList_) return 0;
  ArchiveLog log(packageName_);
  copyList_->setArchiveLog(&log);
  int result = copyList_->run();
  // The log is local to this call, so the list must not keep its address.
  copyList_->setArchiveLog(nullptr);
  log.close();
  return result;
}

int PackageUnpacker::removeInstalledFiles(const std::optional<Text>& section,
                                          const Text& programDir) {
  ArchiveLog log(packageName_);
  int result = removeLoggedFiles(log.path(), section, programDir);
  log.close();
  return result;
}

}  // namespace mtasetup
