// The service manager area's state of one machine: the manager and service handles it has
// handed out. What a service is lives in the registry and in its record in the root
// (posix_service_state.h), shared by every process of the machine.
#pragma once

#include <map>
#include <mutex>

#include "platform/platform.h"

namespace mtasetup {
namespace posix {

struct ServiceArea {
  struct Entry {
    bool manager = false;
    Text name;
  };
  std::mutex mutex;
  std::map<ScHandle, Entry> handles;
  ScHandle next = 0x5C000;
};

}  // namespace posix
}  // namespace mtasetup
