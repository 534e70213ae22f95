// The platform seam: every Windows operation that the setup logic needs, in Windows terms.
//
// The logic above this header never talks to an operating system directly. It calls
// platform().<operation>, which behaves as the Win32 function of the same name does: the
// same arguments, the same results, the same error codes through getLastError() (or as the
// returned LONG for the registry, or as the LZERROR value for LZ32). Three implementations
// exist, and the build links exactly one of them as the default:
//   win32/  the real API (the Windows DLL, run under Wine in the tests);
//   posix/  the embedded platform: a Windows machine kept in a folder on Linux;
//   fake/   a wrapper around another platform that injects faults by call count and
//           runs a virtual clock (unit tests only; installed with setPlatform).
//
// Names are lower camel case on purpose: windows.h turns DeleteFile, CreateProcess and
// friends into macros, and a method of that name would be renamed in some translation
// units and not in others.
//
// Every text is UTF-16 (std::u16string); paths are Windows paths ("C:\dir\file").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mtasetup {

using Text = std::u16string;

// ---------------------------------------------------------------------------------------
// Win32 values. Our own names, since windows.h defines the originals as macros.

// Error codes (GetLastError, and the LONG results of the registry functions).
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorInvalidData = 13;
constexpr uint32_t kErrorOutOfMemory = 14;
constexpr uint32_t kErrorInvalidDrive = 15;
constexpr uint32_t kErrorCurrentDirectory = 16;
constexpr uint32_t kErrorNotSameDevice = 17;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint32_t kErrorWriteProtect = 19;
constexpr uint32_t kErrorNotReady = 21;
constexpr uint32_t kErrorSeek = 25;
constexpr uint32_t kErrorWriteFault = 29;
constexpr uint32_t kErrorReadFault = 30;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorLockViolation = 33;
constexpr uint32_t kErrorHandleEof = 38;
constexpr uint32_t kErrorHandleDiskFull = 39;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorCannotMake = 82;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorBrokenPipe = 109;
constexpr uint32_t kErrorOpenFailed = 110;
constexpr uint32_t kErrorBufferOverflow = 111;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorCallNotImplemented = 120;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorDirNotEmpty = 145;
constexpr uint32_t kErrorBusy = 170;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorBadExeFormat = 193;
constexpr uint32_t kErrorFilenameExcedRange = 206;
constexpr uint32_t kErrorMoreData = 234;
constexpr uint32_t kErrorNoMoreItems = 259;
constexpr uint32_t kErrorDirectory = 267;
constexpr uint32_t kErrorResourceDataNotFound = 1812;
constexpr uint32_t kErrorResourceTypeNotFound = 1813;
constexpr uint32_t kErrorServiceRequestTimeout = 1053;
constexpr uint32_t kErrorServiceNoThread = 1054;
constexpr uint32_t kErrorServiceDatabaseLocked = 1055;
constexpr uint32_t kErrorServiceAlreadyRunning = 1056;
constexpr uint32_t kErrorServiceDisabled = 1058;
constexpr uint32_t kErrorServiceDoesNotExist = 1060;
constexpr uint32_t kErrorServiceCannotAcceptCtrl = 1061;
constexpr uint32_t kErrorServiceNotActive = 1062;
constexpr uint32_t kErrorFailedServiceControllerConnect = 1063;
constexpr uint32_t kErrorServiceMarkedForDelete = 1072;
constexpr uint32_t kErrorServiceExists = 1073;
constexpr uint32_t kErrorInvalidServiceControl = 1052;
constexpr uint32_t kErrorRegistryCorrupt = 1015;
constexpr uint32_t kErrorRegistryIoFailed = 1016;
constexpr uint32_t kErrorKeyDeleted = 1018;

// GetFileAttributesW.
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
constexpr uint32_t kFileAttributeReadonly = 0x1;
constexpr uint32_t kFileAttributeHidden = 0x2;
constexpr uint32_t kFileAttributeSystem = 0x4;
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeArchive = 0x20;
constexpr uint32_t kFileAttributeNormal = 0x80;

// GetDriveTypeW.
constexpr uint32_t kDriveUnknown = 0;
constexpr uint32_t kDriveNoRootDir = 1;
constexpr uint32_t kDriveRemovable = 2;
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kDriveRemote = 4;
constexpr uint32_t kDriveCdrom = 5;
constexpr uint32_t kDriveRamdisk = 6;

