// The registry area of the embedded platform: one SQLite database in the root
// (registry.db). WAL journal without a sync per value and a busy timeout, so that several
// processes on one root share it safely; writes that touch more than one row run in an
// immediate transaction.
#include "platform/posix/posix_registry.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_text.h"

namespace mtasetup {

namespace {
constexpr int32_t kOk = 0;
constexpr size_t kMaxKeyNameUnits = 255;
constexpr size_t kMaxValueNameUnits = 16383;
constexpr int kBusyTimeoutMs = 30000;

int32_t code(uint32_t error) { return static_cast<int32_t>(error); }

// How long a write waits for another process's write to end. MTASETUP_REGISTRY_BUSY_MS
// shortens it for the tests of a store that stays busy.
int busyTimeoutMs() {
  const char* setting = std::getenv("MTASETUP_REGISTRY_BUSY_MS");
  return setting != nullptr && *setting != 0 ? std::atoi(setting) : kBusyTimeoutMs;
}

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

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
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
  sqlite3_stmt* stmt_ = nullptr;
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
  static const char* kSchema =
      "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
      " name TEXT NOT NULL, folded TEXT NOT NULL, UNIQUE(parent, folded));"
      "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL,"
      " folded TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
      " UNIQUE(key, folded));"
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

posix::RegistryArea::~RegistryArea() { sqlite3_close(db); }

// Registry operations run under the state's lock with the database open.
class RegistryAccess {
 public:
  explicit RegistryAccess(PosixPlatform& p) : p_(p), state_(p.registry()), lock_(state_.mutex) {
    if (state_.db == nullptr) open();
  }
  bool ready() const { return state_.db != nullptr; }
  sqlite3* db() { return state_.db; }
  posix::RegistryArea& state() { return state_; }

  // The key row behind a handle: 0 with *error set when the database cannot be used, the
  // handle is not open (6), its key was deleted (1018) or it lacks the access needed (5).
  int64_t rowOf(RegKey key, uint32_t need, int32_t* error) {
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
      Statement check(db(), "SELECT 1 FROM keys WHERE id = ?");
      if (check.bind(1, row).step() != SQLITE_ROW) {
        *error = code(kErrorKeyDeleted);
        return 0;
      }
    }
    if (need != 0 && !allows(access, need)) {
      *error = code(kErrorAccessDenied);
      return 0;
    }
    return row;
  }

  // Walks path below row; with create, makes the missing keys (inside the caller's
  // transaction). 0 and *error when a key is missing or a name is bad.
  int64_t walk(int64_t row, const Text& path, bool create, bool* created, int32_t* error) {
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
      Statement find(db(), "SELECT id FROM keys WHERE parent = ? AND folded = ?");
      int rc = find.bind(1, row).bind(2, fold).step();
      if (rc == SQLITE_ROW) {
        row = find.integer(0);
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
      Statement insert(db(), "INSERT INTO keys(parent, name, folded) VALUES(?, ?, ?)");
      if (insert.bind(1, row).bind(2, posix::hostText(name)).bind(3, fold).step() != SQLITE_DONE) {
        *error = code(kErrorRegistryIoFailed);
        return 0;
      }
      row = sqlite3_last_insert_rowid(db());
      if (created != nullptr) *created = true;
    }
    return row;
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
    sqlite3_busy_timeout(db, busyTimeoutMs());
    bool ok = false;
    for (int attempt = 0; !ok && attempt < 200; ++attempt) {
      if (attempt > 0) sqlite3_sleep(25);
      // Switching a new database to WAL needs it to itself for a moment; a busy result
      // is not waited for by SQLite, so it is tried again here.
      ok = exec(db, "PRAGMA journal_mode = WAL") && exec(db, "PRAGMA synchronous = NORMAL") &&
           setUpDatabase(db);
    }
    if (!ok) {
      sqlite3_close(db);
      return;
    }
    state_.db = db;
  }

