// The kernel handle table of the embedded platform: files, processes and mutexes share one
// number space, as on Windows, so that closeHandle can close any of them.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/platform.h"

namespace mtasetup {
namespace posix {

// What a handle refers to; the destructor releases it (runs at closeHandle).
struct HandleObject {
  virtual ~HandleObject() = default;
};

// The table of one machine (PosixPlatform::handles()).
class HandleTable {
 public:
  Handle add(std::shared_ptr<HandleObject> object);
  std::shared_ptr<HandleObject> find(Handle handle);
  // The object as a T, sharing the table's ownership: one count taken, none given back.
  template <typename T>
  std::shared_ptr<T> get(Handle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(handle);
    T* object = it == objects_.end() ? nullptr : dynamic_cast<T*>(it->second.get());
    if (object == nullptr) return nullptr;
    return std::shared_ptr<T>(it->second, object);
  }
  bool remove(Handle handle);

 private:
  std::mutex mutex_;
  std::map<Handle, std::shared_ptr<HandleObject>> objects_;
  Handle next_ = 0x100;
};

}  // namespace posix
}  // namespace mtasetup
