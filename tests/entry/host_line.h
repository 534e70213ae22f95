// What a host callback received, in order.
#pragma once

#include <cstdint>
#include <string>

namespace mtasetup {

struct HostLine {
  uintptr_t cookie;
  int level;
  std::string text;
  bool operator==(const HostLine& o) const {
    return cookie == o.cookie && level == o.level && text == o.text;
  }
};

}  // namespace mtasetup
