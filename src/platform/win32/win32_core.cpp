#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_types.h"

namespace mtasetup {

using namespace win32;

Platform& defaultPlatform() {
  static Win32Platform instance;
  return instance;
}

uint32_t Win32Platform::getLastError() { return GetLastError(); }

void Win32Platform::setLastError(uint32_t code) { SetLastError(code); }

uint32_t Win32Platform::setErrorMode(uint32_t mode) { return SetErrorMode(mode); }

Text Win32Platform::ansiToText(const std::string& bytes) {
  if (bytes.empty()) return Text();
  // Sized by the byte count, so that a zero byte inside the text is converted too.
  int count = static_cast<int>(bytes.size());
  int units = MultiByteToWideChar(CP_ACP, 0, bytes.data(), count, nullptr, 0);
  if (units <= 0) return Text();
  Text text(static_cast<size_t>(units), u'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), count, wide(text.data()), units);
  return text;
}

SystemTime Win32Platform::systemTimeUtc() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  SystemTime time;
  time.year = now.wYear;
  time.month = now.wMonth;
  time.dayOfWeek = now.wDayOfWeek;
  time.day = now.wDay;
  time.hour = now.wHour;
  time.minute = now.wMinute;
  time.second = now.wSecond;
  time.milliseconds = now.wMilliseconds;
  return time;
}

void Win32Platform::sleep(uint32_t milliseconds) { Sleep(milliseconds); }

// Windows' own locks are per call: nothing to keep.
void Win32Platform::holdMachine(bool) {}

}  // namespace mtasetup
