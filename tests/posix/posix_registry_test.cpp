// The registry database of the embedded machine, shared by processes on one root.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "posix/posix_fixture.h"

namespace mtasetup {
namespace posix_test {
namespace {

using RegistryDatabase = EmbeddedMachineTest;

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
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(host("registry.db").c_str(), &db), SQLITE_OK);
  std::string verdict;
  sqlite3_exec(
      db, "PRAGMA integrity_check",
      [](void* out, int, char** cols, char**) {
        *static_cast<std::string*>(out) += cols[0];
        return 0;
      },
      &verdict, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(verdict, "ok");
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

}  // namespace
}  // namespace posix_test
}  // namespace mtasetup
