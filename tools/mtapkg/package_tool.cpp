/*
 * Builds a package from a manifest, lists its records and checks their sizes. buildPackage parses
 * the manifest, loads and converts the sources in memory, and only then writes the package.
 * listPackage and verifyPackage both run on readPackage, which opens the file, checks the format
 * version and calls them back per record. Package files go through the platform's file calls,
 * which HostFilesInUse directs to the host for as long as it lives; the manifest and the sources
 * are read with plain streams.
 */
#include "package_tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "host_files.h"
#include "manifest.h"
#include "package/zip_file.h"
#include "platform/common/pe_version.h"
#include "platform/common/szdd.h"
#include "text.h"

namespace mtasetup::mtapkg {

namespace {

using Bytes = std::vector<uint8_t>;

// Host files for the archive while a command runs.
class HostFilesInUse {
 public:
  // files_ is built from *previous_, so previous_ has to be declared first, and the old platform
  // must be fetched before setPlatform replaces it. The destructor's body runs before files_ is
  // destroyed, so the installed pointer is not left on a dead object.
  HostFilesInUse() : previous_(&platform()), files_(*previous_) { setPlatform(&files_); }
  ~HostFilesInUse() { setPlatform(previous_); }
  HostFiles& files() { return files_; }

 private:
  // Whatever platform the caller had installed comes back afterwards.
  Platform* previous_;
  HostFiles files_;
};

// Host paths travel through the file calls as UTF-16.
Text hostPath(const std::string& path) {
  Text wide;
  return fromUtf8(path, &wide) ? wide : Text(path.begin(), path.end());
}

std::string describeError(uint32_t error) {
  switch (error) {
    case kErrorFileNotFound:
      return "no such file";
    case kErrorPathNotFound:
      return "no such folder";
    case kErrorAccessDenied:
      return "access denied";
    case kErrorDiskFull:
      return "disk full";
    default:
      return "error " + std::to_string(error);
  }
}

bool readWholeFile(const std::string& path, Bytes* out, std::string* why) {
  // A failed open need not set errno, so it is cleared to keep an older error out of the message.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = errno != 0 ? std::strerror(errno) : "cannot be opened";
    return false;
  }
  out->assign(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) {
    *why = "read failed";
    return false;
  }
  return true;
}

// The file version of a PE image as a.b.c.d; empty when it has none.
Text versionText(const Bytes& image, bool* isPe) {
  *isPe = image.size() >= 2 && image[0] == 'M' && image[1] == 'Z';
  // The version is looked for in any data. isPe, set from the two letters MZ alone, only lets the
  // caller tell a program without a version from other files.
  pe::MemorySource source(image.data(), image.size());
  std::string text = pe::fileVersionText(source);
  return Text(text.begin(), text.end());
}

// A text for one column: bare when it can stand alone, else quoted with escapes.
std::string column(const Text& text) {
  std::string utf8 = toUtf8(text);
  // An empty text gets quotes too: the fields of a line are separated by blanks, and a missing one
  // would shift those after it.
  bool bare = !utf8.empty();
  for (unsigned char c : utf8) bare = bare && c > ' ' && c != '"' && c != '\\' && c != 0x7F;
  if (bare) return utf8;
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < ' ' || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string recordLine(const CZIPFile& r) {
  const CFileInfo& f = r.fileInfo;
  const bool packed = szdd::parseHeader(r.fileData.data(), r.fileData.size(), nullptr);
  char numbers[128];
  // expandedSize is a signed field holding an unsigned size, so it is cast for printing. With a
  // 64-bit size_t the numbers take at most 85 characters, which fits the buffer.
  std::snprintf(numbers, sizeof numbers, "%d %d %d %d %10u %10zu %-5s", f.recordKind,
                f.checkVersion, f.overwriteMode, f.shared, uint32_t(f.expandedSize),
                r.fileData.size(), packed ? "szdd" : "plain");
  std::ostringstream line;
  line << numbers << ' ' << column(f.section) << ' ' << column(f.fileVersion) << ' '
       << column(f.fileName) << ' ' << column(f.extraText1) << ' ' << column(f.extraText2) << ' '
       << column(f.extraText3) << ' ' << column(f.extraText4) << ' ' << f.extraNumber;
  return line.str();
}

// Reads the package record by record, calling visit for each. Reports a damaged or
// foreign package on err; kOk only when the whole package was read.
int readPackage(const std::string& path, std::ostream& err,
                const std::function<void(int, const CZIPFile&)>& visit) {
  HostFilesInUse host;
  Handle h =
      host.files().createFile(hostPath(path), kGenericRead, kFileShareRead, kOpenExisting, 0);
  if (h == kInvalidHandle) {
    err << "mtapkg: " << path << ": " << describeError(host.files().getLastError()) << "\n";
    return kError;
  }
  int status = kOk;
  // -1 marks a header not yet read; a real count is 0 to 65535, so an int holds both. done goes up
  // only after visit returns, which makes it the number of complete records in messages.
  int count = -1, done = 0;
  {
    // The archive is declared outside the try block because where() asks for its position in the
    // handlers, and in a scope of its own so that it is gone before closeHandle.
    Archive archive(h, Archive::Load);
    auto where = [&] {
      std::string at = " at byte " + std::to_string(archive.position());
      return count < 0 ? "in the header" + at
                       : "in record " + std::to_string(done + 1) + " of " + std::to_string(count) +
                             at + " (" + std::to_string(done) + " complete)";
    };
    try {
      const uint16_t version = archive.readWord();
      if (version != 2) {
        err << "mtapkg: " << path << ": format version " << version
            << ", not 2: nothing more is read\n";
        status = kFailed;
      } else {
        count = archive.readWord();
        CZIPFile record;
        for (; done < count; ++done) {
          // The same object is filled again for each record, so the last one is cleared first and
          // visit must not keep a reference to it.
          record.reset();
          record.serialize(archive);
          visit(done, record);
        }
        const uint64_t rest = archive.remaining();
        if (rest != 0 && rest != UINT64_MAX)
          err << "mtapkg: " << path << ": " << rest << " bytes after the last record (ignored)\n";
      }
    } catch (const ArchiveException& e) {
      err << "mtapkg: " << path << ": "
          << (e.cause == ArchiveException::endOfFile ? "end of file " : "damaged text ") << where()
          << "\n";
      status = kFailed;
    } catch (const FileException& e) {
      err << "mtapkg: " << path << ": read failed (" << describeError(e.osError) << ") " << where()
          << "\n";
      status = kFailed;
    } catch (const MemoryException&) {
      err << "mtapkg: " << path << ": out of memory " << where() << "\n";
      status = kFailed;
    }
    archive.abort();
  }
  host.files().closeHandle(h);
  return status;
}

}  // namespace

int buildPackage(const std::string& manifestPath, const std::string& packagePath, std::ostream& out,
                 std::ostream& err) {
  Bytes manifestBytes;
  std::string why;
  if (!readWholeFile(manifestPath, &manifestBytes, &why)) {
    err << "mtapkg: cannot read manifest " << manifestPath << ": " << why << "\n";
    return kError;
  }
  std::vector<ManifestEntry> entries;
  if (!parseManifest(manifestPath, std::string(manifestBytes.begin(), manifestBytes.end()),
                     &entries, &why)) {
    err << "mtapkg: " << why << "\n";
    return kError;
  }
  // The count is written as a 16-bit word, in which 65536 records would turn into 0.
  if (entries.size() > 0xFFFF) {
    err << "mtapkg: " << manifestPath << ": " << entries.size()
        << " records, more than a package holds (65535)\n";
    return kError;
  }

  // Every source is checked before anything is written.
  std::vector<CZIPFile> records(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const ManifestEntry& e = entries[i];
    Bytes data;
    if (!readWholeFile(e.source, &data, &why)) {
      err << "mtapkg: " << manifestPath << ":" << e.line << ": cannot read source file " << e.source
          << ": " << why << "\n";
      return kError;
    }
    if (data.size() > UINT32_MAX) {
      err << "mtapkg: " << manifestPath << ":" << e.line << ": " << e.source
          << " is larger than 4 GiB\n";
      return kError;
    }
    CFileInfo& f = records[i].fileInfo;
    f.section = e.section;
    f.fileName = e.fileName;
    f.fileVersion = e.fileVersion;
    if (e.autoVersion) {
      bool isPe = false;
      f.fileVersion = versionText(data, &isPe);
      if (isPe && f.fileVersion.empty())
        err << "mtapkg: note: " << e.source << " has no version resource; version left empty\n";
    }
    f.extraText1 = e.extraText[0];
    f.extraText2 = e.extraText[1];
    f.extraText3 = e.extraText[2];
    f.extraText4 = e.extraText[3];
    f.recordKind = e.recordKind;
    // Taken before the data may be moved away below. A file of 3 GiB, 3221225472 bytes, is stored
    // as -1073741824 and comes back right when cast to uint32_t, as recordLine and verifyPackage
    // do.
    f.expandedSize = int32_t(uint32_t(data.size()));
    f.extraNumber = e.extraNumber;
    f.checkVersion = e.checkVersion;
    f.overwriteMode = e.overwriteMode;
    f.shared = e.shared;
    if (e.compressed) {
      // compress also takes the last character of the name, 'e' for zantor.exe; an empty name or a
      // character outside ASCII gives 0.
      const char16_t last = e.fileName.empty() ? u'\0' : e.fileName.back();
      records[i].fileData =
          szdd::compress(data.data(), data.size(), last < 0x80 ? uint8_t(last) : 0);
    } else {
      records[i].fileData = std::move(data);
    }
  }

  // Written under a temporary name and renamed at the end, so that a failure never
  // leaves a half package under the real name.
  const std::string temporary = packagePath + ".tmp";
  HostFilesInUse host;
  Handle h = host.files().createFile(hostPath(temporary), kGenericWrite, 0, kCreateAlways, 0);
  if (h == kInvalidHandle) {
    err << "mtapkg: cannot write " << packagePath << ": "
        << describeError(host.files().getLastError()) << "\n";
    return kError;
  }
  bool written = true;
  {
    Archive archive(h, Archive::Store);
    try {
      // 2 is the format version that readPackage asks for, and the count must follow it, before
      // the records.
      archive.writeWord(2);
      archive.writeWord(uint16_t(records.size()));
      for (CZIPFile& r : records) r.serialize(archive);
      // Flushed inside the try block, so that an error in writing buffered data is caught and
      // reported here.
      archive.flush();
    } catch (const FileException& e) {
      err << "mtapkg: cannot write " << packagePath << ": " << describeError(e.osError) << "\n";
      archive.abort();
      written = false;
    }
  }
  // closeHandle stands first so that it runs after a failed write too, and a failed close makes
  // the build fail. It also has to come before the rename.
  written = host.files().closeHandle(h) && written;
  // rename is tried only on a completely written file, so errno belongs to it in the message
  // below. Whichever step failed, the temporary is removed and packagePath has not been written
  // to.
  if (!written || std::rename(temporary.c_str(), packagePath.c_str()) != 0) {
    if (written)
      err << "mtapkg: cannot write " << packagePath << ": " << std::strerror(errno) << "\n";
    std::remove(temporary.c_str());
    return kError;
  }
  out << "mtapkg: " << packagePath << ": " << records.size() << " records\n";
  return kOk;
}

int listPackage(const std::string& packagePath, std::ostream& out, std::ostream& err) {
  // Lines are printed while reading, so a damaged package still lists the records before the
  // damage.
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
  // A package not read to its end gets no summary, though mismatches found so far are already
  // printed. One with no records gives kOk.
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
