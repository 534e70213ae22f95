// CloseHandle and the table behind it (posix_handles.h).
#include "platform/posix/posix_handles.h"

#include "platform/posix/posix_platform.h"

namespace mtasetup {

namespace posix {

Handle HandleTable::add(std::shared_ptr<HandleObject> object) {
  std::lock_guard<std::mutex> lock(mutex_);
  Handle handle = next_;
  next_ += 4;
  objects_[handle] = std::move(object);
  return handle;
}

std::shared_ptr<HandleObject> HandleTable::find(Handle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = objects_.find(handle);
  return it == objects_.end() ? nullptr : it->second;
}

bool HandleTable::remove(Handle handle) {
  std::shared_ptr<HandleObject> object;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end()) return false;
    object = std::move(it->second);
    objects_.erase(it);
  }
  return true;  // the object is released here, outside the table's lock
}

}  // namespace posix

bool PosixPlatform::closeHandle(Handle handle) {
  if (!handles().remove(handle)) return failWith(kErrorInvalidHandle);
  return true;
}

}  // namespace mtasetup
