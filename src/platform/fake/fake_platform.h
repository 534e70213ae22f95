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
// What a fault returns is the last column of each operation in platform/operations.def:
// error(V) returns V with the fault's code as the last error (false, kInvalidHandle,
// kInvalidFileAttributes, ...); result() returns the code itself (the registry's LONG, an
// LZERROR value such as kLzErrorRead, a drive type); empty() returns an empty text or a
// zero time, and a void operation is swallowed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/wrapper.h"

namespace mtasetup {

// One value per operation of the seam, named as the operation.
enum class Operation : int {
#define MTASETUP_OPERATION(area, effect, Result, name, parameters, arguments, fault) name,
#include "platform/operations.def"
#undef MTASETUP_OPERATION
  count_  // not an operation: the number of them
};

// The virtual clock on its own: sleep adds to elapsedMilliseconds() instead of blocking.
class VirtualClock : public PlatformWrapper {
 public:
  explicit VirtualClock(Platform& target) : PlatformWrapper(target) {}

  uint64_t elapsedMilliseconds() const { return elapsed_; }
  void setSystemTime(const SystemTime& time);

  void sleep(uint32_t milliseconds) override { elapsed_ += milliseconds; }
  SystemTime systemTimeUtc() override;

 private:
  uint64_t elapsed_ = 0;
  bool clockSet_ = false;
  int64_t clockBase_ = 0;  // milliseconds since 1970-01-01 of the time set, minus elapsed_
};

class FakePlatform : public VirtualClock {
 public:
  explicit FakePlatform(Platform& target) : VirtualClock(target) {}

  // The n-th call of op (counted from 1 since construction or resetCalls) fails with code.
  void failAt(Operation op, int n, int64_t code);
  // The n-th call of op and every later one fail with code.
  void failFrom(Operation op, int n, int64_t code);
  void clearFaults();

  // Calls of op so far, failed and scripted ones included.
  int calls(Operation op) const { return calls_[index(op)]; }
  void resetCalls() { calls_.fill(0); }

  // Scripts, one per operation, with the operation's own signature. Empty: not scripted.
  struct Scripts {
#define MTASETUP_OPERATION(area, effect, Result, name, parameters, arguments, fault) \
  std::function<Result parameters> name;
#include "platform/operations.def"
#undef MTASETUP_OPERATION
  };
  Scripts on;

#define MTASETUP_OPERATION(area, effect, Result, name, parameters, arguments, fault) \
  Result name parameters override;
#include "platform/operations.def"
#undef MTASETUP_OPERATION

 private:
  struct Fault {
    int first;
    bool onward;
    int64_t code;
  };
  static constexpr size_t kOperations = static_cast<size_t>(Operation::count_);
  static size_t index(Operation op) { return static_cast<size_t>(op); }

  // Counts the call of op; the fault that breaks it, if any.
  const Fault* countCall(Operation op);
  // Sets the fault's code as the last error, for the operations that report it there.
  void setFaultError(const Fault& fault);

  std::array<int, kOperations> calls_{};
  std::array<std::vector<Fault>, kOperations> faults_;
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
