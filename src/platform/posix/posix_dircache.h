// Case-insensitive name lookup of the embedded platform, with a per-process cache of each
// folder's names by their folded form, so that looking up a name that is not there in its
// exact case does not read the whole folder every time.
//
// The cache of a root is trusted only while the root's change counter (ROOT/locks/generation,
// shared by every process and platform object on the root) has the value it expects and the
// folder's inode and timestamps are unchanged. Every change the platform makes to a folder's
// names is reported here (noteAdded/noteRemoved) after it is made.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace mtasetup {
namespace posix {

class Gate;  // posix_share.h

// The entry of dir whose name matches name without regard to case: the exact name when it
// exists, otherwise the first match in byte order, with whether it is a folder (links
// followed). False when there is none.
bool findNoCase(const Gate& gate, const std::string& dir, const std::string& name,
                std::string* found, bool* isFolder);
// The same, for a caller that has just seen the exact name missing (lstat, ENOENT) and has
// stat'ed dir (dirStat): neither is asked again.
bool findOtherCase(const Gate& gate, const std::string& dir, const std::string& name,
                   const struct stat& dirStat, std::string* found, bool* isFolder);

// The name in dir, whatever its case, answered from the cache alone: only while this process
// holds the machine's gate unbroken and the folder was found to match its stat a moment ago
// (so a change made from outside may go unseen for as long). kFound gives the entry's lstat
// in *st, remembered (*remembered: its size and times may be old) or asked for; kUnknown:
// the caller looks for itself. key: name as foldedName gives it, when the caller has it.
enum class Lookup { kFound, kMissing, kUnknown };
Lookup findHeld(const Gate& gate, std::string_view dir, std::string_view name,
                const std::string* key, std::string* found, bool* isFolder, struct stat* st,
                bool* remembered);
// What lstat says of hostPath, which this process has just made or moved there under its
// hold of the machine, for findHeld.
void noteStat(const Gate& gate, const std::string& hostPath, const struct stat& st);

// hostPath (a full host path) was made, or moved in, by this process. With the machine's
// gate held (posix_share.h): the gate is what orders the changes of all processes. st, when
// given: what lstat says of it, as noteStat takes it.
void noteAdded(const Gate& gate, const std::string& hostPath, const struct stat* st = nullptr);
// hostPath was made by this process as a name that its folder does not show (the spot of a
// nameless file, posix_files.h, which reads of the folder leave out): the folder's stamps
// change, its names do not. With the gate held.
void noteHidden(const Gate& gate, const std::string& hostPath);
// hostPath was deleted, or moved away, by this process; with the gate held.
void noteRemoved(const Gate& gate, const std::string& hostPath);
// The gate's hold lease of root ends: the changes it made are counted for every process.
void settleChanges(const std::string& root, uint64_t lease);

// With the gate locked under its hold: counts a change of names that the folders do not show
// (a file kept out of its folder, posix_files.h), so that other processes know that names
// are changing. False when the change counter cannot say so.
bool noteHeldChange(const Gate& gate);
// Whether a process holding the machine is changing names now (the change counter is odd):
// for a process without the gate, a name found missing may be one the holder keeps out of
// its folder until it lets the gate go.
bool holderChanging(const Gate& gate);

// A name as the cache compares names: Windows' upper case, as UTF-8. False for a name that
// is not UTF-8, which no Windows name can match.
bool foldedName(std::string_view name, std::string* key);

}  // namespace posix
}  // namespace mtasetup
