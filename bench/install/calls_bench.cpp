// calls_bench: what the file system calls of a placement cost by themselves, with none of
// the library's code around them, against the calls tar makes for the same files. Shows how
// much of an install's time per file is the calls' own and so cannot be won back above
// them.
//
//   calls_bench FILES WORK --reps R [--limit N]
//       Takes the files of FILES/mtafiles (the first N by name when limited; read into
//       memory first) and places every one of
//       them into a fresh folder below WORK, once per sequence and round, the sequences in
//       turn (round-robin), R rounds. Prints per sequence "LABEL median_us min_us max_us",
//       microseconds per file:
//         tar       the file made, written, stamped and closed: what tar -x does
//         plain     placement's calls made the plain way: ~buf0001.tmp made and written,
//                   opened again and read, the destination made and written, the
//                   temporary file unlinked
//         embedded  the calls the embedded platform makes for them while it holds the
//                   machine: ~buf0001.tmp kept in memory (a file over 1 MiB: taken where
//                   it was left emptied, and emptied and marked again), the expansion made
//                   at the destination's name, hidden (mode 01600), its bytes (up to
//                   1 MiB) kept in memory until LZ32's copy ends, then written into it in
//                   one write and given its mode when it is moved there; a larger
//                   one takes the bytes of the temporary file, written on disk and read
//                   to its first 64 KiB: the two trade names (RENAME_EXCHANGE), each of
//                   the expansion's handles opened again through the temporary file's
//                   descriptor, and the emptied expansion left at the temporary file's name
//                   for the next
//         linked    the same with the expansion made without a name in the destination's
//                   folder (O_TMPFILE), stamped and linked at the destination (what the
//                   platform did before it made the expansion at the destination's name)
//         reopened  the same with every expansion opened again through its descriptor (the
//                   platform keeping one of its own) and written there (what the platform
//                   did before it kept the expansion's bytes in memory)
//         renamed   the same with the expansion made as ~buf0002.tmp beside the
//                   destination and renamed onto it (what the platform did before that)
//         in-place  the same with the expansion written straight into the destination
//                   (no ~buf0002.tmp, no rename; a copy cut short would leave it damaged)
//       and "count" for a shared file's count: one SQLite transaction (WAL, synchronous
//       NORMAL) that reads the count and writes it, per file, in a fresh database.
// Not a test: the figures depend on the machine and its file system.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "calls_bench: %s\n", message.c_str());
  std::exit(2);
}

struct File {
  std::string name;
  std::string data;
};

std::vector<File> readFiles(const std::string& folder) {
  std::vector<File> files;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) die("cannot list " + folder);
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == "zantor.exe") continue;
    FILE* f = std::fopen((folder + "/" + name).c_str(), "rb");
    if (f == nullptr) die("cannot read " + name);
    File file{name, {}};
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) file.data.append(buffer, n);
    std::fclose(f);
    files.push_back(std::move(file));
  }
  closedir(dir);
  std::sort(files.begin(), files.end(),
            [](const File& a, const File& b) { return a.name < b.name; });
  if (files.empty()) die("no files in " + folder);
  return files;
}

constexpr int kOpenFlags = O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
// The access time that marks the embedded platform's emptied temporary file.
constexpr timespec kMark[2] = {{1, 20261222}, {0, UTIME_OMIT}};

void check(bool ok, const char* what) {
  if (!ok) die(std::string(what) + ": " + std::strerror(errno));
}

void writeAll(int fd, const std::string& data) {
  check(write(fd, data.data(), data.size()) == ssize_t(data.size()), "write");
}

void tarLike(const std::string& dir, const File& f) {
  const int fd = open((dir + "/" + f.name).c_str(), O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0644);
  check(fd >= 0, "create");
  writeAll(fd, f.data);
  check(futimens(fd, nullptr) == 0, "futimens");
  close(fd);
}

