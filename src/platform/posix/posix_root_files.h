// The files the embedded platform keeps in its root for the processes of one machine (the
// drive map, ROOT/locks, the service records, the exit files). Anyone can damage them: a
// file cut short or filled with other bytes, a FIFO, a folder or a link in a file's place.
// They are opened without waiting and read whole through checks, never mapped, so that a
// damaged one is rebuilt or refused with an error and never blocks or crashes a host.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace mtasetup {
namespace posix {

// Opens path for reading and writing without waiting on what stands there. A regular file
// (not a link) is opened as it is; when nothing is there, an empty one is made (with the
// folder when that is missing too). Anything else in its place (a FIFO, a socket, a
// device, a link) is replaced by an empty file, under a lock on the folder so that two
// processes that replace it at once end with the same file. -1 with errno when none can be
// had (a folder stands there: EISDIR).
int openSharedFile(const std::string& path);

enum class SmallFile { kMissing, kRead, kDamaged };
// Reads the file at path whole, without waiting: kMissing when nothing is there, kDamaged
// when it is no regular file, holds more than limit bytes or cannot be read.
SmallFile readSmallFile(const std::string& path, size_t limit, std::string* content);

// Opens the regular file at path with flags (O_CLOEXEC, O_NOCTTY and O_NONBLOCK are added;
// the last stays, as reads and writes of a regular file do not heed it) and, for a file it
// makes, mode; without waiting on a FIFO or a device: -1 with errno EACCES when path names
// something else, or the errno of open.
// The file's stat goes to *st when given.
int openRegularFile(const std::string& path, int flags, mode_t mode = 0666,
                    struct stat* st = nullptr);

// Makes the folder at path and every missing folder above it; false when one cannot be made.
bool makeFolders(const std::string& path);

}  // namespace posix
}  // namespace mtasetup
