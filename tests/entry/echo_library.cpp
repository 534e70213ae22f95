// A stand-in setup library for the tests of the host runner: it tells the host through the
// callback which action ran, the exact parameter text and MTASETUP_ROOT, and returns the
// value of its RESULT parameter.
#include <cstdlib>
#include <cstring>
#include <string>

#include "mtasetup.h"

namespace {

SetupResult echo(const char* action, const char* text, HostCallback callback, uintptr_t cookie) {
  if (callback == nullptr || cookie == 0) return -1;
  callback(cookie, 10, action);
  std::string escaped = "text=";
  for (const char* c = text; *c != 0; ++c) {
    if (*c == '\n')
      escaped += "\\n";
    else if (*c == '\r')
      escaped += "\\r";
    else
      escaped += *c;
  }
  callback(cookie, 10, escaped.c_str());
  const char* root = std::getenv("MTASETUP_ROOT");
  callback(cookie, 5, (std::string("root=") + (root != nullptr ? root : "")).c_str());
  const char* result = std::strstr(text, "RESULT=");
  return result != nullptr ? std::atoi(result + 7) : 0;
}

}  // namespace

extern "C" {
MTASETUP_API SetupResult Install(const char* p, HostCallback cb, uintptr_t cookie) {
  return echo("Install", p, cb, cookie);
}
MTASETUP_API SetupResult Upgrade(const char* p, HostCallback cb, uintptr_t cookie) {
  return echo("Upgrade", p, cb, cookie);
}
MTASETUP_API SetupResult Remove(const char* p, HostCallback cb, uintptr_t cookie) {
  return echo("Remove", p, cb, cookie);
}
}