// SetErrorMode.
constexpr uint32_t kSemFailCriticalErrors = 0x1;

// CreateFileW.
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kFileShareRead = 0x1;
constexpr uint32_t kFileShareWrite = 0x2;
constexpr uint32_t kFileShareDelete = 0x4;
constexpr uint32_t kCreateNew = 1;
constexpr uint32_t kCreateAlways = 2;
constexpr uint32_t kOpenExisting = 3;
constexpr uint32_t kOpenAlways = 4;
constexpr uint32_t kTruncateExisting = 5;
constexpr uint32_t kFileBegin = 0;
constexpr uint32_t kFileCurrent = 1;
constexpr uint32_t kFileEnd = 2;
// FILE_FLAG_OPEN_REPARSE_POINT: a link at the name is the file meant, never its target. With
// CREATE_NEW a link there, a dangling one included, fails the create with 80; the embedded
// platform's CREATE_NEW never follows a link, with or without the flag.
constexpr uint32_t kFileFlagOpenReparsePoint = 0x00200000;
constexpr uint32_t kInvalidFileSize = 0xFFFFFFFFu;
constexpr uint32_t kInvalidSetFilePointer = 0xFFFFFFFFu;

// MoveFileExW.
constexpr uint32_t kMoveFileReplaceExisting = 0x1;
constexpr uint32_t kMoveFileWriteThrough = 0x8;

// Handles. Kernel handles (files, processes, threads) are pointer-sized; kInvalidHandle is
// INVALID_HANDLE_VALUE, what CreateFileW gives on failure. Process and thread handles are
// never zero when valid.
using Handle = intptr_t;
constexpr Handle kInvalidHandle = -1;
using FindHandle = intptr_t;  // FindFirstFileW; kInvalidHandle on failure

// Registry.
using RegKey = uintptr_t;  // 0: none
constexpr RegKey kHKeyClassesRoot = 0x80000000u;
constexpr RegKey kHKeyCurrentUser = 0x80000001u;
constexpr RegKey kHKeyLocalMachine = 0x80000002u;
constexpr RegKey kHKeyUsers = 0x80000003u;
constexpr uint32_t kKeyAllAccess = 0xF003F;
constexpr uint32_t kKeyRead = 0x20019;
constexpr uint32_t kRegOptionNonVolatile = 0;
constexpr uint32_t kRegCreatedNewKey = 1;
constexpr uint32_t kRegOpenedExistingKey = 2;
constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;
constexpr uint32_t kRegQword = 11;

// Service control manager.
using ScHandle = uintptr_t;  // 0: failure
constexpr uint32_t kScManagerAllAccess = 0xF003F;
constexpr uint32_t kServiceAllAccess = 0xF01FF;
constexpr uint32_t kServiceControlStop = 1;
constexpr uint32_t kServiceControlInterrogate = 4;
constexpr uint32_t kServiceWin32OwnProcess = 0x10;
constexpr uint32_t kServiceAutoStart = 2;
constexpr uint32_t kServiceDemandStart = 3;
constexpr uint32_t kServiceErrorNormal = 1;
constexpr uint32_t kServiceStopped = 1;
constexpr uint32_t kServiceStartPending = 2;
constexpr uint32_t kServiceStopPending = 3;
constexpr uint32_t kServiceRunning = 4;
constexpr uint32_t kServiceContinuePending = 5;
constexpr uint32_t kServicePausePending = 6;
constexpr uint32_t kServicePaused = 7;
constexpr uint32_t kServiceAcceptStop = 0x1;

// SERVICE_STATUS, field for field.
struct ServiceStatus {
  uint32_t serviceType = 0;
  uint32_t currentState = 0;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
};

// Processes.
constexpr uint32_t kDetachedProcess = 0x8;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
constexpr uint32_t kStillActive = 259;

struct ProcessInfo {
  Handle process = 0;
  Handle thread = 0;
  uint32_t processId = 0;
  uint32_t threadId = 0;
};

// LZ32 (LZOpenFileW styles, LZERROR results).
constexpr uint16_t kOfRead = 0x0000;
constexpr uint16_t kOfCreate = 0x1000;
constexpr int32_t kLzErrorBadInHandle = -1;
constexpr int32_t kLzErrorBadOutHandle = -2;
constexpr int32_t kLzErrorRead = -3;
constexpr int32_t kLzErrorWrite = -4;
constexpr int32_t kLzErrorGloballoc = -5;
constexpr int32_t kLzErrorGloblock = -6;
constexpr int32_t kLzErrorBadValue = -7;
constexpr int32_t kLzErrorUnknownAlg = -8;

