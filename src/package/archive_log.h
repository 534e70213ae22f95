// The archive log of a package: one line per placed file (section, shared flag, quoted
// path), read back by the removal of a section's files.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace mtasetup {

// A text file of 8-bit characters with CR LF line ends, opened without sharing. Every
// failure raises a FileException with its cause code.
class ArchiveTextFile {
 public:
  enum Mode {
    Append,  // created when missing, content kept, write only
    Create,  // created or emptied, write only
    Read,    // must exist, read only
  };

  ArchiveTextFile() = default;
  ~ArchiveTextFile();
  ArchiveTextFile(const ArchiveTextFile&) = delete;
  ArchiveTextFile& operator=(const ArchiveTextFile&) = delete;

  void open(const Text& path, Mode mode);
  bool isOpen() const { return handle_ != kInvalidHandle; }
  void seekToEnd();
  // A line feed is written as CR LF; one byte per character, "?" above U+00FF.
  void writeText(const Text& text);
  // The next line without its line end; false at the end of the file.
  bool readLine(Text& line);
  // Puts what was written on the disk.
  void flush();
  void close();
  // Closes, ignoring every error (after an error has been raised).
  void abort();

 private:
  void fill();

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
// files and rewrites the log without their lines. 0 on a file error.
int32_t removeLoggedFiles(const Text& logPath, const std::optional<Text>& section);

// Splits a line at blanks, tabs and line feeds; a field may be quoted.
void splitFields(const Text& line, std::vector<Text>& fields);

}  // namespace mtasetup
