/*
 * Builds the ground an unpack test stands on: hooks on the fake platform, helpers that place and
 * read files and shared counts, and a writer of packages. SetUp installs the hooks once; they
 * consult faults_ at every call, so a test may set or clear a fault at any later moment. A hook
 * whose fault is unset hands the call to the machine below. The fixture's own helpers call
 * machine() directly and so work beneath the hooks, neither broken by a fault nor counted in its
 * records. The functions at the end turn PackedFile descriptions into records and write them
 * behind a short header.
 */
#include "unpack_fixture.h"

#include <cstring>

#include "package/shared_counts.h"
#include "platform/common/szdd.h"

namespace mtasetup {
namespace unpacktest {

namespace {

// An empty suffix matches no path. Faults starts with an empty writeFailSuffix, so without this
// rule every file opened would have failing writes.
bool endsWith(const Text& text, const Text& suffix) {
  return !suffix.empty() && text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// VS_FIXEDFILEINFO is 13 words of 32 bits, 52 bytes in all.
constexpr uint32_t kFixedInfoBytes = 13 * 4;

}  // namespace

// Each script reaches the machine as it is unless its fault is set.
void UnpackTest::scriptFaults() {
  Platform& machine = fake_.target();
  fake_.on.lzOpenFile = [this, &machine](const Text& path, uint16_t style) {
    if (style == kOfRead && faults_.lzOpenReadResult) return *faults_.lzOpenReadResult;
    if (style == kOfCreate && faults_.lzOpenCreateResult) return *faults_.lzOpenCreateResult;
    return machine.lzOpenFile(path, style);
  };
  // The real copy runs first and only its result is replaced, so the caller meets an error with
  // output already written and has to deal with what is left of it.
  fake_.on.lzCopy = [this, &machine](int32_t source, int32_t destination) {
    int32_t result = machine.lzCopy(source, destination);
    return faults_.lzCopyResult ? *faults_.lzCopyResult : result;
  };
  // A write gets a handle and no path, so the decision falls here, at opening. The suffix must
  // therefore be set before the file is opened, and clearing it later does not heal a handle that
  // is already listed.
  fake_.on.createFile = [this, &machine](const Text& path, uint32_t access, uint32_t shareMode,
                                         uint32_t disposition, uint32_t flagsAndAttributes) {
    Handle handle = machine.createFile(path, access, shareMode, disposition, flagsAndAttributes);
    if (handle != kInvalidHandle && endsWith(path, faults_.writeFailSuffix))
      failingHandles_.push_back(handle);
    return handle;
  };
  fake_.on.writeFile = [this, &machine](Handle file, const void* buffer, uint32_t size,
                                        uint32_t* written) {
    for (Handle h : failingHandles_) {
      if (h == file) {
        // Nothing reaches the file: the count is zero and the error is left where a caller of
        // getLastError on the machine finds it.
        if (written != nullptr) *written = 0;
        machine.setLastError(faults_.writeFailError);
        return false;
      }
    }
    return machine.writeFile(file, buffer, size, written);
  };
  fake_.on.getFileSize = [this, &machine](Handle file, uint32_t* high) {
    if (!faults_.fileSize) return machine.getFileSize(file, high);
    // The 64-bit size is split into halves: 0x100000005 gives a high part of 1 and a result of 5.
    // The last error is cleared because a low half of 0xFFFFFFFF means failure only when an error
    // is set with it.
    if (high != nullptr) *high = static_cast<uint32_t>(*faults_.fileSize >> 32);
    machine.setLastError(kErrorSuccess);
    return static_cast<uint32_t>(*faults_.fileSize);
  };
  // The handle leaves the list before it is closed, because the system may give the same value to
  // a file opened later, whose writes would then fail too.
  fake_.on.closeHandle = [this, &machine](Handle handle) {
    for (auto it = failingHandles_.begin(); it != failingHandles_.end(); ++it) {
      if (*it == handle) {
        failingHandles_.erase(it);
        break;
      }
    }
    return machine.closeHandle(handle);
  };
  fake_.on.getFileVersionInfoSize = [this, &machine](const Text& path, uint32_t* handle) {
    // Counted before the fault is looked at, so the number covers real and replaced versions
    // alike.
    ++faults_.versionQueries;
    if (!faults_.installedVersion) return machine.getFileVersionInfoSize(path, handle);
    if (handle != nullptr) *handle = 0;
    return kFixedInfoBytes;
  };
  fake_.on.getFileVersionInfo = [this, &machine](const Text& path, uint32_t handle, uint32_t size,
                                                 void* data) {
    if (!faults_.installedVersion) return machine.getFileVersionInfo(path, handle, size, data);
    if (size < kFixedInfoBytes) return false;
    const std::array<uint16_t, 4>& v = *faults_.installedVersion;
    // Signature, structure version, then the file version packed two fields to a word: {1, 2, 3,
    // 4} becomes 0x00010002 and 0x00030004. The other nine words are zero.
    uint32_t words[13] = {0xFEEF04BDu, 0x10000u, (uint32_t{v[0]} << 16) | v[1],
                          (uint32_t{v[2]} << 16) | v[3]};
    std::memcpy(data, words, sizeof words);
    return true;
  };
  fake_.on.verQueryValue = [this, &machine](const void* block, const Text& subBlock,
                                            const void** value, uint32_t* length) {
    if (!faults_.installedVersion) return machine.verQueryValue(block, subBlock, value, length);
    // Only the root block is answered. It starts where getFileVersionInfo put the words, so the
    // value points into the caller's own buffer and lives as long as that does.
    if (subBlock != u"\\") return false;
    *value = block;
    *length = kFixedInfoBytes;
    return true;
  };
  fake_.on.deleteFile = [this, &machine](const Text& path) {
    // Noted before the call, so a deletion that fails is in the list as well.
    faults_.deletedFiles.push_back(path);
    return machine.deleteFile(path);
  };
  fake_.on.moveFileEx = [this, &machine](const Text& from, const Text& to, uint32_t flags) {
    if (faults_.moveFileExResult) return *faults_.moveFileExResult;
    return machine.moveFileEx(from, to, flags);
  };
}

// ---------------------------------------------------------------------------------------

namespace {

// Creating a registry key opens it when it is already there, so this serves both cases. The caller
// closes the key.
RegKey sharedDllsKey(Platform& p) {
  RegKey key = 0;
  uint32_t disposition = 0;
  p.regCreateKeyEx(kHKeyLocalMachine, kSharedDllsKey, 0, kKeyAllAccess, &key, &disposition);
  return key;
}

}  // namespace

const Text UnpackTest::kLogPath = u"C:\\Program Files\\Common Files\\VORNEX\\zantor.arclog";

void UnpackTest::SetUp() {
  base = host_.folder();
  ASSERT_FALSE(base.empty());
  scriptFaults();
  // The log lies outside the test's folder and can outlast a test, so it is removed before the
  // test as well as after it, together with its .new neighbour.
  machine().deleteFile(kLogPath);
  machine().deleteFile(kLogPath + u".new");
  // The counts' key exists on any machine that has shared files, so that no test sees
  // its creation.
  machine().regCloseKey(sharedDllsKey(machine()));
  // Drops whatever the preparation reported, so that takeLines starts with the test's own lines.
  log_.clear();
}

void UnpackTest::TearDown() {
  machine().deleteFile(kLogPath);
  machine().deleteFile(kLogPath + u".new");
}

// Every "@" is replaced, so text cannot carry a literal one. With the folder C:\T, "@\App" becomes
// "C:\T\App".
std::string UnpackTest::withFolder(const std::string& text) const {
  std::string out;
  for (char c : text) {
    if (c == '@') {
      out += narrow(base);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void UnpackTest::makeDirectory(const Text& path) {
  // Index 3 is just past "C:\", so the drive root is never created. For "C:\A\B" the loop makes
  // "C:\A" at index 4 and "C:\A\B" at the end, index 6. Parents that already exist are accepted.
  for (size_t i = 3; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == u'\\') {
      Text part = path.substr(0, i);
      if (!machine().createDirectory(part)) {
        ASSERT_EQ(machine().getLastError(), kErrorAlreadyExists) << narrow(part);
      }
    }
  }
}

// Replaces an existing file whole. A failed ASSERT leaves only this helper: the test runs on,
// marked as failed.
void UnpackTest::putFile(const Text& path, const std::string& bytes) {
  Handle file = machine().createFile(path, kGenericWrite, 0, kCreateAlways, kFileAttributeNormal);
  ASSERT_NE(file, kInvalidHandle) << narrow(path) << " " << machine().getLastError();
  uint32_t written = 0;
  ASSERT_TRUE(
      machine().writeFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &written));
  machine().closeHandle(file);
}

// A file that cannot be opened gives no value, while an empty file gives an empty string.
// Comparing with "" therefore also proves that the file is there.
std::optional<std::string> UnpackTest::fileBytes(const Text& path) {
  Handle file =
      machine().createFile(path, kGenericRead, kFileShareRead, kOpenExisting, kFileAttributeNormal);
  if (file == kInvalidHandle) return std::nullopt;
  std::string out;
  char buffer[4096];
  uint32_t read = 0;
  while (machine().readFile(file, buffer, sizeof buffer, &read) && read > 0)
    out.append(buffer, read);
  machine().closeHandle(file);
  return out;
}

// True for a directory as well as for a file.
bool UnpackTest::exists(const Text& path) {
  return machine().getFileAttributes(path) != kInvalidFileAttributes;
}

void UnpackTest::setCount(const Text& path, uint32_t value) {
  RegKey key = sharedDllsKey(machine());
  ASSERT_NE(key, 0u);
  ASSERT_EQ(machine().regSetValueEx(key, path, kRegDword, reinterpret_cast<uint8_t*>(&value), 4),
            0);
  machine().regCloseKey(key);
}

void UnpackTest::setStringValue(const Text& path, const Text& value) {
  RegKey key = sharedDllsKey(machine());
  ASSERT_NE(key, 0u);
  ASSERT_EQ(
      machine().regSetValueEx(key, path, kRegSz, reinterpret_cast<const uint8_t*>(value.c_str()),
                              static_cast<uint32_t>((value.size() + 1) * 2)),
      0);
  machine().regCloseKey(key);
}

std::optional<uint32_t> UnpackTest::count(const Text& path) {
  RegKey key = sharedDllsKey(machine());
  uint32_t type = 0;
  uint32_t value = 0;
  uint32_t size = sizeof value;
  int32_t error =
      machine().regQueryValueEx(key, path, &type, reinterpret_cast<uint8_t*>(&value), &size);
  machine().regCloseKey(key);
  // The type is checked besides the error, because a short string also fits into four bytes and
  // would otherwise pass as a count.
  if (error != 0 || type != kRegDword) return std::nullopt;
  return value;
}

std::vector<std::string> UnpackTest::takeLines() {
  std::vector<std::string> out = log_.narrowTexts(kLevelDetail);
  log_.clear();
  return out;
}

// ---------------------------------------------------------------------------------------

std::vector<uint8_t> storedData(const PackedFile& file) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(file.content.data());
  if (file.compress) return szdd::compress(bytes, file.content.size());
  return std::vector<uint8_t>(file.content.begin(), file.content.end());
}

CZIPFile recordOf(const PackedFile& file) {
  CZIPFile record;
  record.fileData = storedData(file);
  CFileInfo& info = record.fileInfo;
  info.section = widen(file.section);
  info.fileVersion = widen(file.version);
  // A wide name wins over name, which is then ignored.
  info.fileName = file.wideName.empty() ? widen(file.name) : file.wideName;
  info.recordKind = file.recordKind;
  // The size given may differ from the content, so a record can claim a size that it does not
  // hold.
  info.expandedSize =
      file.expandedSize ? *file.expandedSize : static_cast<int32_t>(file.content.size());
  info.checkVersion = file.checkVersion;
  info.overwriteMode = file.overwriteMode;
  info.shared = file.shared;
  return record;
}

void writePackage(const Text& path, const std::vector<PackedFile>& files, uint16_t formatVersion) {
  Platform& p = platform();
  Handle file = p.createFile(path, kGenericWrite, 0, kCreateAlways, kFileAttributeNormal);
  ASSERT_NE(file, kInvalidHandle) << narrow(path);
  {
    // The inner block ends the archive's life before the handle it writes to is closed.
    Archive archive(file, Archive::Store);
    archive.writeWord(formatVersion);
    // The record count is a 16-bit word, so a package holds at most 65535 records.
    archive.writeWord(static_cast<uint16_t>(files.size()));
    for (const PackedFile& packed : files) recordOf(packed).serialize(archive);
    archive.flush();
  }
  p.closeHandle(file);
}

}  // namespace unpacktest
}  // namespace mtasetup
