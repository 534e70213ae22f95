// The embedded platform: a Windows machine kept in a folder (the root).
//
// The root holds drive_c/ (drive C:), the registry database (registry.db), the drive map
// (drives), the gate of the share modes (locks/gate), the exit files of running children
// (exit/) and the shared state of the emulated service manager.
//
// Drives: C: is <root>/drive_c and Z: is the host's /, both fixed. The text file
// <root>/drives maps more letters, or changes these two, one line each:
//     D: /srv/data              a fixed drive on a host folder
//     E: cdrom /srv/image       TYPE is fixed, removable, remote, cdrom or ramdisk
//     Z: none                   the letter is not mapped (GetDriveType gives 1)
// Lines starting with # are comments. mapDrive() rewrites the file; every platform on the
// root sees a change at its next call. Each area of the seam is implemented in a file of its own,
// posix_<area>.cpp; an area keeps its private state in an AreaState of its own.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace mtasetup {

class PosixPlatform : public Platform {
 public:
  // The state one area keeps; each area derives its own and downcasts.
  struct AreaState {
    virtual ~AreaState() = default;
  };

  // rootDir: the folder of the machine. Set up on first use as a new Windows machine is.
  explicit PosixPlatform(std::string rootDir);
  ~PosixPlatform() override;

  const std::string& root() const { return root_; }

  // The root for this process: MTASETUP_ROOT, else $XDG_DATA_HOME/mtasetup, else
  // ~/.local/share/mtasetup.
  static std::string defaultRoot();
  // The machine of this process, on defaultRoot(); defaultPlatform() is this machine.
  static PosixPlatform& processMachine();

  // Maps a Windows path to the host path behind it. Existing components are found
  // whatever their case; components that do not exist are kept as given. False with the
  // Win32 error (3 for an unknown drive or a missing parent folder, 123 for a bad name).
  bool resolvePath(const Text& windowsPath, std::string* hostPath, uint32_t* error);

  // Maps a drive letter to a host folder with a GetDriveType type (kDriveFixed,
  // kDriveRemovable, ...), or removes the mapping when hostFolder is empty. False when the
  // drive map cannot be written.
  bool mapDrive(char16_t letter, const std::string& hostFolder, uint32_t type);
  // The host folder and drive type behind a letter; false for an unmapped letter.
  bool driveOf(char16_t letter, std::string* hostFolder, uint32_t* type);

  // Creates the root as a new Windows machine has it (drive C: with "C:\Program
  // Files\Common Files"); done once per platform object, before the first file or registry
  // access. The registry's part is done when the registry database is first created.
  void ensureSetUp();

  // -- core (posix_core.cpp)
  uint32_t getLastError() override;
  void setLastError(uint32_t code) override;
  uint32_t setErrorMode(uint32_t mode) override;
  Text ansiToText(const std::string& bytes) override;
  SystemTime systemTimeUtc() override;
  void sleep(uint32_t milliseconds) override;

  // -- files (posix_files.cpp)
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

  // -- registry (posix_registry.cpp)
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

  // -- services (posix_services.cpp)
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

  // -- process (posix_process.cpp)
  bool createProcess(const Text& commandLine, bool inheritHandles, uint32_t flags,
                     ProcessInfo* info) override;
  uint32_t waitForSingleObject(Handle handle, uint32_t milliseconds) override;
  bool getExitCodeProcess(Handle process, uint32_t* exitCode) override;

  // -- lz (posix_lz.cpp)
  int32_t lzOpenFile(const Text& path, uint16_t style) override;
  int32_t lzCopy(int32_t source, int32_t destination) override;
  void lzClose(int32_t handle) override;

  // -- version (posix_version.cpp)
  uint32_t getFileVersionInfoSize(const Text& path, uint32_t* handle) override;
  bool getFileVersionInfo(const Text& path, uint32_t handle, uint32_t size, void* data) override;
  bool verQueryValue(const void* block, const Text& subBlock, const void** value,
                     uint32_t* length) override;

  // Area state slots (owned here, defined by each area's file).
  std::unique_ptr<AreaState> filesState;
  std::unique_ptr<AreaState> registryState;
  std::unique_ptr<AreaState> servicesState;
  std::unique_ptr<AreaState> processState;
  std::unique_ptr<AreaState> lzState;
  std::unique_ptr<AreaState> versionState;
  std::mutex stateMutex;  // guards the creation of the slots

 private:
  struct DriveMap;
  std::string root_;
  std::unique_ptr<DriveMap> drives_;
  std::once_flag setUpOnce_;
};

}  // namespace mtasetup
