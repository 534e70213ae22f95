/*
 * Wraps a Platform so that chosen calls fail, chosen operations are answered by functions in on,
 * and the rest reach the target. Each operation here first goes through tick(), which counts the
 * call and looks for a planned fault; failure() then turns the fault's code into the result that
 * kind of operation gives when it fails. Without a fault, a script in on comes before the target.
 * Time is apart: sleep() only adds to elapsed_, and once setSystemTime() has been called,
 * systemTimeUtc() reads a clock that moves with it.
 */
#include "platform/fake/fake_platform.h"

#include <type_traits>

namespace mtasetup {

namespace {

constexpr int64_t kMillisecondsPerDay = 86400000;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years run from March here, so January and February belong to the year before and a leap day is
  // the last day of its year.
  y -= m <= 2 ? 1 : 0;
  // An era is 400 years. Division truncates toward zero, so the 399 makes negative years round
  // down: year -1 falls in era -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year from March 1, which is 0. The formula gives the days before each month: 0 for
  // March, 31 for April, 61 for May. The -3 wraps in unsigned arithmetic and still yields m - 3.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For 1970-01-01:
  // era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

SystemTime civilFromMilliseconds(int64_t ms) {
  int64_t days = ms / kMillisecondsPerDay;
  int64_t rest = ms % kMillisecondsPerDay;
  // The remainder of a negative time is negative. For -1 ms, day 0 and rest -1 become day -1 and
  // rest 86399999, the last millisecond of 1969-12-31.
  if (rest < 0) {
    rest += kMillisecondsPerDay;
    --days;
  }
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last day of an era, 146096, gives (146096
  // - 100 + 4 - 1) / 365 = 399 and so stays in the era's last year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Undoes the month formula of daysFromCivil(): doy 306 gives mp 10, which is January, and day
  // 306 - 306 + 1 = 1.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  SystemTime t;
  t.year = static_cast<uint16_t>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0));
  t.month = static_cast<uint16_t>(m);
  t.day = static_cast<uint16_t>(d);
  // Adding 11 keeps the sum positive, since days % 7 can be as low as -6. Sunday is 0, so day 0
  // gives 4 and day -1 gives 3.
  t.dayOfWeek = static_cast<uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  t.hour = static_cast<uint16_t>(rest / 3600000);
  t.minute = static_cast<uint16_t>(rest / 60000 % 60);
  t.second = static_cast<uint16_t>(rest / 1000 % 60);
  t.milliseconds = static_cast<uint16_t>(rest % 1000);
  return t;
}

}  // namespace

FakePlatform::FakePlatform(Platform& target) : PlatformWrapper(target) {}

// n is compared with the running count in calls_, where the first counted call is 1; calls made
// before the fault was planned count too.
void FakePlatform::failAt(Operation op, int n, int64_t code) {
  faults_[index(op)].push_back(Fault{n, false, code});
}

void FakePlatform::failFrom(Operation op, int n, int64_t code) {
  faults_[index(op)].push_back(Fault{n, true, code});
}

// The call counts stay as they are, so a fault planned later must still use the running count.
void FakePlatform::clearFaults() {
  for (auto& list : faults_) list.clear();
}

void FakePlatform::setSystemTime(const SystemTime& time) {
  const int64_t ms = daysFromCivil(time.year, time.month, time.day) * kMillisecondsPerDay +
                     ((time.hour * 60 + time.minute) * 60 + time.second) * 1000LL +
                     time.milliseconds;
  clockSet_ = true;
  // elapsed_ is taken off because systemTimeUtc() adds it back. After 5000 ms of sleep the base is
  // the given time less 5000, so the clock reads exactly that time now and two seconds more after
  // sleep(2000).
  clockBase_ = ms - static_cast<int64_t>(elapsed_);
}

// Counts the call whether or not it fails. The first matching fault in the order of planning wins,
// and the pointer is good only until faults_ changes.
const FakePlatform::Fault* FakePlatform::tick(Operation op) {
  const int call = ++calls_[index(op)];
  for (const Fault& fault : faults_[index(op)]) {
    if (call == fault.first || (fault.onward && call > fault.first)) return &fault;
  }
  return nullptr;
}

