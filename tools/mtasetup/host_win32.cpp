/*
 * Implements the runner's system calls with the Win32 API and the C runtime. Paths enter and leave
 * as ANSI text, while the system is called with wide strings; widen and narrow convert between the
 * two. The machine is Windows itself, so there is no root to choose and mapping a drive is
 * refused.
 */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "host_os.h"

namespace mtasetup::host {

namespace {

// Arguments arrive in the ANSI code page, as the parameter text does.
std::wstring widen(const std::string& text) {
  // A length of -1 means up to and including the NUL, so abc gives 4 units. The final resize takes
  // the NUL off again; a result of 0 is a failed conversion.
  int units = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (units <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], units);
  wide.resize(static_cast<size_t>(units - 1));
  return wide;
}

std::string narrow(const std::wstring& text) {
  // Measures first and converts second, as widen does. Characters that the code page lacks are
  // replaced by its default character.
  int bytes = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &out[0], bytes, nullptr, nullptr);
  out.resize(static_cast<size_t>(bytes - 1));
  return out;
}

}  // namespace

void* openLibrary(const std::string& path, std::string* error) {
  HMODULE library = LoadLibraryW(widen(path).c_str());
  if (library == nullptr && error != nullptr)
    *error = "cannot be loaded (error " + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void*>(library);
}

void* findExport(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string executableDirectory() {
  wchar_t buffer[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
  // A full buffer means that the path was cut short, so it counts as unknown rather than giving a
  // wrong folder.
  if (n == 0 || n >= sizeof buffer / sizeof buffer[0]) return std::string();
  std::wstring path(buffer, n);
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::string() : narrow(path.substr(0, slash));
}

const char* libraryFileName() { return "mtasetup.dll"; }
const char* planLibraryFileName() { return "mtasetup-plan.dll"; }
char pathSeparator() { return '\\'; }

bool setEnvironment(const std::string& name, const std::string& value) {
  return _putenv_s(name.c_str(), value.c_str()) == 0;
}

bool mapDrive(char, const std::string&, const std::string&, std::string* error) {
  *error = "drives are Windows' own here; --drive maps drives of the embedded machine only";
  return false;
}

// In text mode the runtime would turn CR LF into LF and take a Ctrl-Z byte as the end of input.
void makeStandardInputBinary() { _setmode(_fileno(stdin), _O_BINARY); }

Platform& machine() { return defaultPlatform(); }

}  // namespace mtasetup::host
