// Core of the embedded platform: errors, modes, text, time, the root, drives and the
// mapping of Windows paths onto host paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/posix/posix_dircache.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_root_files.h"
#include "platform/posix/posix_text.h"

namespace mtasetup {

namespace {
thread_local uint32_t lastError = 0;
uint32_t errorMode = 0;
std::mutex errorModeMutex;

struct DriveTypeName {
  const char* name;
  uint32_t type;
};
constexpr DriveTypeName kDriveTypes[] = {{"fixed", kDriveFixed},     {"removable", kDriveRemovable},
                                         {"remote", kDriveRemote},   {"cdrom", kDriveCdrom},
                                         {"ramdisk", kDriveRamdisk}, {"none", kDriveNoRootDir}};

bool makeDirectories(const std::string& path) {
  std::string partial;
  std::stringstream parts(path);
  std::string part;
  if (!path.empty() && path[0] == '/') partial = "/";
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    partial += part;
    if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
    partial += '/';
  }
  return true;
}

// The lines of the drive map; false when it is damaged (no regular file, NUL bytes, or
// larger than any map of 26 letters and their comments).
constexpr size_t kMaxDriveMap = 1 << 20;
bool driveMapLines(const std::string& path, std::vector<std::string>* lines) {
  lines->clear();
  std::string content;
  posix::SmallFile got = posix::readSmallFile(path, kMaxDriveMap, &content);
  if (got == posix::SmallFile::kDamaged || content.find('\0') != std::string::npos) return false;
  std::stringstream in(content);
  std::string line;
  while (std::getline(in, line)) lines->push_back(line);
  return true;
}

// Small files written on plain descriptors, close-on-exec like every descriptor here.
bool writeWhole(const std::string& path, const std::string& content) {
  int fd = posix::openRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    ssize_t put = write(fd, content.data() + done, content.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) break;
    done += static_cast<size_t>(put);
  }
  return close(fd) == 0 && done == content.size();
}

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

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

bool isBadNameUnit(char16_t c) {
  return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' ||
         c == u'*';
}

}  // namespace

struct PosixPlatform::DriveMap {
  struct Drive {
    std::string folder;
    uint32_t type;
  };
  std::mutex mutex;
  bool loaded = false;
  struct timespec stamp = {0, 0};
  off_t size = -1;
  std::map<char16_t, Drive> drives;
};

PosixPlatform::PosixPlatform(std::string rootDir)
    : root_(std::move(rootDir)), drives_(std::make_unique<DriveMap>()) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}
PosixPlatform::~PosixPlatform() = default;

std::string PosixPlatform::defaultRoot() {
  if (const char* r = std::getenv("MTASETUP_ROOT"); r != nullptr && *r != 0) return r;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x != 0)
    return std::string(x) + "/mtasetup";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share/mtasetup";
}

void PosixPlatform::ensureSetUp() {
  std::call_once(setUpOnce_,
                 [this] { makeDirectories(root_ + "/drive_c/Program Files/Common Files"); });
}

