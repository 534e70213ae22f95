#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_types.h"

namespace mtasetup {

using namespace win32;

bool Win32Platform::createProcess(const Text& commandLine, bool inheritHandles, uint32_t flags,
                                  ProcessInfo* info) {
  // CreateProcessW may write into the command line, so it gets a copy of its own.
  Text line = commandLine;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created = {};
  if (CreateProcessW(nullptr, wide(line.data()), nullptr, nullptr, inheritHandles ? TRUE : FALSE,
                     flags, nullptr, nullptr, &startup, &created) == FALSE) {
    return false;
  }
  if (info != nullptr) {
    info->process = fromHandle(created.hProcess);
    info->thread = fromHandle(created.hThread);
    info->processId = created.dwProcessId;
    info->threadId = created.dwThreadId;
  } else {
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
  }
  return true;
}

uint32_t Win32Platform::waitForSingleObject(Handle handle, uint32_t milliseconds) {
  return WaitForSingleObject(toHandle(handle), milliseconds);
}

bool Win32Platform::getExitCodeProcess(Handle process, uint32_t* exitCode) {
  DWORD code = 0;
  if (GetExitCodeProcess(toHandle(process), &code) == FALSE) return false;
  store(exitCode, code);
  return true;
}

Handle Win32Platform::createMutex(const Text& name) {
  // An empty name asks for a mutex without a name, which CreateMutexW takes as null.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.empty() ? nullptr : wide(name));
  return mutex == nullptr ? 0 : fromHandle(mutex);
}

bool Win32Platform::releaseMutex(Handle mutex) { return ReleaseMutex(toHandle(mutex)) != FALSE; }

}  // namespace mtasetup
