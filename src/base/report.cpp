#include "base/report.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace mtasetup {

ReportFunction reportFunction = nullptr;

namespace {

HostCallback hostCallback = nullptr;
uintptr_t hostCookie = 0;

// The install log: a handle and our own buffer, written out when full and at close, so
// that a run costs few writes and the file is complete once closeInstallLog has run.
Handle logFile = kInvalidHandle;
std::vector<char> logBuffer;
constexpr size_t kLogBufferBytes = 8192;

void flushLog() {
  if (logFile == kInvalidHandle || logBuffer.empty()) return;
  Platform& p = platform();
  // Append mode: every write lands at the current end, also when another writer has
  // added to the file meanwhile. Errors are ignored, as for any write to the log.
  p.setFilePointer(logFile, 0, kFileEnd);
  uint32_t written = 0;
  p.writeFile(logFile, logBuffer.data(), static_cast<uint32_t>(logBuffer.size()), &written);
  logBuffer.clear();
}

void appendLog(const char* bytes, size_t count) {
  logBuffer.insert(logBuffer.end(), bytes, bytes + count);
  if (logBuffer.size() >= kLogBufferBytes) flushLog();
}

void appendDecimal(Text& out, long value) {
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%ld", value);
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char16_t>(digits[i]));
}

}  // namespace

Text formatMessageV(const char16_t* format, va_list args) {
  Text out;
  if (format == nullptr) return out;
  // Room for a whole message: it grows once, not a unit at a time.
  out.reserve(kReportBufferUnits);
  for (const char16_t* f = format; *f != 0; ++f) {
    if (*f != u'%') {
      const char16_t* run = f;
      while (f[1] != 0 && f[1] != u'%') ++f;
      out.append(run, static_cast<size_t>(f - run) + 1);
      continue;
    }
    const char16_t* directive = f;
    ++f;
    if (*f == u's') {
      const char16_t* s = va_arg(args, const char16_t*);
      if (s == nullptr) s = u"(null)";
      // Only what fits: the rest of a long text would be cut off below anyway.
      size_t n = 0;
      while (s[n] != 0 && out.size() + n < kReportBufferUnits) ++n;
      out.append(s, n);
    } else if (*f == u'd') {
      appendDecimal(out, va_arg(args, int));
    } else if (f[0] == u'l' && f[1] == u'd') {
      appendDecimal(out, va_arg(args, long));
      ++f;
    } else if (*f == u'%') {
      out.push_back(u'%');
    } else {
      // Not a directive of ours: keep the text as it stands.
      out.push_back(*directive);
      if (*f == 0) break;
      out.push_back(*f);
    }
    if (out.size() >= kReportBufferUnits) break;
  }
  if (out.size() > kReportBufferUnits - 1) out.resize(kReportBufferUnits - 1);
  return out;
}

Text formatMessage(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  Text out = formatMessageV(format, args);
  va_end(args);
  return out;
}

NarrowText::NarrowText(const Text& text) {
  constexpr size_t kLimit = 8192;
  if (text.size() + 1 >= kLimit) return;
  bytes_.reset(new char[text.size() + 1]());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] > 0xFF) break;
    bytes_[i] = static_cast<char>(text[i]);
  }
}

void Report(int level, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  Text message = formatMessageV(format, args);
  va_end(args);
  if (level >= kLevelDetail) writeLogEntry(message);
  if (level >= kLevelProgress) {
    NarrowText narrow(message);
    if (narrow.valid()) notifyHost(level, narrow.c_str());
  }
}

void setHostCallback(HostCallback callback, uintptr_t cookie) {
  hostCallback = callback;
  hostCookie = cookie;
}

void notifyHost(int level, const char* text) {
  if (hostCallback != nullptr && hostCookie != 0) hostCallback(hostCookie, level, text);
}

void openInstallLog(const Text* path) {
  if (path == nullptr) return;
  closeInstallLog();
  NarrowText narrow(*path);
  if (!narrow.valid()) return;
  // The runtime opens the log by its 8-bit name, read in the ANSI code page.
  logFile =
      platform().createFile(platform().ansiToText(narrow.c_str()), kGenericWrite,
                            kFileShareRead | kFileShareWrite, kOpenAlways, kFileAttributeNormal);
  logBuffer.clear();
}

void closeInstallLog() {
  if (logFile == kInvalidHandle) return;
  flushLog();
  platform().closeHandle(logFile);
  logFile = kInvalidHandle;
}

void flushInstallLog() { flushLog(); }

void writeLogEntry(const Text& message) {
  if (logFile == kInvalidHandle) return;
  SystemTime now = platform().systemTimeUtc();
  // An install writes thousands of lines within a second: the stamp is made once a second.
  static SystemTime stamped = {};
  static char stamp[32];
  static size_t stampSize = 0;
  if (stampSize == 0 || now.second != stamped.second || now.minute != stamped.minute ||
      now.hour != stamped.hour || now.day != stamped.day || now.month != stamped.month ||
      now.year != stamped.year) {
    int n = std::snprintf(stamp, sizeof stamp, "%04d%02d%02d %02d:%02d:%02d ", now.year, now.month,
                          now.day, now.hour, now.minute, now.second);
    stampSize = n > 0 ? static_cast<size_t>(n) : 0;
    stamped = now;
  }
  appendLog(stamp, stampSize);
  NarrowText narrow(message);
  if (narrow.valid()) {
    // Text mode: a line feed inside the message is written as CR LF.
    const char* run = narrow.c_str();
    for (const char* c = run;; ++c) {
      if (*c != 0 && *c != '\n') continue;
      appendLog(run, static_cast<size_t>(c - run));
      if (*c == 0) break;
      appendLog("\r\n", 2);
      run = c + 1;
    }
  }
  appendLog("\r\n", 2);
}

}  // namespace mtasetup
