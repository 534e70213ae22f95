// Folder name cache of the embedded platform (see posix_dircache.h).
//
// Changes made from outside the platform (files copied into a drive folder by hand) are seen
// through the folder's mtime/ctime. Those stamps come from a coarse clock, so a change made in
// the same tick as the last one recorded leaves them as they were. An entry whose stamps are
// recent (within kRacyNs of the moment they were recorded) is therefore read again at the
// first lookup after the window has passed, and an entry this process keeps updating for its
// own changes is read again at least every kRefreshNs. The window that remains: a name
// added or removed from outside may go unseen for up to kRacyNs after the folder's last
// change, or up to kRefreshNs while this process keeps changing that same folder. A variant
// the cache names is always checked with lstat before it is used, so a name removed from
// outside is never handed out.
#include "platform/posix/posix_dircache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/posix/posix_io.h"
#include "platform/posix/posix_root_files.h"
#include "platform/posix/posix_share.h"
#include "platform/posix/posix_text.h"

namespace mtasetup {
namespace posix {

namespace {

constexpr int64_t kRacyNs = 50 * 1000000LL;
// While this process holds the machine, a folder checked against its stat this recently is
// trusted without a new stat.
constexpr int64_t kHeldTrustNs = 50 * 1000000LL;
constexpr int64_t kRefreshNs = 1000 * 1000000LL;
constexpr size_t kMaxFolders = 1024;

int64_t nanos(const struct timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

int64_t now() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return nanos(t);
}

bool sameStamp(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The key names are compared by: Windows' upper case, as UTF-8. False for a name that is
// not UTF-8, which no Windows name can match.
bool foldedKey(std::string_view name, std::string* key) {
  // Mostly ASCII: folded in one pass, and redone the long way if a byte says otherwise.
  key->assign(name);
  unsigned char seen = 0;
  for (char& c : *key) {
    const unsigned char u = static_cast<unsigned char>(c);
    seen |= u;
    c = static_cast<char>(static_cast<unsigned>(u - 'a') < 26u ? u - 32 : u);
  }
  if (seen < 0x80) return true;
  Text wide;
  return fromHost(std::string(name), &wide) && toHost(foldCase(wide), key);
}

struct Folder {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime = {0, 0};
  struct timespec ctime = {0, 0};
  int64_t scannedAt = 0;
  int64_t checkedAt = 0;  // last found to match the folder's stat
  bool racy = false;
  bool updated = false;     // changed by this process since it was read
  bool restamp = false;     // changed by this process since its stamps were taken
  bool collisions = false;  // some key has more than one name (made outside)
  struct Name {
    std::string name;  // the first in byte order
    // What lstat says of it, as this process made it under its hold of the machine
    // (noteStat); dropped with any change of the name. A file written out of memory just
    // after its last write has its times a moment early and its blocks reckoned.
    bool known = false;
    struct stat st;
  };
  std::unordered_map<std::string, Name> names;  // by key

  void stamp(const struct stat& st) {
    dev = st.st_dev;
    ino = st.st_ino;
    mtime = st.st_mtim;
    ctime = st.st_ctim;
  }
  bool sameFolder(const struct stat& st) const {
    return dev == st.st_dev && ino == st.st_ino && sameStamp(mtime, st.st_mtim) &&
           sameStamp(ctime, st.st_ctim);
  }
  int64_t latestStamp() const { return std::max(nanos(mtime), nanos(ctime)); }
  Name& add(const std::string& key, std::string_view name) {
    auto [it, inserted] = names.try_emplace(key);
    Name& entry = it->second;
    entry.known = false;
    if (inserted) entry.name = name;
    if (inserted || entry.name == name) return entry;
    collisions = true;
    if (name < entry.name) entry.name = name;
    return entry;
  }
};

struct RootCache {
  std::mutex mutex;
  int counter = -1;  // ROOT/locks/generation, read and written whole; -1: no caching
  uint64_t expected = 0;
  // The gate's unbroken hold under which the counter is known to be expected, unread.
  uint64_t verifiedLease = 0;
  // This process has changed names under verifiedLease and left the counter odd.
  bool inFlux = false;
  // By the folder's host path; found by a view of a path as well.
  std::map<std::string, Folder, std::less<>> folders;
  // Some folder has been read under two spellings (a drive mapped onto it by another path,
  // a link on the way): a change through one must drop what the others remember.
  bool aliases = false;
  // A path built under the mutex, kept for its room.
  std::string scratch;
};

// With the cache's mutex held, after folder `at` was read: whether it is known under another
// spelling too.
void noteSpellings(RootCache& cache, std::map<std::string, Folder, std::less<>>::iterator at) {
  for (auto it = cache.folders.begin(); !cache.aliases && it != cache.folders.end(); ++it)
    cache.aliases =
        it != at && it->second.dev == at->second.dev && it->second.ino == at->second.ino;
}

// With the cache's mutex held: drops every spelling of the folder dir, but dir itself, that
// the cache holds.
void dropOtherSpellings(RootCache& cache, std::string_view dir) {
  if (!cache.aliases) return;
  dev_t dev = 0;
  ino_t ino = 0;
  if (auto it = cache.folders.find(dir); it != cache.folders.end()) {
    dev = it->second.dev;
    ino = it->second.ino;
  } else {
    struct stat st;
    if (stat(std::string(dir).c_str(), &st) != 0) return;
    dev = st.st_dev;
    ino = st.st_ino;
  }
  for (auto it = cache.folders.begin(); it != cache.folders.end();)
    it = it->first != dir && it->second.dev == dev && it->second.ino == ino
             ? cache.folders.erase(it)
             : std::next(it);
}

bool odd(uint64_t value) { return (value & 1) != 0; }

// The change counter is eight bytes, read and written with pread and pwrite (a mapping of it
// would crash the process the moment someone cut the file short). Only a change, made with
// the machine's gate held, writes it, so no two writers meet. A counter of another size is
// damaged: readers trust no cache while it is, and the next change writes it again with a
// value no process expects, so that every cache of the root is read again.
//
// An even value is settled: each change outside a hold of the gate adds two. A process that
// holds the gate across calls (Gate::hold) makes it odd at its first change and even again
// when it lets the gate go; in between its changes are not counted one by one. Another
// process that finds an odd value trusts no cache until the value is even again; the holder
// itself knows that nothing changed behind it while its hold is unbroken, and reads nothing.
bool readCounter(int fd, uint64_t* value) {
  unsigned char bytes[16];
  // A read of a regular file that stops short has met its end: eight bytes at once are the
  // whole counter, without a second read to see the end.
  ssize_t once = pread(fd, bytes, sizeof bytes, 0);
  size_t got = once < 0 ? 0 : static_cast<size_t>(once);
  if (got != 8 && (!readFullAt(fd, bytes, sizeof bytes, 0, &got) || got != 8)) return false;
  std::memcpy(value, bytes, 8);
  return true;
}

// rebuild: the file may hold more than the counter, which goes.
bool writeCounter(int fd, uint64_t value, bool rebuild) {
  return writeFullAt(fd, &value, 8, 0) && (!rebuild || ftruncate(fd, 8) == 0);
}

// A settled value unlike any a process of the root has seen.
uint64_t freshCounter() {
  return (static_cast<uint64_t>(now()) ^ (static_cast<uint64_t>(getpid()) << 40)) & ~uint64_t(1);
}

// With the cache's mutex held: whether the cache may be used now, reading the counter unless
// this hold of the gate has read it already. lease: the caller's unbroken hold, or 0.
bool counterKnown(RootCache& cache, uint64_t lease) {
  if (cache.counter < 0) return false;
  if (lease != 0 && cache.verifiedLease == lease) return true;
  uint64_t generation = 0;
  if (!readCounter(cache.counter, &generation)) return false;
  cache.inFlux = false;
  cache.verifiedLease = 0;
  if (generation != cache.expected) {
    cache.folders.clear();
    cache.expected = generation;
  }
  // Holding the gate, an odd value is what a holder that ended without settling left.
  if (lease != 0) {
    cache.verifiedLease = lease;
    return true;
  }
  return !odd(generation);
}

// The caches of this process, one per root. Files closed while the process (or the library
// holding this code) ends may still report changes: after the caches are gone they see none.
bool cachesAlive = false;

struct Caches {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<RootCache>> roots;
  Caches() { cachesAlive = true; }
  ~Caches() {
    cachesAlive = false;
    for (auto& root : roots)
      if (root.second->counter >= 0) close(root.second->counter);
  }
};

RootCache* cacheOf(const std::string& root) {
  static Caches caches;
  if (!cachesAlive) return nullptr;
  // Mostly the root of this thread's last call: no search and no lock. A root's entry is
  // never removed, and its key never changes.
  thread_local const std::string* lastRoot = nullptr;
  thread_local RootCache* last = nullptr;
  if (lastRoot != nullptr && *lastRoot == root) return last;
  std::lock_guard<std::mutex> lock(caches.mutex);
  auto entry = caches.roots.try_emplace(root).first;
  auto& cache = entry->second;
  if (!cache) {
    cache = std::make_unique<RootCache>();
    cache->counter = openSharedFile(root + "/locks/generation");
    if (cache->counter >= 0) readCounter(cache->counter, &cache->expected);
  }
  lastRoot = &entry->first;
  last = cache.get();
  return last;
}

// Reads dir's names; st is dir's stat, taken before the read so that a change made during
// it shows as a changed stamp.
bool scan(const Gate& gate, const std::string& dir, const struct stat& st, Folder* folder) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  folder->stamp(st);
  folder->scannedAt = folder->checkedAt = now();
  folder->racy = folder->scannedAt - folder->latestStamp() < kRacyNs;
  std::string key;
  // A file parked in the folder is gone to every caller, as is the spot of a nameless file.
  const bool parked = gate.parkedIno() != 0;
  const bool spot = gate.hasSpot();
  while (struct dirent* e = readdir(d)) {
    if (parked && gate.isParked(st.st_dev, e->d_ino)) continue;
    if (spot && gate.isSpot(st.st_dev, e->d_ino)) continue;
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (foldedKey(name, &key)) folder->add(key, name);
  }
  closedir(d);
  return true;
}

bool trusted(Folder& folder, const struct stat& st, int64_t at) {
  // Changed by this process since its stamps were taken: the new stamps are its own.
  if (folder.restamp && folder.dev == st.st_dev && folder.ino == st.st_ino) {
    folder.stamp(st);
    folder.restamp = false;
  }
  if (!folder.sameFolder(st)) return false;
  if (folder.racy && at - folder.latestStamp() >= kRacyNs) return false;
  if (folder.updated && at - folder.scannedAt >= kRefreshNs) return false;
  folder.checkedAt = at;
  return true;
}

std::string joined(std::string_view dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir);
  if (dir.back() != '/') path += '/';
  path.append(name);
  return path;
}

// With the cache's mutex held: counts a change; false when the cache is not to be trusted
// for it (another process changed something, or the counter is damaged).
bool countChange(RootCache& cache, uint64_t lease) {
  if (lease != 0) {
    if (!counterKnown(cache, lease)) {
      cache.expected = freshCounter();
      writeCounter(cache.counter, cache.expected, true);
      cache.folders.clear();
      return false;
    }
    if (cache.inFlux) return true;
    uint64_t counted = cache.expected + (odd(cache.expected) ? 2 : 1);
    if (!writeCounter(cache.counter, counted, false)) return false;
    cache.expected = counted;
    cache.inFlux = true;
    return true;
  }
  uint64_t old = 0;
  bool whole = readCounter(cache.counter, &old);
  uint64_t counted = whole ? (old + 2) & ~uint64_t(1) : freshCounter();
  bool current =
      writeCounter(cache.counter, counted, !whole) && whole && old == cache.expected && !odd(old);
  cache.expected = counted;
  cache.verifiedLease = 0;
  cache.inFlux = false;
  return current;
}

enum class Change { kAdded, kRemoved, kHidden };

void change(const Gate& gate, const std::string& hostPath, Change how, const struct stat* st) {
  const bool added = how != Change::kRemoved;
  size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos || slash + 1 == hostPath.size()) return;
  const std::string_view dir =
      slash == 0 ? std::string_view("/") : std::string_view(hostPath).substr(0, slash);
  const std::string_view name = std::string_view(hostPath).substr(slash + 1);
  RootCache* found = cacheOf(gate.root());
  if (found == nullptr) return;
  RootCache& cache = *found;
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.counter < 0) return;
  if (!countChange(cache, gate.lease())) {
    cache.folders.clear();  // another process changed something: nothing here is sure
    return;
  }
  if (!added) {
    // A folder removed or moved away takes its cached subfolders with it.
    cache.folders.erase(hostPath);
    std::string& below = cache.scratch;
    below.assign(hostPath).push_back('/');
    for (auto it = cache.folders.lower_bound(below);
         it != cache.folders.end() && it->first.compare(0, below.size(), below) == 0;)
      it = cache.folders.erase(it);
  }
  dropOtherSpellings(cache, dir);
  auto it = cache.folders.find(dir);
  if (it == cache.folders.end()) return;
  Folder& folder = it->second;
  std::string key;
  bool kept = how == Change::kHidden || foldedKey(name, &key);
  if (how == Change::kHidden) {
    // The folder's stamps move on, its names stay.
  } else if (kept && added) {
    Folder::Name& entry = folder.add(key, name);
    // As noteStat would keep it.
    if (st != nullptr && gate.lease() != 0 && cache.verifiedLease == gate.lease() &&
        entry.name == name) {
      entry.st = *st;
      entry.known = true;
    }
  } else if (kept) {
    auto named = folder.names.find(key);
    // With two names under one key the next one is not known: read the folder again.
    kept = !folder.collisions && named != folder.names.end() && named->second.name == name;
    if (kept) folder.names.erase(named);
  }
  if (!kept) {
    cache.folders.erase(it);
    return;
  }
  // The stamps are taken at the next lookup, which stats the folder anyway. They may then
  // also cover a change from outside made since the last read: the entry counts as racy and
  // updated, so that it is read again soon.
  folder.restamp = true;
  folder.racy = true;
  folder.updated = true;
}

}  // namespace