bool PosixPlatform::driveOf(char16_t letter, std::string* hostFolder, uint32_t* type) {
  letter = posix::foldUnit(letter);
  if (letter < u'A' || letter > u'Z') return false;
  std::lock_guard<std::mutex> lock(drives_->mutex);
  std::string file = root_ + "/drives";
  struct stat st;
  bool present = stat(file.c_str(), &st) == 0;
  bool current = drives_->loaded && (present ? (st.st_mtim.tv_sec == drives_->stamp.tv_sec &&
                                                st.st_mtim.tv_nsec == drives_->stamp.tv_nsec &&
                                                st.st_size == drives_->size)
                                             : drives_->size == -1);
  if (!current) {
    auto& drives = drives_->drives;
    drives.clear();
    drives[u'C'] = {root_ + "/drive_c", kDriveFixed};
    drives[u'Z'] = {"/", kDriveFixed};
    drives_->size = -1;
    std::vector<std::string> lines;
    if (present) {
      drives_->stamp = st.st_mtim;
      drives_->size = st.st_size;
      // A damaged map leaves the machine without drives: a path on any of them fails
      // with an error rather than reaching a folder the map may not name.
      if (!driveMapLines(file, &lines)) drives.clear();
      for (const std::string& line : lines) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        if (line.size() < start + 2 || line[start + 1] != ':') continue;
        char16_t drive = posix::foldUnit(static_cast<char16_t>(line[start]));
        if (drive < u'A' || drive > u'Z') continue;
        std::string rest = line.substr(start + 2);
        rest.erase(0, rest.find_first_not_of(" \t"));
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
          rest.pop_back();
        uint32_t driveType = kDriveFixed;
        std::string word = rest.substr(0, rest.find_first_of(" \t"));
        for (const DriveTypeName& t : kDriveTypes) {
          if (word == t.name) {
            driveType = t.type;
            rest.erase(0, word.size());
            rest.erase(0, rest.find_first_not_of(" \t"));
          }
        }
        if (driveType == kDriveNoRootDir || rest.empty()) {
          drives.erase(drive);
        } else {
          while (rest.size() > 1 && rest.back() == '/') rest.pop_back();
          drives[drive] = {rest, driveType};
        }
      }
    }
    drives_->loaded = true;
  }
  auto it = drives_->drives.find(letter);
  if (it == drives_->drives.end()) return false;
  if (hostFolder != nullptr) *hostFolder = it->second.folder;
  if (type != nullptr) *type = it->second.type;
  return true;
}

bool PosixPlatform::mapDrive(char16_t letter, const std::string& hostFolder, uint32_t type) {
  letter = posix::foldUnit(letter);
  if (letter < u'A' || letter > u'Z' || hostFolder.find('\n') != std::string::npos) return false;
  if (!makeDirectories(root_)) return false;
  std::string file = root_ + "/drives";
  std::vector<std::string> kept;
  std::vector<std::string> lines;
  if (!driveMapLines(file, &lines)) return false;
  for (const std::string& line : lines) {
    size_t start = line.find_first_not_of(" \t");
    bool same = start != std::string::npos && line.size() > start + 1 && line[start + 1] == ':' &&
                posix::foldUnit(static_cast<char16_t>(line[start])) == letter;
    if (!same) kept.push_back(line);
  }
  std::string entry(1, static_cast<char>(letter));
  entry += ": ";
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
  std::lock_guard<std::mutex> lock(drives_->mutex);
  drives_->loaded = false;
  return true;
}

