// Placing one package record at its destination: temporary file, LZ32 expansion, version
// and overwrite rules, size check and the shared count.
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/report.h"
#include "package/file_errors.h"
#include "package/shared_counts.h"
#include "package/zip_file.h"
#include "platform/common/path_names.h"
#include "system/file_path.h"

namespace mtasetup {

namespace {

const char16_t kTemporaryName[] = u"~buf0001.tmp";
const char16_t kExpandedName[] = u"~buf0002.tmp";  // the expansion, before it takes its place
const char16_t kPlacementFormat[] = u"%s %s";

void reportPlacement(const char16_t* prefix, const Text& text) {
  report(kLevelDetail, kPlacementFormat, prefix, text.c_str());
}

char16_t upperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; }

bool equalsIgnoringCase(const Text& text, const char16_t* other) {
  size_t i = 0;
  for (; i < text.size() && other[i] != 0; ++i)
    if (upperAscii(text[i]) != upperAscii(other[i])) return false;
  return i == text.size() && other[i] == 0;
}

// Windows drops the trailing dots and blanks of a name: "nul. " is "nul".
Text withoutTrailingDotsAndBlanks(Text component) {
  while (!component.empty() && isDroppedAtNameEnd(component.back())) component.pop_back();
  return component;
}

// A component of dots and blanks alone is no name of its own: Windows drops the trailing
// dots and blanks of a component, so "..." and ".. " both mean ".." and climb out, and "."
// or " " name the folder itself. Removal acts on no entry with such a component, so a file
// placed through one could never be removed.
bool namesNoFile(std::u16string_view component) {
  if (component.empty()) return false;
  for (char16_t c : component)
    if (c != u'.' && c != u' ') return false;
  return true;
}

// A name that Windows opens as a device in every folder, with or without an extension:
// writing the package's bytes there would go to a port or the console.
bool namesDevice(const Text& component) {
  Text base = component.substr(0, component.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.pop_back();
  for (const char16_t* device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
    if (equalsIgnoringCase(base, device)) return true;
  if (base.size() != 4) return false;
  const char16_t unit = base[3];
  const bool digit =
      (unit >= u'0' && unit <= u'9') || unit == u'\u00B9' || unit == u'\u00B2' || unit == u'\u00B3';
  return digit && (equalsIgnoringCase(base.substr(0, 3), u"COM") ||
                   equalsIgnoringCase(base.substr(0, 3), u"LPT"));
}

// The names placement itself writes in a section's folder (or in a sub-folder that is
// another section's): a record of that name would be emptied or deleted by the next
// placement.
bool namesOwnTemporaryFile(const Text& component) {
  const Text name = withoutTrailingDotsAndBlanks(component);
  return equalsIgnoringCase(name, kTemporaryName) || equalsIgnoringCase(name, kExpandedName);
}

// The package names the file; a name that reaches outside the section's directory (a
// parent component, a rooted, drive or UNC path, a stream or device colon), that has a
// component of dots and blanks alone, that names a device or one of placement's own
// temporary files, is refused.
bool isSafeName(const Text& name) {
  if (isPathSeparator(name.front())) return false;
  if (name.find(u':') != Text::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !isPathSeparator(name[end])) ++end;
    const Text component = name.substr(start, end - start);
    if (namesNoFile(component) || namesDevice(component) || namesOwnTemporaryFile(component))
      return false;
    start = end + 1;
  }
  return true;
}

// atoi on what the field's first 12 characters give as 8-bit text; out of range it
// saturates, as the Windows runtime does.
int32_t fieldNumber(const Text& field) {
  size_t limit = field.size() < 12 ? field.size() : 12;
  size_t i = 0;
  auto at = [&](size_t k) -> char16_t { return field[k] > 0xFF ? u'?' : field[k]; };
  while (i < limit && (at(i) == u' ' || (at(i) >= u'\t' && at(i) <= u'\r'))) ++i;
  bool negative = false;
  if (i < limit && (at(i) == u'+' || at(i) == u'-')) {
    negative = at(i) == u'-';
    ++i;
  }
  int64_t value = 0;
  for (; i < limit && at(i) >= u'0' && at(i) <= u'9'; ++i) value = value * 10 + (at(i) - u'0');
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Takes the next field off rest. False when a field before the fourth has no "." after it.
bool nextField(Text& rest, int fieldIndex, Text& field) {
  size_t dot = rest.find(u'.');
  if (dot == Text::npos) {
    if (fieldIndex < 3) return false;
    field = rest;
    rest.clear();
    return true;
  }
  field = rest.substr(0, dot);
  rest.erase(0, dot + 1);
  return true;
}

// Closes a file handle on every way out of writeData.
class HandleCloser {
 public:
  explicit HandleCloser(Handle handle) : handle_(handle) {}
  ~HandleCloser() {
    if (handle_ != kInvalidHandle) platform().closeHandle(handle_);
  }
  bool isValid() const { return handle_ != kInvalidHandle; }
  Handle get() const { return handle_; }
  Handle release() {
    Handle handle = handle_;
    handle_ = kInvalidHandle;
    return handle;
  }

 private:
  Handle handle_;
};

// Makes a file at a fixed name that placement writes, exclusively and as the link itself if
// one stands there (without that, Windows follows a link to a missing target and creates the
// target), so that a link is never written through. A name that is taken is cleared without
// being followed (deleting a link removes the link) and the file made anew. kInvalidHandle
// when the name stays taken or the folder is missing.
Handle createExclusively(const Text& path, uint32_t access, uint32_t shareMode) {
  Platform& p = platform();
  const uint32_t flags = kFileAttributeNormal | kFileFlagOpenReparsePoint;
  Handle file = p.createFile(path, access, shareMode, kCreateNew, flags);
  if (file != kInvalidHandle || p.getLastError() != kErrorFileExists) return file;
  p.deleteFile(path);
  return p.createFile(path, access, shareMode, kCreateNew, flags);
}

// All 64 bits of an open file's size; 0 when it cannot be read.
uint64_t openFileSize(Handle file) {
  Platform& p = platform();
  uint32_t high = 0;
  p.setLastError(kErrorSuccess);
  const uint32_t low = p.getFileSize(file, &high);
  if (low == kInvalidFileSize && p.getLastError() != kErrorSuccess) return 0;
  return (static_cast<uint64_t>(high) << 32) | low;
}

}  // namespace

int32_t CZIPFile::placeFile(Text& directory) {
  const Text& name = fileInfo.fileName;
  if (name.empty()) return 0;
  if (!isSafeName(name)) {
    reportPlacement(u"Copy file failure (unsafe name) - ", name);
    return 0;
  }
  if (directory.empty() || directory.back() != u'\\') directory.push_back(u'\\');
  const Text temporaryDirectory = directory;
  const Text temporaryPath = directory + kTemporaryName;
  directory += name;
  const Text& destination = directory;

  Platform& p = platform();
  if (p.getFileAttributes(destination) != kInvalidFileAttributes) {
    if (fileInfo.overwriteMode == KeepExisting) {
      reportPlacement(u"Not overwriting ", destination);
      return 1;
    }
    if (fileInfo.checkVersion != 0) {
      // Without readable version information the installed text stays empty, which
      // compares as older: the packed file replaces it.
      Text installed;
      fileVersionText(destination, installed);
      if (isNewerVersion(fileInfo.fileVersion, installed) == 0) {
        reportPlacement(u"Current file is newer/same ", destination);
        if (fileInfo.shared != 0) IncrementReferenceCount(destination);
        return 1;
      }
    }
  }

  if (writeData(temporaryPath) == 0) {
    // Nothing is placed, and the log says so: a missing folder as much as a name that
    // stays taken, since the install would otherwise end well with the file missing.
    reportPlacement(u"Copy file failure (temporary file) - ", temporaryPath);
    return 0;
  }

  // Any negative result is an LZERROR value, never a handle.
  int32_t source = p.lzOpenFile(temporaryPath, kOfRead);
  if (source < 0) {
    reportPlacement(u"Copy file failure (LZ32.DLL) - ", temporaryPath);
    return 0;
  }
  // The file is expanded beside its destination and then put in its place in one step, so
  // that an interrupted or failed copy never leaves the destination emptied or cut short
  // (an existing file that must be kept would otherwise stay damaged for good). The file is
  // made here, exclusively, and held open without delete sharing until it is measured, so
  // that LZ32 opens the very file made and no link put at the name in the meantime.
  const Text expandedPath = temporaryDirectory + kExpandedName;
  HandleCloser expansion(
      createExclusively(expandedPath, kGenericRead, kFileShareRead | kFileShareWrite));
  if (!expansion.isValid()) {
    reportPlacement(u"Copy file failure (temporary file) - ", expandedPath);
    p.lzClose(source);
    return 0;
  }
  int32_t target = p.lzOpenFile(expandedPath, kOfCreate);
  if (target < 0) {
    reportPlacement(u"Copy file failure (LZ32.DLL) - ", temporaryPath);
    p.lzClose(source);
    p.closeHandle(expansion.release());
    p.deleteFile(expandedPath);
    return 0;
  }
  int32_t copied = p.lzCopy(source, target);
  p.lzClose(source);
  p.lzClose(target);
  const uint64_t size = openFileSize(expansion.get());
  p.closeHandle(expansion.release());
  // LZCopy counts in 32 signed bits and the record's size has as many: a larger expansion
  // has no size to check against, whatever LZCopy said.
  if (size > static_cast<uint64_t>(INT32_MAX)) {
    reportPlacement(u"Copy file failure (expanded size too large) - ", destination);
    p.deleteFile(expandedPath);
    return 0;
  }
  // A read or write error leaves an incomplete copy: not a placed file.
  if (copied < 0) {
    report(kLevelDetail, u"Copy file failure (LZ32.DLL error %d) -  %s", static_cast<int>(copied),
           destination.c_str());
    p.deleteFile(expandedPath);
    // No room for the output: every later file would fail the same way.
    if (copied == kLzErrorWrite) throw FileException{FileException::diskFull, kErrorDiskFull};
    return 0;
  }
  // A destination in use or read-only cannot be replaced, as it could not be created. The
  // rename replaces whatever stands at the destination, a link included, never its target.
  if (!p.moveFileEx(expandedPath, destination, kMoveFileReplaceExisting)) {
    reportPlacement(u"Copy file failure (LZ32.DLL) - ", temporaryPath);
    p.deleteFile(expandedPath);
    return 0;
  }

  // The size of the file now at the destination, as fileSizeOf would read it there.
  const uint32_t measured = static_cast<uint32_t>(size);
  if (measured != static_cast<uint32_t>(fileInfo.expandedSize)) {
    reportPlacement(u"Copy file error: ", u"(Source and destination sizes do not match)");
    report(kLevelDetail, u"Copy file error: Original size = %d, Copied size = %d \n",
           static_cast<int>(fileInfo.expandedSize),
           static_cast<int>(static_cast<int32_t>(measured)));
  }
  copyDataField.destinationPath = destination;
  p.deleteFile(temporaryPath);
  if (fileInfo.shared != 0) IncrementReferenceCount(destination);
  return 1;
}

int32_t CZIPFile::writeData(const Text& path) {
  Platform& p = platform();
  HandleCloser file(createExclusively(path, kGenericRead | kGenericWrite, 0));
  if (!file.isValid()) return 0;
  writeStoredData(file.get());
  Handle handle = file.release();
  if (!p.closeHandle(handle)) throw FileException::fromError(p.getLastError());
  return 1;
}

int32_t fileVersionText(const Text& path, Text& version) {
  Platform& p = platform();
  uint32_t ignored = 0;
  uint32_t size = p.getFileVersionInfoSize(path, &ignored);
  if (size == 0) return 0;
  std::vector<uint8_t> block(static_cast<size_t>(size) * 2);
  if (!p.getFileVersionInfo(path, 0, size, block.data())) return 0;
  const void* value = nullptr;
  uint32_t length = 0;
  if (!p.verQueryValue(block.data(), u"\\", &value, &length) || value == nullptr) return 0;
  // VS_FIXEDFILEINFO: signature, structure version, then dwFileVersionMS and LS.
  constexpr uint32_t kFixedInfoBytes = 13 * 4;
  if (length < kFixedInfoBytes) return 0;
  uint32_t ms = 0;
  uint32_t ls = 0;
  std::memcpy(&ms, static_cast<const uint8_t*>(value) + 8, 4);
  std::memcpy(&ls, static_cast<const uint8_t*>(value) + 12, 4);
  Text text;
  const uint32_t parts[4] = {ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text.push_back(u'.');
    std::string digits = std::to_string(parts[i]);
    text.append(digits.begin(), digits.end());
  }
  version = text;
  return 1;
}

int32_t isNewerVersion(const Text& stored, const Text& installed) {
  Text storedRest = stored;
  Text installedRest = installed;
  for (int field = 0; field < 4; ++field) {
    Text storedField;
    Text installedField;
    if (!nextField(storedRest, field, storedField)) return 1;
    int32_t storedNumber = fieldNumber(storedField);
    if (!nextField(installedRest, field, installedField)) return 1;
    int32_t installedNumber = fieldNumber(installedField);
    if (installedNumber < storedNumber) return 1;
    if (installedNumber > storedNumber) return 0;
  }
  return 0;
}

uint32_t fileSizeOf(const Text& path) {
  if (path.empty()) return 0;
  Platform& p = platform();
  Handle file = p.createFile(path, kGenericRead | kGenericWrite, kFileShareRead, kOpenExisting,
                             kFileAttributeNormal);
  if (file == kInvalidHandle) return 0;
  uint32_t size = p.getFileSize(file, nullptr);
  p.closeHandle(file);
  return size == kInvalidFileSize ? 0 : size;
}

void removePlacementLeftovers(const Text& directory) {
  for (const char16_t* name : {kTemporaryName, kExpandedName}) {
    const Text path = FilePath(directory, LocalDrive).append(name).text();
    // deleteTree reports the deletion, or why it failed.
    if (fileExists(path)) deleteTree(path, 1);
  }
}

}  // namespace mtasetup
