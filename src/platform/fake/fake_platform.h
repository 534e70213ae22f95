// A scripted platform for unit tests: a PlatformWrapper around a real backend that counts,
// breaks and scripts single operations and runs a virtual clock.
//
// Every operation of the seam is counted, whatever happens to it. For each call, in order:
//   1. a fault set with failAt/failFrom that matches the call number makes the call fail
//      without reaching the target (see "What a fault returns" below);
//   2. else a script set in `on.<operation>` runs in place of the target;
//   3. else the call goes to the target.
// Calls that a script makes on target() are not counted.
//
//   PosixPlatform machine(root);
//   FakePlatform fake(machine);
//   ScopedPlatform use(fake);                                   // platform() is now fake
//   fake.failAt(Operation::createDirectory, 2, kErrorAccessDenied);  // 2nd call only
//   fake.failFrom(Operation::writeFile, 3, kErrorDiskFull);     // 3rd call and every later one
//   EXPECT_EQ(fake.calls(Operation::regCloseKey), 1);
//
// Scripting a sequence, e.g. a service that starts after two polls:
//   std::vector<uint32_t> states{kServiceStartPending, kServiceStartPending, kServiceRunning};
//   fake.on.queryServiceStatus = [&, i = size_t(0)](ScHandle, ServiceStatus* s) mutable {
//     s->currentState = states[std::min(i++, states.size() - 1)];
//     return true;
//   };
// Scripts that need the call number read calls(op): it already counts the running call.
//
// Another holder of a mutex, for a caller that waits: the first wait times out, and the
// wait that follows gets it.
//   fake.on.waitForSingleObject = [&](Handle h, uint32_t ms) {
//     if (fake.calls(Operation::waitForSingleObject) == 1) return kWaitTimeout;
//     return fake.target().waitForSingleObject(h, ms);
//   };
//
// Virtual clock: sleep() does not block; it adds its milliseconds to elapsedMilliseconds()
// and returns (a script in on.sleep replaces this). systemTimeUtc() gives the target's time
// until setSystemTime is called; from then on it gives the time set plus the milliseconds
// slept since.
//
// What a fault returns, by the operation's result type; `code` is the value given:
//   bool                      false, with code as the last error
//   Handle, FindHandle        kInvalidHandle, with code as the last error (createMutex: 0)
//   ScHandle                  0, with code as the last error
//   registry results (LONG)   code itself (the registry reports its error as the result)
//   LZ32 results              code itself, as the LZERROR value: pass e.g. kLzErrorRead
//   getFileAttributes         kInvalidFileAttributes, with code as the last error
//   getFileSize               kInvalidFileSize, with code as the last error
//   setFilePointer            kInvalidSetFilePointer, with code as the last error
//   getFileVersionInfoSize    0, with code as the last error
//   waitForSingleObject       kWaitFailed, with code as the last error
//   getDriveType, setErrorMode, getLastError   code itself (getDriveType: a drive type)
//   ansiToText, systemTimeUtc an empty text, a zero time
//   void operations           nothing happens (the call is swallowed)
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/wrapper.h"

namespace mtasetup {

// One value per operation of the seam, named as the operation.
enum class Operation : int {
  getLastError,
  setLastError,
  setErrorMode,
  ansiToText,
  systemTimeUtc,
  sleep,
  getFileAttributes,
  getDriveType,
  createDirectory,
  deleteFile,
  removeDirectory,
  moveFile,
  moveFileEx,
  findFirstFile,
  findNextFile,
  findClose,
  createFile,
  readFile,
  writeFile,
  setFilePointer,
  getFileSize,
  setEndOfFile,
  flushFileBuffers,
  closeHandle,
  regOpenKeyEx,
  regCreateKeyEx,
  regQueryValueEx,
  regSetValueEx,
  regDeleteValue,
  regDeleteKey,
  regEnumKey,
  regEnumValue,
  regCloseKey,
  openSCManager,
  openService,
  closeServiceHandle,
  startService,
  controlService,
  queryServiceStatus,
  getServiceDisplayName,
  createService,
  deleteService,
  createProcess,
  waitForSingleObject,
  getExitCodeProcess,
  createMutex,
  releaseMutex,
  lzOpenFile,
  lzCopy,
  lzClose,
  getFileVersionInfoSize,
  getFileVersionInfo,
  verQueryValue,
  count_  // not an operation: the number of them
};

class FakePlatform : public PlatformWrapper {
 public:
  explicit FakePlatform(Platform& target);

  // The n-th call of op (counted from 1 since construction or resetCalls) fails with code.
  void failAt(Operation op, int n, int64_t code);
  // The n-th call of op and every later one fail with code.
  void failFrom(Operation op, int n, int64_t code);
  void clearFaults();

  // Calls of op so far, failed and scripted ones included.
  int calls(Operation op) const { return calls_[index(op)]; }
  void resetCalls() { calls_.fill(0); }

