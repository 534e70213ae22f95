// The archive stream over a package file: a buffered sequential reader, or a writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "package/file_errors.h"
#include "platform/platform.h"

namespace mtasetup {

class Archive {
 public:
  enum Mode { Load, Store };
  static constexpr size_t kDefaultBufferSize = 4096;

  // Over a file opened through the platform; the archive does not close it.
  Archive(Handle file, Mode mode, size_t bufferSize = kDefaultBufferSize);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  bool isLoading() const { return mode_ == Load; }
  bool isStoring() const { return mode_ == Store; }

  // Reading: ArchiveException(endOfFile) when the file ends before the value is complete,
  // FileException when the read fails, MemoryException when a length cannot be had.
  uint16_t readWord();
  uint32_t readDword();
  uint32_t readCount();                         // byte-array count: WORD, or 0xFFFF and a DWORD
  Text readString();                            // archive string in either text form
  size_t readBytes(void* buffer, size_t size);  // what was there, up to size
  // Passes over n bytes that requireRemaining(n) has found there.
  void skipBytes(uint64_t n);
  // Like skipBytes, and gives the offset in the file where the bytes passed over begin.
  uint64_t skipBytesAt(uint64_t n);
  // Hands the size bytes at offset in the file to sink, in pieces of at most piece bytes,
  // then reads on from where it stood. FileException when a read fails, end of file when
  // the file ends first; what sink raises goes through.
  void readRange(uint64_t offset, uint64_t size, size_t piece,
                 const std::function<void(const uint8_t*, size_t)>& sink);
  // How many bytes are left in the file from the read position (reads only); when the file
  // is known to hold at least wanted of them, possibly only that many is told.
  uint64_t remaining(uint64_t wanted = UINT64_MAX);
  // The offset in the file of the next byte to read (reads only; for messages).
  uint64_t position();
  // Throws end of file when fewer than n bytes are left, so that a forged length fails
  // before its memory is asked for.
  void requireRemaining(uint64_t n);

  // Writing (UTF-16 form for every text): FileException when the write fails.
  void writeWord(uint16_t value);
  void writeDword(uint32_t value);
  void writeCount(uint32_t count);
  void writeString(const Text& text);
  void writeBytes(const void* buffer, size_t size);

  // Writes out what is buffered (a writer); a reader drops its buffer.
  void flush();
  // Ends the archive, ignoring every error (after an error has been raised).
  void abort();

 private:
  // Makes at least n bytes readable in the buffer (n <= its size), or throws end of file.
  void need(size_t n);
  // Reads more of the file into the buffer; false at the end of the file.
  bool fill();
  uint8_t readByte();
  void seekTo(uint64_t offset);
  // readFile and setFilePointer on the file, raising their failures and keeping at_.
  uint32_t readSome(void* buffer, uint32_t size);
  uint64_t movePointer(int64_t distance, uint32_t method);
  void put(const void* data, size_t size);
  [[noreturn]] void raiseLastError();

  Handle file_;
  Mode mode_;
  std::vector<uint8_t> buffer_;
  size_t position_ = 0;  // next byte in buffer_
  size_t limit_ = 0;     // bytes valid in buffer_
  bool aborted_ = false;
  // The file's size when last asked: a file that was that large still holds what it held,
  // unless cut short meanwhile, which the read then finds.
  uint64_t knownSize_ = 0;
  // Where the file stands, when known (knownAt_): counted from the reads and moves made.
  uint64_t at_ = 0;
  bool knownAt_ = false;
};

}  // namespace mtasetup
