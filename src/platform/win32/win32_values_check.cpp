// windows_values.h against windows.h: a value copied wrongly fails the Windows build.
#include <windows.h>
// After windows.h, whose types it uses.
#include <lzexpand.h>

#include "platform/windows_values.h"

namespace mtasetup {

// Compares the constants with the SDK's macros while compiling, so it adds no code or data to the
// program and there is nothing to call. Each assertion stands alone, so their order has no effect;
// they follow the order of the header. A mismatch stops the build and shows the macro's name,
// which stays readable because macros are not expanded inside string literals. The comparison is
// by value, so a uint32_t constant can match a macro written as a signed long. A constant added to
// the header is checked only once it has a line here.
static_assert(kErrorSuccess == ERROR_SUCCESS, "ERROR_SUCCESS");
static_assert(kErrorInvalidFunction == ERROR_INVALID_FUNCTION, "ERROR_INVALID_FUNCTION");
static_assert(kErrorFileNotFound == ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND");
static_assert(kErrorPathNotFound == ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND");
static_assert(kErrorTooManyOpenFiles == ERROR_TOO_MANY_OPEN_FILES, "ERROR_TOO_MANY_OPEN_FILES");
static_assert(kErrorAccessDenied == ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED");
static_assert(kErrorInvalidHandle == ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE");
// 8 here and 14 for kErrorOutOfMemory both say that memory ran out, but they are separate codes: a
// test for one does not match the other.
static_assert(kErrorNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY");
static_assert(kErrorInvalidData == ERROR_INVALID_DATA, "ERROR_INVALID_DATA");
static_assert(kErrorOutOfMemory == ERROR_OUTOFMEMORY, "ERROR_OUTOFMEMORY");
static_assert(kErrorInvalidDrive == ERROR_INVALID_DRIVE, "ERROR_INVALID_DRIVE");
static_assert(kErrorCurrentDirectory == ERROR_CURRENT_DIRECTORY, "ERROR_CURRENT_DIRECTORY");
static_assert(kErrorNotSameDevice == ERROR_NOT_SAME_DEVICE, "ERROR_NOT_SAME_DEVICE");
// 18 is how FindNextFileW reports the normal end of a listing, so a directory loop has to tell it
// apart from a real failure.
static_assert(kErrorNoMoreFiles == ERROR_NO_MORE_FILES, "ERROR_NO_MORE_FILES");
static_assert(kErrorWriteProtect == ERROR_WRITE_PROTECT, "ERROR_WRITE_PROTECT");
static_assert(kErrorNotReady == ERROR_NOT_READY, "ERROR_NOT_READY");
static_assert(kErrorSeek == ERROR_SEEK, "ERROR_SEEK");
static_assert(kErrorWriteFault == ERROR_WRITE_FAULT, "ERROR_WRITE_FAULT");
static_assert(kErrorReadFault == ERROR_READ_FAULT, "ERROR_READ_FAULT");
static_assert(kErrorGenFailure == ERROR_GEN_FAILURE, "ERROR_GEN_FAILURE");
static_assert(kErrorSharingViolation == ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION");
static_assert(kErrorLockViolation == ERROR_LOCK_VIOLATION, "ERROR_LOCK_VIOLATION");
static_assert(kErrorHandleEof == ERROR_HANDLE_EOF, "ERROR_HANDLE_EOF");
// Windows has two codes for a full disk, 39 here and 112 for kErrorDiskFull. Code that reacts to a
// full disk has to look for both.
static_assert(kErrorHandleDiskFull == ERROR_HANDLE_DISK_FULL, "ERROR_HANDLE_DISK_FULL");
static_assert(kErrorNotSupported == ERROR_NOT_SUPPORTED, "ERROR_NOT_SUPPORTED");
// 80 is what CREATE_NEW gives when the file is there. CreateDirectoryW and CreateMutexW report an
// existing name with 183, kErrorAlreadyExists, so the two are not interchangeable.
static_assert(kErrorFileExists == ERROR_FILE_EXISTS, "ERROR_FILE_EXISTS");
static_assert(kErrorCannotMake == ERROR_CANNOT_MAKE, "ERROR_CANNOT_MAKE");
static_assert(kErrorInvalidParameter == ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER");
static_assert(kErrorBrokenPipe == ERROR_BROKEN_PIPE, "ERROR_BROKEN_PIPE");
static_assert(kErrorOpenFailed == ERROR_OPEN_FAILED, "ERROR_OPEN_FAILED");
static_assert(kErrorBufferOverflow == ERROR_BUFFER_OVERFLOW, "ERROR_BUFFER_OVERFLOW");
static_assert(kErrorDiskFull == ERROR_DISK_FULL, "ERROR_DISK_FULL");
static_assert(kErrorCallNotImplemented == ERROR_CALL_NOT_IMPLEMENTED, "ERROR_CALL_NOT_IMPLEMENTED");
// Too small a buffer has two codes: GetServiceDisplayNameW gives 122, while registry value queries
// give 234, kErrorMoreData.
static_assert(kErrorInsufficientBuffer == ERROR_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER");
static_assert(kErrorInvalidName == ERROR_INVALID_NAME, "ERROR_INVALID_NAME");
static_assert(kErrorNegativeSeek == ERROR_NEGATIVE_SEEK, "ERROR_NEGATIVE_SEEK");
static_assert(kErrorDirNotEmpty == ERROR_DIR_NOT_EMPTY, "ERROR_DIR_NOT_EMPTY");
static_assert(kErrorBusy == ERROR_BUSY, "ERROR_BUSY");
static_assert(kErrorAlreadyExists == ERROR_ALREADY_EXISTS, "ERROR_ALREADY_EXISTS");
static_assert(kErrorBadExeFormat == ERROR_BAD_EXE_FORMAT, "ERROR_BAD_EXE_FORMAT");
// EXCED is Windows' own spelling, and the constant keeps it so that the name can still be derived
// from the macro.
static_assert(kErrorFilenameExcedRange == ERROR_FILENAME_EXCED_RANGE, "ERROR_FILENAME_EXCED_RANGE");
static_assert(kErrorFileTooLarge == ERROR_FILE_TOO_LARGE, "ERROR_FILE_TOO_LARGE");
static_assert(kErrorMoreData == ERROR_MORE_DATA, "ERROR_MORE_DATA");
// 259 ends a registry enumeration normally. kStillActive has the same number, so the value means
// something only together with the call it came from.
static_assert(kErrorNoMoreItems == ERROR_NO_MORE_ITEMS, "ERROR_NO_MORE_ITEMS");
static_assert(kErrorDirectory == ERROR_DIRECTORY, "ERROR_DIRECTORY");
static_assert(kErrorNotOwner == ERROR_NOT_OWNER, "ERROR_NOT_OWNER");
static_assert(kErrorResourceDataNotFound == ERROR_RESOURCE_DATA_NOT_FOUND,
              "ERROR_RESOURCE_DATA_NOT_FOUND");
static_assert(kErrorResourceTypeNotFound == ERROR_RESOURCE_TYPE_NOT_FOUND,
              "ERROR_RESOURCE_TYPE_NOT_FOUND");
static_assert(kErrorServiceRequestTimeout == ERROR_SERVICE_REQUEST_TIMEOUT,
              "ERROR_SERVICE_REQUEST_TIMEOUT");
static_assert(kErrorServiceNoThread == ERROR_SERVICE_NO_THREAD, "ERROR_SERVICE_NO_THREAD");
static_assert(kErrorServiceDatabaseLocked == ERROR_SERVICE_DATABASE_LOCKED,
              "ERROR_SERVICE_DATABASE_LOCKED");
static_assert(kErrorServiceAlreadyRunning == ERROR_SERVICE_ALREADY_RUNNING,
              "ERROR_SERVICE_ALREADY_RUNNING");
static_assert(kErrorServiceDisabled == ERROR_SERVICE_DISABLED, "ERROR_SERVICE_DISABLED");
static_assert(kErrorServiceDoesNotExist == ERROR_SERVICE_DOES_NOT_EXIST,
              "ERROR_SERVICE_DOES_NOT_EXIST");
static_assert(kErrorServiceCannotAcceptCtrl == ERROR_SERVICE_CANNOT_ACCEPT_CTRL,
              "ERROR_SERVICE_CANNOT_ACCEPT_CTRL");
static_assert(kErrorServiceNotActive == ERROR_SERVICE_NOT_ACTIVE, "ERROR_SERVICE_NOT_ACTIVE");
static_assert(kErrorFailedServiceControllerConnect == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
              "ERROR_FAILED_SERVICE_CONTROLLER_CONNECT");
static_assert(kErrorServiceMarkedForDelete == ERROR_SERVICE_MARKED_FOR_DELETE,
              "ERROR_SERVICE_MARKED_FOR_DELETE");
static_assert(kErrorServiceExists == ERROR_SERVICE_EXISTS, "ERROR_SERVICE_EXISTS");
static_assert(kErrorProcessAborted == ERROR_PROCESS_ABORTED, "ERROR_PROCESS_ABORTED");
static_assert(kErrorServiceNeverStarted == ERROR_SERVICE_NEVER_STARTED,
              "ERROR_SERVICE_NEVER_STARTED");
static_assert(kErrorIoDevice == ERROR_IO_DEVICE, "ERROR_IO_DEVICE");
static_assert(kErrorCantResolveFilename == ERROR_CANT_RESOLVE_FILENAME,
              "ERROR_CANT_RESOLVE_FILENAME");
static_assert(kErrorInvalidServiceControl == ERROR_INVALID_SERVICE_CONTROL,
              "ERROR_INVALID_SERVICE_CONTROL");
static_assert(kErrorRegistryCorrupt == ERROR_REGISTRY_CORRUPT, "ERROR_REGISTRY_CORRUPT");
static_assert(kErrorRegistryIoFailed == ERROR_REGISTRY_IO_FAILED, "ERROR_REGISTRY_IO_FAILED");
static_assert(kErrorKeyDeleted == ERROR_KEY_DELETED, "ERROR_KEY_DELETED");
// The failure value has all 32 bits set, so it must be ruled out before a single attribute is
// tested: 0xFFFFFFFF & 0x10 is not zero, and a missing path would pass for a directory.
static_assert(kInvalidFileAttributes == INVALID_FILE_ATTRIBUTES, "INVALID_FILE_ATTRIBUTES");
static_assert(kFileAttributeReadonly == FILE_ATTRIBUTE_READONLY, "FILE_ATTRIBUTE_READONLY");
static_assert(kFileAttributeHidden == FILE_ATTRIBUTE_HIDDEN, "FILE_ATTRIBUTE_HIDDEN");
static_assert(kFileAttributeSystem == FILE_ATTRIBUTE_SYSTEM, "FILE_ATTRIBUTE_SYSTEM");
static_assert(kFileAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY, "FILE_ATTRIBUTE_DIRECTORY");
static_assert(kFileAttributeArchive == FILE_ATTRIBUTE_ARCHIVE, "FILE_ATTRIBUTE_ARCHIVE");
// Unlike its neighbours, NORMAL is valid only on its own: it says that no other attribute is set.
static_assert(kFileAttributeNormal == FILE_ATTRIBUTE_NORMAL, "FILE_ATTRIBUTE_NORMAL");
// Drive types are plain numbers, not bits, and are compared with ==. 0 means the type cannot be
// determined, 1 that the root path is invalid.
static_assert(kDriveUnknown == DRIVE_UNKNOWN, "DRIVE_UNKNOWN");
static_assert(kDriveNoRootDir == DRIVE_NO_ROOT_DIR, "DRIVE_NO_ROOT_DIR");
static_assert(kDriveRemovable == DRIVE_REMOVABLE, "DRIVE_REMOVABLE");
static_assert(kDriveFixed == DRIVE_FIXED, "DRIVE_FIXED");
static_assert(kDriveRemote == DRIVE_REMOTE, "DRIVE_REMOTE");
static_assert(kDriveCdrom == DRIVE_CDROM, "DRIVE_CDROM");
static_assert(kDriveRamdisk == DRIVE_RAMDISK, "DRIVE_RAMDISK");
static_assert(kSemFailCriticalErrors == SEM_FAILCRITICALERRORS, "SEM_FAILCRITICALERRORS");
// 0x80000000 does not fit a signed 32-bit long, so the macro's literal is unsigned, as the
// constant is, and the top bit compares without a sign.
static_assert(kGenericRead == GENERIC_READ, "GENERIC_READ");
static_assert(kGenericWrite == GENERIC_WRITE, "GENERIC_WRITE");
static_assert(kGenericAll == GENERIC_ALL, "GENERIC_ALL");
static_assert(kMaximumAllowed == MAXIMUM_ALLOWED, "MAXIMUM_ALLOWED");
// DELETE is a macro for the access right 0x10000, so after windows.h the bare word can no longer
// serve as an identifier.
static_assert(kDeleteAccess == DELETE, "DELETE");
static_assert(kFileReadData == FILE_READ_DATA, "FILE_READ_DATA");
static_assert(kFileWriteData == FILE_WRITE_DATA, "FILE_WRITE_DATA");
static_assert(kFileAppendData == FILE_APPEND_DATA, "FILE_APPEND_DATA");
static_assert(kFileFlagDeleteOnClose == FILE_FLAG_DELETE_ON_CLOSE, "FILE_FLAG_DELETE_ON_CLOSE");
static_assert(kFileFlagOpenReparsePoint == FILE_FLAG_OPEN_REPARSE_POINT,
              "FILE_FLAG_OPEN_REPARSE_POINT");
static_assert(kFileShareRead == FILE_SHARE_READ, "FILE_SHARE_READ");
static_assert(kFileShareWrite == FILE_SHARE_WRITE, "FILE_SHARE_WRITE");
static_assert(kFileShareDelete == FILE_SHARE_DELETE, "FILE_SHARE_DELETE");
// Dispositions are numbers from 1 to 5, not flags: 1 | 2 gives 3, which is OPEN_EXISTING and not a
// mix of CREATE_NEW and CREATE_ALWAYS.
static_assert(kCreateNew == CREATE_NEW, "CREATE_NEW");
static_assert(kCreateAlways == CREATE_ALWAYS, "CREATE_ALWAYS");
static_assert(kOpenExisting == OPEN_EXISTING, "OPEN_EXISTING");
static_assert(kOpenAlways == OPEN_ALWAYS, "OPEN_ALWAYS");
static_assert(kTruncateExisting == TRUNCATE_EXISTING, "TRUNCATE_EXISTING");
static_assert(kFileBegin == FILE_BEGIN, "FILE_BEGIN");
static_assert(kFileCurrent == FILE_CURRENT, "FILE_CURRENT");
static_assert(kFileEnd == FILE_END, "FILE_END");
// The macro is -1 cast to DWORD, hence 0xFFFFFFFF. That can also be the low half of a real size,
// so GetLastError has to settle which one it is.
static_assert(kInvalidFileSize == INVALID_FILE_SIZE, "INVALID_FILE_SIZE");
static_assert(kInvalidSetFilePointer == INVALID_SET_FILE_POINTER, "INVALID_SET_FILE_POINTER");
static_assert(kMoveFileReplaceExisting == MOVEFILE_REPLACE_EXISTING, "MOVEFILE_REPLACE_EXISTING");
static_assert(kMoveFileCopyAllowed == MOVEFILE_COPY_ALLOWED, "MOVEFILE_COPY_ALLOWED");
static_assert(kMoveFileWriteThrough == MOVEFILE_WRITE_THROUGH, "MOVEFILE_WRITE_THROUGH");
static_assert(kKeyQueryValue == KEY_QUERY_VALUE, "KEY_QUERY_VALUE");
static_assert(kKeySetValue == KEY_SET_VALUE, "KEY_SET_VALUE");
// The SDK builds this from parts: the standard rights 0x1F0000 and the key rights 0x3F, less
// SYNCHRONIZE, 0x100000, which leaves 0xF003F.
static_assert(kKeyAllAccess == KEY_ALL_ACCESS, "KEY_ALL_ACCESS");
// Also a sum of rights: standard read 0x20000, query value 0x1, enumerate subkeys 0x8 and notify
// 0x10 make 0x20019.
static_assert(kKeyRead == KEY_READ, "KEY_READ");
static_assert(kRegOptionNonVolatile == REG_OPTION_NON_VOLATILE, "REG_OPTION_NON_VOLATILE");
static_assert(kRegCreatedNewKey == REG_CREATED_NEW_KEY, "REG_CREATED_NEW_KEY");
static_assert(kRegOpenedExistingKey == REG_OPENED_EXISTING_KEY, "REG_OPENED_EXISTING_KEY");
static_assert(kRegNone == REG_NONE, "REG_NONE");
static_assert(kRegSz == REG_SZ, "REG_SZ");
static_assert(kRegExpandSz == REG_EXPAND_SZ, "REG_EXPAND_SZ");
static_assert(kRegBinary == REG_BINARY, "REG_BINARY");
static_assert(kRegDword == REG_DWORD, "REG_DWORD");
static_assert(kRegMultiSz == REG_MULTI_SZ, "REG_MULTI_SZ");
static_assert(kRegQword == REG_QWORD, "REG_QWORD");
static_assert(kScManagerAllAccess == SC_MANAGER_ALL_ACCESS, "SC_MANAGER_ALL_ACCESS");
static_assert(kServiceAllAccess == SERVICE_ALL_ACCESS, "SERVICE_ALL_ACCESS");
// 1 is also kServiceStopped, kServiceErrorNormal and kServiceAcceptStop. All are uint32_t, so the
// compiler does not notice when one is passed in place of another.
static_assert(kServiceControlStop == SERVICE_CONTROL_STOP, "SERVICE_CONTROL_STOP");
static_assert(kServiceControlInterrogate == SERVICE_CONTROL_INTERROGATE,
              "SERVICE_CONTROL_INTERROGATE");
static_assert(kServiceWin32OwnProcess == SERVICE_WIN32_OWN_PROCESS, "SERVICE_WIN32_OWN_PROCESS");
static_assert(kServiceAutoStart == SERVICE_AUTO_START, "SERVICE_AUTO_START");
static_assert(kServiceDemandStart == SERVICE_DEMAND_START, "SERVICE_DEMAND_START");
static_assert(kServiceErrorNormal == SERVICE_ERROR_NORMAL, "SERVICE_ERROR_NORMAL");
static_assert(kServiceStopped == SERVICE_STOPPED, "SERVICE_STOPPED");
static_assert(kServiceStartPending == SERVICE_START_PENDING, "SERVICE_START_PENDING");
static_assert(kServiceStopPending == SERVICE_STOP_PENDING, "SERVICE_STOP_PENDING");
static_assert(kServiceRunning == SERVICE_RUNNING, "SERVICE_RUNNING");
static_assert(kServiceContinuePending == SERVICE_CONTINUE_PENDING, "SERVICE_CONTINUE_PENDING");
static_assert(kServicePausePending == SERVICE_PAUSE_PENDING, "SERVICE_PAUSE_PENDING");
static_assert(kServicePaused == SERVICE_PAUSED, "SERVICE_PAUSED");
static_assert(kServiceAcceptStop == SERVICE_ACCEPT_STOP, "SERVICE_ACCEPT_STOP");
static_assert(kDetachedProcess == DETACHED_PROCESS, "DETACHED_PROCESS");
// As a timeout 0xFFFFFFFF means no limit, while as a wait result the same bits are kWaitFailed.
static_assert(kInfinite == INFINITE, "INFINITE");
static_assert(kWaitObject0 == WAIT_OBJECT_0, "WAIT_OBJECT_0");
// For a mutex, 0x80 still hands over ownership: the previous owner thread ended without releasing
// it.
static_assert(kWaitAbandoned == WAIT_ABANDONED, "WAIT_ABANDONED");
static_assert(kWaitTimeout == WAIT_TIMEOUT, "WAIT_TIMEOUT");
static_assert(kWaitFailed == WAIT_FAILED, "WAIT_FAILED");
// GetExitCodeProcess gives 259 while the process runs. A process that itself exits with 259 looks
// the same, so waiting on the handle is the sure test.
static_assert(kStillActive == STILL_ACTIVE, "STILL_ACTIVE");
// OF_READ is 0, so it has no bit to test for. The constant is 16 bits wide, as is the style
// parameter of LZOpenFileW.
static_assert(kOfRead == OF_READ, "OF_READ");
static_assert(kOfCreate == OF_CREATE, "OF_CREATE");
// The LZ32 errors are negative and the constants signed, because LZOpenFileW and LZCopy return
// them in the same integer as a handle or a byte count; a result below 0 is the failure.
static_assert(kLzErrorBadInHandle == LZERROR_BADINHANDLE, "LZERROR_BADINHANDLE");
static_assert(kLzErrorBadOutHandle == LZERROR_BADOUTHANDLE, "LZERROR_BADOUTHANDLE");
static_assert(kLzErrorRead == LZERROR_READ, "LZERROR_READ");
static_assert(kLzErrorWrite == LZERROR_WRITE, "LZERROR_WRITE");
static_assert(kLzErrorGloballoc == LZERROR_GLOBALLOC, "LZERROR_GLOBALLOC");
static_assert(kLzErrorGloblock == LZERROR_GLOBLOCK, "LZERROR_GLOBLOCK");
static_assert(kLzErrorBadValue == LZERROR_BADVALUE, "LZERROR_BADVALUE");
static_assert(kLzErrorUnknownAlg == LZERROR_UNKNOWNALG, "LZERROR_UNKNOWNALG");

}  // namespace mtasetup
