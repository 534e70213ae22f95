#include "platform/posix/posix_registry_pending.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include <cstring>

#include "platform/posix/posix_io.h"
#include "platform/posix/posix_root_files.h"
#include "platform/posix/posix_share.h"

namespace mtasetup {
namespace posix {

namespace {
// The file: a header (the mark and the batch), then one record a value: its length and
// checksum, then the row, the type and the three texts, each after its length. A record cut
// short or damaged ends what is read (a machine that lost power while one was written).
constexpr char kMark[8] = {'M', 'T', 'A', 'P', 'E', 'N', 'D', '1'};
constexpr size_t kHeader = sizeof kMark + sizeof(uint64_t);
// Beyond this many values or bytes aside, they go to the store while the gate is still held
// (what is aside is also held in memory).
constexpr size_t kMostValues = 4096;
constexpr size_t kMostBytes = 4u << 20;
// The most a dead holder's file is read of.
constexpr size_t kMostFile = 64u << 20;

uint32_t checksum(const char* data, size_t size) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(data[i])) * 16777619u;
  return hash;
}

void put32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
void putText(std::string& out, const std::string& text) {
  put32(out, static_cast<uint32_t>(text.size()));
  out += text;
}

// Reads from a record's bytes; false once they run out.
struct Reader {
  const char* at;
  const char* end;
  bool take(void* out, size_t size) {
    if (static_cast<size_t>(end - at) < size) return false;
    std::memcpy(out, at, size);
    at += size;
    return true;
  }
  bool text(std::string* out) {
    uint32_t size = 0;
    if (!take(&size, 4) || static_cast<size_t>(end - at) < size) return false;
    out->assign(at, size);
    at += size;
    return true;
  }
};

// This process's id, asked of the kernel once and again in a forked child (a call each time
// would be one more system call for every value set aside).
std::atomic<pid_t> knownPid{0};
void forgetPid() { knownPid.store(0, std::memory_order_relaxed); }
pid_t thisProcess() {
  static const bool watched = pthread_atfork(nullptr, nullptr, forgetPid) == 0;
  pid_t pid = knownPid.load(std::memory_order_relaxed);
  if (pid == 0 || !watched) {
    pid = getpid();
    knownPid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

uint64_t newBatch() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + now.tv_nsec) | 1;
}
}  // namespace

PendingValues::PendingValues(std::string root) : root_(std::move(root)), owner_(thisProcess()) {}

PendingValues::~PendingValues() {
  if (owner_ != thisProcess()) return;
  sqlite3_finalize(set_);
  sqlite3_close(db_);
  if (fd_ >= 0) ::close(fd_);
}