bool PosixPlatform::resolvePath(const Text& windowsPath, std::string* hostPath, uint32_t* error) {
  auto fail = [error](uint32_t code) {
    if (error != nullptr) *error = code;
    return false;
  };
  ensureSetUp();
  // Views into the caller's text: a long path costs no copies of itself.
  std::u16string_view path(windowsPath);
  // "\\?\C:\..." names the same file as "C:\...".
  if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) && path[2] == u'?' &&
      isSeparator(path[3]))
    path.remove_prefix(4);
  if (path.empty()) return fail(kErrorPathNotFound);
  std::string base;
  size_t pos = 0;
  if (path.size() >= 2 && path[1] == u':') {
    if (!driveOf(path[0], &base, nullptr)) return fail(kErrorPathNotFound);
    pos = 2;
  } else if (isSeparator(path[0])) {
    // UNC names (\\server\share) lead to no drive of this machine.
    if (path.size() >= 2 && isSeparator(path[1])) return fail(kErrorPathNotFound);
    if (!driveOf(u'C', &base, nullptr)) return fail(kErrorPathNotFound);
  } else {
    // A relative path is taken from the host's current directory, as Wine does when it is
    // started from a shell.
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return fail(kErrorPathNotFound);
    base = cwd;
  }
  std::vector<std::u16string_view> components;
  while (pos < path.size()) {
    while (pos < path.size() && isSeparator(path[pos])) ++pos;
    size_t end = pos;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    std::u16string_view part = path.substr(pos, end - pos);
    pos = end;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    // Windows drops trailing dots and blanks from a name.
    while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.remove_suffix(1);
    if (part.empty()) continue;
    for (char16_t c : part)
      if (isBadNameUnit(c)) return fail(kErrorInvalidName);
    components.push_back(part);
  }
  std::vector<std::string> names(components.size());
  std::string exact = base;
  for (size_t i = 0; i < components.size(); ++i) {
    // More than 255 units are more than 255 bytes: such a name is refused before it is
    // converted, unless the conversion would refuse it first.
    if (components[i].size() > 255 && !hasLoneSurrogate(components[i]))
      return fail(kErrorFilenameExcedRange);
    if (!posix::toHost(Text(components[i]), &names[i])) return fail(kErrorInvalidName);
    if (names[i].size() > 255) return fail(kErrorFilenameExcedRange);
    if (exact.back() != '/') exact += '/';
    exact += names[i];
  }
  struct stat st;
  // Mostly the path is there as written: one lookup, in which the kernel has found every
  // folder on the way, gives the answer that the walk below would give.
  if (!components.empty() && lstat(exact.c_str(), &st) == 0) {
    *hostPath = exact;
    if (error != nullptr) *error = kErrorSuccess;
    return true;
  }
  // A new file in a folder named as it is: only the last name needs looking for.
  if (components.size() >= 2 && errno == ENOENT) {
    const std::string parent = exact.substr(0, exact.size() - names.back().size() - 1);
    if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::string found;
      bool folder = false;
      bool exists = posix::findNoCase(root_, parent, names.back(), &found, &folder);
      *hostPath = parent + "/" + (exists ? found : names.back());
      if (error != nullptr) *error = kErrorSuccess;
      return true;
    }
  }
  if (stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(kErrorPathNotFound);
  std::string current = base;
  for (size_t i = 0; i < components.size(); ++i) {
    const std::string& name = names[i];
    std::string found;
    bool folder = false;
    bool exists = posix::findNoCase(root_, current, name, &found, &folder);
    if (current.back() != '/') current += '/';
    current += exists ? found : name;
    if (i + 1 < components.size()) {
      if (!exists || !folder) return fail(kErrorPathNotFound);
    }
  }
  *hostPath = current;
  if (error != nullptr) *error = kErrorSuccess;
  return true;
}

uint32_t PosixPlatform::getLastError() { return lastError; }
void PosixPlatform::setLastError(uint32_t code) { lastError = code; }
uint32_t PosixPlatform::setErrorMode(uint32_t mode) {
  std::lock_guard<std::mutex> lock(errorModeMutex);
  uint32_t previous = errorMode;
  errorMode = mode;
  return previous;
}

Text PosixPlatform::ansiToText(const std::string& bytes) {
  Text out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) out.push_back(static_cast<char16_t>(c));
  return out;
}

SystemTime PosixPlatform::systemTimeUtc() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  gmtime_r(&ts.tv_sec, &tm);
  SystemTime st;
  st.year = static_cast<uint16_t>(tm.tm_year + 1900);
  st.month = static_cast<uint16_t>(tm.tm_mon + 1);
  st.dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  st.day = static_cast<uint16_t>(tm.tm_mday);
  st.hour = static_cast<uint16_t>(tm.tm_hour);
  st.minute = static_cast<uint16_t>(tm.tm_min);
  st.second = static_cast<uint16_t>(tm.tm_sec);
  st.milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
  return st;
}

void PosixPlatform::sleep(uint32_t milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

PosixPlatform& PosixPlatform::processMachine() {
  static PosixPlatform machine(PosixPlatform::defaultRoot());
  return machine;
}

Platform& defaultPlatform() { return PosixPlatform::processMachine(); }

}  // namespace mtasetup