void plain(const std::string& dir, const File& f) {
  static char buffer[65536];
  const std::string temporary = dir + "/~buf0001.tmp";
  int t = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0644);
  check(t >= 0, "create temporary");
  writeAll(t, f.data);
  close(t);
  t = open(temporary.c_str(), O_RDONLY | kOpenFlags);
  check(t >= 0, "open temporary");
  const int d = open((dir + "/" + f.name).c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0644);
  check(d >= 0, "create destination");
  for (ssize_t n; (n = read(t, buffer, sizeof buffer)) > 0;)
    check(write(d, buffer, size_t(n)) == n, "write");
  close(d);
  close(t);
  check(unlink(temporary.c_str()) == 0, "unlink");
}

// The embedded platform's calls while it holds the machine. The temporary file of a record
// up to 1 MiB is kept in memory (made where the last one was deleted, so no call at all);
// a larger one is taken up where it was left emptied (opened, stamped), written, closed,
// opened and read by LZ32 and emptied and marked again at its deletion. The expansion is
// made hidden at the destination's name (or, as the platform made it before, without a
// name) and held open (the platform keeping a descriptor of its own), opened by LZ32
// through its descriptor (stamped), written (past the first 64 KiB of a temporary file on
// disk, copied in the kernel), both closed, its size asked, closed, and given its mode (or
// linked at the destination); or, as the platform made it earlier still, made at
// ~buf0002.tmp and renamed onto the destination.
enum class Expansion { kRenamed, kInPlace, kReopened, kLinked, kSpot };