// FindFirstFileW / FindNextFileW: the parts of WIN32_FIND_DATAW that the logic reads.
struct FindData {
  uint32_t attributes = 0;
  uint32_t sizeHigh = 0;
  uint32_t sizeLow = 0;
  Text name;  // cFileName
};

// GetSystemTime, field for field (UTC).
struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;  // 1..12
  uint16_t dayOfWeek = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// ---------------------------------------------------------------------------------------
// The seam. Unless a comment says otherwise, each operation has the result and the
// GetLastError value of the Win32 function it is named after.
class Platform {
 public:
  virtual ~Platform();

  // -- errors and process-wide modes
  virtual uint32_t getLastError() = 0;
  virtual void setLastError(uint32_t code) = 0;
  // SetErrorMode: sets the process-wide mode and returns the previous one.
  virtual uint32_t setErrorMode(uint32_t mode) = 0;

  // -- text and time
  // The 8-bit text a host hands over, in the platform's ANSI code page, as UTF-16
  // (MultiByteToWideChar(CP_ACP) on Windows; ISO-8859-1 on the embedded platform).
  virtual Text ansiToText(const std::string& bytes) = 0;
  // GetSystemTime: the current calendar time broken down as UTC.
  virtual SystemTime systemTimeUtc() = 0;
  // Sleep.
  virtual void sleep(uint32_t milliseconds) = 0;

  // -- file system
  // GetFileAttributesW: kInvalidFileAttributes when the path names nothing.
  virtual uint32_t getFileAttributes(const Text& path) = 0;
  // GetDriveTypeW, given a root such as "C:\".
  virtual uint32_t getDriveType(const Text& root) = 0;
  // CreateDirectoryW with default security. 183 when it exists, 3 when a parent is missing.
  virtual bool createDirectory(const Text& path) = 0;
  virtual bool deleteFile(const Text& path) = 0;       // DeleteFileW
  virtual bool removeDirectory(const Text& path) = 0;  // RemoveDirectoryW: 145 when not empty
  virtual bool moveFile(const Text& from, const Text& to) = 0;  // MoveFileW: 183 onto a file
  virtual bool moveFileEx(const Text& from, const Text& to, uint32_t flags) = 0;
  // FindFirstFileW: kInvalidHandle on failure; "." and ".." are listed for a directory.
  virtual FindHandle findFirstFile(const Text& pattern, FindData* data) = 0;
  // FindNextFileW: false with 18 (ERROR_NO_MORE_FILES) at the end.
  virtual bool findNextFile(FindHandle find, FindData* data) = 0;
  virtual bool findClose(FindHandle find) = 0;
  // CreateFileW without security attributes or template: kInvalidHandle on failure, with
  // 32 for a sharing violation. The share mode is honoured between all openers, in this
  // process and in others.
  virtual Handle createFile(const Text& path, uint32_t access, uint32_t shareMode,
                            uint32_t disposition, uint32_t flagsAndAttributes) = 0;
  virtual bool readFile(Handle file, void* buffer, uint32_t size, uint32_t* read) = 0;
  virtual bool writeFile(Handle file, const void* buffer, uint32_t size, uint32_t* written) = 0;
  // SetFilePointer with a 64-bit distance: the new position, or kInvalidSetFilePointer in
  // the low word with the error set.
  virtual uint64_t setFilePointer(Handle file, int64_t distance, uint32_t method) = 0;
  // GetFileSize: the low 32 bits; the high ones in *high when given. kInvalidFileSize on
  // failure (with the error set).
  virtual uint32_t getFileSize(Handle file, uint32_t* high) = 0;
  virtual bool setEndOfFile(Handle file) = 0;
  virtual bool flushFileBuffers(Handle file) = 0;
  // CloseHandle: files, processes and threads.
  virtual bool closeHandle(Handle handle) = 0;

