// A failing write at every write of an install, in turn: each ends with the result and the
// lines its layer gives, and the same install run again afterwards ends in the installation
// that a clean install makes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "entry/run_frame.h"
#include "faults/faults_support.h"
#include "platform/fake/fake_platform.h"
#include "procedures/dispatch.h"
#include "support/report_capture.h"

namespace mtasetup::faults {
namespace {

using ::testing::Contains;
using ::testing::Not;

const Text kArchiveLog = u"C:\\Program Files\\Common Files\\VORNEX\\zantor.arclog";
const Text kSettingsKey = u"software\\vornex\\services\\zantor\\currentversion\\settings";
const Text kSharedKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
const Text kCopyFailed = u"Error - Unable to copy all installation files   ";

bool endsWith(const Text& text, const Text& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Names what each call of the write operations works on, in call order: the file of a
// write, the destination of an LZ32 copy, the key (and value) of a registry write.
class WriteRecorder {
 public:
  explicit WriteRecorder(FakePlatform& fake) {
    Platform& t = fake.target();
    fake.on.createFile = [this, &t](const Text& path, uint32_t a, uint32_t s, uint32_t d,
                                    uint32_t f) {
      Handle h = t.createFile(path, a, s, d, f);
      if (h != kInvalidHandle) files_[h] = path;
      return h;
    };
    fake.on.writeFile = [this, &t](Handle h, const void* b, uint32_t n, uint32_t* w) {
      targets[Operation::writeFile].push_back(files_[h]);
      return t.writeFile(h, b, n, w);
    };
    // Placement expands into a file beside the destination that it looked at just before
    // (its existence test), then moves it into place: that destination is what a failing
    // copy concerns.
    fake.on.getFileAttributes = [this, &t](const Text& path) {
      lastLookedAt_ = path;
      return t.getFileAttributes(path);
    };
    fake.on.lzOpenFile = [this, &t](const Text& path, uint16_t style) {
      int32_t h = t.lzOpenFile(path, style);
      if (h >= 0) lzFiles_[h] = style == kOfCreate ? lastLookedAt_ : path;
      return h;
    };
    fake.on.lzCopy = [this, &t](int32_t source, int32_t destination) {
      targets[Operation::lzCopy].push_back(lzFiles_[destination]);
      return t.lzCopy(source, destination);
    };
    fake.on.regOpenKeyEx = [this, &t](RegKey root, const Text& path, uint32_t o, uint32_t a,
                                      RegKey* result) {
      int32_t rc = t.regOpenKeyEx(root, path, o, a, result);
      if (rc == 0) keys_[*result] = path;
      return rc;
    };
    fake.on.regCreateKeyEx = [this, &t](RegKey root, const Text& path, uint32_t o, uint32_t a,
                                        RegKey* result, uint32_t* disposition) {
      targets[Operation::regCreateKeyEx].push_back(path);
      int32_t rc = t.regCreateKeyEx(root, path, o, a, result, disposition);
      if (rc == 0) keys_[*result] = path;
      return rc;
    };
    fake.on.regSetValueEx = [this, &t](RegKey key, const Text& name, uint32_t type,
                                       const uint8_t* data, uint32_t size) {
      targets[Operation::regSetValueEx].push_back(keys_[key] + u"|" + name);
      return t.regSetValueEx(key, name, type, data, size);
    };
  }

  std::map<Operation, std::vector<Text>> targets;

 private:
  std::map<Handle, Text> files_;
  std::map<int32_t, Text> lzFiles_;
  Text lastLookedAt_;
  std::map<RegKey, Text> keys_;
};

struct WriteFault {
  Operation op;
  int64_t code;
  int archiveLogCause;  // the file error cause a failing archive log write reports
  const char* name;
};

// Each write of a file fails once, with one of the two errors in turn, so that both meet
// a package file and the archive log.
const WriteFault kWriteFaults[] = {
    {Operation::writeFile, kErrorDiskFull, 13, "disk full"},
    {Operation::writeFile, kErrorWriteFault, 5, "write fault"},
    {Operation::lzCopy, kLzErrorWrite, 0, "LZ32 output cannot be written"},
    {Operation::regSetValueEx, kErrorRegistryIoFailed, 0, "registry value write"},
    {Operation::regCreateKeyEx, kErrorRegistryIoFailed, 0, "registry key creation"},
};

// The result and the lines that a fault at a write of `target` must give.
void expectOutcome(const WriteFault& fault, const Text& target, SetupResult result,
                   const std::vector<Text>& lines) {
  const std::string what = fault.name + std::string(" at ") + toUtf8(target);
  SCOPED_TRACE(what);
  const bool configured =
      std::find(lines.begin(), lines.end(), u"Creating configuration") != lines.end();
  switch (fault.op) {
    case Operation::writeFile:
      if (endsWith(target, u"\\~buf0001.tmp")) {
        // The file error of the package write ends the whole unpack.
        EXPECT_EQ(result, SetupFileError);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), kCopyFailed);
        EXPECT_FALSE(configured);
      } else if (target == kArchiveLog) {
        // The archive log reports its own error; the unpacking goes on.
        EXPECT_EQ(result, SetupOk);
        EXPECT_THAT(lines, Contains(u"File error processing " + kArchiveLog + u" - " +
                                    fromUtf8(std::to_string(fault.archiveLogCause))));
        EXPECT_THAT(lines, Not(Contains(kCopyFailed)));
      } else {
        ADD_FAILURE() << "a write nobody expects: " << what;
      }
      break;
    case Operation::lzCopy:
      // No room for an expansion: the file error of the package write, which ends the whole
      // unpack after the placement's own line.
      EXPECT_EQ(result, SetupFileError);
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[lines.size() - 2], u"Copy file failure (LZ32.DLL error -4) -  " + target);
      EXPECT_EQ(lines.back(), kCopyFailed);
      EXPECT_THAT(lines, Not(Contains(u"Unpacking - " + target)));
      EXPECT_FALSE(configured);
      break;
    case Operation::regSetValueEx:
      if (target.rfind(kSettingsKey + u"|", 0) == 0) {
        // A failing value write has no line of its own.
        EXPECT_EQ(result, SetupConfigError);
        EXPECT_EQ(lines.back().rfind(u"Registry - unable", 0), Text::npos);
        EXPECT_THAT(lines, Not(Contains(u"Installing the services")));
      } else {
        // The service record's and the shared count's writes are not looked at.
        EXPECT_EQ(result, SetupOk);
        EXPECT_THAT(lines, Contains(u"Service - Started service 'vornex.zantor'"));
      }
      break;
    case Operation::regCreateKeyEx:
      EXPECT_THAT(lines,
                  Contains(u"Registry - unable to create registry key '" + target + u"' - 1016"));
      if (target == kSettingsKey) {
        EXPECT_EQ(result, SetupConfigError);
        EXPECT_EQ(lines.back(),
                  u"Registry - unable to create registry key '" + target + u"' - 1016");
      } else {
        EXPECT_EQ(target, kSharedKey);
        EXPECT_EQ(result, SetupOk);
      }
      break;
    default:
      FAIL() << "no expectation for " << what;
  }
}