// Whether the entry lstat described is a folder, following a link.
bool folderAt(const std::string& path, const struct stat& st) {
  struct stat target;
  if (!S_ISLNK(st.st_mode)) return S_ISDIR(st.st_mode);
  return stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
}

bool findNoCase(const Gate& gate, const std::string& dir, const std::string& name,
                std::string* found, bool* isFolder) {
  struct stat st;
  std::string exact = joined(dir, name);
  if (lstat(exact.c_str(), &st) == 0) {
    *found = name;
    *isFolder = folderAt(exact, st);
    return true;
  }
  if (stat(dir.c_str(), &st) != 0) return false;
  return findOtherCase(gate, dir, name, st, found, isFolder);
}

bool findOtherCase(const Gate& gate, const std::string& dir, const std::string& name,
                   const struct stat& dirStat, std::string* found, bool* isFolder) {
  std::string key;
  if (!foldedKey(name, &key)) return false;
  static RootCache none;  // no caching: every lookup reads the folder
  RootCache* known = cacheOf(gate.root());
  RootCache& cache = known != nullptr ? *known : none;
  std::lock_guard<std::mutex> lock(cache.mutex);
  struct stat st = dirStat;
  if (!counterKnown(cache, gate.lease())) {
    Folder once;
    if (!scan(gate, dir, st, &once)) return false;
    auto hit = once.names.find(key);
    if (hit == once.names.end() || lstat(joined(dir, hit->second.name).c_str(), &st) != 0)
      return false;
    *found = hit->second.name;
    *isFolder = folderAt(joined(dir, hit->second.name), st);
    return true;
  }
  auto it = cache.folders.find(dir);
  bool fresh = false;
  if (it == cache.folders.end() || !trusted(it->second, st, now())) {
    if (it == cache.folders.end() && cache.folders.size() >= kMaxFolders) cache.folders.clear();
    Folder folder;
    if (!scan(gate, dir, st, &folder)) return false;
    it = cache.folders.insert_or_assign(dir, std::move(folder)).first;
    noteSpellings(cache, it);
    fresh = true;
  }
  for (;;) {
    auto hit = it->second.names.find(key);
    if (hit == it->second.names.end()) return false;
    if (lstat(joined(dir, hit->second.name).c_str(), &st) == 0) {
      *found = hit->second.name;
      *isFolder = folderAt(joined(dir, hit->second.name), st);
      return true;
    }
    // Gone behind the cache's back: read the folder again, once.
    if (fresh || stat(dir.c_str(), &st) != 0) return false;
    Folder folder;
    if (!scan(gate, dir, st, &folder)) return false;
    it->second = std::move(folder);
    fresh = true;
  }
}

