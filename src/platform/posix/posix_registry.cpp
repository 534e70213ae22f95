// The registry area of the embedded platform: one SQLite database in the root
// (registry.db). WAL journal without a sync per value and a busy timeout, so that several
// processes on one root share it safely; each call is one transaction, and every write
// runs in an immediate one. Keys and values read are remembered for as long as the store's
// change counters show that no process has written since (posix_registry_cache.h). While this
// process holds the machine, values it sets in keys it has read go aside and into the store
// together (posix_registry_pending.h).
#include "platform/posix/posix_registry.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_registry_pending.h"
#include "platform/posix/posix_share.h"
#include "platform/posix/posix_text.h"

namespace mtasetup {

namespace {
constexpr int32_t kOk = 0;
constexpr size_t kMaxKeyNameUnits = 255;
constexpr size_t kMaxValueNameUnits = 16383;
constexpr int kBusyTimeoutMs = 30000;

int32_t code(uint32_t error) { return static_cast<int32_t>(error); }

// The four predefined keys are rows 1 to 4 of the key table.
int64_t predefinedRow(RegKey key) {
  switch (key) {
    case kHKeyClassesRoot:
      return 1;
    case kHKeyCurrentUser:
      return 2;
    case kHKeyLocalMachine:
      return 3;
    case kHKeyUsers:
      return 4;
    default:
      return 0;
  }
}

// A statement on the registry's connection. Given the area, it borrows the statement kept
// prepared for that text (reset, its bindings cleared, when done with); one that is
// already in use, or one given a bare connection, is prepared for this use alone.
class Statement {
 public:
  Statement(posix::RegistryArea& area, const char* sql) {
    posix::RegistryArea::Prepared& kept = area.statements[sql];
    if (!kept.inUse && kept.stmt == nullptr &&
        sqlite3_prepare_v3(area.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept.stmt, nullptr) !=
            SQLITE_OK) {
      sqlite3_finalize(kept.stmt);
      kept.stmt = nullptr;
    }
    if (!kept.inUse && kept.stmt != nullptr) {
      kept.inUse = true;
      kept_ = &kept;
      stmt_ = kept.stmt;
    } else {
      prepare(area.db, sql);
    }
  }
  Statement(sqlite3* db, const char* sql) { prepare(db, sql); }
  ~Statement() {
    if (kept_ == nullptr) {
      sqlite3_finalize(stmt_);
      return;
    }
    // A reset ends the statement's part in the transaction: a row left unread would
    // otherwise keep the read open.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    kept_->inUse = false;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  Statement& bind(int i, int64_t v) {
    if (stmt_) sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& bind(int i, const char* v) { return bind(i, std::string(v)); }
  Statement& bind(int i, const std::string& v) {
    if (stmt_) sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bindBlob(int i, const void* data, size_t size) {
    if (stmt_)
      sqlite3_bind_blob(stmt_, i, size ? data : "", static_cast<int>(size), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  bool isNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  int64_t integer(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string text(int col) {
    const unsigned char* t = sqlite3_column_text(stmt_, col);
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt_, col))
             : std::string();
  }
  std::string blob(int col) {
    const void* b = sqlite3_column_blob(stmt_, col);
    return b ? std::string(static_cast<const char*>(b), sqlite3_column_bytes(stmt_, col))
             : std::string();
  }

 private:
  void prepare(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
  }
  sqlite3_stmt* stmt_ = nullptr;
  posix::RegistryArea::Prepared* kept_ = nullptr;
};

std::string folded(const Text& name) { return posix::hostText(posix::foldCase(name)); }

bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Creates the tables and the values a new machine has; once per database, whichever
// process comes first.
bool setUpDatabase(sqlite3* db) {
  // A machine that is set up needs no write lock here, so that a writer elsewhere that
  // holds the store (or a store that cannot be written) does not hold up every open.
  {
    Statement version(db, "PRAGMA user_version");
    if (version.step() == SQLITE_ROW && version.integer(0) != 0) return true;
  }
  if (!exec(db, "BEGIN IMMEDIATE")) return false;
  Statement version(db, "PRAGMA user_version");
  if (version.step() != SQLITE_ROW) {
    exec(db, "ROLLBACK");
    return false;
  }
  if (version.integer(0) != 0) return exec(db, "COMMIT");
  // Values live in their key's order (no row id), so that a value written changes one
  // page. A store made by an earlier build has a row id and a unique index instead; every
  // statement here works on both.
  static const char* kSchema =
      "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
      " name TEXT NOT NULL, folded TEXT NOT NULL, UNIQUE(parent, folded));"
      "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL,"
      " folded TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
      " PRIMARY KEY(key, folded)) WITHOUT ROWID;"
      "INSERT OR IGNORE INTO keys VALUES(1, 0, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT'),"
      " (2, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),"
      " (3, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'), (4, 0, 'HKEY_USERS', 'HKEY_USERS');"
      "PRAGMA user_version = 1;";
  bool ok = exec(db, kSchema);
  // A new machine knows its Common Files folder.
  int64_t row = 3;
  for (const char* name : {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion"}) {
    Statement key(db, "INSERT INTO keys(parent, name, folded) VALUES(?, ?, ?)");
    ok = ok && key.bind(1, row).bind(2, name).bind(3, folded(posix::windowsText(name))).step() ==
                   SQLITE_DONE;
    row = sqlite3_last_insert_rowid(db);
  }
  Text dir = u"C:\\Program Files\\Common Files";
  Statement value(db, "INSERT INTO vals VALUES(?, 'CommonFilesDir', ?, 1, ?)");
  value.bind(1, row).bind(2, folded(u"CommonFilesDir"));
  value.bindBlob(3, dir.c_str(), (dir.size() + 1) * sizeof(char16_t));
  ok = ok && value.step() == SQLITE_DONE;
  if (!ok) {
    exec(db, "ROLLBACK");
    return false;
  }
  return exec(db, "COMMIT");
}

}  // namespace

// MTASETUP_REGISTRY_BUSY_MS shortens the wait for the tests of a store that stays busy.
int posix::registryBusyTimeoutMs() {
  const char* setting = std::getenv("MTASETUP_REGISTRY_BUSY_MS");
  return setting != nullptr && *setting != 0 ? std::atoi(setting) : kBusyTimeoutMs;
}

posix::RegistryArea::~RegistryArea() {
  for (auto& entry : statements) sqlite3_finalize(entry.second.stmt);
  sqlite3_close(db);
}

// Registry operations run under the state's lock with the database open.
class RegistryAccess {
 public:
  // A key passed on a walk: the sub-key `folded` of parent is row.
  struct Step {
    int64_t parent;
    std::string folded;
    int64_t row;
  };

  explicit RegistryAccess(PosixPlatform& p) : p_(p), state_(p.registry()), lock_(state_.mutex) {
    if (state_.db == nullptr) open();
  }
  bool ready() const { return state_.db != nullptr; }
  sqlite3* db() { return state_.db; }
  posix::RegistryArea& state() { return state_; }
  posix::RegistryCache& cache() { return state_.cache; }

  // Runs a statement that returns no rows; true when it ran to its end.
  bool run(const char* sql) { return Statement(state_, sql).step() == SQLITE_DONE; }

  // The key row behind a handle: 0 with *error set when the database cannot be used, the
  // handle is not open (6), its key was deleted (1018) or it lacks the access needed (5).
  // Without verify the caller's own statement finds a deleted key.
  int64_t rowOf(RegKey key, uint32_t need, int32_t* error, bool verify = true) {
    if (!ready()) {
      *error = code(kErrorRegistryIoFailed);
      return 0;
    }
    int64_t row = predefinedRow(key);
    uint32_t access = kKeyAllAccess;
    if (row == 0) {
      auto it = state_.keys.find(key);
      if (it == state_.keys.end()) {
        *error = code(kErrorInvalidHandle);
        return 0;
      }
      row = it->second.row;
      access = it->second.access;
    }
    if (need != 0 && !allows(access, need)) {
      *error = code(kErrorAccessDenied);
      return 0;
    }
    if (verify && !exists(row)) {
      *error = code(kErrorKeyDeleted);
      return 0;
    }
    return row;
  }

  // Whether the key row is still there (a predefined key always is).
  bool exists(int64_t row) {
    if (row <= 4) return true;
    Statement check(state_, "SELECT 1 FROM keys WHERE id = ?");
    return check.bind(1, row).step() == SQLITE_ROW;
  }

  // Walks path below row; with create, makes the missing keys (inside the caller's
  // transaction). 0 and *error when a key is missing or a name is bad. Each key passed is
  // added to *steps.
  int64_t walk(int64_t row, const Text& path, bool create, bool* created, int32_t* error,
               std::vector<Step>* steps) {
    size_t pos = 0;
    if (created != nullptr) *created = false;
    while (pos <= path.size()) {
      size_t end = path.find(u'\\', pos);
      if (end == Text::npos) end = path.size();
      Text name = path.substr(pos, end - pos);
      pos = end + 1;
      if (name.empty()) continue;
      if (name.size() > kMaxKeyNameUnits) {
        *error = code(kErrorInvalidParameter);
        return 0;
      }
      std::string fold = folded(name);
      Statement find(state_, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
      int rc = find.bind(1, row).bind(2, fold).step();
      if (rc == SQLITE_ROW) {
        int64_t parent = row;
        row = find.integer(0);
        steps->push_back({parent, fold, row});
        continue;
      }
      if (rc != SQLITE_DONE) {
        *error = code(kErrorRegistryIoFailed);
        return 0;
      }
      if (!create) {
        *error = code(kErrorFileNotFound);
        return 0;
      }
      Statement insert(state_, "INSERT INTO keys(parent, name, folded) VALUES(?, ?, ?)");
      if (insert.bind(1, row).bind(2, posix::hostText(name)).bind(3, fold).step() != SQLITE_DONE) {
        *error = code(kErrorRegistryIoFailed);
        return 0;
      }
      int64_t parent = row;
      row = sqlite3_last_insert_rowid(db());
      steps->push_back({parent, fold, row});
      if (created != nullptr) *created = true;
    }
    return row;
  }

  // Walks path below a predefined key through the keys remembered: 0 unless every one is.
  int64_t walkRemembered(RegKey root, const Text& path) {
    const int64_t top = predefinedRow(root);
    if (top == 0 || !cacheCurrent()) return 0;
    if (int64_t known = state_.cache.pathKey(top, path)) return known;
    int64_t row = top;
    size_t pos = 0;
    while (row != 0 && pos <= path.size()) {
      size_t end = path.find(u'\\', pos);
      if (end == Text::npos) end = path.size();
      if (end > pos) row = state_.cache.child(row, folded(path.substr(pos, end - pos)));
      pos = end + 1;
    }
    if (row != 0) state_.cache.addPath(top, path, row);
    return row;
  }

  // Whether what the cache remembers is the store as it stands at begun: it is also when
  // the only write since was this process's flush of values set aside through the cache.
  bool currentAt(uint64_t begun) {
    posix::RegistryCache& cache = state_.cache;
    if (cache.currentAt(begun)) return true;
    uint64_t to = 0;
    if (cache.seen() == 0 || !p_.gate().pendingValues().flushedFrom(cache.seen(), &to) ||
        to != begun)
      return false;
    cache.advance(begun);
    return true;
  }
  // The same for the store now; *now, when given, the number it stands at.
  bool cacheCurrent(uint64_t* now = nullptr) {
    uint64_t begun = p_.gate().pendingValues().raisedAt();
    if (begun == 0 || !state_.cache.currentAt(begun)) {
      if (!state_.changes.ready() || !state_.changes.read(&begun)) return false;
    }
    if (now != nullptr) *now = begun;
    return currentAt(begun);
  }

  // Before a call reads or writes the store: values set aside (PendingValues) go into it
  // first. This process's own are written at once. Another's are waited for at the
  // machine's gate, whose holder writes them before it lets go (then *hold keeps the gate
  // until the call is over, so that none are set aside meanwhile); when the gate is had and
  // they are still aside, their holder died, and they are written from its file here.
  // False when they cannot be written: the call fails as when the store cannot be used.
  // *settled, when given: whether the counters, read last, stand at *begun == *ended.
  bool settlePending(std::optional<posix::GateHold>* hold, uint64_t* begun = nullptr,
                     bool* settled = nullptr) {
    uint64_t now = 0, ended = 0, pending = 0;
    // A damaged counters' file says nothing of values aside: their own file does.
    auto readCounters = [&] {
      const bool whole = state_.changes.read(&now, &ended, &pending);
      if (!whole) pending = state_.changes.batchAside();
      return whole;
    };
    bool read = readCounters();
    bool ok = true;
    if (pending != 0) {
      posix::Gate& gate = p_.gate();
      posix::PendingValues& values = gate.pendingValues();
      if (pending != values.batch() && !hold->has_value() && !gate.lockedHere()) {
        hold->emplace(gate);
        if ((*hold)->error() != 0) return false;
        read = readCounters();
      }
      if (pending != 0) {
        ok = pending == values.batch() ? flushOwn(values) : values.recover(pending);
        read = state_.changes.read(&now, &ended, &pending);
      }
    }
    if (begun != nullptr) *begun = now;
    if (settled != nullptr) *settled = read && now == ended;
    return ok;
  }
  // The cache that saw them go aside goes on past their flush (currentAt), or the caller's
  // read would drop it.
  bool flushOwn(posix::PendingValues& values) {
    if (!values.flush()) return false;
    cacheCurrent();
    return true;
  }

  RegKey addHandle(int64_t row, uint32_t access) {
    RegKey key = state_.next;
    state_.next += 4;
    state_.keys[key] = {row, access};
    return key;
  }

 private:
  static bool allows(uint32_t access, uint32_t need) {
    if ((access & (kGenericAll | kMaximumAllowed)) != 0) return true;
    if ((access & kGenericRead) != 0) access |= kKeyRead;
    if ((access & kGenericWrite) != 0) access |= kKeyWrite;
    return (access & need) == need;
  }
  void open() {
    p_.ensureSetUp();
    std::string file = p_.root() + "/registry.db";
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return;
    }
    sqlite3_busy_timeout(db, posix::registryBusyTimeoutMs());
    bool ok = false;
    for (int attempt = 0; !ok && attempt < 200; ++attempt) {
      if (attempt > 0) sqlite3_sleep(25);
      // Switching a new database to WAL needs it to itself for a moment; a busy result
      // is not waited for by SQLite, so it is tried again here. Small pages (set before
      // the database exists; no effect on one that does) keep the log that every write
      // appends, and the syncs of its checkpoints, small.
      ok = exec(db, "PRAGMA page_size = 1024") && exec(db, "PRAGMA journal_mode = WAL") &&
           exec(db, "PRAGMA synchronous = NORMAL") && setUpDatabase(db);
    }
    if (!ok) {
      sqlite3_close(db);
      return;
    }
    state_.db = db;
    // Without the counters nothing is remembered and nothing is written (see Transaction).
    state_.changes.open(p_.root() + "/registry.db-changes", p_.root() + "/registry.db-pending");
  }

  PosixPlatform& p_;
  posix::RegistryArea& state_;
  std::lock_guard<std::mutex> lock_;
};

// One transaction of a registry call: the reads of a call see one state of the store, and
// the writes of a call land together or not at all. Rolled back unless committed.
// A write raises the store's change counters around itself; one that cannot (no counters)
// is not made, since others would go on trusting what they remember.
class Transaction {
 public:
  // asideRemembered: a read beside a cache that is current, which holds whatever this
  // process has set aside (nobody else can have any then), so what is aside need not go first.
  Transaction(RegistryAccess& r, bool write, bool asideRemembered = false)
      : r_(r), changes_(r.state().changes) {
    if (!r.ready() || (write && !changes_.ready())) return;
    // A write finds values aside under the store's lock (beginWrite), and settles them then.
    if (!write && changes_.ready()) {
      uint64_t ended = 0;
      if (asideRemembered)
        settled_ = changes_.read(&start_, &ended) && start_ == ended;
      else if (!r.settlePending(&hold_, &start_, &settled_))
        return;
    }
    // BEGIN for reads (a write that follows would wait for the lock), BEGIN IMMEDIATE
    // for writes.
    began_ = r.run(write ? "BEGIN IMMEDIATE" : "BEGIN");
    for (int attempt = 0; began_ && write; ++attempt) {
      // One read of the counters says both whether what is remembered is the store now and
      // what the write's number is.
      uint64_t before = 0;
      bool blocked = false;
      number_ = changes_.beginWrite(&before, &blocked);
      kept_ = r.currentAt(before);
      if (number_ != 0) break;
      // A write that others could not see coming is not made; nor one while values are set
      // aside, which go in first (and with the gate held, none are set aside again).
      r.run("ROLLBACK");
      began_ = false;
      if (!blocked || attempt == 2 || !r.settlePending(&hold_)) break;
      began_ = r.run("BEGIN IMMEDIATE");
    }
  }
  ~Transaction() {
    if (began_) r_.run("ROLLBACK");
    if (number_ != 0) {
      changes_.endWrite(number_);
      r_.cache().clear();
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool began() const { return began_; }
  // Commits; a read returns whether what it read is the store as one write left it (and
  // so may be remembered), a write whether it was committed.
  bool commit() {
    if (!began_ || !r_.run("COMMIT")) return false;
    began_ = false;
    if (number_ == 0) {
      uint64_t begun = 0;
      if (!settled_ || !changes_.read(&begun) || begun != start_) return false;
      r_.cache().label(start_);
      return true;
    }
    changes_.endWrite(number_);
    // What was remembered before stays true when no other write came between.
    if (kept_)
      r_.cache().advance(number_);
    else
      r_.cache().clear();
    number_ = 0;
    return true;
  }
  // After a committed write: whether the cache goes on, so that the write's own change is
  // to be remembered.
  bool kept() const { return kept_; }

 private:
  RegistryAccess& r_;
  posix::StoreChanges& changes_;
  bool began_ = false;
  bool settled_ = false;
  bool kept_ = false;
  uint64_t start_ = 0;
  uint64_t number_ = 0;
  std::optional<posix::GateHold> hold_;  // declared last: let go of after the rollback
};

void remember(posix::RegistryCache& cache, const std::vector<RegistryAccess::Step>& steps) {
  for (const RegistryAccess::Step& step : steps) cache.addChild(step.parent, step.folded, step.row);
}

// The key row at path below root: 0 and *error when it is not there.
int64_t findKey(RegistryAccess& r, RegKey root, const Text& path, int32_t* error) {
  if (int64_t row = r.walkRemembered(root, path)) return row;
  std::vector<RegistryAccess::Step> steps;
  int64_t row = 0;
  bool learned = false;
  {
    Transaction read(r, false);
    if (!read.began()) {
      *error = code(kErrorRegistryIoFailed);
      return 0;
    }
    row = r.rowOf(root, 0, error);
    if (row != 0) row = r.walk(row, path, false, nullptr, error, &steps);
    if (row == 0) return 0;
    learned = read.commit();
  }
  if (learned) remember(r.cache(), steps);
  return row;
}

int32_t PosixPlatform::regOpenKeyEx(RegKey root, const Text& path, uint32_t /*options*/,
                                    uint32_t access, RegKey* result) {
  RegistryAccess r(*this);
  int32_t error = kOk;
  int64_t row = findKey(r, root, path, &error);
  if (row == 0) return error;
  *result = r.addHandle(row, access);
  return kOk;
}

int32_t PosixPlatform::regCreateKeyEx(RegKey root, const Text& path, uint32_t /*options*/,
                                      uint32_t access, RegKey* result, uint32_t* disposition) {
  RegistryAccess r(*this);
  int32_t error = kOk;
  // A key that is there already needs no write lock: a writer elsewhere does not hold up
  // its opening.
  int64_t row = findKey(r, root, path, &error);
  bool created = false;
  if (row == 0 && error == code(kErrorFileNotFound)) {
    std::vector<RegistryAccess::Step> steps;
    Transaction write(r, true);
    if (!write.began()) return code(kErrorRegistryIoFailed);
    row = r.rowOf(root, 0, &error);
    if (row != 0) row = r.walk(row, path, true, &created, &error, &steps);
    if (row == 0) return error;
    if (!write.commit()) return code(kErrorRegistryIoFailed);
    if (write.kept()) remember(r.cache(), steps);
  }
  if (row == 0) return error;
  *result = r.addHandle(row, access);
  if (disposition != nullptr) *disposition = created ? kRegCreatedNewKey : kRegOpenedExistingKey;
  return kOk;
}

namespace {

// A value read (or remembered) given to the caller as RegQueryValueEx gives it.
int32_t giveValue(const posix::RegistryCache::Value& value, uint32_t* type, uint8_t* data,
                  uint32_t* size) {
  if (!value.present) return code(kErrorFileNotFound);
  if (type != nullptr) *type = value.type;
  uint32_t needed = static_cast<uint32_t>(value.data.size());
  if (data != nullptr && *size < needed) {
    *size = needed;
    return code(kErrorMoreData);
  }
  if (data != nullptr && needed > 0) std::memcpy(data, value.data.data(), needed);
  if (size != nullptr) *size = needed;
  return kOk;
}

}  // namespace

int32_t PosixPlatform::regQueryValueEx(RegKey key, const Text& name, uint32_t* type, uint8_t* data,
                                       uint32_t* size) {
  if (data != nullptr && size == nullptr) return code(kErrorInvalidParameter);
  RegistryAccess r(*this);
  int32_t error = kOk;
  int64_t row = r.rowOf(key, kKeyQueryValue, &error, false);
  if (row == 0) return error;
  std::string fold = folded(name);
  posix::RegistryCache& cache = r.cache();
  bool current = r.cacheCurrent();
  if (current) {
    if (const posix::RegistryCache::Value* known = cache.value(row, fold))
      return giveValue(*known, type, data, size);
  }
  // A key whose values are asked for one after another is read whole.
  bool all = current && cache.worthReadingAll(row);
  posix::RegistryCache::Value value;
  std::unordered_map<std::string, posix::RegistryCache::Value> values;
  bool learned = false;
  {
    // What is aside is in the cache, but a read of all values would replace it.
    Transaction read(r, false, current && !all);
    if (!read.began()) return code(kErrorRegistryIoFailed);
    if (all) {
      if (!r.exists(row)) return code(kErrorKeyDeleted);
      Statement list(r.state(), "SELECT folded, type, data FROM vals WHERE key = ?");
      list.bind(1, row);
      int rc;
      while ((rc = list.step()) == SQLITE_ROW)
        values[list.text(0)] = {true, static_cast<uint32_t>(list.integer(1)), list.blob(2)};
      if (rc != SQLITE_DONE) return code(kErrorRegistryIoFailed);
      auto it = values.find(fold);
      if (it != values.end()) value = it->second;
    } else {
      // One read finds both the key (no row: deleted) and the value (NULLs: missing).
      Statement find(r.state(),
                     "SELECT v.type, v.data FROM keys k LEFT JOIN vals v"
                     " ON v.key = k.id AND v.folded = ?2 WHERE k.id = ?1");
      int rc = find.bind(1, row).bind(2, fold).step();
      if (rc == SQLITE_DONE) return code(kErrorKeyDeleted);
      if (rc != SQLITE_ROW) return code(kErrorRegistryIoFailed);
      if (!find.isNull(0)) value = {true, static_cast<uint32_t>(find.integer(0)), find.blob(1)};
    }
    learned = read.commit();
  }
  if (learned && all)
    cache.setAllValues(row, std::move(values));
  else if (learned)
    cache.setValue(row, fold, value);
  return giveValue(value, type, data, size);
}

namespace {

// While this process holds the machine, a value set in a key known to exist goes aside
// (PendingValues) and into the store when the hold lets go: true with *result then (or when
// the store stayed busy), false when it is to be written at once.
bool setAside(posix::Gate& gate, RegistryAccess& r, int64_t row, const Text& name,
              const std::string& fold, uint32_t type, const uint8_t* data, uint32_t size,
              int32_t* result) {
  if (!gate.held() || gate.lockedHere()) return false;
  posix::GateHold hold(gate);  // taken again when it was let go
  if (hold.error() != 0 || gate.lease() == 0) return false;
  posix::RegistryCache& cache = r.cache();
  uint64_t begun = 0;
  if (!r.cacheCurrent(&begun) || !cache.knowsKey(row)) return false;
  uint64_t raised = 0;
  switch (gate.pendingValues().add(begun, row, posix::hostText(name), fold, type, data, size,
                                   &raised)) {
    case posix::PendingValues::Outcome::kNotTaken:
      return false;
    case posix::PendingValues::Outcome::kBusy:
      *result = code(kErrorRegistryIoFailed);
      return true;
    case posix::PendingValues::Outcome::kSetAside:
      break;
  }
  if (raised != 0) cache.advance(raised);
  cache.setValue(row, fold,
                 {true, type, size ? std::string(reinterpret_cast<const char*>(data), size) : ""});
  *result = kOk;
  return true;
}

}  // namespace

int32_t PosixPlatform::regSetValueEx(RegKey key, const Text& name, uint32_t type,
                                     const uint8_t* data, uint32_t size) {
  if (name.size() > kMaxValueNameUnits || (data == nullptr && size != 0))
    return code(kErrorInvalidParameter);
  RegistryAccess r(*this);
  int32_t error = kOk;
  int64_t row = r.rowOf(key, kKeySetValue, &error, false);
  if (row == 0) return error;
  std::string fold = folded(name);
  if (setAside(gate(), r, row, name, fold, type, data, size, &error)) return error;
  Transaction write(r, true);
  if (!write.began()) return code(kErrorRegistryIoFailed);
  {
    Statement set(r.state(), posix::kSetValueStatement);
    set.bind(1, row).bind(2, posix::hostText(name)).bind(3, fold).bind(4, type);
    set.bindBlob(5, data, size);
    if (set.step() != SQLITE_DONE) return code(kErrorRegistryIoFailed);
    if (sqlite3_changes(r.db()) == 0) return code(kErrorKeyDeleted);
  }
  if (!write.commit()) return code(kErrorRegistryIoFailed);
  if (write.kept())
    r.cache().setValue(
        row, fold,
        {true, type, size ? std::string(reinterpret_cast<const char*>(data), size) : ""});
  return kOk;
}

int32_t PosixPlatform::regDeleteValue(RegKey key, const Text& name) {
  RegistryAccess r(*this);
  int32_t error = kOk;
  int64_t row = r.rowOf(key, kKeySetValue, &error, false);
  if (row == 0) return error;
  std::string fold = folded(name);
  Transaction write(r, true);
  if (!write.began()) return code(kErrorRegistryIoFailed);
  if (!r.exists(row)) return code(kErrorKeyDeleted);
  {
    Statement del(r.state(), "DELETE FROM vals WHERE key = ? AND folded = ?");
    if (del.bind(1, row).bind(2, fold).step() != SQLITE_DONE) return code(kErrorRegistryIoFailed);
    if (sqlite3_changes(r.db()) == 0) return code(kErrorFileNotFound);
  }
  if (!write.commit()) return code(kErrorRegistryIoFailed);
  if (write.kept()) r.cache().setValue(row, fold, {});
  return kOk;
}

int32_t PosixPlatform::regDeleteKey(RegKey root, const Text& path) {
  RegistryAccess r(*this);
  int32_t error = kOk;
  int64_t row = r.rowOf(root, 0, &error, false);
  if (row == 0) return error;
  Transaction write(r, true);
  if (!write.began()) return code(kErrorRegistryIoFailed);
  if (!r.exists(row)) return code(kErrorKeyDeleted);
  std::vector<RegistryAccess::Step> steps;
  int64_t target = r.walk(row, path, false, nullptr, &error, &steps);
  if (target == 0) return error;
  {
    Statement children(r.state(), "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
    int rc = children.bind(1, target).step();
    if (target <= 4 || rc == SQLITE_ROW) return code(kErrorAccessDenied);
    Statement vals(r.state(), "DELETE FROM vals WHERE key = ?");
    Statement keys(r.state(), "DELETE FROM keys WHERE id = ?");
    bool ok = rc == SQLITE_DONE && vals.bind(1, target).step() == SQLITE_DONE &&
              keys.bind(1, target).step() == SQLITE_DONE;
    if (!ok) return code(kErrorRegistryIoFailed);
  }
  if (!write.commit()) return code(kErrorRegistryIoFailed);
  if (write.kept()) r.cache().forgetKey(target);
  return kOk;
}

int32_t PosixPlatform::regEnumKey(RegKey key, uint32_t index, Text* name) {
  RegistryAccess r(*this);
  int32_t error = kOk;
  Transaction read(r, false);
  int64_t row = r.rowOf(key, 0, &error);
  if (row == 0) return error;
  // Sub-keys come in the order of their names without regard to case, as on Windows.
  Statement list(r.state(),
                 "SELECT name FROM keys WHERE parent = ? ORDER BY folded LIMIT 1 OFFSET ?");
  int rc = list.bind(1, row).bind(2, index).step();
  if (rc == SQLITE_DONE) return code(kErrorNoMoreItems);
  if (rc != SQLITE_ROW) return code(kErrorRegistryIoFailed);
  *name = posix::windowsText(list.text(0));
  return kOk;
}

int32_t PosixPlatform::regEnumValue(RegKey key, uint32_t index, Text* name, uint32_t* type,
                                    std::string* data) {
  RegistryAccess r(*this);
  int32_t error = kOk;
  Transaction read(r, false);
  int64_t row = r.rowOf(key, kKeyQueryValue, &error);
  if (row == 0) return error;
  // Values come in the order of their names without regard to case, as under Wine
  // (Windows promises no order).
  Statement list(
      r.state(),
      "SELECT name, type, data FROM vals WHERE key = ? ORDER BY folded LIMIT 1 OFFSET ?");
  int rc = list.bind(1, row).bind(2, index).step();
  if (rc == SQLITE_DONE) return code(kErrorNoMoreItems);
  if (rc != SQLITE_ROW) return code(kErrorRegistryIoFailed);
  if (name != nullptr) *name = posix::windowsText(list.text(0));
  if (type != nullptr) *type = static_cast<uint32_t>(list.integer(1));
  if (data != nullptr) *data = list.blob(2);
  return kOk;
}

int32_t PosixPlatform::regCloseKey(RegKey key) {
  if (predefinedRow(key) != 0) return kOk;
  RegistryAccess r(*this);
  return r.state().keys.erase(key) > 0 ? kOk : code(kErrorInvalidHandle);
}

}  // namespace mtasetup