  // Virtual clock.
  uint64_t elapsedMilliseconds() const { return elapsed_; }
  void setSystemTime(const SystemTime& time);

  // Scripts, one per operation, with the operation's own signature. Empty: not scripted.
  struct Scripts {
    std::function<uint32_t()> getLastError;
    std::function<void(uint32_t)> setLastError;
    std::function<uint32_t(uint32_t)> setErrorMode;
    std::function<Text(const std::string&)> ansiToText;
    std::function<SystemTime()> systemTimeUtc;
    std::function<void(uint32_t)> sleep;
    std::function<uint32_t(const Text&)> getFileAttributes;
    std::function<uint32_t(const Text&)> getDriveType;
    std::function<bool(const Text&)> createDirectory;
    std::function<bool(const Text&)> deleteFile;
    std::function<bool(const Text&)> removeDirectory;
    std::function<bool(const Text&, const Text&)> moveFile;
    std::function<bool(const Text&, const Text&, uint32_t)> moveFileEx;
    std::function<FindHandle(const Text&, FindData*)> findFirstFile;
    std::function<bool(FindHandle, FindData*)> findNextFile;
    std::function<bool(FindHandle)> findClose;
    std::function<Handle(const Text&, uint32_t, uint32_t, uint32_t, uint32_t)> createFile;
    std::function<bool(Handle, void*, uint32_t, uint32_t*)> readFile;
    std::function<bool(Handle, const void*, uint32_t, uint32_t*)> writeFile;
    std::function<uint64_t(Handle, int64_t, uint32_t)> setFilePointer;
    std::function<uint32_t(Handle, uint32_t*)> getFileSize;
    std::function<bool(Handle)> setEndOfFile;
    std::function<bool(Handle)> flushFileBuffers;
    std::function<bool(Handle)> closeHandle;
    std::function<int32_t(RegKey, const Text&, uint32_t, uint32_t, RegKey*)> regOpenKeyEx;
    std::function<int32_t(RegKey, const Text&, uint32_t, uint32_t, RegKey*, uint32_t*)>
        regCreateKeyEx;
    std::function<int32_t(RegKey, const Text&, uint32_t*, uint8_t*, uint32_t*)> regQueryValueEx;
    std::function<int32_t(RegKey, const Text&, uint32_t, const uint8_t*, uint32_t)> regSetValueEx;
    std::function<int32_t(RegKey, const Text&)> regDeleteValue;
    std::function<int32_t(RegKey, const Text&)> regDeleteKey;
    std::function<int32_t(RegKey, uint32_t, Text*)> regEnumKey;
    std::function<int32_t(RegKey, uint32_t, Text*, uint32_t*, std::string*)> regEnumValue;
    std::function<int32_t(RegKey)> regCloseKey;
    std::function<ScHandle(uint32_t)> openSCManager;
    std::function<ScHandle(ScHandle, const Text&, uint32_t)> openService;
    std::function<bool(ScHandle)> closeServiceHandle;
    std::function<bool(ScHandle)> startService;
    std::function<bool(ScHandle, uint32_t, ServiceStatus*)> controlService;
    std::function<bool(ScHandle, ServiceStatus*)> queryServiceStatus;
    std::function<bool(ScHandle, const Text&, char16_t*, uint32_t*)> getServiceDisplayName;
    std::function<ScHandle(ScHandle, const Text&, const Text&, uint32_t, uint32_t, const Text&)>
        createService;
    std::function<bool(ScHandle)> deleteService;
    std::function<bool(const Text&, bool, uint32_t, ProcessInfo*)> createProcess;
    std::function<uint32_t(Handle, uint32_t)> waitForSingleObject;
    std::function<bool(Handle, uint32_t*)> getExitCodeProcess;
    std::function<Handle(const Text&)> createMutex;
    std::function<bool(Handle)> releaseMutex;
    std::function<int32_t(const Text&, uint16_t)> lzOpenFile;
    std::function<int32_t(int32_t, int32_t)> lzCopy;
    std::function<void(int32_t)> lzClose;
    std::function<uint32_t(const Text&, uint32_t*)> getFileVersionInfoSize;
    std::function<bool(const Text&, uint32_t, uint32_t, void*)> getFileVersionInfo;
    std::function<bool(const void*, const Text&, const void**, uint32_t*)> verQueryValue;
  };
  Scripts on;

