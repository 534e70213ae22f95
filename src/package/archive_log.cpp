#include "package/archive_log.h"

#include <cstring>
#include <set>

#include "base/report.h"
#include "package/file_errors.h"
#include "package/shared_counts.h"
#include "platform/common/path_names.h"
#include "platform/common/text_case.h"
#include "system/file_path.h"
#include "system/registry_key.h"

namespace mtasetup {

namespace {

constexpr size_t kReadChunk = 4096;
// A line up to this size goes out in one write, with its line end.
constexpr size_t kLineChunk = 4096;
// The most that one writeFile is handed.
constexpr size_t kWriteChunk = size_t(1) << 30;
// deleteTree flags that delete a file, or a directory only when it is empty.
constexpr uint32_t kPlainDelete = 1;

void reportFileError(const Text& path, const FileException& error) {
  report(kLevelDetail, u"File error processing %s - %d", path.c_str(), error.cause);
}

[[noreturn]] void raiseLastError() { throw FileException::fromError(platform().getLastError()); }

template <typename Char>
bool isFieldSeparator(Char c) {
  return c == Char(' ') || c == Char('\t') || c == Char('\n');
}

// Hands each field of line to visit, as a view into the line, until visit gives false.
template <typename Char, typename Visit>
void forEachField(std::basic_string_view<Char> line, Visit visit) {
  const size_t n = line.size();
  size_t i = 0;
  while (true) {
    while (i < n && isFieldSeparator(line[i])) ++i;
    if (i >= n) return;
    size_t start;
    size_t end;
    if (line[i] == Char('"')) {
      start = i + 1;
      end = line.find(Char('"'), start);
      if (end == std::basic_string_view<Char>::npos) end = n;
      i = end < n ? end + 1 : n;
    } else {
      start = i;
      while (i < n && !isFieldSeparator(line[i])) ++i;
      end = i;
    }
    if (!visit(line.substr(start, end - start))) return;
  }
}

void appendEncoded(std::string& out, std::u16string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  out.reserve(out.size() + text.size());
  for (char16_t c : text) {
    if (c == u'\n') {
      out += "\r\n";
    } else if (c <= 0xFF) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('<');
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
      out.push_back('>');
    }
  }
}

int upperHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---------------------------------------------------------------------------------------
// What the removal may touch

// The components of the part of a path after its drive, either separator, a run of them
// counting as one.
class Components {
 public:
  explicit Components(std::u16string_view rest) : rest_(rest) {}
  bool next(std::u16string_view& part) {
    size_t i = 0;
    while (i < rest_.size() && isPathSeparator(rest_[i])) ++i;
    if (i == rest_.size()) return false;
    size_t end = i;
    while (end < rest_.size() && !isPathSeparator(rest_[end])) ++end;
    part = rest_.substr(i, end - i);
    rest_.remove_prefix(end);
    return true;
  }

 private:
  std::u16string_view rest_;
};

enum class PathForm { Plain, Relative, Other };

// A component of dots and blanks alone ("." or ".." and what Windows reads as them once it
// drops trailing dots and blanks) is no name of its own.
bool isRelativeComponent(std::u16string_view part) {
  for (char16_t c : part)
    if (!isDroppedAtNameEnd(c)) return false;
  return true;
}

// A plain local path is a drive letter, a colon and components ("C:\a\b", or "C:" alone).
// Anything else is not: \\?\ and \\.\ names, UNC names, a path rooted without a drive,
// one relative to a drive's current folder ("C:a"), a colon after the drive's (a stream),
// a control character.
PathForm formOf(std::u16string_view path) {
  if (path.size() < 2 || path[1] != u':') return PathForm::Other;
  const char16_t drive = upcaseUnit(path[0]);
  if (drive < u'A' || drive > u'Z') return PathForm::Other;
  if (path.size() > 2 && !isPathSeparator(path[2])) return PathForm::Other;
  PathForm form = PathForm::Plain;
  Components parts(path.substr(2));
  std::u16string_view part;
  while (parts.next(part)) {
    // A control character, a zero among them, cuts or spoils the name Windows is given.
    for (char16_t c : part)
      if (c == u':' || c < 0x20) return PathForm::Other;
    if (isRelativeComponent(part)) form = PathForm::Relative;
  }
  return form;
}

bool sameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!equalNoCase(a[i], b[i])) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// ArchiveTextFile

ArchiveTextFile::~ArchiveTextFile() { abort(); }