// R picks the way to fail, and op settles it where operations of one type fail differently.
template <typename R>
R FakePlatform::failure(Operation op, int64_t code) {
  const uint32_t error = static_cast<uint32_t>(code);
  Platform& t = target();
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_same_v<R, bool>) {
    // Set on the target directly, so that it is not counted or scripted as a call of its own; an
    // unscripted getLastError() then finds it there.
    t.setLastError(error);
    return false;
  } else if constexpr (std::is_same_v<R, Handle>) {  // also FindHandle
    t.setLastError(error);
    // createMutex reports failure as 0, the file and find operations as kInvalidHandle.
    return op == Operation::createMutex ? R{0} : kInvalidHandle;
  } else if constexpr (std::is_same_v<R, ScHandle> || std::is_same_v<R, uint64_t>) {
    // One type on LP64 and LLP64 alike: told apart by the operation.
    t.setLastError(error);
    return op == Operation::setFilePointer ? R{kInvalidSetFilePointer} : R{0};
  } else if constexpr (std::is_same_v<R, int32_t>) {  // registry LONGs and LZERROR values
    // The code is itself the result, and the last error is left alone. Negative values keep their
    // sign.
    return static_cast<int32_t>(code);
  } else if constexpr (std::is_same_v<R, uint32_t>) {
    switch (op) {
      case Operation::getFileAttributes:
        t.setLastError(error);
        return kInvalidFileAttributes;
      case Operation::getFileSize:
        t.setLastError(error);
        return kInvalidFileSize;
      case Operation::getFileVersionInfoSize:
        t.setLastError(error);
        return 0;
      case Operation::waitForSingleObject:
        t.setLastError(error);
        return kWaitFailed;
      default:
        // The other uint32_t operations, such as getDriveType and getLastError, return the code as
        // their result and leave the last error alone.
        return error;
    }
  } else {
    return R{};  // texts and times
  }
}

// R and P are deduced from both the script and the method, so a function type in on that differs
// from the Platform method does not compile.
template <typename R, typename... P, typename... A>
R FakePlatform::dispatch(Operation op, const std::function<R(P...)>& script,
                         R (Platform::*method)(P...), A&&... args) {
  if (const Fault* fault = tick(op)) return failure<R>(op, fault->code);
  // A script takes the place of the target, which sees the call only if the script passes it on.
  if (script) return script(std::forward<A>(args)...);
  return (target().*method)(std::forward<A>(args)...);
}

