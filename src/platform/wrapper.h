// A platform that forwards every operation to another one. Tests derive from it and
// override the few operations they script or break; everything else reaches the target.
#pragma once

#include "platform/platform.h"

namespace mtasetup {

// Passes each operation with its arguments unchanged to one target and hands back the target's
// result. Errors, handles and open files thus live in the target, and the wrapper's only state is
// the pointer to it. The forwarders never call one another, so overriding moveFileEx leaves
// moveFile as it was, and calls the target makes on itself do not come back through an override.
// Calls are virtual, so a wrapper can itself be the target of another. With override on each
// forwarder, a changed signature in Platform fails to compile here.
class PlatformWrapper : public Platform {
 public:
  // Taking a reference rules out a null target. The wrapper does not own it, so the target must
  // outlive the wrapper and its copies, which share it.
  explicit PlatformWrapper(Platform& target) : target_(&target) {}
  // Lets an override fall through to the real operation, for instance to fail the third write and
  // pass the others on.
  Platform& target() { return *target_; }

  // The last error is the target's. An override that fakes a failure should call setLastError
  // first, say with kErrorAccessDenied, or the caller reads whatever code an earlier operation
  // left.
  uint32_t getLastError() override { return target_->getLastError(); }
  void setLastError(uint32_t code) override { target_->setLastError(code); }
  uint32_t setErrorMode(uint32_t mode) override { return target_->setErrorMode(mode); }
  Text ansiToText(const std::string& bytes) override { return target_->ansiToText(bytes); }
  SystemTime systemTimeUtc() override { return target_->systemTimeUtc(); }
  // The wait is the target's own. An override that skips it does not advance systemTimeUtc, so a
  // test of a timeout may need to script both.
  void sleep(uint32_t milliseconds) override { target_->sleep(milliseconds); }
  uint32_t getFileAttributes(const Text& path) override { return target_->getFileAttributes(path); }
  uint32_t getDriveType(const Text& root) override { return target_->getDriveType(root); }
  bool createDirectory(const Text& path) override { return target_->createDirectory(path); }
  bool deleteFile(const Text& path) override { return target_->deleteFile(path); }
  bool removeDirectory(const Text& path) override { return target_->removeDirectory(path); }
  bool moveFile(const Text& from, const Text& to) override { return target_->moveFile(from, to); }
  bool moveFileEx(const Text& from, const Text& to, uint32_t flags) override { return target_->moveFileEx(from, to, flags); }
  // The handle is the target's. An override that makes up its own handles must also take over
  // findNextFile and findClose, which would otherwise pass an unknown handle on.
  FindHandle findFirstFile(const Text& pattern, FindData* data) override { return target_->findFirstFile(pattern, data); }
  bool findNextFile(FindHandle find, FindData* data) override { return target_->findNextFile(find, data); }
  bool findClose(FindHandle find) override { return target_->findClose(find); }
  Handle createFile(const Text& path, uint32_t access, uint32_t shareMode, uint32_t disposition, uint32_t flagsAndAttributes) override { return target_->createFile(path, access, shareMode, disposition, flagsAndAttributes); }
  bool readFile(Handle file, void* buffer, uint32_t size, uint32_t* read) override { return target_->readFile(file, buffer, size, read); }
  bool writeFile(Handle file, const void* buffer, uint32_t size, uint32_t* written) override { return target_->writeFile(file, buffer, size, written); }
  uint64_t setFilePointer(Handle file, int64_t distance, uint32_t method) override { return target_->setFilePointer(file, distance, method); }
  uint32_t getFileSize(Handle file, uint32_t* high) override { return target_->getFileSize(file, high); }
  bool setEndOfFile(Handle file) override { return target_->setEndOfFile(file); }
  bool flushFileBuffers(Handle file) override { return target_->flushFileBuffers(file); }
  // Handle is the type for files, processes and mutexes alike, so an override here sees the
  // closing of all of them.
  bool closeHandle(Handle handle) override { return target_->closeHandle(handle); }
  // The registry calls return their error code directly, so a scripted failure is the return
  // value, such as kErrorAccessDenied, and not a call to setLastError.
  int32_t regOpenKeyEx(RegKey root, const Text& path, uint32_t options, uint32_t access, RegKey* result) override { return target_->regOpenKeyEx(root, path, options, access, result); }
  int32_t regCreateKeyEx(RegKey root, const Text& path, uint32_t options, uint32_t access, RegKey* result, uint32_t* disposition) override { return target_->regCreateKeyEx(root, path, options, access, result, disposition); }
  int32_t regQueryValueEx(RegKey key, const Text& name, uint32_t* type, uint8_t* data, uint32_t* size) override { return target_->regQueryValueEx(key, name, type, data, size); }
  int32_t regSetValueEx(RegKey key, const Text& name, uint32_t type, const uint8_t* data, uint32_t size) override { return target_->regSetValueEx(key, name, type, data, size); }
  int32_t regDeleteValue(RegKey key, const Text& name) override { return target_->regDeleteValue(key, name); }
  int32_t regDeleteKey(RegKey root, const Text& path) override { return target_->regDeleteKey(root, path); }
  int32_t regEnumKey(RegKey key, uint32_t index, Text* name) override { return target_->regEnumKey(key, index, name); }
  int32_t regEnumValue(RegKey key, uint32_t index, Text* name, uint32_t* type, std::string* data) override { return target_->regEnumValue(key, index, name, type, data); }
  int32_t regCloseKey(RegKey key) override { return target_->regCloseKey(key); }
  ScHandle openSCManager(uint32_t access) override { return target_->openSCManager(access); }
  ScHandle openService(ScHandle manager, const Text& name, uint32_t access) override { return target_->openService(manager, name, access); }
  bool closeServiceHandle(ScHandle handle) override { return target_->closeServiceHandle(handle); }
  bool startService(ScHandle service) override { return target_->startService(service); }
  bool controlService(ScHandle service, uint32_t control, ServiceStatus* status) override { return target_->controlService(service, control, status); }
  bool queryServiceStatus(ScHandle service, ServiceStatus* status) override { return target_->queryServiceStatus(service, status); }
  bool getServiceDisplayName(ScHandle manager, const Text& name, char16_t* buffer, uint32_t* units) override { return target_->getServiceDisplayName(manager, name, buffer, units); }
  ScHandle createService(ScHandle manager, const Text& name, const Text& displayName, uint32_t access, uint32_t startType, const Text& imagePath) override { return target_->createService(manager, name, displayName, access, startType, imagePath); }
  bool deleteService(ScHandle service) override { return target_->deleteService(service); }
  bool createProcess(const Text& commandLine, bool inheritHandles, uint32_t flags, ProcessInfo* info) override { return target_->createProcess(commandLine, inheritHandles, flags, info); }
  uint32_t waitForSingleObject(Handle handle, uint32_t milliseconds) override { return target_->waitForSingleObject(handle, milliseconds); }
  bool getExitCodeProcess(Handle process, uint32_t* exitCode) override { return target_->getExitCodeProcess(process, exitCode); }
  Handle createMutex(const Text& name) override { return target_->createMutex(name); }
  bool releaseMutex(Handle mutex) override { return target_->releaseMutex(mutex); }
  // LZ handles are int32_t and a space of their own: they are closed with lzClose, not
  // closeHandle, and negative values are the kLzError codes.
  int32_t lzOpenFile(const Text& path, uint16_t style) override { return target_->lzOpenFile(path, style); }
  int32_t lzCopy(int32_t source, int32_t destination) override { return target_->lzCopy(source, destination); }
  void lzClose(int32_t handle) override { target_->lzClose(handle); }
  uint32_t getFileVersionInfoSize(const Text& path, uint32_t* handle) override { return target_->getFileVersionInfoSize(path, handle); }
  bool getFileVersionInfo(const Text& path, uint32_t handle, uint32_t size, void* data) override { return target_->getFileVersionInfo(path, handle, size, data); }
  // As with VerQueryValueW, the value points into the block and is not a copy, so the block must
  // be kept as long as the value is used.
  bool verQueryValue(const void* block, const Text& subBlock, const void** value, uint32_t* length) override { return target_->verQueryValue(block, subBlock, value, length); }

 private:
  Platform* target_;
};

}  // namespace mtasetup