void ArchiveTextFile::open(const Text& path, Mode mode) {
  abort();
  uint32_t access = mode == Read ? kGenericRead : kGenericWrite;
  uint32_t disposition = mode == Read ? kOpenExisting : mode == Create ? kCreateNew : kOpenAlways;
  // No sharing: while the log is open nobody else reads or writes it.
  Handle handle = platform().createFile(path, access, 0, disposition, kFileAttributeNormal);
  if (handle == kInvalidHandle) raiseLastError();
  handle_ = handle;
  buffer_.clear();
  position_ = 0;
  atEnd_ = false;
}

void ArchiveTextFile::seekToEnd() {
  Platform& p = platform();
  p.setLastError(kErrorSuccess);
  uint64_t position = p.setFilePointer(handle_, 0, kFileEnd);
  if (static_cast<uint32_t>(position) == kInvalidSetFilePointer &&
      p.getLastError() != kErrorSuccess)
    raiseLastError();
}

void ArchiveTextFile::put(const char* bytes, size_t size) {
  while (size > 0) {
    const uint32_t chunk = static_cast<uint32_t>(size < kWriteChunk ? size : kWriteChunk);
    uint32_t written = 0;
    if (!platform().writeFile(handle_, bytes, chunk, &written)) raiseLastError();
    if (written != chunk) throw FileException{FileException::diskFull, kErrorDiskFull};
    bytes += chunk;
    size -= chunk;
  }
}

void ArchiveTextFile::writeLine(std::string_view bytes) {
  // A line of ordinary length goes out in one write with its end; a long one is written
  // from where it stands, without a copy.
  if (bytes.size() <= kLineChunk) {
    char line[kLineChunk + 2];
    std::memcpy(line, bytes.data(), bytes.size());
    std::memcpy(line + bytes.size(), "\r\n", 2);
    put(line, bytes.size() + 2);
    return;
  }
  put(bytes.data(), bytes.size());
  put("\r\n", 2);
}

void ArchiveTextFile::fill() {
  buffer_.resize(kReadChunk);
  uint32_t read = 0;
  if (!platform().readFile(handle_, buffer_.data(), static_cast<uint32_t>(kReadChunk), &read))
    raiseLastError();
  buffer_.resize(read);
  position_ = 0;
  if (read == 0) atEnd_ = true;
}

bool ArchiveTextFile::readLine(std::string& line) {
  line.clear();
  bool any = false;
  while (true) {
    if (position_ >= buffer_.size()) {
      if (atEnd_) break;
      fill();
      continue;
    }
    any = true;
    const char* start = buffer_.data() + position_;
    const size_t available = buffer_.size() - position_;
    const char* end = static_cast<const char*>(std::memchr(start, '\n', available));
    if (end == nullptr) {
      line.append(start, available);
      position_ = buffer_.size();
      continue;
    }
    line.append(start, static_cast<size_t>(end - start));
    position_ += static_cast<size_t>(end - start) + 1;
    // Text mode: CR LF reads as one line feed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
  return any;
}

void ArchiveTextFile::flush() {
  if (!platform().flushFileBuffers(handle_)) raiseLastError();
}

void ArchiveTextFile::close() {
  if (handle_ == kInvalidHandle) return;
  Handle handle = handle_;
  handle_ = kInvalidHandle;
  if (!platform().closeHandle(handle)) raiseLastError();
}

void ArchiveTextFile::abort() {
  if (handle_ == kInvalidHandle) return;
  platform().closeHandle(handle_);
  handle_ = kInvalidHandle;
}

// ---------------------------------------------------------------------------------------
// ArchiveLog

Text archiveLogPath(const Text& packageName) {
  RegistryKey key(kHKeyLocalMachine, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
  Text folder;
  if (!key.queryString(u"CommonFilesDir", folder)) folder = u"c:\\Program files\\Common files";
  FilePath path(folder, LocalDrive);
  path.append(u"VORNEX").append(packageName + u".arclog");
  return path.text();
}

ArchiveLog::ArchiveLog(const Text& packageName) : path_(archiveLogPath(packageName)) {}

ArchiveLog::~ArchiveLog() { close(); }

int32_t ArchiveLog::ensureOpen() {
  if (file_.isOpen()) return 1;
  report(kLevelDetail, u"Opening archive log %s", path_.c_str());
  try {
    file_.open(path_, ArchiveTextFile::Append);
  } catch (const FileException& error) {
    reportFileError(path_, error);
    return 0;
  }
  return 1;
}

int32_t ArchiveLog::addEntry(const Text& section, const Text& destination, int32_t shared) {
  if (ensureOpen() == 0) return 0;
  std::string line = encodeLogText(section);
  line += (shared & 1) != 0 ? " S \"" : " - \"";
  appendEncoded(line, destination);
  line += '"';
  try {
    file_.seekToEnd();
    file_.writeLine(line);
  } catch (const FileException& error) {
    reportFileError(path_, error);
    return 0;
  }
  return 1;
}

void ArchiveLog::close() {
  // Lines are written as they come, so nothing is lost when the close itself fails.
  try {
    file_.close();
  } catch (const FileException&) {
  }
}

// ---------------------------------------------------------------------------------------
// Removal

std::string encodeLogText(std::u16string_view text) {
  std::string out;
  appendEncoded(out, text);
  return out;
}

Text decodeLogText(std::string_view bytes) {
  Text out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '<' && bytes.size() - i >= 6 && bytes[i + 5] == '>') {
      uint32_t unit = 0;
      bool hex = true;
      for (size_t k = 1; k <= 4 && hex; ++k) {
        const int digit = upperHexDigit(bytes[i + k]);
        hex = digit >= 0;
        unit = unit << 4 | static_cast<uint32_t>(digit);
      }
      // Only the form the writer makes: a unit above U+00FF.
      if (hex && unit > 0xFF) {
        out.push_back(static_cast<char16_t>(unit));
        i += 5;
        continue;
      }
    }
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  }
  return out;
}

