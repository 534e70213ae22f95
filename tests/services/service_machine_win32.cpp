/*
 * Lets the service tests run against the Windows service manager inside a Wine prefix. The prefix
 * is not made afresh for each machine object, so files and services outlast it. That is why the
 * destructor calls killService, which here also deletes the service, so that the next test can
 * create it under the same name. placeStandin copies the built program from the host's tree to the
 * path it returns.
 */
#include <windows.h>

#include <cstdlib>
#include <string>

#include "service_machine.h"

namespace mtasetup::testing_support {

namespace {

// The build folder is a host path; Wine shows the host's tree as drive Z:.
std::wstring buildDir() {
  const char* dir = std::getenv("MTASETUP_BUILD_DIR");
  std::string host = dir != nullptr ? dir : ".";
  std::wstring path = L"Z:";
  // "/home/b" becomes "Z:\home\b"; without the variable the result is "Z:.", the current folder of
  // that drive.
  for (char c : host) path.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
  return path;
}

class WineServiceMachine : public ServiceMachine {
 public:
  ~WineServiceMachine() override { killService(u"vornex.zantor"); }
  Platform& platform() override { return defaultPlatform(); }
  Text placeStandin() override {
    // The result is not looked at, since the folder may be there from an earlier test; the copy
    // below overwrites for the same reason.
    CreateDirectoryW(L"C:\\Program Files\\VORNEX", nullptr);
    std::wstring source = buildDir() + L"\\tools\\mta-standin\\mta-standin.exe";
    CopyFileW(source.c_str(), L"C:\\Program Files\\VORNEX\\zantor.exe", FALSE);
    return u"C:\\Program Files\\VORNEX\\zantor.exe";
  }
  void killService(const Text& name) override {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) return;
    std::wstring wide(name.begin(), name.end());
    SC_HANDLE service = OpenServiceW(manager, wide.c_str(), SERVICE_ALL_ACCESS);
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    // The process id is 0 when the service has no process; then there is nothing to end and only
    // the deletion is left.
    if (service != nullptr &&
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                             sizeof status, &needed) &&
        status.dwProcessId != 0) {
      HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, status.dwProcessId);
      if (process != nullptr) {
        TerminateProcess(process, 1);
        // TerminateProcess returns before the process has ended, so its end is waited for, five
        // seconds at most.
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
      }
    }
    if (service != nullptr) {
      // This only marks the service; it goes once its process has ended and the handles to it are
      // closed.
      DeleteService(service);
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
  }
};

}  // namespace

std::unique_ptr<ServiceMachine> makeServiceMachine() {
  return std::make_unique<WineServiceMachine>();
}

}  // namespace mtasetup::testing_support
