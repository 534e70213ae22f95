// A platform whose files live in memory and whose clock stands still, for the tests of the
// install log. Everything it does not script reaches the build's own platform.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/wrapper.h"

namespace mtasetup::testing {

class MemoryFiles : public PlatformWrapper {
 public:
  MemoryFiles() : PlatformWrapper(defaultPlatform()) {}

  std::map<Text, std::string> files;
  std::vector<Text> opened;  // every path createFile was asked for
  bool failOpen = false;
  SystemTime now{2026, 12, 1, 21, 23, 5, 9, 0};

  SystemTime systemTimeUtc() override { return now; }

  Handle createFile(const Text& path, uint32_t, uint32_t, uint32_t disposition, uint32_t) override {
    opened.push_back(path);
    if (failOpen || disposition != kOpenAlways) {
      setLastError(kErrorAccessDenied);
      return kInvalidHandle;
    }
    files[path];
    handles_.push_back(Open{path, 0, true});
    return static_cast<Handle>(handles_.size());
  }

  bool writeFile(Handle file, const void* buffer, uint32_t size, uint32_t* written) override {
    Open* open = find(file);
    if (open == nullptr) return false;
    std::string& content = files[open->path];
    content.replace(open->position, std::min<size_t>(size, content.size() - open->position),
                    static_cast<const char*>(buffer), size);
    open->position += size;
    *written = size;
    return true;
  }

  uint64_t setFilePointer(Handle file, int64_t distance, uint32_t method) override {
    Open* open = find(file);
    if (open == nullptr) return kInvalidSetFilePointer;
    size_t base = method == kFileEnd       ? files[open->path].size()
                  : method == kFileCurrent ? open->position
                                           : 0;
    open->position = base + static_cast<size_t>(distance);
    return open->position;
  }

  // The setup lock, kept here too, so that no test reaches the build's own machine; it is
  // always free (a FakePlatform on top scripts another holder).
  Handle createMutex(const Text&) override { return kMutex; }
  uint32_t waitForSingleObject(Handle handle, uint32_t milliseconds) override {
    if (handle != kMutex) return PlatformWrapper::waitForSingleObject(handle, milliseconds);
    ++mutexWaits;
    return kWaitObject0;
  }
  bool releaseMutex(Handle handle) override {
    if (handle != kMutex || mutexWaits == 0) return false;
    --mutexWaits;
    return true;
  }
  int mutexWaits = 0;  // waits not yet released

  bool closeHandle(Handle handle) override {
    if (handle == kMutex) return true;
    Open* open = find(handle);
    if (open == nullptr) return false;
    open->live = false;
    return true;
  }

  int openHandles() const {
    int n = 0;
    for (const Open& open : handles_) n += open.live ? 1 : 0;
    return n;
  }

 private:
  struct Open {
    Text path;
    size_t position;
    bool live;
  };
  Open* find(Handle handle) {
    if (handle < 1 || static_cast<size_t>(handle) > handles_.size()) return nullptr;
    Open& open = handles_[static_cast<size_t>(handle) - 1];
    return open.live ? &open : nullptr;
  }
  std::vector<Open> handles_;
  static constexpr Handle kMutex = 0x4D54;
};

// Installs a platform for one test and puts the default back afterwards.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& replacement) { setPlatform(&replacement); }
  ~ScopedPlatform() { setPlatform(nullptr); }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;
};

// What the host callback received, in order.
struct HostLine {
  uintptr_t cookie;
  int level;
  std::string text;
  bool operator==(const HostLine& o) const {
    return cookie == o.cookie && level == o.level && text == o.text;
  }
};

}  // namespace mtasetup::testing
