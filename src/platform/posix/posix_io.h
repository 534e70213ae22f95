// Reads and writes on host descriptors, each retrying what was interrupted (EINTR) and what
// moved fewer bytes than asked, so that no caller loops around read or write itself. The Full
// forms call nothing but read, write, pread and pwrite: a child between fork and exec may
// use them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace mtasetup {
namespace posix {

// Reads size bytes, or as many as there are before the end of the file: true with *done the
// bytes read, false with errno and *done the bytes read before the failure. The At forms
// read at offset and leave the descriptor's position alone.
bool readFull(int fd, void* buffer, size_t size, size_t* done);
bool readFullAt(int fd, void* buffer, size_t size, off_t offset, size_t* done);

// The same for a regular file, which gives fewer bytes than asked only at its end: one
// transfer, made again only when it was interrupted before it moved anything (the end is not
// asked for a second time).
bool readRegular(int fd, void* buffer, size_t size, size_t* done);

// Writes size bytes: true, or false with errno and *done (when given) the bytes written
// before the failure.
bool writeFull(int fd, const void* buffer, size_t size, size_t* done = nullptr);
bool writeFullAt(int fd, const void* buffer, size_t size, off_t offset, size_t* done = nullptr);

// Appends the file of fd from its start to its end to *content: false when reading fails or
// the file holds more than limit bytes (what was read before stays in *content).
bool readWhole(int fd, size_t limit, std::string* content);

}  // namespace posix
}  // namespace mtasetup