  // -- registry (results are the LONG error codes; kErrorSuccess is 0)
  virtual int32_t regOpenKeyEx(RegKey root, const Text& path, uint32_t options, uint32_t access,
                               RegKey* result) = 0;
  // RegCreateKeyExW, reserved 0, empty class, no security attributes.
  virtual int32_t regCreateKeyEx(RegKey root, const Text& path, uint32_t options, uint32_t access,
                                 RegKey* result, uint32_t* disposition) = 0;
  // RegQueryValueExW: data may be null to ask for the size only; 234 with *size set to the
  // size needed when the buffer is too small; 2 for a missing value.
  virtual int32_t regQueryValueEx(RegKey key, const Text& name, uint32_t* type, uint8_t* data,
                                  uint32_t* size) = 0;
  virtual int32_t regSetValueEx(RegKey key, const Text& name, uint32_t type, const uint8_t* data,
                                uint32_t size) = 0;
  virtual int32_t regDeleteValue(RegKey key, const Text& name) = 0;
  // RegDeleteKeyW: the key must have no sub-keys (5 otherwise).
  virtual int32_t regDeleteKey(RegKey root, const Text& path) = 0;
  // RegEnumKeyExW / RegEnumValueW by index; 259 (ERROR_NO_MORE_ITEMS) past the end. The
  // value's data is returned whole (no buffer sizing), for the tools and the tests.
  virtual int32_t regEnumKey(RegKey key, uint32_t index, Text* name) = 0;
  virtual int32_t regEnumValue(RegKey key, uint32_t index, Text* name, uint32_t* type,
                               std::string* data) = 0;
  virtual int32_t regCloseKey(RegKey key) = 0;

  // -- service control manager (0 handles and false results with the error set)
  virtual ScHandle openSCManager(uint32_t access) = 0;  // local machine, default database
  virtual ScHandle openService(ScHandle manager, const Text& name, uint32_t access) = 0;
  virtual bool closeServiceHandle(ScHandle handle) = 0;
  virtual bool startService(ScHandle service) = 0;  // no arguments
  virtual bool controlService(ScHandle service, uint32_t control, ServiceStatus* status) = 0;
  virtual bool queryServiceStatus(ScHandle service, ServiceStatus* status) = 0;
  // GetServiceDisplayNameW: *units is the buffer's size in UTF-16 units on entry and the
  // name's length on return; 122 when it is too small.
  virtual bool getServiceDisplayName(ScHandle manager, const Text& name, char16_t* buffer,
                                     uint32_t* units) = 0;
  // CreateServiceW (own process, the given start type, normal error control, no account)
  // and DeleteService: what a service program's own install and erase switches use.
  virtual ScHandle createService(ScHandle manager, const Text& name, const Text& displayName,
                                 uint32_t access, uint32_t startType, const Text& imagePath) = 0;
  virtual bool deleteService(ScHandle service) = 0;

  // -- processes
  // CreateProcessW without an application name: the program is the command line's first
  // token. Caller's environment and current directory, empty start-up record.
  virtual bool createProcess(const Text& commandLine, bool inheritHandles, uint32_t flags,
                             ProcessInfo* info) = 0;
  virtual uint32_t waitForSingleObject(Handle handle, uint32_t milliseconds) = 0;
  virtual bool getExitCodeProcess(Handle process, uint32_t* exitCode) = 0;

  // -- LZ32 (LZOpenFileW with its own OFSTRUCT; LZCopy; LZClose)
  // A handle of 0 or more, or a negative LZERROR value.
  virtual int32_t lzOpenFile(const Text& path, uint16_t style) = 0;
  // Bytes written to the destination, or a negative LZERROR value.
  virtual int32_t lzCopy(int32_t source, int32_t destination) = 0;
  virtual void lzClose(int32_t handle) = 0;

  // -- file version information
  // GetFileVersionInfoSizeW: 0 with the error set when the file has no version resource.
  virtual uint32_t getFileVersionInfoSize(const Text& path, uint32_t* handle) = 0;
  virtual bool getFileVersionInfo(const Text& path, uint32_t handle, uint32_t size, void* data) = 0;
  // VerQueryValueW: *value points into block.
  virtual bool verQueryValue(const void* block, const Text& subBlock, const void** value,
                             uint32_t* length) = 0;
};

// The platform in use: the one installed by setPlatform, else the build's default.
Platform& platform();
// Installs a platform for the running process (tests); nullptr restores the default. The
// caller keeps ownership.
void setPlatform(Platform* replacement);
// The build's own platform, defined by the backend that is linked in.
Platform& defaultPlatform();

}  // namespace mtasetup