Lookup findHeld(const Gate& gate, std::string_view dir, std::string_view name,
                const std::string* given, std::string* found, bool* isFolder, struct stat* st,
                bool* remembered) {
  *remembered = false;
  const uint64_t lease = gate.lease();
  std::string folded;
  if (lease == 0 || (given == nullptr && !foldedKey(name, &folded))) return Lookup::kUnknown;
  const std::string& key = given != nullptr ? *given : folded;
  RootCache* known = cacheOf(gate.root());
  if (known == nullptr) return Lookup::kUnknown;
  RootCache& cache = *known;
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.counter < 0 || cache.verifiedLease != lease) return Lookup::kUnknown;
  auto it = cache.folders.find(dir);
  // Two names under one key (made outside): which one a name means is for lstat to say.
  if (it == cache.folders.end() || it->second.collisions ||
      now() - it->second.checkedAt >= kHeldTrustNs)
    return Lookup::kUnknown;
  auto hit = it->second.names.find(key);
  if (hit == it->second.names.end()) return Lookup::kMissing;
  const Folder::Name& entry = hit->second;
  if (entry.known) {
    *st = entry.st;
    *remembered = true;
  } else if (lstat(joined(dir, entry.name).c_str(), st) != 0) {
    return Lookup::kUnknown;  // gone behind the cache's back
  }
  *found = entry.name;
  // Only a link needs its path again, to be followed.
  *isFolder = S_ISLNK(st->st_mode) ? folderAt(joined(dir, entry.name), *st) : S_ISDIR(st->st_mode);
  return Lookup::kFound;
}

