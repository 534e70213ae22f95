// Helpers of the file system area that other areas of the embedded platform use.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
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
// Whether file is a handle on a file kept in memory (MemoryFile below), whose reads cost
// no call to the kernel: reading ahead of what is asked for gains nothing there.
bool inMemory(PosixPlatform& platform, Handle file);
// When file is a handle on the nameless file (below) whose bytes are kept in memory: puts them
// into its descriptor, where they stay while they are not changed, and it stays without a name
// and in memory. 0, or the Win32 error of the gate or of the write (a disk without room).
uint32_t putOnDisk(PosixPlatform& platform, Handle file);

// A file made under this process's hold of the machine where a file deleted under the same
// hold was parked (the temporary file a placement makes, writes, reads back and deletes, once
// a file), kept in memory (or, once a large one has handed its bytes to the expansion, kept
// as those bytes: source below): no other process can look at it while the hold is unbroken, and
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
  // The nameless file's bytes as putOnDisk left them in its descriptor: the bytes are there
  // while mirrored (no change since), and the file there is onDisk bytes long.
  bool mirrored = false;
  size_t onDisk = 0;
  // Or its bytes are the first sourceSize bytes of the file of this descriptor (handOver),
  // which nothing changes while it is kept (Gate::isSourceOf): any change of the memory file
  // writes it out first.
  int source = -1;
  size_t sourceSize = 0;
  size_t size() const { return source >= 0 ? sourceSize : bytes.size(); }
  // With the lock held: the bytes are its own again, and empty.
  void dropSource() {
    if (source >= 0) ::close(source);
    source = -1;
    sourceSize = 0;
  }
  MemoryFile() = default;
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { dropSource(); }
};

// A file made under this process's hold of the machine at a name where nothing was, kept
// out of its folder (O_TMPFILE) while no other process can look: placement makes its
// expansion so, and a rename onto the destination becomes a link of a file that has no
// name yet (in a folder of thousands of names a rename costs ext4 three searches of it, a
// link one). This process's calls find it at its name (resolvePath); anything but an open of
// it or a move of it to a name that is free has it linked at its name first
// (spillMemoryFile, which puts every file kept from its folder in place), as has the end of
// the hold. A holder that dies takes it along: the name never held it.
// While it is small and nothing needs it on disk its bytes stay in memory (memory: its
// handles are that file's, which has no parked file), and go into the descriptor when it
// grows past the limit, when it is linked, or when a handle needs a descriptor: what
// placement does with it (made, opened again by LZ32, filled, measured, closed, moved onto
// its destination) then asks the kernel for the create, one write and the link. Filled
// whole from a large temporary file, it takes that file's inode instead (handOver).
//
// A link costs ext4 the file's place on its list of files without a name, both ways (some
// 10 us a file). So where the folder has a name that a lookup under the hold found missing
// a moment before (placement asks for its destination first), the file is made at that name
// instead (its spot), marked (kPlacingMode, posix_recycled.h) and left out of the folder
// cache's reads: to every call, this process's and others', the spot holds nothing. A move
// of the file to its spot drops the mark; a move elsewhere links it there; anything that
// would meet the spot (a lookup of that name, in any spelling, a listing, another process's
// knock, the end of the hold) has it put at its own name first. A holder that dies leaves
// it marked, and the next lookup under the gate removes it.
struct NamelessFile {
  std::string host;    // the name it stands for, as the create wrote it
  std::string folded;  // its last name, folded
  dev_t folderDev = 0;
  ino_t folderIno = 0;
  int fd = -1;          // the platform's own descriptor, which keeps the file
  struct stat st = {};  // as lstat will say once it has its name (memory's st meanwhile)
  std::shared_ptr<MemoryFile> memory;  // null once the bytes are in the descriptor
  std::string spot;                    // where it stands hidden, or empty: nowhere
  std::string spotFolded;              // the spot's last name, folded
  bool marked = false;                 // its mode on disk is kPlacingMode, not st's
  pid_t owner = 0;  // the process that made it (a child forked meanwhile has a copy)
  NamelessFile() = default;
  NamelessFile(const NamelessFile&) = delete;
  NamelessFile& operator=(const NamelessFile&) = delete;
  // Gone without being moved: its spot holds nothing again.
  ~NamelessFile() {
    if (!spot.empty() && getpid() == owner) ::unlink(spot.c_str());
    if (fd >= 0) ::close(fd);
  }
};
// With the gate locked: whether host names the gate's nameless file.
bool isNamelessAt(const Gate& gate, const std::string& host);
// With the gate locked: whether host names the nameless file's spot, in any spelling.
bool isSpotAt(const Gate& gate, const std::string& host);
// With the gate locked: links the nameless file at target (its bytes put into it first) and
// forgets it; false with errno (it is kept, unless its bytes could not be put into it).
bool linkNameless(Gate& gate, const std::string& target);
// With the gate locked: puts the nameless file, if there is one, at its name.
void spillNameless(Gate& gate);

// The whole of file from (a file of this machine's table on disk, read to at) into file to,
// when to is the nameless file (below), empty and at its start, and from a large file this
// process made under its hold (the temporary file of a placement, just written out), open
// by that handle alone: the two trade inodes, so that the expansion has the bytes without a
// copy, and the temporary file is kept as the gate's memory file whose bytes are the
// expansion's (MemoryFile::source) until it is deleted, or anything would change either.
// The bytes handed over; -1 when it cannot be done so (nothing has changed: copy them).
int64_t handOver(PosixPlatform& platform, Handle from, Handle to, uint64_t at);

// True for a name ending in .exe, .com or .bat (any case): a program on Windows.
bool hasProgramName(const std::string& hostPath);

}  // namespace posix
}  // namespace mtasetup
