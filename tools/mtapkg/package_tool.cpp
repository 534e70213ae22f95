#include "package_tool.h"

#include <cstdio>
#include <sstream>

#include "package_io.h"
#include "platform/common/szdd.h"

namespace mtasetup::mtapkg {

namespace {

std::string recordLine(const CZIPFile& r) {
  const CFileInfo& f = r.fileInfo;
  const bool packed = szdd::parseHeader(r.fileData.data(), r.fileData.size(), nullptr);
  char numbers[128];
  std::snprintf(numbers, sizeof numbers, "%d %d %d %d %10u %10zu %-5s", f.recordKind,
                f.checkVersion, f.overwriteMode, f.shared, uint32_t(f.expandedSize),
                r.fileData.size(), packed ? "szdd" : "plain");
  std::ostringstream line;
  line << numbers << ' ' << column(f.section) << ' ' << column(f.fileVersion) << ' '
       << column(f.fileName) << ' ' << column(f.extraText1) << ' ' << column(f.extraText2) << ' '
       << column(f.extraText3) << ' ' << column(f.extraText4) << ' ' << f.extraNumber;
  return line.str();
}

}  // namespace

int listPackage(const std::string& packagePath, std::ostream& out, std::ostream& err) {
  return readPackage(packagePath, err,
                     [&](int, const CZIPFile& r) { out << recordLine(r) << "\n"; });
}

int verifyPackage(const std::string& packagePath, std::ostream& out, std::ostream& err) {
  int total = 0, bad = 0;
  int status = readPackage(packagePath, err, [&](int index, const CZIPFile& r) {
    ++total;
    size_t size = r.fileData.size();
    Bytes expanded;
    // Plain data is copied unchanged on placement, so its own size is what lands.
    if (szdd::expandAll(r.fileData.data(), r.fileData.size(), &expanded)) size = expanded.size();
    const uint32_t expected = uint32_t(r.fileInfo.expandedSize);
    if (size != expected) {
      ++bad;
      out << "record " << index + 1 << " " << column(r.fileInfo.fileName) << ": expands to " << size
          << " bytes, expandedSize is " << expected << "\n";
    }
  });
  if (status != kOk) return status;
  if (bad == 0) {
    out << packagePath << ": " << total << " records, each expands to its expandedSize\n";
    return kOk;
  }
  out << packagePath << ": " << bad << " of " << total
      << " records do not expand to their expandedSize\n";
  return kFailed;
}

}  // namespace mtasetup::mtapkg
