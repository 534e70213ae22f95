/*
 * Reads a package from start to end and gives helpers for reports on it. readPackage installs the
 * host files, opens the package and passes one record after another to visit; problems go to err
 * as text and come back as a status, so a caller has already seen the records before the damage.
 * placedContent turns a record's data into the file it stands for.
 */
#include "package_io.h"

#include <cstdio>

#include "package_tool.h"
#include "platform/common/szdd.h"
#include "text.h"

namespace mtasetup::mtapkg {

Text hostPath(const std::string& path) {
  Text wide;
  // A path that is not UTF-8 is still tried, with each byte as one unit.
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

std::string quoted(const std::string& utf8, const char* controlFormat) {
  std::string out = "\"";
  // unsigned char keeps the bytes of UTF-8 sequences, 0x80 and up, out of the control character
  // branch. controlFormat must take one integer and give at most 7 characters, the room in hex.
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < ' ' || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, controlFormat, c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string column(const Text& text) {
  std::string utf8 = toUtf8(text);
  // An empty text is quoted as well, so that its column does not vanish.
  bool bare = !utf8.empty();
  for (unsigned char c : utf8) bare = bare && c > ' ' && c != '"' && c != '\\' && c != 0x7F;
  return bare ? utf8 : quoted(utf8, "\\x%02X");
}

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
  int count = -1, done = 0;
  {
    Archive archive(h, Archive::Load);
    // count stays -1 until the header is read. With count 5 and done 2 this gives record 3 of 5, 2
    // complete.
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
          // One record object serves the whole run, so visit must copy what it wants to keep.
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
    // The archive's scope ends before the handle it works on is closed.
    archive.abort();
  }
  host.files().closeHandle(h);
  return status;
}

bool placedContent(const CZIPFile& record, Bytes* content) {
  // If this gives false, whatever it left in content is replaced by the raw data.
  if (szdd::expandAll(record.fileData.data(), record.fileData.size(), content)) return true;
  *content = record.fileData;
  return false;
}

}  // namespace mtasetup::mtapkg
