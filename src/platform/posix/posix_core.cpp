// The core area of the embedded platform: the last error, the error mode, ANSI text, the
// time and sleeping.
#include <time.h>

#include <cerrno>
#include <mutex>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_share.h"

namespace mtasetup {

namespace {
// One per thread, so a failing call on one thread cannot overwrite the code another thread is
// about to read; the error mode below is shared by all threads and needs its mutex.
thread_local uint32_t lastError = 0;
uint32_t errorMode = 0;
std::mutex errorModeMutex;
}  // namespace

uint32_t PosixPlatform::getLastError() { return lastError; }
void PosixPlatform::setLastError(uint32_t code) { lastError = code; }
uint32_t PosixPlatform::setErrorMode(uint32_t mode) {
  std::lock_guard<std::mutex> lock(errorModeMutex);
  uint32_t previous = errorMode;
  errorMode = mode;
  return previous;
}

Text PosixPlatform::ansiToText(const std::string& bytes) {
  Text out;
  out.reserve(bytes.size());
  // Each byte becomes the code unit of the same value, so 0xE9 gives U+00E9. The unsigned char
  // matters where char is signed: that byte would otherwise widen to 0xFFE9.
  for (unsigned char c : bytes) out.push_back(static_cast<char16_t>(c));
  return out;
}

SystemTime PosixPlatform::systemTimeUtc() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  gmtime_r(&ts.tv_sec, &tm);
  SystemTime st;
  // tm_year counts from 1900 and tm_mon from 0.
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

void PosixPlatform::holdMachine(bool held) { gate().hold(held); }

void PosixPlatform::sleep(uint32_t milliseconds) {
  gate().yield();
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // An interrupted nanosleep leaves the remaining time in ts, so the retry waits only for the rest
  // and not the whole period again.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace mtasetup
