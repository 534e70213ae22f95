/*
 * Controls one Windows service by two routes. Querying, starting and stopping go to the service
 * control manager over a handle that is opened on demand and kept until destruction; installing,
 * upgrading and uninstalling run the service's executable with a switch and judge it by its exit
 * code. The registry record supplies the path of that executable. Start and stop poll the status
 * and give up following a check point that no longer rises.
 */
#include "system/service_record.h"

#include <algorithm>

#include "base/report.h"
#include "system/process_runner.h"
#include "system/registry_key.h"

namespace mtasetup {

namespace {

constexpr uint32_t kDisplayNameUnits = 512;
// A service may report any wait hint, up to 49 days; a start reads the status again after
// at most this long.
constexpr uint32_t kLongestStartPause = 10000;

// The check point of one status read must rise above the one before; the first read
// only sets the mark.
class CheckPointMark {
 public:
  // Reads of 1, 2, 2 stall at the third; a value that falls counts as stalled too.
  bool stalled(uint32_t checkPoint) const { return held_ && checkPoint <= last_; }
  void remember(uint32_t checkPoint) {
    held_ = true;
    last_ = checkPoint;
  }

 private:
  bool held_ = false;
  uint32_t last_ = 0;
};

void reportTimedOut(const char16_t* format, const Text& name, const ServiceStatus& status) {
  report(kLevelDetail, format, name.c_str(), static_cast<int>(status.checkPoint),
         static_cast<int>(status.waitHint));
}

}  // namespace

ServiceRecord::ServiceRecord(const Text& serviceName, const Text& executablePath,
                             const Text& displayName)
    : serviceName_(serviceName), executablePath_(executablePath), displayName_(displayName) {
  // For vornex.zantor the part after the first dot gives
  // software\vornex\services\zantor\currentversion, the same text as kServiceKey. A name without a
  // dot is used whole.
  size_t dot = serviceName_.find(u'.');
  Text product = dot == Text::npos ? serviceName_ : serviceName_.substr(dot + 1);
  registryPath_ = u"software\\vornex\\services\\" + product + u"\\currentversion";
}

ServiceRecord::ServiceRecord(const Text& serviceName, const Text& registryPath)
    : serviceName_(serviceName), registryPath_(registryPath) {
  {
    // A value that cannot be read leaves its field empty.
    RegistryKey key(kHKeyLocalMachine, registryPath_);
    key.queryString(u"PathName", executablePath_);
    key.queryString(u"Description", displayName_);
    key.queryString(u"Version", version_);
  }
  // When the service cannot be opened, the description from the registry stays as the display
  // name, and serviceMissing_ lets removeMta tell a missing service from another failure.
  if (!openService()) return;
  ScHandle manager = platform().openSCManager(kScManagerAllAccess);
  if (manager == 0) return;
  char16_t buffer[kDisplayNameUnits] = {};
  uint32_t units = kDisplayNameUnits;
  if (platform().getServiceDisplayName(manager, serviceName_, buffer, &units)) {
    displayName_.assign(buffer, std::min<uint32_t>(units, kDisplayNameUnits - 1));
  }
  platform().closeServiceHandle(manager);
}

ServiceRecord::~ServiceRecord() {
  if (serviceHandle_ != 0) platform().closeServiceHandle(serviceHandle_);
}

bool ServiceRecord::openService() {
  if (serviceHandle_ != 0) return true;
  serviceMissing_ = false;
  ScHandle manager = platform().openSCManager(kScManagerAllAccess);
  if (manager == 0) {
    report(kLevelDetail, u"Service - Unable to access service control manager");
    return false;
  }
  serviceHandle_ = platform().openService(manager, serviceName_, kServiceAllAccess);
  // The last error is read before the manager is closed, which could overwrite it. Another cause,
  // such as denied access, leaves the flag false. The service handle stays valid without the
  // manager's.
  serviceMissing_ = serviceHandle_ == 0 && platform().getLastError() == kErrorServiceDoesNotExist;
  platform().closeServiceHandle(manager);
  if (serviceHandle_ == 0) {
    report(kLevelDetail, u"Service - Unable to open service '%s'", serviceName_.c_str());
    return false;
  }
  return true;
}

bool ServiceRecord::queryState(uint32_t& state) {
  if (!openService()) return false;
  ServiceStatus status;
  // Interrogating fails for a service that is not running; the manager's own record
  // still knows its state.
  if (platform().controlService(serviceHandle_, kServiceControlInterrogate, &status) ||
      platform().queryServiceStatus(serviceHandle_, &status)) {
    state = status.currentState;
    return true;
  }
  report(kLevelDetail, u"Service - Unable to query service '%s'", serviceName_.c_str());
  return false;
}

// The start request returns before the service is up, so the loop follows the status until it
// runs, stops or stalls. There is no overall limit while the check point keeps rising.
bool ServiceRecord::start() {
  if (!openService()) return false;
  report(kLevelProgress, u"Starting %s", displayName_.c_str());
  if (!platform().startService(serviceHandle_)) {
    report(kLevelDetail, u"Service - Unable to start service '%s'", serviceName_.c_str());
    return false;
  }
  CheckPointMark mark;
  for (;;) {
    ServiceStatus status;
    if (!platform().queryServiceStatus(serviceHandle_, &status) ||
        status.currentState == kServiceStopped) {
      report(kLevelDetail, u"Service - Unable to start service '%s'", serviceName_.c_str());
      return false;
    }
    if (status.currentState == kServiceRunning) {
      report(kLevelDetail, u"Service - Started service '%s'", serviceName_.c_str());
      return true;
    }
    // Compared before remember, or each read would be measured against itself and stall at once.
    if (mark.stalled(status.checkPoint)) {
      reportTimedOut(u"Service - Start Service '%s' timed out (checkpoint %d, %d ms", serviceName_,
                     status);
      return false;
    }
    mark.remember(status.checkPoint);
    // A hint of 2000 sleeps 2000 ms, one of 60000 only 10000.
    platform().sleep(std::min(status.waitHint, kLongestStartPause));
  }
}

// Windows refuses the stop control for a service that is not running, so callers look at the state
// first. The seconds limit the pauses of both loops together, not the time spent in the calls.
bool ServiceRecord::stop(uint32_t seconds) {
  if (!openService()) return false;
  report(kLevelProgress, u"Stopping %s", displayName_.c_str());
  ServiceStatus status;
  if (!platform().controlService(serviceHandle_, kServiceControlStop, &status)) {
    report(kLevelDetail, u"Service - Unable to stop service '%s'", serviceName_.c_str());
    return false;
  }
  // Held in 64 bits, because seconds times 1000 can exceed 32.
  uint64_t budget = static_cast<uint64_t>(seconds) * 1000;
  CheckPointMark mark;
  // Follow the service's own progress reports while its check point rises.
  for (;;) {
    // A separate status, so that a failed query leaves the last good one for the test after the
    // loop.
    ServiceStatus read;
    if (!platform().queryServiceStatus(serviceHandle_, &read)) break;
    status = read;
    if (status.currentState == kServiceStopped) break;
    if (mark.stalled(status.checkPoint)) {
      reportTimedOut(u"Service - Stop Service '%s' timed out (checkpoint %d, %d ms", serviceName_,
                     status);
      break;
    }
    mark.remember(status.checkPoint);
    // No pause outlasts the budget, whatever wait hint the service reports.
    uint32_t pause = static_cast<uint32_t>(std::min<uint64_t>(budget, status.waitHint));
    // With 10 seconds, a hint of 3000 and check points 1, 2, 2, two pauses bring the budget from
    // 10000 down to 4000; the third read stalls, and the grace wait has 4 seconds left.
    budget -= pause;
    platform().sleep(pause);
  }
  // Grace wait: what is left of the budget, polled once a second.
  if (status.currentState != kServiceStopped) {
    report(kLevelDetail, u"Service - Stop Service '%s', waiting %d seconds", serviceName_.c_str(),
           static_cast<int>(budget / 1000));
    while (budget > 0) {
      ServiceStatus read;
      if (!platform().queryServiceStatus(serviceHandle_, &read)) break;
      status = read;
      if (status.currentState == kServiceStopped) break;
      uint32_t pause = static_cast<uint32_t>(std::min<uint64_t>(budget, 1000));
      platform().sleep(pause);
      budget -= pause;
    }
    if (status.currentState != kServiceStopped) {
      report(kLevelDetail, u"Service - Unable to stop service '%s'", serviceName_.c_str());
      return false;
    }
  }
  report(kLevelDetail, u"Service - Stopped service '%s'", serviceName_.c_str());
  return true;
}

// The quotes keep a path with spaces in one piece. The arguments are appended as they are, so
// quoting them is up to the caller.
bool ServiceRecord::runExecutable(const char16_t* switchText, const Text* arguments) {
  Text commandLine = u"\"" + executablePath_ + u"\" " + switchText;
  if (arguments != nullptr) commandLine += u" " + *arguments;
  return runProcess(commandLine, true) == 0;
}

bool ServiceRecord::install(const Text* arguments) {
  if (executablePath_.empty()) return false;
  report(kLevelProgress, u"Installing %s", displayName_.c_str());
  {
    // The record is written and its key closed before the executable runs; a failed install does
    // not take the record back.
    RegistryKey key(kHKeyLocalMachine, registryPath_);
    key.setString(u"PathName", executablePath_);
    key.setString(u"Description", displayName_);
  }
  if (runExecutable(u"-install", arguments)) return true;
  report(kLevelDetail, u"Service - Unable to install service '%s'", serviceName_.c_str());
  return false;
}

// Runs the file that lies at executablePath_ now; in upgradeMta that is after the archive was
// unpacked.
bool ServiceRecord::upgrade(const Text* arguments) {
  if (executablePath_.empty()) return false;
  report(kLevelProgress, u"Upgrading %s", displayName_.c_str());
  if (runExecutable(u"-update", arguments)) return true;
  report(kLevelDetail, u"Service - Unable to upgrade service '%s'", serviceName_.c_str());
  return false;
}

// Must come before the program files are deleted, since the executable itself is run for the
// removal. The registry record is not touched here.
bool ServiceRecord::uninstall(bool erase, const Text* arguments) {
  if (executablePath_.empty()) return false;
  report(kLevelProgress, u"Uninstalling %s", displayName_.c_str());
  report(kLevelDetail,
         erase ? u"Service - Erasing service '%s'" : u"Service - Removing service '%s'",
         serviceName_.c_str());
  if (runExecutable(erase ? u"-erase" : u"-remove", arguments)) return true;
  report(kLevelDetail, u"Service - Unable to uninstall service '%s'", serviceName_.c_str());
  return false;
}

}  // namespace mtasetup
