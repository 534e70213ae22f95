// Files kept in memory behind the platform's file calls, so that the install log, the
// archive, LZ32 and version code can be driven without a disk; a clock that stands still;
// and the machine's setup lock, always free, so that no test reaches the build's own
// machine for it. Everything else reaches the platform below.
//
//   MemoryFiles files;                       // over the build's default platform
//   ScopedPlatform use(files);
//   files.putText(u"C:\\setup.log", "earlier run\r\n");
//
// WithMemoryFiles<PosixPlatform> puts the files under the embedded platform's own LZ32 and
// version functions, which call the file operations of their object. Reads and writes fail
// from a given point on (failReadsWith, failWritesWith) for the same reason: those calls
// never pass a FakePlatform on top.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/wrapper.h"

namespace mtasetup {

template <class Base>
class WithMemoryFiles : public Base {
 public:
  using Bytes = std::vector<uint8_t>;
  using Base::Base;

  // The file's bytes; an empty file is made when there is none.
  Bytes& file(const Text& path) {
    auto& slot = files_[path];
    if (!slot) slot = std::make_shared<Bytes>();
    return *slot;
  }
  bool exists(const Text& path) const { return files_.count(path) != 0; }
  size_t fileCount() const { return files_.size(); }
  // The file's bytes as text; empty when there is no such file.
  std::string text(const Text& path) const {
    auto it = files_.find(path);
    return it == files_.end() ? std::string() : std::string(it->second->begin(), it->second->end());
  }
  void putText(const Text& path, const std::string& content) {
    file(path).assign(content.begin(), content.end());
  }

  int opens = 0;  // calls of createFile, failed ones included
  SystemTime now{2026, 12, 1, 21, 23, 5, 9, 0};
  // Every read or write after the given number of successful ones fails with the error.
  uint32_t failReadsWith = 0;
  int readsBeforeFailure = -1;
  uint32_t failWritesWith = 0;
  int writesBeforeFailure = -1;
  bool sizeUnknown = false;  // GetFileSize fails, as for a pipe
  size_t openHandles() const { return open_.size(); }
  int mutexWaits = 0;  // waits for the setup lock not yet released

  uint32_t getLastError() override { return error_; }
  void setLastError(uint32_t code) override { error_ = code; }
  SystemTime systemTimeUtc() override { return now; }

  Handle createFile(const Text& path, uint32_t access, uint32_t /*share*/, uint32_t disposition,
                    uint32_t /*flags*/) override {
    ++opens;
    const bool present = exists(path);
    if (!present && (disposition == kOpenExisting || disposition == kTruncateExisting))
      return fail(kErrorFileNotFound), kInvalidHandle;
    if (present && disposition == kCreateNew) return fail(kErrorFileExists), kInvalidHandle;
    Bytes& data = file(path);
    if (disposition == kCreateAlways || disposition == kTruncateExisting) data.clear();
    const Handle h = next_++;
    open_[h] = Open{files_[path], 0, (access & kGenericWrite) != 0};
    error_ = kErrorSuccess;
    return h;
  }

  bool readFile(Handle h, void* buffer, uint32_t size, uint32_t* read) override {
    *read = 0;
    auto it = open_.find(h);
    if (it == open_.end()) return fail(kErrorInvalidHandle);
    if (readsBeforeFailure == 0) return fail(failReadsWith);
    if (readsBeforeFailure > 0) --readsBeforeFailure;
    Open& o = it->second;
    const Bytes& data = *o.data;
    size_t n = o.at < data.size() ? std::min<size_t>(size, data.size() - o.at) : 0;
    std::copy(data.begin() + long(o.at), data.begin() + long(o.at + n),
              static_cast<uint8_t*>(buffer));
    o.at += n;
    *read = uint32_t(n);
    return true;
  }

  bool writeFile(Handle h, const void* buffer, uint32_t size, uint32_t* written) override {
    *written = 0;
    auto it = open_.find(h);
    if (it == open_.end() || !it->second.writable) return fail(kErrorInvalidHandle);
    if (writesBeforeFailure == 0) return fail(failWritesWith);
    if (writesBeforeFailure > 0) --writesBeforeFailure;
    Open& o = it->second;
    Bytes& data = *o.data;
    if (data.size() < o.at + size) data.resize(o.at + size);
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    std::copy(in, in + size, data.begin() + long(o.at));
    o.at += size;
    *written = size;
    return true;
  }

  uint64_t setFilePointer(Handle h, int64_t distance, uint32_t method) override {
    auto it = open_.find(h);
    if (it == open_.end()) return fail(kErrorInvalidHandle), kInvalidSetFilePointer;
    Open& o = it->second;
    int64_t base = method == kFileBegin     ? 0
                   : method == kFileCurrent ? int64_t(o.at)
                                            : int64_t(o.data->size());
    if (base + distance < 0) return fail(kErrorNegativeSeek), kInvalidSetFilePointer;
    o.at = size_t(base + distance);
    return o.at;
  }

  uint32_t getFileSize(Handle h, uint32_t* high) override {
    auto it = open_.find(h);
    if (it == open_.end() || sizeUnknown)
      return fail(sizeUnknown ? kErrorInvalidFunction : kErrorInvalidHandle), kInvalidFileSize;
    if (high != nullptr) *high = 0;
    return uint32_t(it->second.data->size());
  }

  bool closeHandle(Handle h) override {
    if (h == kSetupLock) return true;
    if (open_.erase(h) == 0) return fail(kErrorInvalidHandle);
    return true;
  }

  // The setup lock. A FakePlatform on top scripts another holder.
  Handle createMutex(const Text&) override { return kSetupLock; }
  uint32_t waitForSingleObject(Handle handle, uint32_t milliseconds) override {
    if (handle != kSetupLock) return Base::waitForSingleObject(handle, milliseconds);
    ++mutexWaits;
    return kWaitObject0;
  }
  bool releaseMutex(Handle handle) override {
    if (handle != kSetupLock || mutexWaits == 0) return false;
    --mutexWaits;
    return true;
  }

 private:
  struct Open {
    std::shared_ptr<Bytes> data;
    size_t at = 0;
    bool writable = false;
  };
  bool fail(uint32_t code) {
    error_ = code;
    return false;
  }
  // Far above the file handles, which count up from 100.
  static constexpr Handle kSetupLock = 0x4D540000;

  std::map<Text, std::shared_ptr<Bytes>> files_;
  std::map<Handle, Open> open_;
  Handle next_ = 100;
  uint32_t error_ = 0;
};

// The files in memory over another platform, by default the build's own.
class MemoryFiles : public WithMemoryFiles<PlatformWrapper> {
 public:
  explicit MemoryFiles(Platform& target = defaultPlatform()) : WithMemoryFiles(target) {}
};

}  // namespace mtasetup
