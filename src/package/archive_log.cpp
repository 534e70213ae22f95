#include "package/archive_log.h"

#include <set>

#include "base/report.h"
#include "package/file_errors.h"
#include "package/shared_counts.h"
#include "system/file_path.h"
#include "system/registry_key.h"

namespace mtasetup {

namespace {

constexpr size_t kReadChunk = 4096;
// deleteTree flags that delete a file, or a directory only when it is empty.
constexpr uint32_t kPlainDelete = 1;

void reportFileError(const Text& path, const FileException& error) {
  report(kLevelDetail, u"File error processing %s - %d", path.c_str(), error.cause);
}

[[noreturn]] void raiseLastError() { throw FileException::fromError(platform().getLastError()); }

bool isFieldSeparator(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n'; }

}  // namespace

// ---------------------------------------------------------------------------------------
// ArchiveTextFile

ArchiveTextFile::~ArchiveTextFile() { abort(); }

void ArchiveTextFile::open(const Text& path, Mode mode) {
  abort();
  uint32_t access = mode == Read ? kGenericRead : kGenericWrite;
  uint32_t disposition = mode == Read     ? kOpenExisting
                         : mode == Create ? kCreateAlways
                                          : kOpenAlways;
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

void ArchiveTextFile::writeText(const Text& text) {
  std::string bytes;
  bytes.reserve(text.size() + 8);
  for (char16_t c : text) {
    if (c == u'\n') {
      bytes += "\r\n";
    } else {
      bytes.push_back(c > 0xFF ? '?' : static_cast<char>(c));
    }
  }
  if (bytes.empty()) return;
  uint32_t written = 0;
  uint32_t size = static_cast<uint32_t>(bytes.size());
  if (!platform().writeFile(handle_, bytes.data(), size, &written)) raiseLastError();
  if (written != size) throw FileException{FileException::diskFull, kErrorDiskFull};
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

bool ArchiveTextFile::readLine(Text& line) {
  line.clear();
  bool any = false;
  while (true) {
    if (position_ >= buffer_.size()) {
      if (atEnd_) break;
      fill();
      continue;
    }
    char c = buffer_[position_++];
    any = true;
    if (c == '\n') {
      // Text mode: CR LF reads as one line feed.
      if (!line.empty() && line.back() == u'\r') line.pop_back();
      return true;
    }
    line.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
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
  const Text flag = (shared & 1) != 0 ? u"S" : u"-";
  try {
    file_.seekToEnd();
    file_.writeText(section + u" " + flag + u" \"" + destination + u"\"\n");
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

void splitFields(const Text& line, std::vector<Text>& fields) {
  fields.clear();
  const size_t n = line.size();
  size_t i = 0;
  while (true) {
    while (i < n && isFieldSeparator(line[i])) ++i;
    if (i >= n) return;
    if (line[i] == u'"') {
      size_t start = i + 1;
      size_t end = line.find(u'"', start);
      if (end == Text::npos) end = n;
      fields.push_back(line.substr(start, end - start));
      i = end < n ? end + 1 : n;
    } else {
      size_t start = i;
      while (i < n && !isFieldSeparator(line[i])) ++i;
      fields.push_back(line.substr(start, i - start));
    }
  }
}

int32_t removeLoggedFiles(const Text& logPath, const std::optional<Text>& section) {
  const Text newPath = logPath + u".new";
  std::set<Text> sharedPaths;
  std::set<Text> handledPaths;
  {
    ArchiveTextFile newLog;
    ArchiveTextFile oldLog;
    try {
      newLog.open(newPath, ArchiveTextFile::Create);
      oldLog.open(logPath, ArchiveTextFile::Read);
      report(kLevelDetail, u"Processing %s for files for %s", logPath.c_str(),
             section ? section->c_str() : u"all");
      Text line;
      std::vector<Text> fields;
      while (oldLog.readLine(line)) {
        splitFields(line, fields);
        if (fields.size() != 3 || (section && fields[0] != *section)) {
          newLog.writeText(line + u"\n");
          continue;
        }
        const Text& path = fields[2];
        int shared = fields[1].find(u'S') != Text::npos ? 1 : 0;
        report(kLevelTrace, u"File: %s - %d", path.c_str(), shared);
        if (shared != 0) {
          sharedPaths.insert(path);
        } else if (handledPaths.insert(path).second) {
          deleteTree(path, kPlainDelete);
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
