// Windows paths onto host paths: the drive, the components found whatever their case.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/common/path_names.h"
#include "platform/common/utf8.h"
#include "platform/posix/posix_dircache.h"
#include "platform/posix/posix_drives.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_recycled.h"
#include "platform/posix/posix_share.h"
#include "platform/posix/posix_text.h"

namespace mtasetup {

namespace {

bool hasLoneSurrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// What an ASCII unit is to the parse of a path (any other unit is part of a name): one table
// lookup a unit instead of a row of comparisons.
enum UnitKind : unsigned char { kNameUnit, kSeparatorUnit, kRefusedUnit };

struct UnitKinds {
  UnitKind of[0x80];
  constexpr UnitKinds() : of() {
    for (char16_t c = 0; c < 0x80; ++c)
      of[c] = isPathSeparator(c) ? kSeparatorUnit : isInvalidNameUnit(c) ? kRefusedUnit : kNameUnit;
  }
};

constexpr UnitKinds kUnitKinds;

// name, the last part of a path, when it is a name as it is written: no unit refused, not a
// dot or two, at most 255 units; *kept is it without the dots and blanks Windows drops.
bool plainName(std::u16string_view name, std::u16string_view* kept) {
  if (name.empty() || name.size() > 255 || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c < 0x80 && kUnitKinds.of[c] != kNameUnit) return false;
  while (!name.empty() && isDroppedAtNameEnd(name.back())) name.remove_suffix(1);
  *kept = name;
  return !name.empty();
}

// Where the last part of path starts when it is a plain name (*kept as plainName gives it),
// else 0.
size_t plainLastPart(std::u16string_view path, std::u16string_view* kept) {
  size_t start = path.size();
  while (start > 0 && !isPathSeparator(path[start - 1])) --start;
  return start != 0 && plainName(path.substr(start), kept) ? start : 0;
}

// The components of a path, in order: most paths have a few, kept without an allocation.
class Components {
 public:
  void push_back(std::u16string_view part) {
    if (size_ < kInline)
      inline_[size_] = part;
    else
      more_.push_back(part);
    ++size_;
  }
  void pop_back() {
    --size_;
    if (size_ >= kInline) more_.pop_back();
  }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  std::u16string_view operator[](size_t i) const {
    return i < kInline ? inline_[i] : more_[i - kInline];
  }