bool PendingValues::run(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The connection of its own (a flush may come from the gate's watcher thread), the counters
// and the file, had once; false when any cannot be.
bool PendingValues::ready() {
  if (tried_) return db_ != nullptr;
  tried_ = true;
  const std::string store = root_ + "/registry.db";
  if (sqlite3_open_v2(store.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  sqlite3_busy_timeout(db_, registryBusyTimeoutMs());
  bool ok = run("PRAGMA synchronous = NORMAL") &&
            sqlite3_prepare_v3(db_, kSetValueStatement, -1, SQLITE_PREPARE_PERSISTENT, &set_,
                               nullptr) == SQLITE_OK &&
            changes_.open(root_ + "/registry.db-changes", root_ + "/registry.db-pending");
  if (ok) fd_ = openSharedFile(root_ + "/registry.db-pending");
  if (!ok || fd_ < 0) {
    sqlite3_finalize(set_);
    set_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  return true;
}

PendingValues::Outcome PendingValues::add(uint64_t expectBegun, int64_t row,
                                          const std::string& name, const std::string& folded,
                                          uint32_t type, const uint8_t* data, uint32_t size,
                                          uint64_t* raised) {
  *raised = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (owner_ != thisProcess() || !ready()) return Outcome::kNotTaken;
  checkStillAside();
  if (batch_ == 0) {
    // Raised in a write of the store, so that no other write is under way and every cache
    // learns of it.
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_BUSY) return Outcome::kBusy;
    if (rc != SQLITE_OK) return Outcome::kNotTaken;
    uint64_t begun = 0, ended = 0, pending = 0;
    uint64_t number = 0;
    const uint64_t batch = newBatch();
    char header[kHeader];
    std::memcpy(header, kMark, sizeof kMark);
    std::memcpy(header + sizeof kMark, &batch, sizeof batch);
    bool ok = changes_.read(&begun, &ended, &pending) && begun == expectBegun && pending == 0 &&
              (number = changes_.beginWrite()) != 0;
    ok = ok && ftruncate(fd_, 0) == 0 && writeFullAt(fd_, header, kHeader, 0) &&
         changes_.setPending(batch);
    // A store that cannot be written (read only, say) could not take the values later: a
    // write that changes nothing finds out now, and the value is written (and refused) as usual.
    ok = ok && run("UPDATE keys SET parent = parent WHERE id = 1") && run("COMMIT");
    if (!ok) {
      run("ROLLBACK");
      if (number != 0) {
        changes_.setPending(0);
        changes_.endWrite(number);
      }
      return Outcome::kNotTaken;
    }
    changes_.endWrite(number);
    batch_ = batch;
    end_ = kHeader;
    raisedAt_ = number;
    *raised = number;
  }
  const std::string bytes =
      size != 0 ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
  std::string record(8, '\0');
  record.append(reinterpret_cast<const char*>(&row), sizeof row);
  put32(record, type);
  putText(record, name);
  putText(record, folded);
  putText(record, bytes);
  const uint32_t head[2] = {static_cast<uint32_t>(record.size() - 8),
                            checksum(record.data() + 8, record.size() - 8)};
  std::memcpy(&record[0], head, sizeof head);
  // Not written: the caller writes the value to the store itself, which writes what is aside
  // first.
  if (!writeFullAt(fd_, record.data(), record.size(), end_)) return Outcome::kNotTaken;
  end_ += static_cast<off_t>(record.size());
  bytes_ += record.size();
  values_.push_back({row, type, name, folded, bytes});
  // The gate is held: nobody needs them yet, but memory does not grow without end. A failure
  // leaves them aside for the next try.
  if (values_.size() >= kMostValues || bytes_ >= kMostBytes) flushHeld();
  return Outcome::kSetAside;
}

uint64_t PendingValues::raisedAt() {
  std::lock_guard<std::mutex> lock(mutex_);
  return owner_ == thisProcess() && batch_ != 0 && !failed_ ? raisedAt_ : 0;
}

uint64_t PendingValues::batch() {
  std::lock_guard<std::mutex> lock(mutex_);
  return owner_ == thisProcess() ? batch_ : 0;
}

bool PendingValues::apply(const std::vector<Value>& values, uint64_t batch, uint64_t* before) {
  if (!run("BEGIN IMMEDIATE")) return false;
  const uint64_t number = changes_.beginWrite(before);
  bool ok = number != 0;
  for (size_t i = 0; ok && i < values.size(); ++i) {
    const Value& v = values[i];
    sqlite3_bind_int64(set_, 1, v.row);
    sqlite3_bind_text(set_, 2, v.name.data(), static_cast<int>(v.name.size()), SQLITE_STATIC);
    sqlite3_bind_text(set_, 3, v.folded.data(), static_cast<int>(v.folded.size()), SQLITE_STATIC);
    sqlite3_bind_int64(set_, 4, v.type);
    sqlite3_bind_blob(set_, 5, v.data.empty() ? "" : v.data.data(), static_cast<int>(v.data.size()),
                      SQLITE_STATIC);
    ok = sqlite3_step(set_) == SQLITE_DONE;
    sqlite3_reset(set_);
  }
  sqlite3_clear_bindings(set_);
  ok = ok && run("COMMIT");
  if (!ok) run("ROLLBACK");
  // The file is emptied first: one that outlived `pending` would be taken for values still
  // aside once the counters' file is damaged (StoreChanges::batchAside), and written over
  // what came after. Emptied and `pending` still up (a holder that dies between), the next
  // process finds nothing to write and lowers it.
  if (ok && ftruncate(fd_, 0) != 0) ok = false;
  // Lowered only once they are in the store: a holder that dies before leaves them to be
  // written again.
  uint64_t begun = 0, ended = 0, pending = 0;
  if (ok && changes_.read(&begun, &ended, &pending) && pending == batch) changes_.setPending(0);
  if (number != 0) changes_.endWrite(number);
  if (ok && before != nullptr) {
    flushedFrom_ = *before;
    flushedTo_ = number;
  }
  return ok;
}

bool PendingValues::flushedFrom(uint64_t from, uint64_t* to) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (from == 0 || from != flushedFrom_) return false;
  *to = flushedTo_;
  return true;
}

bool PendingValues::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  return flushHeld();
}

void PendingValues::checkStillAside() {
  uint64_t begun = 0, ended = 0, pending = 0;
  if (batch_ == 0 || !failed_ || !changes_.read(&begun, &ended, &pending) || pending == batch_)
    return;
  // Another process found them in the file while this one had let go of the gate, and
  // wrote them into the store: written again now, they would undo what came after.
  batch_ = 0;
  bytes_ = 0;
  failed_ = false;
  values_.clear();
}

bool PendingValues::flushHeld() {
  if (owner_ != thisProcess()) return true;
  checkStillAside();
  if (batch_ == 0) return true;
  uint64_t before = 0;
  if (!apply(values_, batch_, &before)) {
    failed_ = true;
    return false;
  }
  failed_ = false;
  batch_ = 0;
  bytes_ = 0;
  values_.clear();
  return true;
}

bool PendingValues::recover(uint64_t batch) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (owner_ != thisProcess() || !ready()) return false;
  checkStillAside();
  if (batch_ != 0) return false;
  std::string file;
  std::vector<Value> values;
  if (readWhole(fd_, kMostFile, &file) && file.size() >= kHeader &&
      std::memcmp(file.data(), kMark, sizeof kMark) == 0 &&
      std::memcmp(file.data() + sizeof kMark, &batch, sizeof batch) == 0) {
    Reader in{file.data() + kHeader, file.data() + file.size()};
    uint32_t head[2];
    while (in.take(head, sizeof head) && static_cast<size_t>(in.end - in.at) >= head[0] &&
           checksum(in.at, head[0]) == head[1]) {
      Reader record{in.at, in.at + head[0]};
      in.at += head[0];
      Value v;
      if (!record.take(&v.row, sizeof v.row) || !record.take(&v.type, sizeof v.type) ||
          !record.text(&v.name) || !record.text(&v.folded) || !record.text(&v.data))
        break;
      values.push_back(std::move(v));
    }
  }
  // A file that is not the batch's holds none of its values (damaged by hand): `pending`
  // is lowered all the same, or the registry would stay closed for good.
  return apply(values, batch, nullptr);
}

uint64_t batchInAsideFile(const std::string& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return 0;
  char header[kHeader];
  const bool whole = pread(fd, header, kHeader, 0) == static_cast<ssize_t>(kHeader);
  close(fd);
  uint64_t batch = 0;
  if (whole && std::memcmp(header, kMark, sizeof kMark) == 0)
    std::memcpy(&batch, header + sizeof kMark, sizeof batch);
  return batch;
}

// Called by the gate before it lets go of the machine.
void flushPendingValues(PendingValues& values) { values.flush(); }

std::shared_ptr<PendingValues> makePendingValues(const std::string& root) {
  return std::make_shared<PendingValues>(root);
}

}  // namespace posix
}  // namespace mtasetup
