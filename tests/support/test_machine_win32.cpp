// The Windows test machine: the real platform, with a folder of this test on drive C:. The
// Windows API is called directly only for what the seam has no operation for.
#include <windows.h>

#include <process.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "support/test_machine.h"
#include "support/test_paths.h"

namespace mtasetup {

struct TestMachine::Backend {
  Text outside;  // what plantLinkOutside made beside the folder
};

namespace {

std::wstring wide(const Text& text) { return std::wstring(text.begin(), text.end()); }
Text text(const std::wstring& wide) { return Text(wide.begin(), wide.end()); }

// Deletes a folder with everything in it, read-only files included; what cannot be
// deleted stays.
void removeAll(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = dir + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeAll(path);
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(dir.c_str());
}

// Deletes a registry key and everything below it.
void removeKey(Platform& p, const Text& path) {
  RegKey key = 0;
  if (p.regOpenKeyEx(kHKeyLocalMachine, path, 0, kKeyAllAccess, &key) != 0) return;
  std::vector<Text> children;
  Text child;
  for (uint32_t i = 0; p.regEnumKey(key, i, &child) == 0; ++i) children.push_back(child);
  p.regCloseKey(key);
  for (const Text& name : children) removeKey(p, path + u"\\" + name);
  p.regDeleteKey(kHKeyLocalMachine, path);
}

Text number(int n) { return widen(std::to_string(n)); }

// A program built beside the tests, quoted for a command line.
Text builtProgram(const std::string& relative) {
  return u"\"" + onDriveZ(buildDir() + "/" + relative) + u"\"";
}

}  // namespace

TestMachine::TestMachine(Start start) : backend_(std::make_unique<Backend>()) {
  use_.emplace(defaultPlatform());
  Platform& p = platform();
  static std::atomic<unsigned> serial{0};
  // A name no other run uses: the process id, the clock and a serial.
  const SystemTime now = p.systemTimeUtc();
  char name[64];
  std::snprintf(name, sizeof name, "C:\\mtasetup-test-%d-%02u%02u%02u%03u-%u", _getpid(), now.hour,
                now.minute, now.second, now.milliseconds, serial++);
  const Text unique = widen(name);
  registryPath_ = u"Software\\MtaSetupTest\\" + unique.substr(3);
  if (start == Start::withFolder) {
    folder_ = unique;
    p.createDirectory(folder_);
  }
  putLayerOn();
}

TestMachine::~TestMachine() {
  takeLayerOff();
  killService();
  if (!folder_.empty()) removeAll(wide(folder_));
  if (!backend_->outside.empty()) removeAll(wide(backend_->outside));
  removeKey(platform(), registryPath_);
}

Platform& TestMachine::platform() { return defaultPlatform(); }

std::string TestMachine::hostPath(const Text& windowsPath) { return toUtf8(windowsPath); }

bool TestMachine::installProgram(const Text& path) {
  namespace fs = std::filesystem;
  // The build runs on Linux and the tests under Wine, whose drive Z: is the host's root.
  const fs::path source = fs::u8path(std::string("Z:") + MTASETUP_TEST_PROGRAM);
  std::error_code error;
  fs::copy_file(source, fs::path(std::u16string(path)), fs::copy_options::overwrite_existing,
                error);
  return !error;
}

// The child program of the Windows tests (tests/wine/child_program.cpp).
Text TestMachine::exitCommand(int code) {
  return builtProgram("tests/wine/wine_child.exe") + u" exit " + number(code);
}

Text TestMachine::sleepCommand(int seconds) {
  return builtProgram("tests/wine/wine_child.exe") + u" sleep " + number(seconds);
}

Text TestMachine::mutexHolderCommand(const Text& name, const Text& marker, int seconds) {
  return builtProgram("tests/contract/contract_mutex_child.exe") + u" " + name + u" \"" + marker +
         u"\" " + number(seconds);
}

// A link as Windows makes it, to a file beside the test's folder. Wine's CreateSymbolicLinkW
// reports success and makes nothing (and Wine takes a link of the host for the file it
// leads to, deleting that file through it), so there is no link to be had under Wine.
Text TestMachine::plantLinkOutside(const Text& link, const std::string& content) {
  backend_->outside = folder_ + u"-outside";
  const std::wstring outside = wide(backend_->outside);
  if (!CreateDirectoryW(outside.c_str(), nullptr)) return Text();
  const std::wstring target = outside + L"\\canary";
  HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Text();
  DWORD written = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
  const std::wstring linkWide = wide(link);
  if (!CreateSymbolicLinkW(linkWide.c_str(), target.c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    return Text();
  const DWORD attributes = GetFileAttributesW(linkWide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return Text();
  return text(target);
}

Text TestMachine::placeStandin() {
  CreateDirectoryW(L"C:\\Program Files\\VORNEX", nullptr);
  const std::wstring source = wide(onDriveZ(buildDir() + "/tools/mta-standin/mta-standin.exe"));
  CopyFileW(source.c_str(), L"C:\\Program Files\\VORNEX\\zantor.exe", FALSE);
  return u"C:\\Program Files\\VORNEX\\zantor.exe";
}

void TestMachine::killService(const Text& name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return;
  SC_HANDLE service = OpenServiceW(manager, wide(name).c_str(), SERVICE_ALL_ACCESS);
  SERVICE_STATUS_PROCESS status = {};
  DWORD needed = 0;
  if (service != nullptr &&
      QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                           sizeof status, &needed) &&
      status.dwProcessId != 0) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, status.dwProcessId);
    if (process != nullptr) {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, 5000);
      CloseHandle(process);
    }
  }
  if (service != nullptr) {
    DeleteService(service);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
}

}  // namespace mtasetup
