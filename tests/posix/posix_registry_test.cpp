// The registry database of the embedded machine, shared by processes on one root.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "posix/posix_fixture.h"

namespace mtasetup {
namespace posix_test {
namespace {

using RegistryDatabase = EmbeddedMachineTest;

// The first column of every row sql gives, read with SQLite itself, each followed by a space.
std::string storeSays(const std::string& database, const char* sql) {
  sqlite3* db = nullptr;
  std::string rows;
  if (sqlite3_open(database.c_str(), &db) == SQLITE_OK)
    sqlite3_exec(
        db, sql,
        [](void* out, int, char** cols, char**) {
          *static_cast<std::string*>(out) += std::string(cols[0] ? cols[0] : "NULL") + " ";
          return 0;
        },
        &rows, nullptr);
  sqlite3_close(db);
  return rows;
}

int32_t setNumber(Platform& p, RegKey key, const Text& name, uint32_t value) {
  return p.regSetValueEx(key, name, kRegDword, reinterpret_cast<const uint8_t*>(&value), 4);
}

TEST_F(RegistryDatabase, TwoProcessesWriteOneRootAtOnce) {
  const int kProcesses = 4;
  const int kValues = 150;
  pid_t pids[kProcesses];
  for (int w = 0; w < kProcesses; ++w) {
    pids[w] = fork();
    if (pids[w] == 0) {
      PosixPlatform mine(root());
      int failures = 0;
      for (int i = 0; i < kValues; ++i) {
        RegKey key = 0;
        std::string path =
            "SOFTWARE\\Shared\\Worker" + std::to_string(w) + "\\K" + std::to_string(i % 10);
        if (mine.regCreateKeyEx(kHKeyLocalMachine, widen(path), 0, kKeyAllAccess, &key, nullptr) !=
            0) {
          ++failures;
          continue;
        }
        if (setNumber(mine, key, widen("V" + std::to_string(i)), static_cast<uint32_t>(i)) != 0)
          ++failures;
        mine.regCloseKey(key);
      }
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < kProcesses; ++w) {
    for (int i = 0; i < kValues; ++i) {
      RegKey key = 0;
      std::string path =
          "SOFTWARE\\Shared\\Worker" + std::to_string(w) + "\\K" + std::to_string(i % 10);
      ASSERT_EQ(machine().regOpenKeyEx(kHKeyLocalMachine, widen(path), 0, kKeyRead, &key), 0);
      uint32_t value = 0, size = 4;
      EXPECT_EQ(machine().regQueryValueEx(key, widen("V" + std::to_string(i)), nullptr,
                                          reinterpret_cast<uint8_t*>(&value), &size),
                0);
      EXPECT_EQ(value, static_cast<uint32_t>(i));
      machine().regCloseKey(key);
    }
  }
  EXPECT_EQ(storeSays(host("registry.db"), "PRAGMA integrity_check"), "ok ");
}

// A machine that opens its registry while another process holds the write lock reads at
// once, and its writes give up with 1016 after the wait, instead of every call waiting out
// the set-up's retries.
TEST_F(RegistryDatabase, AnOpenBesideAWriterThatHoldsTheStoreReadsAndGivesUpWritesPromptly) {
  RegKey key = 0;
  ASSERT_EQ(machine().regOpenKeyEx(kHKeyLocalMachine, u"SOFTWARE", 0, kKeyRead, &key), 0);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(host("registry.db").c_str(), &other, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  setenv("MTASETUP_REGISTRY_BUSY_MS", "100", 1);
  PosixPlatform second(root());
  auto started = std::chrono::steady_clock::now();
  RegKey opened = 0;
  EXPECT_EQ(second.regOpenKeyEx(kHKeyLocalMachine, u"SOFTWARE\\Microsoft", 0, kKeyRead, &opened),
            0);
  EXPECT_EQ(second.regCreateKeyEx(kHKeyLocalMachine, u"SOFTWARE\\Blocked", 0, kKeyAllAccess, &key,
                                  nullptr),
            1016);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  unsetenv("MTASETUP_REGISTRY_BUSY_MS");
  second.regCloseKey(opened);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

TEST_F(RegistryDatabase, HandlesKnowTheirAccessAndTheirKeysFate) {
  RegKey writer = 0, reader = 0;
  ASSERT_EQ(machine().regCreateKeyEx(kHKeyLocalMachine, u"SOFTWARE\\Fate", 0, kKeyAllAccess,
                                     &writer, nullptr),
            0);
  ASSERT_EQ(machine().regOpenKeyEx(kHKeyLocalMachine, u"SOFTWARE\\Fate", 0, kKeyRead, &reader), 0);
  EXPECT_EQ(setNumber(machine(), reader, u"N", 1), static_cast<int32_t>(kErrorAccessDenied));
  EXPECT_EQ(setNumber(machine(), writer, u"N", 1), 0);
  EXPECT_EQ(machine().regDeleteKey(kHKeyLocalMachine, u"SOFTWARE\\Fate"), 0);
  uint32_t size = 0;
  EXPECT_EQ(machine().regQueryValueEx(reader, u"N", nullptr, nullptr, &size),
            static_cast<int32_t>(kErrorKeyDeleted));
  EXPECT_EQ(machine().regCloseKey(reader), 0);
  EXPECT_EQ(machine().regCloseKey(reader), static_cast<int32_t>(kErrorInvalidHandle));
  EXPECT_EQ(machine().regCloseKey(writer), 0);
  EXPECT_EQ(machine().regDeleteKey(kHKeyLocalMachine, u""),
            static_cast<int32_t>(kErrorAccessDenied));
}

// Reads a DWORD: the call's result, and the value in *value.
int32_t queryNumber(Platform& p, RegKey key, const Text& name, uint32_t* value) {
  uint32_t size = 4, type = 0;
  return p.regQueryValueEx(key, name, &type, reinterpret_cast<uint8_t*>(value), &size);
}

RegKey openKey(Platform& p, const Text& path) {
  RegKey key = 0;
  EXPECT_EQ(p.regOpenKeyEx(kHKeyLocalMachine, path, 0, kKeyAllAccess, &key), 0) << toUtf8(path);
  return key;
}

// What one machine remembers of its registry gives way to what another writes on the
// same root: a second platform object (its own connection, as another process has) changes
// keys and values that the first has read, one value at a time and as a whole key.
TEST_F(RegistryDatabase, WhatAMachineRemembersGivesWayToAnotherMachinesWrites) {
  const Text kKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
  RegKey made = 0;
  ASSERT_EQ(machine().regCreateKeyEx(kHKeyLocalMachine, kKey, 0, kKeyAllAccess, &made, nullptr), 0);
  ASSERT_EQ(setNumber(machine(), made, u"C:\\kept.dll", 5), 0);
  // Enough reads of missing values that the key is read whole, as in an install.
  for (int i = 0; i < 20; ++i) {
    uint32_t value = 0;
    EXPECT_EQ(queryNumber(machine(), made, widen("C:\\new" + std::to_string(i) + ".dll"), &value),
              static_cast<int32_t>(kErrorFileNotFound));
  }
  PosixPlatform other(root());
  RegKey theirs = openKey(other, kKey);
  uint32_t value = 0;

  ASSERT_EQ(setNumber(other, theirs, u"C:\\new3.dll", 7), 0);  // a value it knew missing
  EXPECT_EQ(queryNumber(machine(), made, u"c:\\NEW3.dll", &value), 0);
  EXPECT_EQ(value, 7u);

  ASSERT_EQ(setNumber(other, theirs, u"C:\\kept.dll", 6), 0);  // a value it knew
  EXPECT_EQ(queryNumber(machine(), made, u"C:\\kept.dll", &value), 0);
  EXPECT_EQ(value, 6u);
  ASSERT_EQ(setNumber(machine(), made, u"C:\\kept.dll", 9), 0);  // its own write over theirs
  EXPECT_EQ(queryNumber(other, theirs, u"C:\\kept.dll", &value), 0);
  EXPECT_EQ(value, 9u);

  ASSERT_EQ(other.regDeleteValue(theirs, u"C:\\kept.dll"), 0);
  EXPECT_EQ(queryNumber(machine(), made, u"C:\\kept.dll", &value),
            static_cast<int32_t>(kErrorFileNotFound));

  // Keys: one it opened is deleted and made again (a new key: the old handle is dead, a
  // new open finds the new key), one it found missing is made.
  RegKey probe = 0, none = 0;
  ASSERT_EQ(machine().regCreateKeyEx(kHKeyLocalMachine, u"SOFTWARE\\Gone", 0, kKeyAllAccess, &probe,
                                     nullptr),
            0);
  ASSERT_EQ(setNumber(machine(), probe, u"Old", 1), 0);
  EXPECT_EQ(machine().regOpenKeyEx(kHKeyLocalMachine, u"SOFTWARE\\Later", 0, kKeyRead, &none),
            static_cast<int32_t>(kErrorFileNotFound));
  ASSERT_EQ(other.regDeleteKey(kHKeyLocalMachine, u"SOFTWARE\\Gone"), 0);
  EXPECT_EQ(machine().regOpenKeyEx(kHKeyLocalMachine, u"software\\gone", 0, kKeyRead, &none),
            static_cast<int32_t>(kErrorFileNotFound));
  EXPECT_EQ(setNumber(machine(), probe, u"Old", 2), static_cast<int32_t>(kErrorKeyDeleted));
  RegKey again = 0, later = 0;
  ASSERT_EQ(
      other.regCreateKeyEx(kHKeyLocalMachine, u"SOFTWARE\\Gone", 0, kKeyAllAccess, &again, nullptr),
      0);
  ASSERT_EQ(other.regCreateKeyEx(kHKeyLocalMachine, u"SOFTWARE\\Later", 0, kKeyAllAccess, &later,
                                 nullptr),
            0);
  RegKey reopened = openKey(machine(), u"SOFTWARE\\Gone");
  EXPECT_EQ(queryNumber(machine(), reopened, u"Old", &value),
            static_cast<int32_t>(kErrorFileNotFound));
  machine().regCloseKey(openKey(machine(), u"SOFTWARE\\Later"));
  for (RegKey key : {made, probe, reopened}) machine().regCloseKey(key);
  for (RegKey key : {theirs, again, later}) other.regCloseKey(key);
}

// A count raised by processes in turn, each with its own machine that stays open and keeps
// what it read: no process's raise is lost and each reads the others' last.
TEST_F(RegistryDatabase, ProcessesThatRaiseACountInTurnSeeEachOthersWrites) {
  const Text kKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
  const int kProcesses = 3, kRounds = 30;
  RegKey made = 0;
  ASSERT_EQ(machine().regCreateKeyEx(kHKeyLocalMachine, kKey, 0, kKeyAllAccess, &made, nullptr), 0);
  ASSERT_EQ(setNumber(machine(), made, u"Count", 0), 0);
  machine().regCloseKey(made);
  // Each process waits for its turn (the count modulo the number of processes), so that
  // only a stale read could make a raise go missing or a process wait for ever.
  pid_t pids[kProcesses];
  for (int w = 0; w < kProcesses; ++w) {
    pids[w] = fork();
    if (pids[w] == 0) {
      PosixPlatform mine(root());
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (int round = 0; round < kRounds; ++round) {
        for (;;) {
          RegKey key = 0;
          uint32_t count = 0;
          if (mine.regOpenKeyEx(kHKeyLocalMachine, kKey, 0, kKeyAllAccess, &key) != 0 ||
              queryNumber(mine, key, u"Count", &count) != 0)
            _exit(2);
          bool turn = count % kProcesses == static_cast<uint32_t>(w);
          if (turn && setNumber(mine, key, u"Count", count + 1) != 0) _exit(3);
          mine.regCloseKey(key);
          if (turn) break;
          if (std::chrono::steady_clock::now() > deadline) _exit(4);
        }
      }
      _exit(0);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  RegKey key = openKey(machine(), kKey);
  uint32_t count = 0;
  EXPECT_EQ(queryNumber(machine(), key, u"Count", &count), 0);
  EXPECT_EQ(count, static_cast<uint32_t>(kProcesses * kRounds));
  machine().regCloseKey(key);
}

// A write left half done by a killed process (the change counters show a write begun and
// not ended) makes others read the store itself until the next write ends, as counters cut
// short do; and a machine that cannot use the counters reads but does not write, since
// others would not learn of its writes.
TEST_F(RegistryDatabase, ChangeCountersThatAWriterLeftOrThatCannotBeUsed) {
  RegKey key = 0;
  ASSERT_EQ(machine().regCreateKeyEx(kHKeyLocalMachine, u"SOFTWARE\\Counted", 0, kKeyAllAccess,
                                     &key, nullptr),
            0);
  ASSERT_EQ(setNumber(machine(), key, u"N", 1), 0);
  uint32_t value = 0;
  ASSERT_EQ(queryNumber(machine(), key, u"N", &value), 0);
  {
    // The killed writer: begun raised, its change made, ended never raised.
    std::fstream counters(host("registry.db-changes"),
                          std::ios::in | std::ios::out | std::ios::binary);
    uint64_t begun = 0;
    counters.read(reinterpret_cast<char*>(&begun), 8);
    ++begun;
    counters.seekp(0);
    counters.write(reinterpret_cast<const char*>(&begun), 8);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(host("registry.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE vals SET data = x'02000000' WHERE name = 'N'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(queryNumber(machine(), key, u"N", &value), 0);
    EXPECT_EQ(value, 2u);
  }
  ASSERT_EQ(setNumber(machine(), key, u"N", 3), 0);
  PosixPlatform other(root());
  RegKey theirs = openKey(other, u"SOFTWARE\\Counted");
  ASSERT_EQ(setNumber(other, theirs, u"N", 4), 0);
  EXPECT_EQ(queryNumber(machine(), key, u"N", &value), 0);
  EXPECT_EQ(value, 4u);
  // Counters cut short while in use: no crash, the store itself is read, and the next
  // write makes them whole again with numbers nobody has seen.
  std::filesystem::resize_file(host("registry.db-changes"), 3);
  EXPECT_EQ(queryNumber(machine(), key, u"N", &value), 0);
  EXPECT_EQ(value, 4u);
  ASSERT_EQ(setNumber(other, theirs, u"N", 6), 0);
  EXPECT_EQ(std::filesystem::file_size(host("registry.db-changes")), 16u);
  EXPECT_EQ(queryNumber(machine(), key, u"N", &value), 0);
  EXPECT_EQ(value, 6u);
  other.regCloseKey(theirs);
  machine().regCloseKey(key);
  closeMachine();

  ASSERT_EQ(std::remove(host("registry.db-changes").c_str()), 0);
  std::filesystem::create_directory(host("registry.db-changes"));
  PosixPlatform blind(root());
  RegKey read = openKey(blind, u"SOFTWARE\\Counted");
  EXPECT_EQ(queryNumber(blind, read, u"N", &value), 0);
  EXPECT_EQ(value, 6u);
  EXPECT_EQ(setNumber(blind, read, u"N", 5), static_cast<int32_t>(kErrorRegistryIoFailed));
  blind.regCloseKey(read);
}

// Values set while a process holds the machine wait aside (ROOT/registry.db-pending) until
// the hold lets go. Every other process must see the registry as if each had gone to the store
// at once, the holder must see its own, and a holder that dies must not take them along.
class HeldRegistry : public EmbeddedMachineTest {
 protected:
  // Holds the machine with its gate taken (a name made), as placement holds it, and opens
  // the key, its value "Seen" asked for once (so that the key is known).
  RegKey holdWithKey(PosixPlatform& on, const Text& path) {
    on.holdMachine(true);
    Handle h = on.createFile(u"C:\\taken.txt", kGenericWrite, 0, kCreateAlways, 0);
    if (h != kInvalidHandle) on.closeHandle(h);
    RegKey key = 0;
    uint32_t value = 0;
    on.regCreateKeyEx(kHKeyLocalMachine, path, 0, kKeyAllAccess, &key, nullptr);
    queryNumber(on, key, u"Seen", &value);
    return key;
  }
  // What stands aside: the counters' third number and the bytes of the file after its header.
  uint64_t pendingMark() {
    uint64_t counters[3] = {};
    std::ifstream(host("registry.db-changes"), std::ios::binary)
        .read(reinterpret_cast<char*>(counters), sizeof counters);
    return counters[2];
  }
  // A child that sets the values in path under its hold of the machine and dies holding it.
  int dieHoldingWith(const Text& path, const std::vector<std::pair<Text, uint32_t>>& values) {
    return inChild([&](PosixPlatform& child) {
      RegKey key = holdWithKey(child, path);
      for (const auto& [name, value] : values)
        if (setNumber(child, key, name, value) != 0) return false;
      _exit(0);
      return true;
    });
  }
  static RegKey openKeyIn(Platform& on, const Text& path) {
    RegKey key = 0;
    on.regOpenKeyEx(kHKeyLocalMachine, path, 0, kKeyAllAccess, &key);
    return key;
  }
  uint32_t valueIn(Platform& on, const Text& path, const Text& name) {
    RegKey key = 0;
    uint32_t value = 0xFFFFFFFF;
    if (on.regOpenKeyEx(kHKeyLocalMachine, path, 0, kKeyRead, &key) != 0) return value;
    if (queryNumber(on, key, name, &value) != 0) value = 0xFFFFFFFF;
    on.regCloseKey(key);
    return value;
  }
};

TEST_F(HeldRegistry, ValuesSetAsideAreSeenByEveryProcessAndEveryCallAtOnce) {
  const Text path = u"SOFTWARE\\Counts";
  RegKey key = holdWithKey(machine(), path);
  for (uint32_t i = 1; i <= 20; ++i)
    ASSERT_EQ(setNumber(machine(), key, widen("V" + std::to_string(i)), i), 0);
  // They went aside (else this test shows nothing).
  ASSERT_NE(pendingMark(), 0u);
  ASSERT_GT(std::filesystem::file_size(host("registry.db-pending")), 16u);
  uint32_t value = 0;
  ASSERT_EQ(queryNumber(machine(), key, u"V7", &value), 0);
  EXPECT_EQ(value, 7u);

  // Another process reads them all, by name and listed, and writes one of them; the holder
  // then sees that write, and a value it sets after is not undone by what was aside.
  ASSERT_EQ(inChild([&](PosixPlatform& child) {
              bool all = valueIn(child, path, u"V20") == 20 && valueIn(child, path, u"v1") == 1;
              RegKey theirs = 0;
              int listed = 0;
              Text name;
              uint32_t type = 0;
              std::string data;
              all = all &&
                    child.regOpenKeyEx(kHKeyLocalMachine, path, 0, kKeyAllAccess, &theirs) == 0;
              while (all && child.regEnumValue(theirs, listed, &name, &type, &data) == 0) ++listed;
              return all && listed == 20 && setNumber(child, theirs, u"V3", 300) == 0;
            }),
            0);
  EXPECT_EQ(pendingMark(), 0u);
  ASSERT_EQ(queryNumber(machine(), key, u"V3", &value), 0);
  EXPECT_EQ(value, 300u);
  ASSERT_EQ(setNumber(machine(), key, u"V4", 400), 0);
  ASSERT_EQ(setNumber(machine(), key, u"V5", 500), 0);
  EXPECT_NE(pendingMark(), 0u);
  // A second platform of this process, and a listing of the holder's own, see them too.
  PosixPlatform second(root());
  EXPECT_EQ(valueIn(second, path, u"V4"), 400u);
  Text name;
  uint32_t type = 0;
  std::string data;
  int listed = 0;
  ASSERT_EQ(setNumber(machine(), key, u"V6", 600), 0);
  while (machine().regEnumValue(key, listed, &name, &type, &data) == 0) ++listed;
  EXPECT_EQ(listed, 20);
  EXPECT_EQ(valueIn(machine(), path, u"V6"), 600u);
  ASSERT_EQ(setNumber(machine(), key, u"V8", 800), 0);
  machine().regCloseKey(key);
  machine().holdMachine(false);
  EXPECT_EQ(pendingMark(), 0u);
  // And the store itself holds them, for a reader that is not the platform.
  EXPECT_EQ(storeSays(host("registry.db"),
                      "SELECT hex(data) FROM vals WHERE name IN ('V3', 'V4', 'V8') ORDER BY name"),
            "2C010000 90010000 20030000 ");
}

TEST_F(HeldRegistry, AHolderThatDiesLeavesItsValuesToTheNextProcess) {
  const Text path = u"SOFTWARE\\Left";
  // The child sets its values and dies holding the machine; the last record is cut short,
  // as a power loss in the middle of its write would leave it.
  std::vector<std::pair<Text, uint32_t>> values;
  for (uint32_t i = 1; i <= 5; ++i) values.emplace_back(widen("V" + std::to_string(i)), i * 10);
  ASSERT_EQ(dieHoldingWith(path, values), 0);
  ASSERT_NE(pendingMark(), 0u);
  const std::string file = host("registry.db-pending");
  std::filesystem::resize_file(file, std::filesystem::file_size(file) - 3);
  EXPECT_EQ(valueIn(machine(), path, u"V4"), 40u);
  EXPECT_EQ(valueIn(machine(), path, u"V5"), 0xFFFFFFFFu);
  EXPECT_EQ(pendingMark(), 0u);
  // Recovered once: a value written after it stays.
  RegKey key = 0;
  ASSERT_EQ(machine().regOpenKeyEx(kHKeyLocalMachine, path, 0, kKeyAllAccess, &key), 0);
  ASSERT_EQ(setNumber(machine(), key, u"V1", 1), 0);
  machine().regCloseKey(key);
  PosixPlatform later(root());
  EXPECT_EQ(valueIn(later, path, u"V1"), 1u);
  EXPECT_EQ(valueIn(later, path, u"V2"), 20u);
}

// The holder raises a count again and again while another process reads it and raises one of
// its own in the same key: the reader never sees the count go back, and no raise is lost.
TEST_F(HeldRegistry, CountsRaisedWhileAnotherProcessReadsAndWritesThemAreNeverLost) {
  const Text path = u"SOFTWARE\\Raised";
  constexpr uint32_t kRaises = 300;
  RegKey key = holdWithKey(machine(), path);
  ASSERT_EQ(setNumber(machine(), key, u"Mine", 0), 0);
  ASSERT_EQ(setNumber(machine(), key, u"Theirs", 0), 0);
  pid_t reader = fork();
  if (reader == 0) {
    PosixPlatform child(root());
    uint32_t last = 0;
    for (uint32_t raised = 0; raised < kRaises / 3;) {
      uint32_t now = valueIn(child, path, u"Mine");
      if (now == 0xFFFFFFFF || now < last) _exit(1);
      last = now;
      RegKey theirs = 0;
      uint32_t count = 0;
      if (child.regOpenKeyEx(kHKeyLocalMachine, path, 0, kKeyAllAccess, &theirs) != 0 ||
          queryNumber(child, theirs, u"Theirs", &count) != 0 ||
          setNumber(child, theirs, u"Theirs", count + 1) != 0)
        _exit(2);
      child.regCloseKey(theirs);
      ++raised;
    }
    _exit(0);
  }
  for (uint32_t i = 1; i <= kRaises; ++i) {
    uint32_t count = 0;
    ASSERT_EQ(queryNumber(machine(), key, u"Mine", &count), 0);
    ASSERT_EQ(setNumber(machine(), key, u"Mine", count + 1), 0);
    // Name calls between, as placement makes them, keep the gate going to and fro.
    Handle h = machine().createFile(u"C:\\taken.txt", kGenericWrite, 0, kCreateAlways, 0);
    if (h != kInvalidHandle) machine().closeHandle(h);
  }
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  machine().regCloseKey(key);
  machine().holdMachine(false);
  PosixPlatform later(root());
  EXPECT_EQ(valueIn(later, path, u"Mine"), kRaises);
  EXPECT_EQ(valueIn(later, path, u"Theirs"), kRaises / 3);
}

// Values aside that cannot go into the store when the hold lets go (another writer keeps it)
// stay aside, and every process's registry call fails until they can be written; then they
// are all there, and what the holder sets after goes aside again.
TEST_F(HeldRegistry, ValuesThatCannotBeWrittenStayAsideAndCallsFailUntilTheyCan) {
  const Text path = u"SOFTWARE\\Kept";
  // Each connection takes the wait when it opens.
  setenv("MTASETUP_REGISTRY_BUSY_MS", "50", 1);
  RegKey key = holdWithKey(machine(), path);
  ASSERT_EQ(setNumber(machine(), key, u"A", 1), 0);
  ASSERT_EQ(setNumber(machine(), key, u"B", 2), 0);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(host("registry.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  machine().holdMachine(false);
  EXPECT_NE(pendingMark(), 0u);
  EXPECT_EQ(inChild([&](PosixPlatform& child) {
              RegKey theirs = 0;
              return child.regOpenKeyEx(kHKeyLocalMachine, path, 0, kKeyRead, &theirs) ==
                     static_cast<int32_t>(kErrorRegistryIoFailed);
            }),
            0);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  unsetenv("MTASETUP_REGISTRY_BUSY_MS");
  EXPECT_EQ(inChild([&](PosixPlatform& child) {
              return valueIn(child, path, u"A") == 1 && valueIn(child, path, u"B") == 2 &&
                     setNumber(child, openKeyIn(child, path), u"A", 10) == 0;
            }),
            0);
  EXPECT_EQ(pendingMark(), 0u);
  // The holder's values went in by the other process's hand: they are not written again
  // over its write.
  machine().holdMachine(true);
  Handle h = machine().createFile(u"C:\\taken.txt", kGenericWrite, 0, kCreateAlways, 0);
  ASSERT_NE(h, kInvalidHandle);
  machine().closeHandle(h);
  EXPECT_EQ(valueIn(machine(), path, u"A"), 10u);
  ASSERT_EQ(setNumber(machine(), key, u"C", 3), 0);
  EXPECT_NE(pendingMark(), 0u);
  machine().regCloseKey(key);
  machine().holdMachine(false);
  PosixPlatform later(root());
  EXPECT_EQ(valueIn(later, path, u"A"), 10u);
  EXPECT_EQ(valueIn(later, path, u"C"), 3u);
}

// The counters' file damaged by hand while values are aside: every other process still waits
// for them, a holder that died still has them written by the next one, and once written they
// are not taken for values aside again.
TEST_F(HeldRegistry, ADamagedCountersFileHidesNoValueSetAside) {
  const Text path = u"SOFTWARE\\Damaged";
  const std::string counters = host("registry.db-changes");
  RegKey key = holdWithKey(machine(), path);
  ASSERT_EQ(setNumber(machine(), key, u"V1", 10), 0);
  ASSERT_EQ(setNumber(machine(), key, u"V2", 20), 0);
  ASSERT_NE(pendingMark(), 0u);
  std::filesystem::resize_file(counters, 5);
  EXPECT_EQ(inChild([&](PosixPlatform& child) { return valueIn(child, path, u"V2") == 20; }), 0);
  EXPECT_EQ(pendingMark(), 0u);
  machine().regCloseKey(key);
  machine().holdMachine(false);

  ASSERT_EQ(dieHoldingWith(path, {{u"W", 30}}), 0);
  ASSERT_NE(pendingMark(), 0u);
  std::filesystem::resize_file(counters, 5);
  EXPECT_EQ(valueIn(machine(), path, u"W"), 30u);
  EXPECT_EQ(pendingMark(), 0u);
  ASSERT_EQ(setNumber(machine(), openKeyIn(machine(), path), u"W", 31), 0);
  std::filesystem::resize_file(counters, 5);
  PosixPlatform later(root());
  EXPECT_EQ(valueIn(later, path, u"W"), 31u);
  EXPECT_EQ(valueIn(later, path, u"V1"), 10u);
}

}  // namespace
}  // namespace posix_test
}  // namespace mtasetup