  PosixPlatform& p_;
  posix::RegistryArea& state_;
  std::lock_guard<std::mutex> lock_;
};

int32_t PosixPlatform::regOpenKeyEx(RegKey root, const Text& path, uint32_t /*options*/,
                                    uint32_t access, RegKey* result) {
  RegistryAccess r(*this);
  int32_t error = kOk;
  int64_t row = r.rowOf(root, 0, &error);
  if (row != 0) row = r.walk(row, path, false, nullptr, &error);
  if (row == 0) return error;
  *result = r.addHandle(row, access);
  return kOk;
}

int32_t PosixPlatform::regCreateKeyEx(RegKey root, const Text& path, uint32_t /*options*/,
                                      uint32_t access, RegKey* result, uint32_t* disposition) {
  RegistryAccess r(*this);
  int32_t error = kOk;
  int64_t row = r.rowOf(root, 0, &error);
  if (row == 0) return error;
  if (!exec(r.db(), "BEGIN IMMEDIATE")) return code(kErrorRegistryIoFailed);
  bool created = false;
  row = r.walk(row, path, true, &created, &error);
  if (row == 0 || !exec(r.db(), "COMMIT")) {
    exec(r.db(), "ROLLBACK");
    return row == 0 ? error : code(kErrorRegistryIoFailed);
  }
  *result = r.addHandle(row, access);
  if (disposition != nullptr) *disposition = created ? kRegCreatedNewKey : kRegOpenedExistingKey;
  return kOk;
}

int32_t PosixPlatform::regQueryValueEx(RegKey key, const Text& name, uint32_t* type, uint8_t* data,
                                       uint32_t* size) {
  if (data != nullptr && size == nullptr) return code(kErrorInvalidParameter);
  RegistryAccess r(*this);
  int32_t error = kOk;
  int64_t row = r.rowOf(key, kKeyQueryValue, &error);
  if (row == 0) return error;
  Statement find(r.db(), "SELECT type, data FROM vals WHERE key = ? AND folded = ?");
  int rc = find.bind(1, row).bind(2, folded(name)).step();
  if (rc == SQLITE_DONE) return code(kErrorFileNotFound);
  if (rc != SQLITE_ROW) return code(kErrorRegistryIoFailed);
  if (type != nullptr) *type = static_cast<uint32_t>(find.integer(0));
  std::string bytes = find.blob(1);
  uint32_t needed = static_cast<uint32_t>(bytes.size());
  if (data != nullptr && *size < needed) {
    *size = needed;
    return code(kErrorMoreData);
  }
  if (data != nullptr && needed > 0) std::memcpy(data, bytes.data(), needed);
  if (size != nullptr) *size = needed;
  return kOk;
}

int32_t PosixPlatform::regSetValueEx(RegKey key, const Text& name, uint32_t type,
                                     const uint8_t* data, uint32_t size) {
  if (name.size() > kMaxValueNameUnits || (data == nullptr && size != 0))
    return code(kErrorInvalidParameter);
  RegistryAccess r(*this);
  int32_t error = kOk;
  int64_t row = r.rowOf(key, kKeySetValue, &error);
  if (row == 0) return error;
  // A value set again keeps the name's first spelling.
  Statement set(r.db(),
                "INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?)"
                " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type,"
                " data = excluded.data");
  set.bind(1, row).bind(2, posix::hostText(name)).bind(3, folded(name)).bind(4, type);
  set.bindBlob(5, data, size);
  return set.step() == SQLITE_DONE ? kOk : code(kErrorRegistryIoFailed);
}

int32_t PosixPlatform::regDeleteValue(RegKey key, const Text& name) {
  RegistryAccess r(*this);
  int32_t error = kOk;
  int64_t row = r.rowOf(key, kKeySetValue, &error);
  if (row == 0) return error;
  Statement del(r.db(), "DELETE FROM vals WHERE key = ? AND folded = ?");
  if (del.bind(1, row).bind(2, folded(name)).step() != SQLITE_DONE)
    return code(kErrorRegistryIoFailed);
  return sqlite3_changes(r.db()) > 0 ? kOk : code(kErrorFileNotFound);
}

int32_t PosixPlatform::regDeleteKey(RegKey root, const Text& path) {
  RegistryAccess r(*this);
  int32_t error = kOk;
  int64_t row = r.rowOf(root, 0, &error);
  if (row == 0) return error;
  if (!exec(r.db(), "BEGIN IMMEDIATE")) return code(kErrorRegistryIoFailed);
  int64_t target = r.walk(row, path, false, nullptr, &error);
  int32_t result = error;
  if (target != 0) {
    Statement children(r.db(), "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
    int rc = children.bind(1, target).step();
    if (target <= 4 || rc == SQLITE_ROW) {
      result = code(kErrorAccessDenied);
    } else {
      Statement vals(r.db(), "DELETE FROM vals WHERE key = ?");
      Statement key(r.db(), "DELETE FROM keys WHERE id = ?");
      bool ok = rc == SQLITE_DONE && vals.bind(1, target).step() == SQLITE_DONE &&
                key.bind(1, target).step() == SQLITE_DONE;
      result = ok ? kOk : code(kErrorRegistryIoFailed);
    }
  }
  if (result != kOk || !exec(r.db(), "COMMIT")) {
    exec(r.db(), "ROLLBACK");
    return result != kOk ? result : code(kErrorRegistryIoFailed);
  }
  return kOk;
}

int32_t PosixPlatform::regEnumKey(RegKey key, uint32_t index, Text* name) {
  RegistryAccess r(*this);
  int32_t error = kOk;
  int64_t row = r.rowOf(key, 0, &error);
  if (row == 0) return error;
  // Sub-keys come in the order of their names without regard to case, as on Windows.
  Statement list(r.db(), "SELECT name FROM keys WHERE parent = ? ORDER BY folded LIMIT 1 OFFSET ?");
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
  int64_t row = r.rowOf(key, kKeyQueryValue, &error);
  if (row == 0) return error;
  // Values come in the order of their names without regard to case, as under Wine
  // (Windows promises no order).
  Statement list(
      r.db(), "SELECT name, type, data FROM vals WHERE key = ? ORDER BY folded LIMIT 1 OFFSET ?");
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
