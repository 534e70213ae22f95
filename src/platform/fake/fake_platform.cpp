#include "platform/fake/fake_platform.h"

#include <type_traits>

namespace mtasetup {

namespace {

constexpr int64_t kMillisecondsPerDay = 86400000;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

SystemTime civilFromMilliseconds(int64_t ms) {
  int64_t days = ms / kMillisecondsPerDay;
  int64_t rest = ms % kMillisecondsPerDay;
  if (rest < 0) {
    rest += kMillisecondsPerDay;
    --days;
  }
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  SystemTime t;
  t.year = static_cast<uint16_t>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0));
  t.month = static_cast<uint16_t>(m);
  t.day = static_cast<uint16_t>(d);
  t.dayOfWeek = static_cast<uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  t.hour = static_cast<uint16_t>(rest / 3600000);
  t.minute = static_cast<uint16_t>(rest / 60000 % 60);
  t.second = static_cast<uint16_t>(rest / 1000 % 60);
  t.milliseconds = static_cast<uint16_t>(rest % 1000);
  return t;
}

}  // namespace

void VirtualClock::setSystemTime(const SystemTime& time) {
  const int64_t ms = daysFromCivil(time.year, time.month, time.day) * kMillisecondsPerDay +
                     ((time.hour * 60 + time.minute) * 60 + time.second) * 1000LL +
                     time.milliseconds;
  clockSet_ = true;
  clockBase_ = ms - static_cast<int64_t>(elapsed_);
}

SystemTime VirtualClock::systemTimeUtc() {
  if (clockSet_) return civilFromMilliseconds(clockBase_ + static_cast<int64_t>(elapsed_));
  return target().systemTimeUtc();
}

void FakePlatform::failAt(Operation op, int n, int64_t code) {
  faults_[index(op)].push_back(Fault{n, false, code});
}

void FakePlatform::failFrom(Operation op, int n, int64_t code) {
  faults_[index(op)].push_back(Fault{n, true, code});
}

void FakePlatform::clearFaults() {
  for (auto& list : faults_) list.clear();
}

const FakePlatform::Fault* FakePlatform::countCall(Operation op) {
  const int call = ++calls_[index(op)];
  for (const Fault& fault : faults_[index(op)]) {
    if (call == fault.first || (fault.onward && call > fault.first)) return &fault;
  }
  return nullptr;
}

void FakePlatform::setFaultError(const Fault& fault) {
  target().setLastError(static_cast<uint32_t>(fault.code));
}

namespace {

// The three kinds of fault result of operations.def, turned into the operation's type.
struct FaultCode {
  int64_t code;
};
struct EmptyResult {};

template <typename R, typename V>
R faultResult(V value) {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_same_v<V, FaultCode>) {
    return static_cast<R>(value.code);
  } else if constexpr (std::is_same_v<V, EmptyResult>) {
    return R{};
  } else {
    return static_cast<R>(value);
  }
}

}  // namespace

#define MTASETUP_FAKE_FAULT_error(value) (setFaultError(*fault), value)
#define MTASETUP_FAKE_FAULT_result() \
  FaultCode { fault->code }
#define MTASETUP_FAKE_FAULT_empty() ((void)fault, EmptyResult{})

// Each operation: a fault, else a script, else the virtual clock or the target.
#define MTASETUP_OPERATION(area, effect, Result, name, parameters, arguments, faultKind) \
  Result FakePlatform::name parameters {                                                 \
    if (const Fault* fault = countCall(Operation::name)) {                               \
      return faultResult<Result>(MTASETUP_FAKE_FAULT_##faultKind);                       \
    }                                                                                    \
    if (on.name) return on.name arguments;                                               \
    return VirtualClock::name arguments;                                                 \
  }
#include "platform/operations.def"
#undef MTASETUP_OPERATION

#undef MTASETUP_FAKE_FAULT_error
#undef MTASETUP_FAKE_FAULT_result
#undef MTASETUP_FAKE_FAULT_empty

}  // namespace mtasetup