// Links a file made without a name at path: by its descriptor where the process may
// (CAP_DAC_READ_SEARCH), else through /proc.
void linkNameless(int fd, const std::string& path) {
  if (linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  check(linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0, "linkat");
}

// The expansion of a file up to 1 MiB, its bytes kept in memory until it is moved: made
// without a name and linked, or made hidden at the destination (spot) and given its mode.
void kept(const std::string& dir, const File& f, bool spot) {
  const std::string destination = dir + "/" + f.name;
  const int held = spot ? open(destination.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 01600)
                        : open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
  check(held >= 0, "create expansion");
  struct stat st;
  check(fstat(held, &st) == 0, "fstat");
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  check(pwrite(held, f.data.data(), f.data.size(), 0) == ssize_t(f.data.size()), "pwrite");
  // Made at its spot, the file keeps the kernel's stamp of the write and its stat is
  // reckoned; made without a name (the way before), it was stamped and asked for its stat.
  if (!spot) {
    check(futimens(held, times) == 0, "futimens");
    check(fstat(held, &st) == 0, "fstat");
  }
  if (spot)
    check(fchmod(held, 0644) == 0, "fchmod");
  else
    linkNameless(held, destination);
  close(held);
}

// A file over 1 MiB as the platform places it: its expansion takes the temporary file's bytes.
void handedOver(const std::string& dir, const File& f) {
  static char buffer[65536];
  const std::string temporary = dir + "/~buf0001.tmp";
  const std::string destination = dir + "/" + f.name;
  int t = open(temporary.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0644);
  check(t >= 0, "take up temporary");
  check(futimens(t, nullptr) == 0, "futimens");
  writeAll(t, f.data);
  close(t);
  t = open(temporary.c_str(), O_RDONLY | kOpenFlags);
  check(t >= 0 && read(t, buffer, sizeof buffer) > 0, "read temporary");
  const int held = open(destination.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 01600);
  check(held >= 0, "create expansion");
  struct stat st;
  check(fstat(held, &st) == 0, "fstat");
  // What the handover asks first: the temporary file's place, stat and name, the room.
  struct statvfs fs;
  struct rlimit limit;
  check(lseek(t, 0, SEEK_CUR) >= 0 && fstat(t, &st) == 0 && lstat(temporary.c_str(), &st) == 0 &&
            fstatvfs(held, &fs) == 0 && getrlimit(RLIMIT_FSIZE, &limit) == 0,
        "stat");
  const std::string self = "/proc/self/fd/" + std::to_string(t);
  const int own = open(self.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  const int reader = open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  const int writer = open(self.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  check(own >= 0 && reader >= 0 && writer >= 0, "open again");
  check(fchmod(t, 01600) == 0, "fchmod");
  check(renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0,
        "exchange");
  check(futimens(own, nullptr) == 0 && futimens(held, kMark) == 0, "futimens");
  close(held);
  check(lseek(writer, off_t(f.data.size()), SEEK_SET) >= 0, "lseek");
  // LZ32's handles closed, the expansion measured, closed and given its mode at its spot; the
  // temporary file's deletion parks it again without a call, and its descriptor goes.
  close(writer);
  check(fstat(reader, &st) == 0, "fstat");
  close(reader);
  check(fchmod(own, 0644) == 0, "fchmod");
  close(own);
  close(t);
}

void embedded(const std::string& dir, const File& f, Expansion how) {
  const bool small = f.data.size() <= (size_t(1) << 20);
  if ((how == Expansion::kLinked || how == Expansion::kSpot) && small)
    return kept(dir, f, how == Expansion::kSpot);
  if (how == Expansion::kSpot) return handedOver(dir, f);
  const bool inPlace = how == Expansion::kInPlace;
  const bool nameless =
      how == Expansion::kReopened || how == Expansion::kLinked || how == Expansion::kSpot;
  static char buffer[65536];
  const bool inMemory = f.data.size() <= (size_t(1) << 20);
  const std::string temporary = dir + "/~buf0001.tmp";
  const std::string destination = dir + "/" + f.name;
  const std::string expansion = inPlace ? destination : dir + "/~buf0002.tmp";
  int t = -1;
  ssize_t n = 0;
  if (!inMemory) {
    t = open(temporary.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0644);
    check(t >= 0, "take up temporary");
    check(futimens(t, nullptr) == 0, "futimens");
    writeAll(t, f.data);
    close(t);
    t = open(temporary.c_str(), O_RDONLY | kOpenFlags);
    check(t >= 0, "open temporary");
    n = read(t, buffer, sizeof buffer);
    check(n >= 0, "read");
  }
  const bool spot = how == Expansion::kSpot;
  const int held = spot ? open(destination.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 01600)
                   : nameless ? open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0666)
                              : open(expansion.c_str(),
                                     O_RDONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  check(held >= 0, "create expansion");
  struct stat st;
  check(fstat(held, &st) == 0, "fstat");
  const int own = nameless ? fcntl(held, F_DUPFD_CLOEXEC, 0) : -1;
  check(!nameless || own >= 0, "dup");
  const std::string again = nameless ? "/proc/self/fd/" + std::to_string(held) : expansion;
  // The descriptor's link in /proc is a link: followed.
  const int d = open(again.c_str(), O_RDWR | (nameless ? kOpenFlags & ~O_NOFOLLOW : kOpenFlags));
  check(d >= 0, "open expansion");
  check(futimens(d, nullptr) == 0, "futimens");
  if (inMemory) {
    writeAll(d, f.data);
  } else {
    check(write(d, buffer, size_t(n)) == n, "write");
    // The platform now asks for the blocks of a copy of over 1 MiB first (where it is
    // found, and how much is left); the ways before it did not.
    if ((spot || inPlace) && f.data.size() - size_t(n) >= (size_t(1) << 20)) {
      struct stat from;
      const off_t at = lseek(t, 0, SEEK_CUR);
      const off_t into = lseek(d, 0, SEEK_CUR);
      check(at >= 0 && into >= 0 && fstat(t, &from) == 0, "lseek");
      // A hint, as in the platform: a file system without it copies all the same.
      if (fallocate(d, FALLOC_FL_KEEP_SIZE, into, from.st_size - at) != 0) {
      }
    }
    // What the first read left of a file not compressed is copied in the kernel.
    for (ssize_t m; (m = copy_file_range(t, nullptr, d, nullptr, size_t(1) << 30, 0)) != 0;)
      check(m > 0, "copy_file_range");
    close(t);
  }
  close(d);
  check(fstat(held, &st) == 0, "fstat");
  close(held);
  if (spot)
    check(fchmod(own, 0644) == 0, "fchmod");
  else if (nameless)
    linkNameless(own, destination);
  if (nameless) close(own);
  if (how == Expansion::kRenamed)
    check(rename(expansion.c_str(), destination.c_str()) == 0, "rename");
  if (!inMemory) {
    t = open(temporary.c_str(), O_WRONLY | kOpenFlags);
    check(t >= 0, "park temporary");
    check(ftruncate(t, 0) == 0, "ftruncate");
    check(futimens(t, kMark) == 0, "futimens");
    close(t);
  }
}

struct Database {
  sqlite3* db = nullptr;
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* query = nullptr;
  sqlite3_stmt* upsert = nullptr;
  sqlite3_stmt* commit = nullptr;

  explicit Database(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) die("cannot open " + path);
    exec(
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
        "CREATE TABLE counts(key INTEGER, name TEXT, data BLOB, PRIMARY KEY(key, name))"
        " WITHOUT ROWID;");
    begin = prepare("BEGIN IMMEDIATE");
    query = prepare("SELECT data FROM counts WHERE key = 1 AND name = ?");
    upsert = prepare(
        "INSERT INTO counts VALUES(1, ?, ?) ON CONFLICT DO UPDATE SET data = excluded.data");
    commit = prepare("COMMIT");
  }
  ~Database() {
    for (sqlite3_stmt* s : {begin, query, upsert, commit}) sqlite3_finalize(s);
    sqlite3_close(db);
  }
  void exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    return s;
  }
  static void run(sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) die("a statement failed");
    sqlite3_reset(s);
  }
  void count(const std::string& path) {
    run(begin);
    sqlite3_bind_text(query, 1, path.c_str(), int(path.size()), SQLITE_STATIC);
    run(query);
    sqlite3_bind_text(upsert, 1, path.c_str(), int(path.size()), SQLITE_STATIC);
    sqlite3_bind_int(upsert, 2, 1);
    run(upsert);
    run(commit);
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool limited = argc == 7 && std::strcmp(argv[5], "--limit") == 0;
  if ((argc != 5 && !limited) || std::strcmp(argv[3], "--reps") != 0)
    die("FILES WORK --reps R [--limit N]");
  std::vector<File> files = readFiles(std::string(argv[1]) + "/mtafiles");
  if (limited && size_t(std::atol(argv[6])) < files.size())
    files.resize(size_t(std::atol(argv[6])));
  const std::string work = argv[2];
  const int reps = std::atoi(argv[4]);
  if (reps < 1) die("--reps needs a count");
  using Place = std::function<void(const std::string&, const File&)>;
  struct Sequence {
    const char* label;
    Place place;
    std::vector<double> perFile;
  };
  std::vector<Sequence> sequences = {
      {"tar", tarLike, {}},
      {"plain", plain, {}},
      {"embedded",
       [](const std::string& d, const File& f) { embedded(d, f, Expansion::kSpot); },
       {}},
      {"linked",
       [](const std::string& d, const File& f) { embedded(d, f, Expansion::kLinked); },
       {}},
      {"reopened",
       [](const std::string& d, const File& f) { embedded(d, f, Expansion::kReopened); },
       {}},
      {"renamed",
       [](const std::string& d, const File& f) { embedded(d, f, Expansion::kRenamed); },
       {}},
      {"in-place",
       [](const std::string& d, const File& f) { embedded(d, f, Expansion::kInPlace); },
       {}},
      {"count", nullptr, {}},
  };
  const std::string folder = work + "/place";
  for (int round = 0; round < reps; ++round) {
    for (Sequence& s : sequences) {
      if (std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "' && sync").c_str()) !=
          0)
        die("cannot make " + folder);
      const auto start = std::chrono::steady_clock::now();
      if (s.place) {
        for (const File& f : files) s.place(folder, f);
      } else {
        Database db(folder + "/counts.db");
        for (const File& f : files) db.count("C:\\Program Files\\VORNEX\\MTA\\" + f.name);
      }
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      s.perFile.push_back(seconds / double(files.size()) * 1e6);
    }
  }
  if (std::system(("rm -rf '" + folder + "'").c_str()) != 0) die("cannot remove " + folder);
  for (const Sequence& s : sequences) {
    std::printf("%s %.1f %.1f %.1f\n", s.label, median(s.perFile),
                *std::min_element(s.perFile.begin(), s.perFile.end()),
                *std::max_element(s.perFile.begin(), s.perFile.end()));
  }
  return 0;
}
