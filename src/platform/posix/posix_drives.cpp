/*
 * Turns drive letters into host folders and drive types, as listed in the text file ROOT/drives,
 * and rewrites that file when a drive is mapped. Lookups are answered from a parsed copy in
 * memory, which is read again once the file's time or size differs or a mapping made through the
 * same object has dropped it. A mapping edits the lines of the file, not the parsed copy, so the
 * next lookup picks it up from disk. The platform's methods tie both to the machine's gate: its
 * lease spares lookups the stat, and its hold covers the whole rewrite.
 */
#include "platform/posix/posix_drives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <vector>

#include "platform/posix/posix_io.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_root_files.h"
#include "platform/posix/posix_share.h"
#include "platform/posix/posix_text.h"

namespace mtasetup {

namespace posix {

namespace {

// Used in both directions: find turns the word into the type, map the type into the word.
struct DriveTypeName {
  const char* name;
  uint32_t type;
};
constexpr DriveTypeName kDriveTypes[] = {{"fixed", kDriveFixed},     {"removable", kDriveRemovable},
                                         {"remote", kDriveRemote},   {"cdrom", kDriveCdrom},
                                         {"ramdisk", kDriveRamdisk}, {"none", kDriveNoRootDir}};

// The lines of the drive map; false when it is damaged (no regular file, NUL bytes, or
// larger than any map of 26 letters and their comments).
constexpr size_t kMaxDriveMap = 1 << 20;
bool driveMapLines(const std::string& path, std::vector<std::string>* lines) {
  lines->clear();
  std::string content;
  SmallFile got = readSmallFile(path, kMaxDriveMap, &content);
  if (got == SmallFile::kDamaged || content.find('\0') != std::string::npos) return false;
  std::stringstream in(content);
  std::string line;
  while (std::getline(in, line)) lines->push_back(line);
  return true;
}

// Small files written on plain descriptors, close-on-exec like every descriptor here.
bool writeWhole(const std::string& path, const std::string& content) {
  int fd = openRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool written = writeFull(fd, content.data(), content.size());
  // close comes first in the test so that the descriptor is released even after a failed write; an
  // error it reports fails the whole write.
  return close(fd) == 0 && written;
}

}  // namespace

bool DriveMap::find(char16_t letter, std::string* hostFolder, uint32_t* type, uint64_t lease) {
  letter = foldUnit(letter);
  if (letter < u'A' || letter > u'Z') return false;
  std::lock_guard<std::mutex> lock(mutex_);
  struct stat st;
  // The same nonzero lease as at the last lookup means the gate was held throughout, so no other
  // process can have gone through mapDrive: the stat is skipped.
  bool unchanged = loaded_ && lease != 0 && lease == checkedUnder_;
  const std::string file = unchanged ? std::string() : root_ + "/drives";
  bool present = !unchanged && stat(file.c_str(), &st) == 0;
  // A size_ of -1 stands for a map that was absent when last looked for, so a file that is still
  // absent does not force a reload.
  bool current =
      unchanged ||
      (loaded_ && (present ? (st.st_mtim.tv_sec == stamp_.tv_sec &&
                              st.st_mtim.tv_nsec == stamp_.tv_nsec && st.st_size == size_)
                           : size_ == -1));
  checkedUnder_ = lease;
  if (!current) {
    version_.fetch_add(1, std::memory_order_acq_rel);
    drives_.clear();
    // Set before the lines are read, so that a line for C or Z replaces or removes the default.
    drives_[u'C'] = {root_ + "/drive_c", kDriveFixed};
    drives_[u'Z'] = {"/", kDriveFixed};
    size_ = -1;
    std::vector<std::string> lines;
    if (present) {
      stamp_ = st.st_mtim;
      size_ = st.st_size;
      // A damaged map leaves the machine without drives: a path on any of them fails
      // with an error rather than reaching a folder the map may not name.
      if (!driveMapLines(file, &lines)) drives_.clear();
      // Lines that do not parse are skipped, and of two lines for one letter the later wins.
      for (const std::string& line : lines) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        if (line.size() < start + 2 || line[start + 1] != ':') continue;
        char16_t drive = foldUnit(static_cast<char16_t>(line[start]));
        if (drive < u'A' || drive > u'Z') continue;
        std::string rest = line.substr(start + 2);
        rest.erase(0, rest.find_first_not_of(" \t"));
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
          rest.pop_back();
        uint32_t driveType = kDriveFixed;
        // The type word is optional: "D: cdrom /mnt/disc" gives cdrom and /mnt/disc, while in "E:
        // /my files" the word "/my" matches no type, so the whole rest stays the folder and the
        // type fixed.
        std::string word = rest.substr(0, rest.find_first_of(" \t"));
        for (const DriveTypeName& t : kDriveTypes) {
          if (word == t.name) {
            driveType = t.type;
            rest.erase(0, word.size());
            rest.erase(0, rest.find_first_not_of(" \t"));
          }
        }
        if (driveType == kDriveNoRootDir || rest.empty()) {
          drives_.erase(drive);
        } else {
          while (rest.size() > 1 && rest.back() == '/') rest.pop_back();
          // Trailing slashes are gone by now, "/mnt/d//" being kept as "/mnt/d", but a lone "/"
          // stays.
          drives_[drive] = {rest, driveType};
        }
      }
    }
    loaded_ = true;
  }
  auto it = drives_.find(letter);
  if (it == drives_.end()) return false;
  if (hostFolder != nullptr) *hostFolder = it->second.folder;
  if (type != nullptr) *type = it->second.type;
  return true;
}

// An empty hostFolder unmaps the letter. A newline is refused because it would split the entry
// into two lines. The mutex covers only the last step, so the caller must hold the gate to keep
// other writers out between the read and the rename.
bool DriveMap::map(char16_t letter, const std::string& hostFolder, uint32_t type) {
  letter = foldUnit(letter);
  if (letter < u'A' || letter > u'Z' || hostFolder.find('\n') != std::string::npos) return false;
  if (!makeFolders(root_)) return false;
  std::string file = root_ + "/drives";
  std::vector<std::string> kept;
  std::vector<std::string> lines;
  // A damaged map is left as it is and the mapping fails.
  if (!driveMapLines(file, &lines)) return false;
  for (const std::string& line : lines) {
    size_t start = line.find_first_not_of(" \t");
    bool same = start != std::string::npos && line.size() > start + 1 && line[start + 1] == ':' &&
                foldUnit(static_cast<char16_t>(line[start])) == letter;
    // Comments and other letters' lines survive unchanged; every older line for this letter goes.
    if (!same) kept.push_back(line);
  }
  std::string entry(1, static_cast<char>(letter));
  entry += ": ";
  // Stays "fixed" for a type that the table does not list.
  const char* typeName = "fixed";
  for (const DriveTypeName& t : kDriveTypes)
    if (t.type == type) typeName = t.name;
  if (hostFolder.empty()) {
    entry += "none";
  } else {
    entry += typeName;
    entry += ' ';
    entry += hostFolder;
  }
  kept.push_back(entry);
  // Written aside and renamed, so that a reader never sees half a map.
  std::string temp = file + ".new." + std::to_string(getpid());
  std::string content;
  for (const std::string& line : kept) content += line + "\n";
  if (!writeWhole(temp, content) || rename(temp.c_str(), file.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Forces a reload even under an unchanged lease, or when the new file has the old one's time and
  // size.
  loaded_ = false;
  version_.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

}  // namespace posix

bool PosixPlatform::driveOf(char16_t letter, std::string* hostFolder, uint32_t* type) {
  return drives_->find(letter, hostFolder, type, gate().lease());
}

bool PosixPlatform::mapDrive(char16_t letter, const std::string& hostFolder, uint32_t type) {
  // Under the gate: a process holding it across calls knows the map it has read stands. A
  // gate that cannot be used is held by nobody.
  posix::makeFolders(root() + "/locks");
  // Taken before the map is read: two processes editing the same old copy would otherwise lose one
  // of the changes.
  posix::GateHold held(gate());
  return drives_->map(letter, hostFolder, type);
}

}  // namespace mtasetup
