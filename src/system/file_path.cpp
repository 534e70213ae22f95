/*
 * Edits path texts and creates or deletes directories through the platform layer. A FilePath
 * changes only text, using the separator of its kind; the free functions touch the disk and build
 * child paths with it. The two functions that work through a tree stop at the first failure and
 * return false, and what they created or deleted before that stays so.
 */
#include "system/file_path.h"

#include "base/report.h"

namespace mtasetup {

namespace {

// Indexed by PathKind: blank, backslash, backslash, forward slash.
constexpr char kSeparators[4] = {' ', '\\', '\\', '/'};

char16_t separatorOf(PathKind kind) {
  int index = static_cast<int>(kind);
  if (index < 0 || index > 3) index = LocalDrive;  // an out-of-range kind is never built
  return static_cast<char16_t>(static_cast<unsigned char>(kSeparators[index]));
}

char16_t asciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }

// Restores the process-wide error mode on every way out of deleteTree.
class ErrorModeGuard {
 public:
  // One call sets the new mode and yields the old one. Guards nested by a recursive deleteTree
  // unwind in reverse order, so the outermost puts the caller's mode back.
  explicit ErrorModeGuard(uint32_t mode) : previous_(platform().setErrorMode(mode)) {}
  ~ErrorModeGuard() { platform().setErrorMode(previous_); }
  ErrorModeGuard(const ErrorModeGuard&) = delete;
  ErrorModeGuard& operator=(const ErrorModeGuard&) = delete;

 private:
  uint32_t previous_;
};

// Must run before any other platform call, which could overwrite the code.
int lastErrorCode() { return static_cast<int>(platform().getLastError()); }

}  // namespace

FilePath::FilePath(PathKind kind) : kind_(kind) {}

FilePath::FilePath(const Text& text, PathKind kind) : text_(text), kind_(kind) {}

FilePath& FilePath::assign(const Text& text) {
  text_ = text;
  return *this;
}

FilePath& FilePath::append(const Text& component) {
  const char16_t separator = separatorOf(kind_);
  if (text_.empty() || text_.back() != separator) text_.push_back(separator);
  text_ += component;
  return *this;
}

// Cuts at the last separator and drops it too: C:\mta\zantor.exe becomes C:\mta. Without a
// separator the text stays as it is.
FilePath& FilePath::removeLastComponent() {
  const size_t last = text_.rfind(separatorOf(kind_));
  if (last != Text::npos) text_.resize(last);
  return *this;
}

// Checks only LocalDrive paths. The first three characters, such as C:\, are skipped because the
// colon is legal there. C:\CON is refused once lower-cased, and so is C:\a?b.
bool FilePath::isValid() const {
  if (kind_ != LocalDrive) return true;
  Text rest = text_.size() > 3 ? text_.substr(3) : Text();
  for (char16_t& c : rest) c = asciiLower(c);
  if (rest.find_first_of(u"<>:|\"*?") != Text::npos) return false;
  for (const char16_t* device : {u"aux", u"con", u"prn"}) {
    const Text name(device);
    if (rest == name || rest == name + u'\\') return false;
  }
  return true;
}

bool fileExists(const Text& path) {
  const uint32_t attributes = platform().getFileAttributes(path);
  return attributes != kInvalidFileAttributes && (attributes & kFileAttributeDirectory) == 0;
}

bool directoryExists(const Text& path) {
  const uint32_t attributes = platform().getFileAttributes(path);
  return attributes != kInvalidFileAttributes && (attributes & kFileAttributeDirectory) != 0;
}

bool createDirectoryChain(const Text& path) {
  // Refusals are silent: nothing has been touched yet.
  if (path.size() < 3) return false;
  if (path.find(u"\\\\") != Text::npos) return false;  // network paths and doubled separators
  if (platform().getDriveType(path.substr(0, 3)) != kDriveFixed) return false;
  if (!FilePath(path, LocalDrive).isValid()) return false;

  const size_t rootEnd = path.find(u'\\');
  Text built = rootEnd == Text::npos ? Text() : path.substr(0, rootEnd + 1);
  Text rest = rootEnd == Text::npos ? path : path.substr(rootEnd + 1);
  for (;;) {
    const size_t next = rest.find(u'\\');
    built += next == Text::npos ? rest : rest.substr(0, next + 1);
    if (!platform().createDirectory(built)) {
      const int error = lastErrorCode();
      // A level that already exists is expected, so only other errors end the chain.
      if (error != static_cast<int>(kErrorAlreadyExists)) {
        report(kLevelDetail, u"FileSystem: Unable to create '%s' - %d", built.c_str(), error);
        return false;
      }
    }
    if (next == Text::npos) {
      report(kLevelDetail, u"FileSystem: Created '%s'", path.c_str());
      return true;
    }
    rest.erase(0, next + 1);
  }
}

// Deletes a file whatever the flags, but a directory with contents only when DeleteContents is
// set. A path that does not exist gives false, so deleteOldTools tests for the file first.
bool deleteTree(const Text& path, uint32_t flags) {
  ErrorModeGuard errorMode(kSemFailCriticalErrors);
  Platform& p = platform();

  if (fileExists(path)) {
    if (p.deleteFile(path)) {
      report(kLevelDetail, u"FileSystem : Deleted file '%s'", path.c_str());
      return true;
    }
    report(kLevelDetail, u"FileSystem : Unable to delete file '%s' - %d", path.c_str(),
           lastErrorCode());
    return false;
  }
  if (!directoryExists(path)) return false;

  FindData entry;
  const FindHandle find = p.findFirstFile(FilePath(path, LocalDrive).append(u"*").text(), &entry);
  if (find == kInvalidHandle) {
    // A directory always lists "." at least, so an unreadable listing is a failure: the
    // directory is still there and must not be reported as deleted.
    report(kLevelDetail, u"FileSystem : Unable to delete directory '%s' - %d", path.c_str(),
           lastErrorCode());
    return false;
  }
  bool result = true;
  do {
    // Here continue jumps to the loop condition, so the next entry is still fetched.
    if (entry.name == u"." || entry.name == u"..") continue;
    const Text child = FilePath(path, LocalDrive).append(entry.name).text();
    // Tested before the flags: an entry with the system attribute, file or directory, blocks the
    // deletion even with DeleteContents.
    if ((entry.attributes & kFileAttributeSystem) != 0) {
      report(kLevelDetail,
             u"FileSystem : Unable to delete directory '%s' - path contains system file '%s'",
             path.c_str(), entry.name.c_str());
      result = false;
    } else if ((entry.attributes & kFileAttributeDirectory) != 0) {
      if ((flags & DeleteContents) != 0) {
        result = deleteTree(child, flags);
      } else {
        report(
            kLevelDetail,
            u"FileSystem : Unable to delete directory '%s' - path still contains sub-directories",
            path.c_str());
        result = false;
      }
    } else if ((flags & DeleteContents) != 0) {
      result = deleteTree(child, 1);
    } else {
      report(kLevelDetail,
             u"FileSystem : Unable to delete directory '%s' - path still contains files",
             path.c_str());
      result = false;
    }
  } while (result && p.findNextFile(find, &entry));
  // Closed before the directory is removed, because an open search handle can keep Windows from
  // removing it.
  p.findClose(find);
  if (!result) return false;

  if (p.removeDirectory(path)) {
    report(kLevelDetail, u"FileSystem : Deleted directory '%s'", path.c_str());
    return true;
  }
  report(kLevelDetail, u"FileSystem : Unable to delete directory '%s' - %d", path.c_str(),
         lastErrorCode());
  return false;
}

}  // namespace mtasetup
