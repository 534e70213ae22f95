/*
 * One loop for reads and one for writes carry the Full functions, each asking again for the
 * remainder until the size is met. A negative offset stands for the descriptor's own position,
 * which the At forms leave alone. readRegular makes its own single transfer, and readWhole goes
 * through readFullAt block by block.
 */
#include "platform/posix/posix_io.h"

#include <unistd.h>

#include <cerrno>

namespace mtasetup {
namespace posix {

namespace {

// One transfer of at most size bytes at offset (-1: at the descriptor's position).
ssize_t readSome(int fd, char* buffer, size_t size, off_t offset) {
  return offset < 0 ? read(fd, buffer, size) : pread(fd, buffer, size, offset);
}
ssize_t writeSome(int fd, const char* buffer, size_t size, off_t offset) {
  return offset < 0 ? write(fd, buffer, size) : pwrite(fd, buffer, size, offset);
}

bool readLoop(int fd, void* buffer, size_t size, off_t offset, size_t* done) {
  char* bytes = static_cast<char*>(buffer);
  *done = 0;
  while (*done < size) {
    // pread moves no position, so the bytes done are added to the offset; at -1 the kernel
    // advances by itself.
    ssize_t got = readSome(fd, bytes + *done, size - *done,
                           offset < 0 ? offset : offset + static_cast<off_t>(*done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    // The end of the file is a success: only *done below size shows it.
    if (got == 0) break;
    *done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

bool readRegular(int fd, void* buffer, size_t size, size_t* done) {
  ssize_t got;
  do {
    got = read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  *done = got < 0 ? 0 : static_cast<size_t>(got);
  return got >= 0;
}

namespace {

bool writeLoop(int fd, const void* buffer, size_t size, off_t offset, size_t* done) {
  const char* bytes = static_cast<const char*>(buffer);
  // Counted apart because done may be null here, unlike in readLoop.
  size_t written = 0;
  bool ok = true;
  while (written < size) {
    ssize_t put = writeSome(fd, bytes + written, size - written,
                            offset < 0 ? offset : offset + static_cast<off_t>(written));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      ok = false;
      break;
    }
    written += static_cast<size_t>(put);
  }
  if (done != nullptr) *done = written;
  return ok;
}

}  // namespace

bool readFull(int fd, void* buffer, size_t size, size_t* done) {
  return readLoop(fd, buffer, size, -1, done);
}

bool readFullAt(int fd, void* buffer, size_t size, off_t offset, size_t* done) {
  return readLoop(fd, buffer, size, offset, done);
}

bool writeFull(int fd, const void* buffer, size_t size, size_t* done) {
  return writeLoop(fd, buffer, size, -1, done);
}

bool writeFullAt(int fd, const void* buffer, size_t size, off_t offset, size_t* done) {
  return writeLoop(fd, buffer, size, offset, done);
}

bool readWhole(int fd, size_t limit, std::string* content) {
  char buffer[4096];
  for (off_t at = 0;;) {
    size_t got = 0;
    bool read = readFullAt(fd, buffer, sizeof buffer, at, &got);
    // Bytes already in *content count too. Starting empty with limit 5000, a 10000-byte file fails
    // at 4096 + 4096, leaving 4096 appended.
    if (content->size() + got > limit) return false;
    content->append(buffer, got);
    if (!read) return false;
    // A file of exactly 4096 bytes needs a second pass, which gets 0 and ends here.
    if (got < sizeof buffer) return true;
    at += static_cast<off_t>(got);
  }
}

}  // namespace posix
}  // namespace mtasetup
