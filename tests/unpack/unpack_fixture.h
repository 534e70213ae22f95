// A fresh machine per test with the fake on top of it, the report lines it produced, and
// small helpers to put files, counts and packages on it.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "package/zip_file.h"
#include "platform/fake/fake_platform.h"
#include "support/report_capture.h"
#include "support/test_machine.h"

namespace mtasetup {
namespace unpacktest {

// Single operations of the machine broken or replaced, by the fixture's scripts of the fake.
struct Faults {
  std::optional<int32_t> lzOpenReadResult;    // instead of LZOpenFileW(OF_READ)
  std::optional<int32_t> lzOpenCreateResult;  // instead of LZOpenFileW(OF_CREATE)
  std::optional<int32_t> lzCopyResult;        // after the real copy, instead of its result
  // writeFile to a file whose path ends with writeFailSuffix fails with writeFailError.
  Text writeFailSuffix;
  uint32_t writeFailError = kErrorHandleDiskFull;
  // The file version every file reports, instead of its own version resource.
  std::optional<std::array<uint16_t, 4>> installedVersion;
  int versionQueries = 0;
  std::vector<Text> deletedFiles;        // every DeleteFileW path, in order
  std::optional<bool> moveFileExResult;  // instead of MoveFileExW, which is then not done
  std::optional<uint64_t> fileSize;      // what GetFileSize gives of every open file
};

// Each test runs on a machine of its own backend (TestMachine): a fresh embedded machine,
// or under Wine the prefix of the run, where every test gets a folder of its own and leaves
// the shared archive log and the registry as it found them.
class UnpackTest : public ::testing::Test {
 protected:
  static const Text kLogPath;  // the archive log of the package zantor

  // A path below the test's folder: "@" in text stands for the folder.
  Text pathOf(const std::string& text) const { return widen(withFolder(text)); }
  // The text with each "@" replaced by the test's folder.
  std::string withFolder(const std::string& text) const;

  void SetUp() override;
  void TearDown() override;

  // What breaks for the rest of the test.
  Faults& faults() { return faults_; }

  void makeDirectory(const Text& path);  // with its parents
  void putFile(const Text& path, const std::string& bytes);
  std::optional<std::string> fileBytes(const Text& path);
  bool exists(const Text& path);

  void setCount(const Text& path, uint32_t count);
  void setStringValue(const Text& path, const Text& value);
  // The REG_DWORD count of path, none when there is no such value of that type.
  std::optional<uint32_t> count(const Text& path);

  // The report lines at level 5 and above, in order, and forgets them.
  std::vector<std::string> takeLines();

  Platform& machine() { return host_.platform(); }
  TestMachine& host() { return host_; }
  Text base;  // the test's folder

 private:
  void scriptFaults();

  TestMachine host_;
  Faults faults_;
  std::vector<Handle> failingHandles_;  // open files whose writes fail
  FakePlatform fake_{host_.platform()};
  ScopedPlatform use_{fake_};
  ReportCapture log_;
};

// A record to write into a package.
struct PackedFile {
  std::string section = "MTAFILES";
  std::string name;
  Text wideName;  // instead of name, for a name beyond Latin-1
  std::string content;
  bool compress = true;
  int32_t recordKind = 0;
  std::optional<int32_t> expandedSize;  // the content's size unless given
  int32_t checkVersion = 0;
  int32_t overwriteMode = 3;
  int32_t shared = 0;
  std::string version = "1.0.0.0";
};

// The stored form of content: SZDD compressed, or as it is.
std::vector<uint8_t> storedData(const PackedFile& file);
CZIPFile recordOf(const PackedFile& file);
// Writes a package file with these records through the platform.
void writePackage(const Text& path, const std::vector<PackedFile>& files,
                  uint16_t formatVersion = 2);

}  // namespace unpacktest
}  // namespace mtasetup
