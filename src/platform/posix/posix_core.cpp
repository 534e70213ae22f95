// Placeholder core of the embedded platform (errors, modes, text, time).
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "platform/posix/posix_platform.h"

namespace mtasetup {

namespace {
thread_local uint32_t lastError = 0;
uint32_t errorMode = 0;
}  // namespace

PosixPlatform::PosixPlatform(std::string rootDir) : root_(std::move(rootDir)) {}
PosixPlatform::~PosixPlatform() = default;

std::string PosixPlatform::defaultRoot() {
  if (const char* r = std::getenv("MTASETUP_ROOT"); r != nullptr && *r != 0) return r;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x != 0)
    return std::string(x) + "/mtasetup";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share/mtasetup";
}

bool PosixPlatform::resolvePath(const Text&, std::string*, uint32_t* error) {
  if (error != nullptr) *error = kErrorCallNotImplemented;
  return false;
}

uint32_t PosixPlatform::getLastError() { return lastError; }
void PosixPlatform::setLastError(uint32_t code) { lastError = code; }
uint32_t PosixPlatform::setErrorMode(uint32_t mode) {
  uint32_t previous = errorMode;
  errorMode = mode;
  return previous;
}

Text PosixPlatform::ansiToText(const std::string& bytes) {
  Text out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) out.push_back(static_cast<char16_t>(c));
  return out;
}

SystemTime PosixPlatform::systemTimeUtc() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  gmtime_r(&ts.tv_sec, &tm);
  SystemTime st;
  st.year = static_cast<uint16_t>(tm.tm_year + 1900);
  st.month = static_cast<uint16_t>(tm.tm_mon + 1);
  st.dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  st.day = static_cast<uint16_t>(tm.tm_mday);
  st.hour = static_cast<uint16_t>(tm.tm_hour);
  st.minute = static_cast<uint16_t>(tm.tm_min);
  st.second = static_cast<uint16_t>(tm.tm_sec);
  st.milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
  return st;
}

void PosixPlatform::sleep(uint32_t milliseconds) { usleep(static_cast<useconds_t>(milliseconds) * 1000); }

Platform& defaultPlatform() {
  static PosixPlatform machine(PosixPlatform::defaultRoot());
  return machine;
}

}  // namespace mtasetup
