#include "platform/posix/posix_service_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>

#include "platform/common/path_names.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_root_files.h"

namespace mtasetup {

namespace {

constexpr int kLockWaitMs = 10000;
// Far more than a record with a holder for every process a machine can have.
constexpr size_t kMaxRecord = 1 << 20;

// Service names are case-insensitive; the file name is the lower-cased name, with every
// unit outside a small safe set written as %XXXX.
std::string fileNameOf(const Text& name) {
  std::string out;
  char hex[8];
  for (char16_t unit : name) {
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
    bool safe = (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9') || unit == u'.' ||
                unit == u'-' || unit == u'_';
    if (safe) {
      out.push_back(static_cast<char>(unit));
    } else {
      std::snprintf(hex, sizeof hex, "%%%04X", static_cast<unsigned>(unit));
      out += hex;
    }
  }
  return out;
}

struct Field {
  const char* name;
  uint64_t (*get)(const ServiceRuntime&);
  void (*set)(ServiceRuntime&, uint64_t);
};

#define MTASETUP_FIELD(member)                                                      \
  Field {                                                                           \
#member, [](const ServiceRuntime& r) { return static_cast<uint64_t>(r.member); }, \
        [](ServiceRuntime& r, uint64_t v) { r.member = static_cast<decltype(r.member)>(v); } \
  }

const Field kFields[] = {
    MTASETUP_FIELD(state),         MTASETUP_FIELD(checkPoint),
    MTASETUP_FIELD(waitHint),      MTASETUP_FIELD(controlsAccepted),
    MTASETUP_FIELD(win32ExitCode), MTASETUP_FIELD(specificExitCode),
    MTASETUP_FIELD(pid),           MTASETUP_FIELD(processStart),
    MTASETUP_FIELD(reported),      MTASETUP_FIELD(controlSeq),
    MTASETUP_FIELD(controlAck),    MTASETUP_FIELD(pendingControl),
    MTASETUP_FIELD(deletePending),
};
#undef MTASETUP_FIELD

std::string serialize(const ServiceRuntime& r) {
  std::string out;
  for (const Field& f : kFields) out += std::string(f.name) + "=" + std::to_string(f.get(r)) + "\n";
  out += "holders=";
  for (const ServiceHolder& h : r.holders)
    out +=
        std::to_string(h.pid) + "/" + std::to_string(h.start) + "/" + std::to_string(h.count) + ",";
  return out + "\n";
}

// A decimal number of at most max, and nothing else.
bool parseNumber(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  errno = 0;
  unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || parsed > max) return false;
  *value = parsed;
  return true;
}

constexpr uint64_t kMaxPid = 0x7FFFFFFF;

// "pid/start/count," for each holder.
bool parseHolders(const std::string& text, std::vector<ServiceHolder>* out) {
  std::istringstream in(text);
  std::string entry;
  while (std::getline(in, entry, ',')) {
    size_t first = entry.find('/');
    size_t second = first == std::string::npos ? first : entry.find('/', first + 1);
    uint64_t pid = 0, start = 0, count = 0;
    if (second == std::string::npos || !parseNumber(entry.substr(0, first), kMaxPid, &pid) ||
        !parseNumber(entry.substr(first + 1, second - first - 1), UINT64_MAX, &start) ||
        !parseNumber(entry.substr(second + 1), UINT32_MAX, &count) || pid == 0 || count == 0)
      return false;
    out->push_back(ServiceHolder{static_cast<int64_t>(pid), start, static_cast<uint32_t>(count)});
  }
  return text.empty() || text.back() == ',';
}

// The record as serialize wrote it: every field once, in range, with a state of the
// service manager. False for anything else (a record cut short, or other bytes).
bool parse(const std::string& text, ServiceRuntime* out) {
  ServiceRuntime r;
  std::istringstream in(text);
  std::string line;
  uint32_t seen = 0;  // a bit for each field of kFields
  bool holders = false;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (key == "holders") {
      if (holders || !parseHolders(value, &r.holders)) return false;
      holders = true;
      continue;
    }
    size_t field = 0;
    while (field < std::size(kFields) && key != kFields[field].name) ++field;
    uint64_t max = key == "processStart" ? UINT64_MAX : key == "pid" ? kMaxPid : UINT32_MAX;
    uint64_t number = 0;
    if (field == std::size(kFields) || (seen & (1u << field)) != 0 ||
        !parseNumber(value, max, &number))
      return false;
    kFields[field].set(r, number);
    seen |= 1u << field;
  }
  const uint32_t all = (1u << std::size(kFields)) - 1;
  bool whole = holders && seen == all && !text.empty() && text.back() == '\n' &&
               r.state >= kServiceStopped && r.state <= kServicePaused;
  if (whole) *out = r;
  return whole;
}

// A service process that has gone leaves its service stopped; a process that has gone
// holds no handles.
void settleDeadProcess(ServiceRuntime& r) {
  std::vector<ServiceHolder> live;
  for (const ServiceHolder& h : r.holders)
    if (processStartTime(static_cast<pid_t>(h.pid)) == h.start) live.push_back(h);
  r.holders.swap(live);
  if (r.state == kServiceStopped || r.pid <= 0) return;
  uint64_t start = processStartTime(static_cast<pid_t>(r.pid));
  if (start != 0 && (r.processStart == 0 || start == r.processStart)) return;
  r.state = kServiceStopped;
  r.checkPoint = 0;
  r.waitHint = 0;
  r.controlsAccepted = 0;
  r.win32ExitCode = kErrorProcessAborted;
  r.pid = 0;
  r.pendingControl = 0;
  r.controlAck = r.controlSeq;
}

class LockedFile {
 public:
  explicit LockedFile(const std::string& path) {
    fd_ = posix::openSharedFile(path);
    if (fd_ < 0) return;
    // Holders keep the lock for a read and a write; a holder stuck beyond the bound
    // (a stopped process) makes the call fail rather than hang.
    for (int waited = 0; flock(fd_, LOCK_EX | LOCK_NB) != 0; ++waited) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kLockWaitMs) {
        close(fd_);
        fd_ = -1;
        return;
      }
      usleep(1000);
    }
  }
  ~LockedFile() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  bool ok() const { return fd_ >= 0; }
  // The whole record; false when it cannot be read or is larger than any record.
  bool readAll(std::string* text) { return posix::readWhole(fd_, kMaxRecord, text); }
  bool writeAll(const std::string& text) {
    return ftruncate(fd_, 0) == 0 && posix::writeFullAt(fd_, text.data(), text.size(), 0);
  }

 private:
  int fd_ = -1;
};

}  // namespace