 private:
  static constexpr size_t kInline = 24;
  std::u16string_view inline_[kInline];
  std::vector<std::u16string_view> more_;
  size_t size_ = 0;
};

}  // namespace

bool PosixPlatform::resolvePath(const Text& windowsPath, std::string* hostPath, uint32_t* error,
                                bool* found, Seen* seen, bool takesParked) {
  bool met = true;  // unless a lookup says otherwise
  if (found == nullptr) found = &met;
  Seen unused;
  if (seen == nullptr) seen = &unused;
  seen->inMemory = false;
  seen->nameless = false;
  if (!lookUpPath(windowsPath, hostPath, error, found, seen)) return false;
  // The spot of this process's nameless file (posix_files.h) holds nothing: free for a move of
  // the file there, and for any other caller the file is put at its own name first.
  if (gate().hasSpot()) {
    const bool locked = gate().lockedHere();
    std::optional<posix::GateHold> held;
    if (!locked) held.emplace(gate());
    if ((!held || held->error() == kErrorSuccess) && posix::isSpotAt(gate(), *hostPath)) {
      // Nothing there, or the file itself (a read of the folder may have met it).
      auto free = [&] {
        const posix::NamelessFile& file = *gate().namelessFile();
        struct stat there = seen->st;
        if (*found && seen->state != Seen::kPresent && lstat(hostPath->c_str(), &there) != 0)
          return errno == ENOENT;
        return !*found || (there.st_dev == file.st.st_dev && there.st_ino == file.st.st_ino);
      };
      if (locked && seen->takesSpot && free()) {
        *found = false;
        seen->state = Seen::kMissing;
        return true;
      }
      posix::spillNameless(gate());
      return resolvePath(windowsPath, hostPath, error, found, seen, takesParked);
    }
  }
  // Missing, or not looked at: a file this process or the machine's holder keeps out of its
  // folder (posix_files.h) may stand at the name.
  const bool unknown = *found && seen->state == Seen::kUnknown;
  auto absent = [&] {
    struct stat there;
    return !unknown || (lstat(hostPath->c_str(), &there) != 0 && errno == ENOENT);
  };
  // Another process's, while it holds the machine: the holder puts it at its name before it
  // lets the gate go, and it is looked for again with the gate.
  if ((!*found || unknown) && gate().lease() == 0 && !gate().lockedHere() &&
      posix::holderChanging(gate()) && absent()) {
    posix::GateHold held(gate());
    if (held.error() == kErrorSuccess)
      return resolvePath(windowsPath, hostPath, error, found, seen, takesParked);
  }
  // This process's: found at its name by a caller that can take it, put there for any other.
  if ((!*found || unknown) && gate().hasNameless()) {
    const bool locked = gate().lockedHere();
    std::optional<posix::GateHold> held;
    if (!locked) held.emplace(gate());
    if ((!held || held->error() == kErrorSuccess) && posix::isNamelessAt(gate(), *hostPath) &&
        absent()) {
      if (locked && seen->takesNameless) {
        const posix::NamelessFile& file = *gate().namelessFile();
        *found = true;
        seen->state = Seen::kPresent;
        if (file.memory != nullptr) {
          std::lock_guard<std::mutex> lock(file.memory->mutex);
          seen->st = file.memory->st;
          seen->remembered = false;
        } else {
          seen->st = file.st;
          // As it was made: its size and times may have changed through its handles since.
          seen->remembered = true;
        }
        seen->nameless = true;
        return true;
      }
      posix::spillNameless(gate());
      return resolvePath(windowsPath, hostPath, error, found, seen, takesParked);
    }
  }
  // Missing, perhaps by what this process remembers of the folder: a call that changes names
  // (it holds the gate) must not meet a file deleted under its hold at the name.
  if (!*found) {
    if (gate().parkedIno() != 0 && gate().lockedHere())
      posix::putAwayParkedAt(gate(), *hostPath, takesParked);
    if (!takesParked && gate().lease() != 0) noteMissing(*hostPath);
    return true;
  }
  struct stat st;
  const struct stat* entry = seen->state == Seen::kPresent ? &seen->st : nullptr;
  if (entry == nullptr && seen->state == Seen::kUnknown && lstat(hostPath->c_str(), &st) == 0)
    entry = &st;
  // The file this process keeps in memory under its hold (posix_files.h): served from there
  // to a caller that can, written out for any other, which then finds it on disk.
  if (entry != nullptr && gate().isMemoryFile(entry->st_dev, entry->st_ino)) {
    const bool locked = gate().lockedHere();
    std::optional<posix::GateHold> held;
    if (!locked) held.emplace(gate());
    if (held && held->error() != kErrorSuccess) {
      seen->state = Seen::kUnknown;
      return true;
    }
    const std::shared_ptr<posix::MemoryFile> memory = gate().memoryFile();
    if (memory != nullptr && gate().isMemoryFile(entry->st_dev, entry->st_ino)) {
      if (locked && seen->takesMemory && *hostPath == memory->host) {
        std::lock_guard<std::mutex> lock(memory->mutex);
        seen->state = Seen::kPresent;
        seen->st = memory->st;
        seen->remembered = false;
        seen->inMemory = true;
        return true;
      }
      posix::spillMemoryFile(gate());
    }
    // Looked up again: what the lookup saw of the file is not what stands there now.
    return resolvePath(windowsPath, hostPath, error, found, seen, takesParked);
  }
  if (entry == nullptr || !posix::isHiddenMark(*entry)) return true;
  // What this process remembers of a file it made may be old: the mark is asked for.
  if (seen->remembered && (lstat(hostPath->c_str(), &st) != 0 || !posix::isHiddenMark(st))) {
    seen->state = Seen::kUnknown;
    return true;
  }
  // A file deleted under a hold of the machine, still at its name (parked), or one made there
  // before it is whole (a spot): gone for every caller. Under the gate its holder, this
  // process or another, has put it away or may take it for a create at the very name; one
  // still there was left by a holder that died.
  const dev_t dev = entry->st_dev;
  const ino_t ino = entry->st_ino;
  auto missing = [&] {
    *found = false;
    seen->state = Seen::kMissing;
    return true;
  };
  std::optional<posix::GateHold> held;
  if (!gate().lockedHere()) {
    held.emplace(gate());
    if (held->error() != kErrorSuccess) return missing();
  }
  const posix::Gate::ParkedFile* parked = gate().parkedFile();
  if (parked != nullptr && parked->st.st_dev == dev && parked->st.st_ino == ino) {
    if (takesParked && *hostPath == parked->host) return missing();
    posix::putAwayParked(gate());
  } else if (gate().isSpot(dev, ino)) {
    posix::spillNameless(gate());
  } else if (lstat(hostPath->c_str(), &st) == 0 && posix::isHiddenMark(st) &&
             !gate().isSpot(st.st_dev, st.st_ino) && unlink(hostPath->c_str()) == 0) {
    posix::noteRemoved(gate(), *hostPath);
  }
  if (!lookUpPath(windowsPath, hostPath, error, found, seen)) return false;
  // Another one at once: not to be trusted either.
  if (seen->state == Seen::kPresent && posix::isHiddenMark(seen->st)) return missing();
  return true;
}

bool PosixPlatform::lookUpPath(const Text& windowsPath, std::string* hostPath, uint32_t* error,
                               bool* found, Seen* seen) {
  *found = true;
  seen->state = Seen::kUnknown;
  auto fail = [error](uint32_t code) {
    if (error != nullptr) *error = code;
    return false;
  };
  ensureSetUp();
  const uint64_t lease = gate().lease();
  WrittenPaths& memo = written_;
  std::unique_lock<std::mutex> memoLock(memo.mutex, std::defer_lock);
  if (lease != 0) memoLock.lock();
  // While this process holds the machine, a folder it knows answers for its names.
  auto held = [&](const WrittenPath& written) {
    if (!written.keyed) return false;
    const std::string_view exact(written.exact);
    const size_t last = written.last;
    std::string name;
    bool folder = false;
    bool remembered = false;
    struct stat st;
    posix::Lookup answer = posix::findHeld(gate(), exact.substr(0, last - 1), exact.substr(last),
                                           &written.key, &name, &folder, &st, &remembered);
    if (answer == posix::Lookup::kUnknown) return false;
    const bool exists = answer == posix::Lookup::kFound;
    *found = exists;
    seen->state = exists ? Seen::kPresent : Seen::kMissing;
    seen->st = st;
    seen->remembered = remembered;
    hostPath->assign(exact);
    if (exists) hostPath->replace(last, std::string::npos, name);
    if (error != nullptr) *error = kErrorSuccess;
    return true;
  };
  // Takes the next place of the kept paths for a spelling (path: whether the text is kept).
  auto keep = [&](bool path, std::string exact, size_t last, size_t textLast) -> WrittenPath& {
    WrittenPath& written = memo.paths[memo.next];
    memo.next = (memo.next + 1) % std::size(memo.paths);
    written.path.clear();
    if (path) written.path = windowsPath;
    written.exact = std::move(exact);
    written.last = last;
    written.textLast = path ? textLast : 0;
    written.keyed = posix::foldedName(std::string_view(written.exact).substr(last), &written.key);
    return written;
  };
  // Compared as bytes: one vector compare, not a loop over units.
  auto samePrefix = [&](const Text& a, size_t size) {
    return a.size() >= size && windowsPath.size() >= size &&
           std::memcmp(a.data(), windowsPath.data(), size * sizeof(char16_t)) == 0;
  };
  if (lease != 0 && !windowsPath.empty() && memo.lease == lease &&
      memo.drives == drives_->version()) {
    bool seenWhole = false;
    for (const WrittenPath& written : memo.paths) {
      if (written.path.size() != windowsPath.size() ||
          !samePrefix(written.path, windowsPath.size()))
        continue;
      if (held(written)) return true;
      seenWhole = true;
      break;
    }
    // A name beside one looked up a moment ago, in a folder written the same way: the
    // folder's spelling is that one's, and only the name is converted.
    std::u16string_view name;
    const size_t textLast = seenWhole ? 0 : plainLastPart(windowsPath, &name);
    if (textLast != 0) {
      for (const WrittenPath& near : memo.paths) {
        if (near.textLast != textLast || !samePrefix(near.path, textLast)) continue;
        std::string exact;
        exact.reserve(near.last + name.size() + 16);
        exact.assign(near.exact, 0, near.last);
        if (!appendAsUtf8(name, &exact) || exact.size() - near.last > 255) break;
        if (held(keep(true, std::move(exact), near.last, textLast))) return true;
        break;
      }
    }
  }
  // Views into the caller's text: a long path costs no copies of itself.
  std::u16string_view path(windowsPath);
  // "\\?\C:\..." names the same file as "C:\...".
  if (path.size() >= 4 && isPathSeparator(path[0]) && isPathSeparator(path[1]) && path[2] == u'?' &&
      isPathSeparator(path[3]))
    path.remove_prefix(4);
  if (path.empty()) return fail(kErrorPathNotFound);
  // The host path as written: the drive's folder (its first baseSize bytes), then each name
  // converted into it in place; the last name starts at last.
  std::string exact;
  // Room for the drive's folder and the names converted: the folder is copied in without a
  // second allocation.
  exact.reserve(path.size() + 128);
  size_t pos = 0;
  bool onDrive = true;  // not taken from the current directory
  if (path.size() >= 2 && path[1] == u':') {
    if (!driveOf(path[0], &exact, nullptr)) return fail(kErrorPathNotFound);
    pos = 2;
  } else if (isPathSeparator(path[0])) {
    // UNC names (\\server\share) lead to no drive of this machine.
    if (path.size() >= 2 && isPathSeparator(path[1])) return fail(kErrorPathNotFound);
    if (!driveOf(u'C', &exact, nullptr)) return fail(kErrorPathNotFound);
  } else {
    onDrive = false;
    // A relative path is taken from the host's current directory, as Wine does when it is
    // started from a shell.
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return fail(kErrorPathNotFound);
    exact = cwd;
  }
  const size_t baseSize = exact.size();
  Components components;
  while (pos < path.size()) {
    while (pos < path.size() && isPathSeparator(path[pos])) ++pos;
    size_t end = pos;
    bool refused = false;
    for (; end < path.size(); ++end) {
      const char16_t c = path[end];
      if (c >= 0x80) continue;
      const UnitKind kind = kUnitKinds.of[c];
      if (kind == kSeparatorUnit) break;
      refused |= kind == kRefusedUnit;
    }
    // A refused unit is no dot or blank: such a part is a name, and refused as one.
    if (refused) return fail(kErrorInvalidName);
    std::u16string_view part = path.substr(pos, end - pos);
    pos = end;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    while (!part.empty() && isDroppedAtNameEnd(part.back())) part.remove_suffix(1);
    if (part.empty()) continue;
    components.push_back(part);
  }
  exact.reserve(baseSize + path.size() + 16);
  size_t last = baseSize;
  for (size_t i = 0; i < components.size(); ++i) {
    const std::u16string_view component = components[i];
    // More than 255 units are more than 255 bytes: such a name is refused before it is
    // converted, unless the conversion would refuse it first.
    if (component.size() > 255 && !hasLoneSurrogate(component))
      return fail(kErrorFilenameExcedRange);
    if (exact.back() != '/') exact += '/';
    last = exact.size();
    // A NUL, which would end the host name early, was refused above with the other
    // control units.
    if (!appendAsUtf8(component, &exact)) return fail(kErrorInvalidName);
    if (exact.size() - last > 255) return fail(kErrorFilenameExcedRange);
  }
  struct stat st;
  if (components.size() >= 2 && lease != 0) {
    const uint64_t drives = drives_->version();
    if (memo.lease != lease || memo.drives != drives) {
      for (WrittenPath& written : memo.paths) written.path.clear();
      memo.lease = lease;
      memo.drives = drives;
    }
    // A path taken from the current directory is not kept: that may change.
    std::u16string_view name;
    if (held(keep(onDrive, exact, last, plainLastPart(windowsPath, &name)))) return true;
  }
  if (memoLock.owns_lock()) memoLock.unlock();
  // Mostly the path is there as written: one lookup, in which the kernel has found every
  // folder on the way, gives the answer that the walk below would give.
  if (!components.empty() && lstat(exact.c_str(), &st) == 0) {
    seen->state = Seen::kPresent;
    seen->st = st;
    *hostPath = std::move(exact);
    if (error != nullptr) *error = kErrorSuccess;
    return true;
  }
  // A new file in a folder named as it is: only the last name needs looking for.
  if (components.size() >= 2 && errno == ENOENT) {
    const std::string parent = exact.substr(0, last - 1);
    std::string name;
    bool folder = false;
    if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      bool exists = posix::findOtherCase(gate(), parent, exact.substr(last), st, &name, &folder);
      *found = exists;
      if (!exists) seen->state = Seen::kMissing;
      if (exists) exact.replace(last, std::string::npos, name);
      *hostPath = std::move(exact);
      if (error != nullptr) *error = kErrorSuccess;
      return true;
    }
  }
  std::string current = exact.substr(0, baseSize);
  if (stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(kErrorPathNotFound);
  for (size_t i = 0; i < components.size(); ++i) {
    // Converted before without a fault, so again.
    std::string name;
    posix::appendHost(components[i], &name);
    std::string match;
    bool folder = false;
    bool exists = posix::findNoCase(gate(), current, name, &match, &folder);
    if (current.back() != '/') current += '/';
    current += exists ? match : name;
    if (i + 1 < components.size()) {
      if (!exists || !folder) return fail(kErrorPathNotFound);
    }
  }
  *hostPath = current;
  if (error != nullptr) *error = kErrorSuccess;
  return true;
}

void PosixPlatform::noteMissing(const std::string& host) {
  std::lock_guard<std::mutex> lock(missing_.mutex);
  missing_.lease = gate().lease();
  missing_.drives = drives_->version();
  missing_.host.assign(host);
}

bool PosixPlatform::takeSpot(const std::string& host, const std::string& hostFolded,
                             std::string* spot, std::string* folded) {
  auto none = [spot] {
    spot->clear();
    return false;
  };
  {
    std::lock_guard<std::mutex> lock(missing_.mutex);
    const uint64_t lease = gate().lease();
    if (lease == 0 || missing_.lease != lease || missing_.drives != drives_->version() ||
        missing_.host.empty())
      return none();
    spot->swap(missing_.host);
    missing_.host.clear();
  }
  const size_t slash = host.rfind('/');
  if (slash == std::string::npos || spot->size() <= slash + 1 ||
      spot->compare(0, slash + 1, host, 0, slash + 1) != 0 ||
      spot->find('/', slash + 1) != std::string::npos || posix::hasProgramName(*spot))
    return none();
  const std::string_view folder = std::string_view(host).substr(0, slash);
  const std::string_view name = std::string_view(*spot).substr(slash + 1);
  if (!posix::foldedName(name, folded) || *folded == hostFolded) return none();
  // Still missing for the folder cache: nothing has been made at it since, in any case.
  std::string there;
  bool isFolder = false;
  bool remembered = false;
  struct stat st;
  // (When the cache cannot say, the file is made without a name: a read of the folder to
  // know would cost more than the link.)
  if (posix::findHeld(gate(), folder, name, folded, &there, &isFolder, &st, &remembered) !=
      posix::Lookup::kMissing)
    return none();
  return true;
}

}  // namespace mtasetup
