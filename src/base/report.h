// Progress reporting: the one report function of the library, the host channel and the
// install log.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "mtasetup.h"
#include "platform/platform.h"

namespace mtasetup {

// Report levels. Level 0 is a trace line (dropped), 5 and above reaches the install log,
// 10 and above also reaches the host.
constexpr int kLevelTrace = 0;
constexpr int kLevelDetail = 5;
constexpr int kLevelProgress = 10;

// A formatted message holds at most this many units, the terminating zero included.
constexpr size_t kReportBufferUnits = 512;

// Formats with the three directives the system uses: "%s" (a UTF-16 text), "%d" (int)
// and "%ld" (long); "%%" gives a percent sign. The result is cut to 511 units.
Text formatMessage(const char16_t* format, ...);
Text formatMessageV(const char16_t* format, va_list args);

// Report: format, then the install log (level >= 5), then the host (level >= 10).
void Report(int level, const char16_t* format, ...);

// The process-wide report function; the load handler sets it to Report.
using ReportFunction = void (*)(int level, const char16_t* format, ...);
extern ReportFunction reportFunction;

// What every layer calls. The arguments go through C varargs, so only the types that the
// directives take are accepted: a UTF-16 text as const char16_t*, int or long.
template <typename... Args>
void report(int level, const char16_t* format, Args... args) {
  static_assert(((std::is_same_v<Args, const char16_t*> || std::is_same_v<Args, char16_t*> ||
                  std::is_same_v<Args, int> || std::is_same_v<Args, long>)&&...),
                "report arguments: const char16_t*, int or long");
  if (reportFunction != nullptr) reportFunction(level, format, args...);
}

// An owned 8-bit copy of a UTF-16 text: one byte per unit, cut before the first unit above
// U+00FF. Empty (valid() false) when the text with its terminating zero would need 8192
// bytes or more.
class NarrowText {
 public:
  explicit NarrowText(const Text& text);
  bool valid() const { return bytes_ != nullptr; }
  const char* c_str() const { return bytes_.get(); }

 private:
  std::unique_ptr<char[]> bytes_;
};

// The host channel, set by each entry call.
void setHostCallback(HostCallback callback, uintptr_t cookie);
void notifyHost(int level, const char* text);

// The install log of the running call.
void openInstallLog(const Text* path);  // nullptr: no log
void closeInstallLog();
void writeLogEntry(const Text& message);
// Writes out what the log holds so far, for a call that is about to wait for long.
void flushInstallLog();

}  // namespace mtasetup
