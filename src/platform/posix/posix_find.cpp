// FindFirstFileW, FindNextFileW and FindClose on the embedded platform: a folder's entries
// matched against a wildcard pattern, sorted and kept in the machine's find table.
#include "platform/posix/posix_find.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "platform/common/path_names.h"
#include "platform/posix/posix_dircache.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_recycled.h"
#include "platform/posix/posix_share.h"
#include "platform/posix/posix_text.h"

namespace mtasetup {

namespace {

FindData findDataOf(const Text& name, const std::string& hostPath, const struct stat& st) {
  FindData data;
  data.name = name;
  data.attributes = posix::attributesOf(hostPath, st);
  if (!S_ISDIR(st.st_mode)) {
    uint64_t size = static_cast<uint64_t>(st.st_size);
    data.sizeHigh = static_cast<uint32_t>(size >> 32);
    data.sizeLow = static_cast<uint32_t>(size);
  }
  return data;
}

// Wildcard match as FindFirstFileW does it: '*' any run, '?' one unit, no regard to case;
// a pattern ending in ".*" also takes names without an extension.
bool wildcardMatch(const Text& pattern, size_t p, const Text& name, size_t n) {
  while (p < pattern.size()) {
    char16_t c = pattern[p];
    if (c == u'*') {
      while (p < pattern.size() && pattern[p] == u'*') ++p;
      if (p == pattern.size()) return true;
      for (size_t k = n; k <= name.size(); ++k)
        if (wildcardMatch(pattern, p, name, k)) return true;
      return false;
    }
    if (n >= name.size()) return false;
    if (c != u'?' && posix::foldUnit(c) != posix::foldUnit(name[n])) return false;
    ++p;
    ++n;
  }
  return n == name.size();
}

bool nameMatches(const Text& pattern, const Text& name) {
  if (wildcardMatch(pattern, 0, name, 0)) return true;
  return pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, u".*") == 0 &&
         name.find(u'.') == Text::npos && wildcardMatch(pattern, 0, Text(name).append(1, u'.'), 0);
}

}  // namespace

namespace posix {

FindHandle FindTable::add(std::vector<FindData> entries) {
  std::lock_guard<std::mutex> lock(mutex_);
  FindHandle handle = next_;
  next_ += 4;
  listings_[handle].entries = std::move(entries);
  return handle;
}

uint32_t FindTable::next(FindHandle find, FindData* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = listings_.find(find);
  if (it == listings_.end()) return kErrorInvalidHandle;
  Listing& listing = it->second;
  if (listing.next >= listing.entries.size()) return kErrorNoMoreFiles;
  *data = listing.entries[listing.next++];
  return kErrorSuccess;
}

bool FindTable::close(FindHandle find) {
  std::lock_guard<std::mutex> lock(mutex_);
  return listings_.erase(find) != 0;
}

}  // namespace posix

FindHandle PosixPlatform::findFirstFile(const Text& pattern, FindData* data) {
  size_t cut = pattern.size();
  while (cut > 0 && !isPathSeparator(pattern[cut - 1])) --cut;
  Text folder = pattern.substr(0, cut);
  Text namePattern = pattern.substr(cut);
  if (cut == 0 && pattern.size() >= 2 && pattern[1] == u':') {
    folder = pattern.substr(0, 2);
    folder.push_back(u'\\');
    namePattern = pattern.substr(2);
  }
  if (folder.empty()) folder.push_back(u'.');
  if (namePattern.empty()) return failWith(kErrorFileNotFound, kInvalidHandle);
  if (std::any_of(namePattern.begin(), namePattern.end(), isReservedNameUnit))
    return failWith(kErrorInvalidName, kInvalidHandle);
  std::string host;
  uint32_t error;
  if (!resolvePath(folder, &host, &error)) return failWith(error, kInvalidHandle);
  struct stat st;
  if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return failWith(kErrorPathNotFound, kInvalidHandle);
  // A drive's root has no "." and "..".
  size_t afterDrive = folder.size() >= 2 && folder[1] == u':' ? 2 : 0;
  bool driveRoot =
      afterDrive == 2 && std::all_of(folder.begin() + 2, folder.end(), isPathSeparator);
  // A file this process keeps in memory is listed as it will stand on disk: it is written
  // out first.
  std::optional<posix::GateHold> held;
  if (gate().hasMemoryFile() || gate().hasNameless()) {
    held.emplace(gate());
    if (held->error() == kErrorSuccess) posix::spillMemoryFile(gate());
  } else if (gate().lease() == 0 && !gate().lockedHere() && posix::holderChanging(gate())) {
    // A holder of the machine may keep a file of this folder out of it: with the gate, it
    // is in place.
    held.emplace(gate());
  }
  std::vector<std::pair<Text, FindData>> found;
  DIR* dir = opendir(host.c_str());
  if (dir == nullptr) return failWithErrno(posix::ErrnoContext::kAccess, kInvalidHandle);
  std::string prefix = host + (host.back() == '/' ? "" : "/");
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    bool dots = name == "." || name == "..";
    if (dots && driveRoot) continue;
    Text wide;
    if (!posix::fromHost(name, &wide) || !nameMatches(namePattern, wide)) continue;
    std::string full = prefix + name;
    struct stat entryStat;
    if (stat(full.c_str(), &entryStat) != 0 && lstat(full.c_str(), &entryStat) != 0) continue;
    // A file deleted under a hold of the machine that stands at its name (parked) is gone, as
    // is one made at a name before it is whole (a spot).
    // Another process's hold may keep a file made there in memory, which it writes out
    // before it lets this process have the gate: the name is looked at again under it.
    if (posix::isHiddenMark(entryStat) && !held) {
      held.emplace(gate());
      if (held->error() == kErrorSuccess && stat(full.c_str(), &entryStat) != 0 &&
          lstat(full.c_str(), &entryStat) != 0)
        continue;
    }
    if (posix::isHiddenMark(entryStat)) continue;
    Text key = dots ? Text(name.size() == 1 ? u"\x01" : u"\x02") : posix::foldCase(wide);
    found.emplace_back(key, findDataOf(wide, full, entryStat));
  }
  closedir(dir);
  if (found.empty()) return failWith(kErrorFileNotFound, kInvalidHandle);
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FindData> entries;
  for (auto& f : found) entries.push_back(std::move(f.second));
  *data = entries[0];
  FindHandle handle = finds().add(std::move(entries));
  setLastError(kErrorSuccess);
  return handle;
}

bool PosixPlatform::findNextFile(FindHandle find, FindData* data) {
  uint32_t error = finds().next(find, data);
  return error == kErrorSuccess || failWith(error);
}

bool PosixPlatform::findClose(FindHandle find) {
  return finds().close(find) || failWith(kErrorInvalidHandle);
}

}  // namespace mtasetup
