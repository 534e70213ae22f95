// The real Windows API behind the seam. Each operation is the Win32 function of the same
// name; types are translated once, here at the boundary, and nothing else is added.
//
// Only the files of this folder include <windows.h>: its macros (DeleteFile, CreateFile,
// ...) must not reach the logic.
#pragma once

#include "platform/platform.h"

namespace mtasetup {

// Has no data members: open handles and the last error live in the system, so one instance can
// serve the whole program. Failure is told in different ways. Registry calls return their status
// code directly, whereas calls returning bool or a handle give false or an invalid value and leave
// the reason to getLastError. Pointers that receive a status record or a count may be null, and
// that result is then dropped.
class Win32Platform : public Platform {
 public:
  // -- core (win32_core.cpp)
  uint32_t getLastError() override;
  void setLastError(uint32_t code) override;
  uint32_t setErrorMode(uint32_t mode) override;
  // Converts by the machine's ANSI code page, so the same bytes can give different text on another
  // system. Empty input and a failed conversion both give an empty text.
  Text ansiToText(const std::string& bytes) override;
  SystemTime systemTimeUtc() override;
  void sleep(uint32_t milliseconds) override;

  // -- files (win32_files.cpp)
  uint32_t getFileAttributes(const Text& path) override;
  uint32_t getDriveType(const Text& root) override;
  bool createDirectory(const Text& path) override;
  bool deleteFile(const Text& path) override;
  bool removeDirectory(const Text& path) override;
  bool moveFile(const Text& from, const Text& to) override;
  bool moveFileEx(const Text& from, const Text& to, uint32_t flags) override;
  // The handle returned belongs to a search and must go to findClose, not to closeHandle.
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
  // Also for the process and thread handles that createProcess passes on through its info record;
  // called without a record, createProcess closes both itself.
  bool closeHandle(Handle handle) override;

  // -- registry (win32_registry.cpp)
  int32_t regOpenKeyEx(RegKey root, const Text& path, uint32_t options, uint32_t access,
                       RegKey* result) override;
  int32_t regCreateKeyEx(RegKey root, const Text& path, uint32_t options, uint32_t access,
                         RegKey* result, uint32_t* disposition) override;
  // size works both ways: the room in bytes going in, the value's length coming out. A null data
  // with a size asks for the length alone.
  int32_t regQueryValueEx(RegKey key, const Text& name, uint32_t* type, uint8_t* data,
                          uint32_t* size) override;
  int32_t regSetValueEx(RegKey key, const Text& name, uint32_t type, const uint8_t* data,
                        uint32_t size) override;
  int32_t regDeleteValue(RegKey key, const Text& name) override;
  int32_t regDeleteKey(RegKey root, const Text& path) override;
  // Callers count index up from 0 until the status is ERROR_NO_MORE_ITEMS.
  int32_t regEnumKey(RegKey key, uint32_t index, Text* name) override;
  int32_t regEnumValue(RegKey key, uint32_t index, Text* name, uint32_t* type,
                       std::string* data) override;
  int32_t regCloseKey(RegKey key) override;

  // -- services (win32_services.cpp)
  ScHandle openSCManager(uint32_t access) override;
  ScHandle openService(ScHandle manager, const Text& name, uint32_t access) override;
  bool closeServiceHandle(ScHandle handle) override;
  bool startService(ScHandle service) override;
  bool controlService(ScHandle service, uint32_t control, ServiceStatus* status) override;
  bool queryServiceStatus(ScHandle service, ServiceStatus* status) override;
  // units counts UTF-16 units, not bytes: room including the terminator going in, length without
  // it coming out.
  bool getServiceDisplayName(ScHandle manager, const Text& name, char16_t* buffer,
                             uint32_t* units) override;
  ScHandle createService(ScHandle manager, const Text& name, const Text& displayName,
                         uint32_t access, uint32_t startType, const Text& imagePath) override;
  bool deleteService(ScHandle service) override;

  // -- processes and mutexes (win32_process.cpp)
  bool createProcess(const Text& commandLine, bool inheritHandles, uint32_t flags,
                     ProcessInfo* info) override;
  uint32_t waitForSingleObject(Handle handle, uint32_t milliseconds) override;
  // A process still running yields STILL_ACTIVE (259) with a true result, so wait for the process
  // before trusting the code.
  bool getExitCodeProcess(Handle process, uint32_t* exitCode) override;
  // The mutex is created unowned; waitForSingleObject takes it. A name already in use gives a
  // handle to the existing mutex, with ERROR_ALREADY_EXISTS as the last error. Failure is 0.
  Handle createMutex(const Text& name) override;
  // Succeeds only on the thread that owns the mutex.
  bool releaseMutex(Handle mutex) override;

  // -- LZ32 and version information (win32_lz_version.cpp)
  int32_t lzOpenFile(const Text& path, uint16_t style) override;
  int32_t lzCopy(int32_t source, int32_t destination) override;
  void lzClose(int32_t handle) override;
  uint32_t getFileVersionInfoSize(const Text& path, uint32_t* handle) override;
  bool getFileVersionInfo(const Text& path, uint32_t handle, uint32_t size, void* data) override;
  bool verQueryValue(const void* block, const Text& subBlock, const void** value,
                     uint32_t* length) override;
};

}  // namespace mtasetup
