// Helpers of the file system area that other areas of the embedded platform use.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/posix_platform.h"

namespace mtasetup {
namespace posix {

// Hidden and system attributes live beside the file in this extended attribute (hex text).
constexpr const char* kAttributesXattr = "user.mtasetup.attributes";
uint32_t storedAttributes(const std::string& hostPath);
bool storeAttributes(const std::string& hostPath, uint32_t attributes);
// The attributes GetFileAttributesW gives for the entry at hostPath, whose stat is st.
uint32_t attributesOf(const std::string& hostPath, const struct stat& st);

// Copies the rest of file from (from its position) to file to (at its position), in the
// kernel where the file system allows it. The bytes copied; -1 when reading (*readFailed) or
// writing fails, with *error the Win32 code; -2 when either handle is not a file of this
// machine's table open for it (a layer over the machine may have made it): nothing is done.
int64_t copyRest(PosixPlatform& platform, Handle from, Handle to, bool* readFailed,
                 uint32_t* error);

// A file made under this process's hold of the machine where a file deleted under the same
// hold was parked (the temporary file a placement makes, writes, reads back and deletes, once
// a file), kept in memory: no other process can look at it while the hold is unbroken, and
// this process's calls on it are answered here. Anything else that would meet it on disk
// has it written out first (spillMemoryFile, posix_share.h), as has the end of the hold; a
// deletion with no handle open parks the file again without a call to the kernel.
struct FileObject;
struct MemoryFile {
  // More than this is written out: the temporary file of a large record is no memory's.
  static constexpr size_t kLimit = size_t(1) << 20;
  std::mutex mutex;  // bytes, st, written, error and openers
  std::string host;
  struct stat st = {};      // as lstat will say once it is written out
  struct stat parked = {};  // the emptied and marked file at the name meanwhile
  std::string bytes;
  bool written = false;  // written out: its handles have descriptors now
  uint32_t error = 0;    // writing it out failed: every call on its handles fails so
  std::vector<FileObject*> openers;
};

// True for a name ending in .exe, .com or .bat (any case): a program on Windows.
bool hasProgramName(const std::string& hostPath);

}  // namespace posix
}  // namespace mtasetup