// One name serves as Operation value, member of on and Platform method, so the three must be
// spelled alike. The ## drops the comma when there are no arguments, as for getLastError.
#define MTASETUP_FAKE_DISPATCH(name, ...) \
  dispatch(Operation::name, on.name, &Platform::name, ##__VA_ARGS__)

uint32_t FakePlatform::getLastError() { return MTASETUP_FAKE_DISPATCH(getLastError); }
// A planned fault drops the call, so the target keeps its former error code.
void FakePlatform::setLastError(uint32_t code) { MTASETUP_FAKE_DISPATCH(setLastError, code); }
uint32_t FakePlatform::setErrorMode(uint32_t mode) {
  return MTASETUP_FAKE_DISPATCH(setErrorMode, mode);
}
Text FakePlatform::ansiToText(const std::string& bytes) {
  return MTASETUP_FAKE_DISPATCH(ansiToText, bytes);
}

// Written out instead of using dispatch(), because the virtual clock comes between the script and
// the target.
SystemTime FakePlatform::systemTimeUtc() {
  if (const Fault* fault = tick(Operation::systemTimeUtc)) {
    return failure<SystemTime>(Operation::systemTimeUtc, fault->code);
  }
  if (on.systemTimeUtc) return on.systemTimeUtc();
  if (clockSet_) return civilFromMilliseconds(clockBase_ + static_cast<int64_t>(elapsed_));
  return target().systemTimeUtc();
}

// Never reaches the target. A faulted or scripted sleep leaves elapsed_ alone, so the virtual
// clock doesn't move.
void FakePlatform::sleep(uint32_t milliseconds) {
  if (tick(Operation::sleep) != nullptr) return;
  if (on.sleep) {
    on.sleep(milliseconds);
    return;
  }
  elapsed_ += milliseconds;  // virtual time: never blocks
}

uint32_t FakePlatform::getFileAttributes(const Text& path) {
  return MTASETUP_FAKE_DISPATCH(getFileAttributes, path);
}
uint32_t FakePlatform::getDriveType(const Text& root) {
  return MTASETUP_FAKE_DISPATCH(getDriveType, root);
}
bool FakePlatform::createDirectory(const Text& path) {
  return MTASETUP_FAKE_DISPATCH(createDirectory, path);
}
bool FakePlatform::deleteFile(const Text& path) { return MTASETUP_FAKE_DISPATCH(deleteFile, path); }
bool FakePlatform::removeDirectory(const Text& path) {
  return MTASETUP_FAKE_DISPATCH(removeDirectory, path);
}
bool FakePlatform::moveFile(const Text& from, const Text& to) {
  return MTASETUP_FAKE_DISPATCH(moveFile, from, to);
}
bool FakePlatform::moveFileEx(const Text& from, const Text& to, uint32_t flags) {
  return MTASETUP_FAKE_DISPATCH(moveFileEx, from, to, flags);
}
FindHandle FakePlatform::findFirstFile(const Text& pattern, FindData* data) {
  return MTASETUP_FAKE_DISPATCH(findFirstFile, pattern, data);
}
bool FakePlatform::findNextFile(FindHandle find, FindData* data) {
  return MTASETUP_FAKE_DISPATCH(findNextFile, find, data);
}
bool FakePlatform::findClose(FindHandle find) { return MTASETUP_FAKE_DISPATCH(findClose, find); }
Handle FakePlatform::createFile(const Text& path, uint32_t access, uint32_t shareMode,
                                uint32_t disposition, uint32_t flagsAndAttributes) {
  return MTASETUP_FAKE_DISPATCH(createFile, path, access, shareMode, disposition,
                                flagsAndAttributes);
}
// On a planned fault neither buffer nor *read is written, so a caller must look at the result
// first.
bool FakePlatform::readFile(Handle file, void* buffer, uint32_t size, uint32_t* read) {
  return MTASETUP_FAKE_DISPATCH(readFile, file, buffer, size, read);
}
// A planned fault writes nothing at all; a short write takes a script that sets *written itself.
bool FakePlatform::writeFile(Handle file, const void* buffer, uint32_t size, uint32_t* written) {
  return MTASETUP_FAKE_DISPATCH(writeFile, file, buffer, size, written);
}
uint64_t FakePlatform::setFilePointer(Handle file, int64_t distance, uint32_t method) {
  return MTASETUP_FAKE_DISPATCH(setFilePointer, file, distance, method);
}
uint32_t FakePlatform::getFileSize(Handle file, uint32_t* high) {
  return MTASETUP_FAKE_DISPATCH(getFileSize, file, high);
}
bool FakePlatform::setEndOfFile(Handle file) { return MTASETUP_FAKE_DISPATCH(setEndOfFile, file); }
bool FakePlatform::flushFileBuffers(Handle file) {
  return MTASETUP_FAKE_DISPATCH(flushFileBuffers, file);
}
// After a planned fault the handle is still open in the target, which never saw the call.
bool FakePlatform::closeHandle(Handle handle) {
  return MTASETUP_FAKE_DISPATCH(closeHandle, handle);
}
// The registry operations return a fault's code directly, so it must not be 0, which means
// success.
int32_t FakePlatform::regOpenKeyEx(RegKey root, const Text& path, uint32_t options, uint32_t access,
                                   RegKey* result) {
  return MTASETUP_FAKE_DISPATCH(regOpenKeyEx, root, path, options, access, result);
}
int32_t FakePlatform::regCreateKeyEx(RegKey root, const Text& path, uint32_t options,
                                     uint32_t access, RegKey* result, uint32_t* disposition) {
  return MTASETUP_FAKE_DISPATCH(regCreateKeyEx, root, path, options, access, result, disposition);
}
int32_t FakePlatform::regQueryValueEx(RegKey key, const Text& name, uint32_t* type, uint8_t* data,
                                      uint32_t* size) {
  return MTASETUP_FAKE_DISPATCH(regQueryValueEx, key, name, type, data, size);
}
int32_t FakePlatform::regSetValueEx(RegKey key, const Text& name, uint32_t type,
                                    const uint8_t* data, uint32_t size) {
  return MTASETUP_FAKE_DISPATCH(regSetValueEx, key, name, type, data, size);
}
int32_t FakePlatform::regDeleteValue(RegKey key, const Text& name) {
  return MTASETUP_FAKE_DISPATCH(regDeleteValue, key, name);
}
int32_t FakePlatform::regDeleteKey(RegKey root, const Text& path) {
  return MTASETUP_FAKE_DISPATCH(regDeleteKey, root, path);
}
// A fault with code 259 (ERROR_NO_MORE_ITEMS) ends an enumeration early: planned for the third
// call, it leaves two names.
int32_t FakePlatform::regEnumKey(RegKey key, uint32_t index, Text* name) {
  return MTASETUP_FAKE_DISPATCH(regEnumKey, key, index, name);
}
int32_t FakePlatform::regEnumValue(RegKey key, uint32_t index, Text* name, uint32_t* type,
                                   std::string* data) {
  return MTASETUP_FAKE_DISPATCH(regEnumValue, key, index, name, type, data);
}
int32_t FakePlatform::regCloseKey(RegKey key) { return MTASETUP_FAKE_DISPATCH(regCloseKey, key); }
ScHandle FakePlatform::openSCManager(uint32_t access) {
  return MTASETUP_FAKE_DISPATCH(openSCManager, access);
}
ScHandle FakePlatform::openService(ScHandle manager, const Text& name, uint32_t access) {
  return MTASETUP_FAKE_DISPATCH(openService, manager, name, access);
}
bool FakePlatform::closeServiceHandle(ScHandle handle) {
  return MTASETUP_FAKE_DISPATCH(closeServiceHandle, handle);
}
bool FakePlatform::startService(ScHandle service) {
  return MTASETUP_FAKE_DISPATCH(startService, service);
}
bool FakePlatform::controlService(ScHandle service, uint32_t control, ServiceStatus* status) {
  return MTASETUP_FAKE_DISPATCH(controlService, service, control, status);
}
bool FakePlatform::queryServiceStatus(ScHandle service, ServiceStatus* status) {
  return MTASETUP_FAKE_DISPATCH(queryServiceStatus, service, status);
}
bool FakePlatform::getServiceDisplayName(ScHandle manager, const Text& name, char16_t* buffer,
                                         uint32_t* units) {
  return MTASETUP_FAKE_DISPATCH(getServiceDisplayName, manager, name, buffer, units);
}
ScHandle FakePlatform::createService(ScHandle manager, const Text& name, const Text& displayName,
                                     uint32_t access, uint32_t startType, const Text& imagePath) {
  return MTASETUP_FAKE_DISPATCH(createService, manager, name, displayName, access, startType,
                                imagePath);
}
bool FakePlatform::deleteService(ScHandle service) {
  return MTASETUP_FAKE_DISPATCH(deleteService, service);
}
// A planned fault starts no process and leaves info as it was.
bool FakePlatform::createProcess(const Text& commandLine, bool inheritHandles, uint32_t flags,
                                 ProcessInfo* info) {
  return MTASETUP_FAKE_DISPATCH(createProcess, commandLine, inheritHandles, flags, info);
}
// A planned fault gives kWaitFailed; a timeout takes a script. Unlike sleep(), this adds nothing
// to the virtual clock.
uint32_t FakePlatform::waitForSingleObject(Handle handle, uint32_t milliseconds) {
  return MTASETUP_FAKE_DISPATCH(waitForSingleObject, handle, milliseconds);
}
bool FakePlatform::getExitCodeProcess(Handle process, uint32_t* exitCode) {
  return MTASETUP_FAKE_DISPATCH(getExitCodeProcess, process, exitCode);
}
Handle FakePlatform::createMutex(const Text& name) {
  return MTASETUP_FAKE_DISPATCH(createMutex, name);
}
bool FakePlatform::releaseMutex(Handle mutex) {
  return MTASETUP_FAKE_DISPATCH(releaseMutex, mutex);
}
// The fault's code comes back as the handle, so it should be negative, as the LZERROR values are.
int32_t FakePlatform::lzOpenFile(const Text& path, uint16_t style) {
  return MTASETUP_FAKE_DISPATCH(lzOpenFile, path, style);
}
int32_t FakePlatform::lzCopy(int32_t source, int32_t destination) {
  return MTASETUP_FAKE_DISPATCH(lzCopy, source, destination);
}
// With no result to give, a planned fault just skips the call and the target's handle stays open.
void FakePlatform::lzClose(int32_t handle) { MTASETUP_FAKE_DISPATCH(lzClose, handle); }
uint32_t FakePlatform::getFileVersionInfoSize(const Text& path, uint32_t* handle) {
  return MTASETUP_FAKE_DISPATCH(getFileVersionInfoSize, path, handle);
}
bool FakePlatform::getFileVersionInfo(const Text& path, uint32_t handle, uint32_t size,
                                      void* data) {
  return MTASETUP_FAKE_DISPATCH(getFileVersionInfo, path, handle, size, data);
}
// On a planned fault *value and *length keep what they held before the call.
bool FakePlatform::verQueryValue(const void* block, const Text& subBlock, const void** value,
                                 uint32_t* length) {
  return MTASETUP_FAKE_DISPATCH(verQueryValue, block, subBlock, value, length);
}

#undef MTASETUP_FAKE_DISPATCH

}  // namespace mtasetup