  uint32_t getLastError() override;
  void setLastError(uint32_t code) override;
  uint32_t setErrorMode(uint32_t mode) override;
  Text ansiToText(const std::string& bytes) override;
  SystemTime systemTimeUtc() override;
  void sleep(uint32_t milliseconds) override;
  uint32_t getFileAttributes(const Text& path) override;
  uint32_t getDriveType(const Text& root) override;
  bool createDirectory(const Text& path) override;
  bool deleteFile(const Text& path) override;
  bool removeDirectory(const Text& path) override;
  bool moveFile(const Text& from, const Text& to) override;
  bool moveFileEx(const Text& from, const Text& to, uint32_t flags) override;
  FindHandle findFirstFile(const Text& pattern, FindData* data) override;
  bool findNextFile(FindHandle find, FindData* data) override;
  bool findClose(FindHandle find) override;
  Handle createFile(const Text& path, uint32_t access, uint32_t shareMode, uint32_t disposition,
                    uint32_t flagsAndAttributes) override;
  bool readFile(Handle file, void* buffer, uint32_t size, uint32_t* read) override;
  bool writeFile(Handle file, const void* buffer, uint32_t size, uint32_t* written) override;
  uint64_t setFilePointer(Handle file, int64_t distance, uint32_t method) override;
  uint32_t getFileSize(Handle file, uint32_t* high) override;
  bool setEndOfFile(Handle file) override;
  bool flushFileBuffers(Handle file) override;
  bool closeHandle(Handle handle) override;
  int32_t regOpenKeyEx(RegKey root, const Text& path, uint32_t options, uint32_t access,
                       RegKey* result) override;
  int32_t regCreateKeyEx(RegKey root, const Text& path, uint32_t options, uint32_t access,
                         RegKey* result, uint32_t* disposition) override;
  int32_t regQueryValueEx(RegKey key, const Text& name, uint32_t* type, uint8_t* data,
                          uint32_t* size) override;
  int32_t regSetValueEx(RegKey key, const Text& name, uint32_t type, const uint8_t* data,
                        uint32_t size) override;
  int32_t regDeleteValue(RegKey key, const Text& name) override;
  int32_t regDeleteKey(RegKey root, const Text& path) override;
  int32_t regEnumKey(RegKey key, uint32_t index, Text* name) override;
  int32_t regEnumValue(RegKey key, uint32_t index, Text* name, uint32_t* type,
                       std::string* data) override;
  int32_t regCloseKey(RegKey key) override;
  ScHandle openSCManager(uint32_t access) override;
  ScHandle openService(ScHandle manager, const Text& name, uint32_t access) override;
  bool closeServiceHandle(ScHandle handle) override;
  bool startService(ScHandle service) override;
  bool controlService(ScHandle service, uint32_t control, ServiceStatus* status) override;
  bool queryServiceStatus(ScHandle service, ServiceStatus* status) override;
  bool getServiceDisplayName(ScHandle manager, const Text& name, char16_t* buffer,
                             uint32_t* units) override;
  ScHandle createService(ScHandle manager, const Text& name, const Text& displayName,
                         uint32_t access, uint32_t startType, const Text& imagePath) override;
  bool deleteService(ScHandle service) override;
  bool createProcess(const Text& commandLine, bool inheritHandles, uint32_t flags,
                     ProcessInfo* info) override;
  uint32_t waitForSingleObject(Handle handle, uint32_t milliseconds) override;
  bool getExitCodeProcess(Handle process, uint32_t* exitCode) override;
  Handle createMutex(const Text& name) override;
  bool releaseMutex(Handle mutex) override;
  int32_t lzOpenFile(const Text& path, uint16_t style) override;
  int32_t lzCopy(int32_t source, int32_t destination) override;
  void lzClose(int32_t handle) override;
  uint32_t getFileVersionInfoSize(const Text& path, uint32_t* handle) override;
  bool getFileVersionInfo(const Text& path, uint32_t handle, uint32_t size, void* data) override;
  bool verQueryValue(const void* block, const Text& subBlock, const void** value,
                     uint32_t* length) override;

 private:
  struct Fault {
    int first;
    bool onward;
    int64_t code;
  };
  static constexpr size_t kOperations = static_cast<size_t>(Operation::count_);
  static size_t index(Operation op) { return static_cast<size_t>(op); }

  // Counts the call; the code of the fault that breaks it, if any.
  const Fault* tick(Operation op);
  // The one path every operation takes: fault, else script, else the target's method.
  template <typename R, typename... P, typename... A>
  R dispatch(Operation op, const std::function<R(P...)>& script, R (Platform::*method)(P...),
             A&&... args);
  template <typename R>
  R failure(Operation op, int64_t code);

  std::array<int, kOperations> calls_{};
  std::array<std::vector<Fault>, kOperations> faults_;
  uint64_t elapsed_ = 0;
  bool clockSet_ = false;
  int64_t clockBase_ = 0;  // milliseconds since 1601-01-01 of the time set, minus elapsed_
};

// Installs a platform for the life of the object, then puts back the one it found.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& replacement) : previous_(&platform()) {
    setPlatform(&replacement);
  }
  ~ScopedPlatform() { setPlatform(previous_); }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

}  // namespace mtasetup