void ServiceRuntime::hold(int delta) {
  pid_t self = getpid();
  for (auto it = holders.begin(); it != holders.end(); ++it) {
    if (it->pid != self) continue;
    it->count += static_cast<uint32_t>(delta);
    if (it->count == 0) holders.erase(it);
    return;
  }
  if (delta > 0) holders.push_back(ServiceHolder{self, processStartTime(self), 1});
}

ServiceStateFile::ServiceStateFile(const std::string& root, const Text& serviceName)
    : path_(root + "/scm/" + fileNameOf(serviceName) + ".state") {}

bool ServiceStateFile::update(const std::function<void(ServiceRuntime&)>& change) {
  LockedFile file(path_);
  if (!file.ok()) return false;
  std::string before;
  ServiceRuntime r;
  // A new record is empty; a damaged one is rebuilt as a service that has never run.
  if (file.readAll(&before) && !before.empty()) parse(before, &r);
  settleDeadProcess(r);
  if (change) change(r);
  std::string after = serialize(r);
  return after == before || file.writeAll(after);
}

bool ServiceStateFile::read(ServiceRuntime* out) {
  return update([out](ServiceRuntime& r) { *out = r; });
}

void ServiceStateFile::remove() { unlink(path_.c_str()); }

Text serviceKeyPath(const Text& serviceName) {
  return u"SYSTEM\\CurrentControlSet\\Services\\" + serviceName;
}

bool validServiceName(const Text& serviceName) {
  if (serviceName.empty() || serviceName.size() > 256) return false;
  return std::none_of(serviceName.begin(), serviceName.end(), isPathSeparator);
}

void eraseService(PosixPlatform& machine, const Text& serviceName) {
  machine.regDeleteKey(kHKeyLocalMachine, serviceKeyPath(serviceName));
  ServiceStateFile(machine.root(), serviceName).remove();
}

uint64_t processStartTime(pid_t pid) {
  if (pid <= 0) return 0;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return 0;
  char buffer[1024];
  size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  buffer[n] = 0;
  // The command name may hold blanks and parentheses: the fields follow the last ')'.
  char* p = std::strrchr(buffer, ')');
  if (p == nullptr || p[1] == 0) return 0;
  char state = p[2];
  if (state == 'Z' || state == 'X' || state == 'x') return 0;
  // Field 22 (starttime) is the 20th after the state field.
  p += 2;
  for (int field = 3; field < 22 && p != nullptr; ++field) {
    p = std::strchr(p, ' ');
    if (p != nullptr) ++p;
  }
  if (p == nullptr) return 0;
  uint64_t start = std::strtoull(p, nullptr, 10);
  return start == 0 ? 1 : start;
}

}  // namespace mtasetup
