// A fresh embedded machine per test, the report lines it produced, and small helpers to
// put files, counts and packages on it.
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

#include "contract/contract_machine.h"
#include "package/zip_file.h"
#include "platform/wrapper.h"

namespace mtasetup {
namespace unpacktest {

struct ReportLine {
  int level;
  Text text;
};

// Narrow test texts: u"..." everywhere would make the tables hard to read.
Text T(const std::string& ascii);
std::string N(const Text& text);

// A platform that breaks single operations of the machine below it.
class FaultPlatform : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;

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

  int32_t lzOpenFile(const Text& path, uint16_t style) override;
  int32_t lzCopy(int32_t source, int32_t destination) override;
  Handle createFile(const Text& path, uint32_t access, uint32_t shareMode, uint32_t disposition,
                    uint32_t flagsAndAttributes) override;
  bool writeFile(Handle file, const void* buffer, uint32_t size, uint32_t* written) override;
  uint32_t getFileSize(Handle file, uint32_t* high) override;
  bool closeHandle(Handle handle) override;
  uint32_t getFileVersionInfoSize(const Text& path, uint32_t* handle) override;
  bool getFileVersionInfo(const Text& path, uint32_t handle, uint32_t size, void* data) override;
  bool verQueryValue(const void* block, const Text& subBlock, const void** value,
                     uint32_t* length) override;
  bool moveFileEx(const Text& from, const Text& to, uint32_t flags) override;
  bool deleteFile(const Text& path) override;

 private:
  std::vector<Handle> failingHandles_;
};

// Each test runs on a machine of its own backend (contract::makeContractMachine): a fresh
// embedded machine, or under Wine the prefix of the run, where every test gets a folder of
// its own and leaves the shared archive log and the registry as it found them.
class UnpackTest : public ::testing::Test {
 protected:
  static const Text kLogPath;  // the archive log of the package zantor

  // A path below the test's folder: "@" in text stands for the folder.
  Text P(const std::string& text) const { return T(S(text)); }
  std::string S(const std::string& text) const;

  void SetUp() override;
  void TearDown() override;

  // Installs a FaultPlatform over the machine for the rest of the test.
  FaultPlatform& faults();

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
  std::vector<ReportLine> lines;

  Platform& machine() { return host_->platform(); }
  contract::ContractMachine& host() { return *host_; }
  Text base;  // the test's folder

 private:
  std::unique_ptr<contract::ContractMachine> host_;
  std::unique_ptr<FaultPlatform> faults_;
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