TEST(WriteFaults, EveryWriteOfAnInstallFailsInTurnAndTheInstallRunAgainIsGood) {
  const std::string text = installText();
  // A clean install: the reference, and which call of each operation writes what.
  PreparedMachine clean;
  std::map<Operation, std::vector<Text>> targets;
  {
    FakePlatform fake(clean.platform());
    WriteRecorder recorder(fake);
    ScopedPlatform use(fake);
    ReportCapture log;
    ASSERT_EQ(install(text), SetupOk);
    targets = recorder.targets;
  }
  const Installation reference = snapshot(clean.root());
  ASSERT_EQ(reference.serviceState, kServiceRunning);
  ASSERT_EQ(reference.archiveEntries.size(), 4u);
  // Four package files, a write for each MiB of them (the service's program takes several),
  // and four archive log lines.
  const std::vector<Text>& writes = targets[Operation::writeFile];
  ASSERT_GE(writes.size(), 8u);
  ASSERT_EQ(std::count(writes.begin(), writes.end(), kArchiveLog), 4);

  for (const WriteFault& fault : kWriteFaults) {
    const std::vector<Text>& calls = targets[fault.op];
    ASSERT_FALSE(calls.empty()) << fault.name;
    for (size_t n = 1; n <= calls.size(); ++n) {
      // Calls 1 and 2 with the first error of a pair, 3 and 4 with the second, and so on.
      if (fault.op == Operation::writeFile &&
          (fault.code == kErrorDiskFull) != ((n - 1) / 2 % 2 == 0))
        continue;
      const Text& target = calls[n - 1];
      SCOPED_TRACE(std::string(fault.name) + " at call " + std::to_string(n) + ": " +
                   toUtf8(target));
      PreparedMachine machine;
      FakePlatform fake(machine.platform());
      ScopedPlatform use(fake);
      fake.failAt(fault.op, static_cast<int>(n), fault.code);
      {
        ReportCapture log;
        SetupResult result = install(text);
        expectOutcome(fault, target, result, log.texts(kLevelDetail));
      }
      fake.clearFaults();
      // A running service's executable cannot be replaced, as on Windows: the operator
      // stops the MTA before installing over it.
      machine.killService();
      ReportCapture again;
      EXPECT_EQ(install(text), SetupOk) << ::testing::PrintToString(again.texts(kLevelDetail));
      Installation after = snapshot(machine.root());
      EXPECT_EQ(differences(reference, after), "");
      EXPECT_GE(after.sharedCount, 2);
    }
  }
}

// Errors while writing the install log are ignored: the install's result stays.
TEST(WriteFaults, AnInstallLogThatCannotBeWrittenChangesNothing) {
  PreparedMachine machine;
  FakePlatform fake(machine.platform());
  Platform& target = fake.target();
  Handle logFile = kInvalidHandle;
  fake.on.createFile = [&](const Text& path, uint32_t a, uint32_t s, uint32_t d, uint32_t f) {
    Handle h = target.createFile(path, a, s, d, f);
    if (path == u"C:\\setup.log") logFile = h;
    return h;
  };
  fake.on.writeFile = [&](Handle h, const void* b, uint32_t n, uint32_t* w) {
    if (h != logFile) return target.writeFile(h, b, n, w);
    target.setLastError(kErrorDiskFull);
    return false;
  };
  ScopedPlatform use(fake);
  EXPECT_EQ(install(installText("C:\\setup.log")), SetupOk);
  EXPECT_NE(logFile, kInvalidHandle);
  EXPECT_EQ(snapshot(machine.root()).serviceState, kServiceRunning);
}

}  // namespace
}  // namespace mtasetup::faults
