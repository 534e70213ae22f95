// The archive log of a package: one line per placed file (section, shared flag, quoted
// path), read back by the removal of a section's files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace mtasetup {

// A text file of 8-bit characters with CR LF line ends, opened without sharing. Every
// failure raises a FileException with its cause code.
class ArchiveTextFile {
 public:
  enum Mode {
    Append,  // created when missing, content kept, write only
    Create,  // made new, write only; fails when anything stands at the name
    Read,    // must exist, read only
  };

  ArchiveTextFile() = default;
  ~ArchiveTextFile();
  ArchiveTextFile(const ArchiveTextFile&) = delete;
  ArchiveTextFile& operator=(const ArchiveTextFile&) = delete;

  void open(const Text& path, Mode mode);
  bool isOpen() const { return handle_ != kInvalidHandle; }
  void seekToEnd();
  // Writes the bytes of one line as they stand, and a CR LF after them.
  void writeLine(std::string_view bytes);
  // The next line without its line end, one character per byte; false at the end of the
  // file.
  bool readLine(std::string& line);
  // Puts what was written on the disk.
  void flush();
  void close();
  // Closes, ignoring every error (after an error has been raised).
  void abort();

 private:
  void fill();
  void put(const char* bytes, size_t size);

  Handle handle_ = kInvalidHandle;
  std::vector<char> buffer_;
  size_t position_ = 0;
  bool atEnd_ = false;
};

class ArchiveLog {
 public:
  explicit ArchiveLog(const Text& packageName);
  ~ArchiveLog();
  ArchiveLog(const ArchiveLog&) = delete;
  ArchiveLog& operator=(const ArchiveLog&) = delete;

  const Text& path() const { return path_; }
  int32_t ensureOpen();
  // Appends the line of one placed file; bit 0 of shared marks it S.
  int32_t addEntry(const Text& section, const Text& destination, int32_t shared);
  void close();

 private:
  Text path_;
  ArchiveTextFile file_;
};

// Common Files folder\VORNEX\<package>.arclog
Text archiveLogPath(const Text& packageName);

// Deletes the files of section (every section when none), lowers the counts of its shared
// files and rewrites the log without their lines. Only entries that are plain local paths
// below programDir are handled; any other stays in the log and is reported. 0 on a file
// error.
int32_t removeLoggedFiles(const Text& logPath, const std::optional<Text>& section,
                          const Text& programDir);

// Why the removal keeps an entry's path instead of handling it, or none when the path lies
// below programDir: same drive, no \\?\, \\.\ or UNC prefix, no relative component,
// compared without regard to case.
const char16_t* keptEntryReason(std::u16string_view path, std::u16string_view programDir);

// The log's 8-bit form of a text: a unit above U+00FF becomes "<" four upper-case hex
// digits ">", a line feed CR LF (the text mode's line end), every other character the byte
// of its code. No Windows path holds a "<", so the form of a path reads back unambiguously
// with decodeLogText.
std::string encodeLogText(std::u16string_view text);
Text decodeLogText(std::string_view bytes);

// Splits a line at blanks, tabs and line feeds; a field may be quoted.
void splitFields(const Text& line, std::vector<Text>& fields);

}  // namespace mtasetup
