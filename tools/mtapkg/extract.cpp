// mtapkg extract: every record's file into DIR/SECTION/NAME, expanded and size-checked.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "names.h"
#include "package_io.h"
#include "package_tool.h"
#include "text.h"

namespace mtasetup::mtapkg {

namespace fs = std::filesystem;

namespace {

// Joins with '/' on every host, so {"A", "b.txt"} gives "A/b.txt". The result serves for messages,
// listings and as the key of writtenBy; writeBelow builds the real path from the parts.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Writes content to dir/parts..., making dir and the folders on the way. A link met on the way is
// never followed, whatever made it, so nothing lands outside dir; the file is written under
// a temporary name and renamed, which replaces a link at the name instead of following it.
bool writeBelow(const fs::path& dir, const std::vector<std::string>& parts, const Bytes& content,
                std::string* why) {
  std::error_code ec;
  // This test follows links, so dir itself may be a link to a folder; the link check applies to
  // the folders below it.
  if (!fs::is_directory(dir, ec) && !fs::create_directories(dir, ec)) {
    *why = "cannot make " + dir.u8string() + ": " + ec.message();
    return false;
  }
  fs::path at = dir;
  // Goes through all parts but the last, which is the file name. parts must not be empty, because
  // back() is taken from it below.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    at /= fs::u8path(parts[i]);
    // symlink_status looks at the link itself; plain status would report a link to a folder as a
    // folder and let it through. Each level is tested before anything is made beneath it.
    const fs::file_status status = fs::symlink_status(at, ec);
    if (fs::is_symlink(status)) {
      *why = at.u8string() + " is a link, which extract does not follow";
      return false;
    }
    if (fs::exists(status)) {
      if (!fs::is_directory(status)) {
        *why = at.u8string() + " is not a folder";
        return false;
      }
    } else if (!fs::create_directory(at, ec)) {
      *why = "cannot make " + at.u8string() + ": " + ec.message();
      return false;
    }
  }
  const fs::path target = at / fs::u8path(parts.back());
  // In the same folder as the target, so the rename stays within one file system.
  const fs::path temporary = at / ".mtapkg-extract.tmp";
  // Clears what an interrupted run left. A link at this name is itself removed, so the open below
  // does not write through it. That nothing was there is no error, so ec is not looked at.
  fs::remove(temporary, ec);
  // Streams give no cause of failure; errno is zeroed so that a value found later stems from this
  // write.
  errno = 0;
  std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
  // Closing flushes the buffer, so the test that follows also catches a disk that fills up with
  // the last bytes.
  file.close();
  if (!file) {
    *why = std::string("cannot write ") + temporary.u8string() + ": " +
           (errno != 0 ? std::strerror(errno) : "write failed");
    fs::remove(temporary, ec);
    return false;
  }
  fs::rename(temporary, target, ec);
  if (ec) {
    *why = "cannot write " + target.u8string() + ": " + ec.message();
    // Comes after the message is built, because remove overwrites ec.
    fs::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace

// Problems with one record are printed and counted and the remaining records still run; the count
// turns into kFailed at the end. With no sections given, all records are taken.
int extractPackage(const std::string& packagePath, const std::string& dir,
                   const ExtractOptions& options, std::ostream& out, std::ostream& err) {
  const fs::path top = fs::u8path(dir);
  const std::set<std::string> wanted(options.sections.begin(), options.sections.end());
  std::set<std::string> found;
  std::map<std::string, int> writtenBy;  // the record that wrote each path
  int files = 0, failures = 0;
  uint64_t bytes = 0;
  const int status = readPackage(packagePath, err, [&](int index, const CZIPFile& r) {
    const CFileInfo& f = r.fileInfo;
    const std::string section = toUtf8(f.section);
    if (!wanted.empty() && wanted.count(section) == 0) return;
    // Noted before the path is checked, so a section whose records are all refused is not reported
    // as absent too.
    found.insert(section);
    const std::string record = "record " + std::to_string(index + 1);
    std::vector<std::string> parts;
    // An empty answer means the path may be used, and parts then holds its components.
    const std::string unsafe = unsafeRecordPath(f.section, f.fileName, &parts);
    if (!unsafe.empty()) {
      err << "mtapkg: " << packagePath << ": " << record << " " << column(f.section) << " "
          << column(f.fileName) << ": refused, " << unsafe << "\n";
      ++failures;
      return;
    }
    const std::string path = joined(parts);
    const uint32_t size = uint32_t(f.expandedSize);
    // Listing goes through the same name check but does not expand anything: the size shown is the
    // declared one, so a record listed here can still fail the size check when extracted.
    if (options.listOnly) {
      char number[16];
      std::snprintf(number, sizeof number, "%10u", size);
      out << number << "  " << path << "\n";
      ++files;
      bytes += size;
      return;
    }
    Bytes content;
    placedContent(r, &content);
    // A record that declares 500 bytes and yields 480 is reported and leaves any file already at
    // that path as it was.
    if (content.size() != size) {
      err << "mtapkg: " << packagePath << ": " << record << " " << path << ": expands to "
          << content.size() << " bytes, expandedSize is " << size << "; not written\n";
      ++failures;
      return;
    }
    std::string why;
    if (!writeBelow(top, parts, content, &why)) {
      err << "mtapkg: " << record << " " << path << ": " << why << "\n";
      ++failures;
      return;
    }
    // emplace leaves an existing entry alone and returns it, which gives the number of the earlier
    // writer. If records 2, 5 and 9 share a path, 5 names 2 and 9 names 5, since the entry is
    // updated each time. All three count in files.
    auto [earlier, first] = writtenBy.emplace(path, index + 1);
    if (!first) {
      err << "mtapkg: note: " << record << " writes " << path << " again (record "
          << earlier->second << " did); the later one stays\n";
      earlier->second = index + 1;
    }
    out << path << "\n";
    ++files;
    bytes += size;
  });
  // kError stops without a summary. Any other status goes on to the totals, and one that is not
  // kOk still makes the result kFailed.
  if (status == kError) return kError;
  bool missing = false;
  // wanted is a set, so a section given twice is reported once.
  for (const std::string& s : wanted) {
    if (found.count(s) == 0) {
      err << "mtapkg: " << packagePath << ": no record of section " << s << "\n";
      missing = true;
    }
  }
  out << "mtapkg: " << files << " files, " << bytes << " bytes"
      << (options.listOnly ? "" : " written to " + dir) << "\n";
  if (failures > 0)
    err << "mtapkg: " << failures << " records " << (options.listOnly ? "cannot be" : "not")
        << " extracted\n";
  return status != kOk || failures > 0 || missing ? kFailed : kOk;
}

}  // namespace mtasetup::mtapkg