void noteAdded(const Gate& gate, const std::string& hostPath, const struct stat* st) {
  change(gate, hostPath, Change::kAdded, st);
}

void noteHidden(const Gate& gate, const std::string& hostPath) {
  change(gate, hostPath, Change::kHidden, nullptr);
}

void noteStat(const Gate& gate, const std::string& hostPath, const struct stat& st) {
  size_t slash = hostPath.rfind('/');
  std::string key;
  if (gate.lease() == 0 || slash == std::string::npos || slash == 0 ||
      !foldedKey(std::string_view(hostPath).substr(slash + 1), &key))
    return;
  RootCache* found = cacheOf(gate.root());
  if (found == nullptr) return;
  std::lock_guard<std::mutex> lock(found->mutex);
  if (found->verifiedLease != gate.lease()) return;
  auto it = found->folders.find(std::string_view(hostPath).substr(0, slash));
  if (it == found->folders.end()) return;
  auto named = it->second.names.find(key);
  if (named != it->second.names.end() &&
      std::string_view(named->second.name) == std::string_view(hostPath).substr(slash + 1)) {
    named->second.st = st;
    named->second.known = true;
  }
}

void noteRemoved(const Gate& gate, const std::string& hostPath) {
  change(gate, hostPath, Change::kRemoved, nullptr);
}

bool foldedName(std::string_view name, std::string* key) { return foldedKey(name, key); }

bool noteHeldChange(const Gate& gate) {
  RootCache* found = cacheOf(gate.root());
  if (found == nullptr || gate.lease() == 0) return false;
  std::lock_guard<std::mutex> lock(found->mutex);
  if (found->counter < 0) return false;
  if (!countChange(*found, gate.lease())) {
    found->folders.clear();
    return false;
  }
  return found->inFlux;
}

bool holderChanging(const Gate& gate) {
  RootCache* found = cacheOf(gate.root());
  if (found == nullptr) return false;
  std::lock_guard<std::mutex> lock(found->mutex);
  uint64_t value = 0;
  return found->counter >= 0 && readCounter(found->counter, &value) && odd(value);
}

void settleChanges(const std::string& root, uint64_t lease) {
  RootCache* found = cacheOf(root);
  if (found == nullptr) return;
  RootCache& cache = *found;
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.verifiedLease != lease) return;
  if (cache.inFlux && writeCounter(cache.counter, cache.expected + 1, false)) ++cache.expected;
  cache.inFlux = false;
  cache.verifiedLease = 0;
}

}  // namespace posix
}  // namespace mtasetup