const char16_t* keptEntryReason(std::u16string_view path, std::u16string_view programDir) {
  switch (formOf(path)) {
    case PathForm::Other:
      return u"not a plain local path";
    case PathForm::Relative:
      return u"a relative component in the path";
    case PathForm::Plain:
      break;
  }
  if (formOf(programDir) != PathForm::Plain) return u"outside the program directory";
  if (upcaseUnit(path[0]) != upcaseUnit(programDir[0])) return u"on another drive";
  Components inside(programDir.substr(2));
  Components entry(path.substr(2));
  std::u16string_view folderPart;
  std::u16string_view entryPart;
  while (inside.next(folderPart)) {
    if (!entry.next(entryPart) || !sameName(folderPart, entryPart))
      return u"outside the program directory";
  }
  if (!entry.next(entryPart)) return u"the program directory itself";
  return nullptr;
}

void splitFields(const Text& line, std::vector<Text>& fields) {
  fields.clear();
  forEachField(std::u16string_view(line), [&fields](std::u16string_view field) {
    fields.emplace_back(field);
    return true;
  });
}

int32_t removeLoggedFiles(const Text& logPath, const std::optional<Text>& section,
                          const Text& programDir) {
  const Text newPath = logPath + u".new";
  const std::string sectionForm = section ? encodeLogText(*section) : std::string();
  std::set<Text> sharedPaths;
  std::set<Text> handledPaths;
  {
    ArchiveTextFile newLog;
    ArchiveTextFile oldLog;
    try {
      // Whatever stands at the new log's name goes first (a link as a link, never what it
      // points to), and the new log is made where nothing is: no write goes through a link.
      platform().deleteFile(newPath);
      newLog.open(newPath, ArchiveTextFile::Create);
      oldLog.open(logPath, ArchiveTextFile::Read);
      report(kLevelDetail, u"Processing %s for files for %s", logPath.c_str(),
             section ? section->c_str() : u"all");
      std::string line;
      std::string_view fields[4];
      while (oldLog.readLine(line)) {
        // Only whether there are exactly three fields matters: a fourth ends the count.
        size_t count = 0;
        forEachField(std::string_view(line), [&](std::string_view field) {
          fields[count++] = field;
          return count < 4;
        });
        if (count != 3 || (section && fields[0] != sectionForm)) {
          newLog.writeLine(line);
          continue;
        }
        Text path = decodeLogText(fields[2]);
        int shared = fields[1].find('S') != std::string_view::npos ? 1 : 0;
        report(kLevelTrace, u"File: %s - %d", path.c_str(), shared);
        // The log is a text file anyone may have added to: only what lies in the program
        // directory is the installation's to delete or to count down.
        if (const char16_t* reason = keptEntryReason(path, programDir)) {
          newLog.writeLine(line);
          report(kLevelDetail, u"Archive log entry kept (%s): %s", reason, path.c_str());
          continue;
        }
        if (shared != 0) {
          sharedPaths.insert(std::move(path));
        } else if (auto added = handledPaths.insert(std::move(path)); added.second) {
          deleteTree(*added.first, kPlainDelete);
        }
      }
      oldLog.close();
      // The new log must be on the disk before it takes the old one's place.
      newLog.flush();
      newLog.close();
    } catch (const FileException& error) {
      reportFileError(logPath, error);
      return 0;
    }
  }
  // One step, so that a crash leaves either the old log or the new one, never neither.
  platform().moveFileEx(newPath, logPath, kMoveFileReplaceExisting);
  for (const Text& path : sharedPaths) DecrementReferenceCount(path);
  return 1;
}

}  // namespace mtasetup
