// What the commands of mtapkg share: reading a package record by record, the texts of
// their reports, and the host's files under the archive.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host_files.h"
#include "package/zip_file.h"

namespace mtasetup::mtapkg {

using Bytes = std::vector<uint8_t>;

// Host files for the archive while a command runs.
class HostFilesInUse {
 public:
  HostFilesInUse() : previous_(&platform()), files_(*previous_) { setPlatform(&files_); }
  ~HostFilesInUse() { setPlatform(previous_); }
  HostFiles& files() { return files_; }

 private:
  // Whatever platform the caller had installed comes back afterwards.
  Platform* previous_;
  HostFiles files_;
};

// Host paths travel through the file calls as UTF-16.
Text hostPath(const std::string& path);
std::string describeError(uint32_t error);
// A text in double quotes, with \" and \\ and control characters in controlFormat.
std::string quoted(const std::string& utf8, const char* controlFormat);
// A text for one column: bare when it can stand alone, else quoted with \xNN escapes.
std::string column(const Text& text);

// Reads the package record by record, calling visit for each. Reports a damaged or
// foreign package on err; kOk only when the whole package was read.
int readPackage(const std::string& path, std::ostream& err,
                const std::function<void(int, const CZIPFile&)>& visit);

// The file a record places: its data expanded when it starts with an SZDD header (as the
// LZ32 copy does), else the data as it is. True for SZDD data.
bool placedContent(const CZIPFile& record, Bytes* content);

}  // namespace mtasetup::mtapkg
