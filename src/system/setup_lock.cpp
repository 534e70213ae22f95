#include "system/setup_lock.h"

#include "base/report.h"

namespace mtasetup {

namespace {
void reportFailure() {
  report(kLevelDetail, u"Unable to take the setup lock - %d",
         static_cast<int>(platform().getLastError()));
}
}  // namespace

SetupLock::SetupLock() {
  mutex_ = platform().createMutex(kSetupLockName);
  if (mutex_ == 0) {
    reportFailure();
    return;
  }
  uint32_t result = platform().waitForSingleObject(mutex_, 0);
  if (result == kWaitTimeout) {
    report(kLevelDetail, u"Waiting for another setup action on this machine to finish");
    // The wait may be long: whoever reads the log meanwhile sees why nothing happens.
    flushInstallLog();
    result = platform().waitForSingleObject(mutex_, kInfinite);
  }
  if (result == kWaitAbandoned) {
    // The lock is ours, but what the other action changed may be half done.
    report(kLevelDetail, u"Another setup action on this machine ended without finishing");
  } else if (result != kWaitObject0) {
    reportFailure();
    platform().closeHandle(mutex_);
    mutex_ = 0;
    return;
  }
  held_ = true;
}

SetupLock::~SetupLock() {
  if (mutex_ == 0) return;
  if (held_) platform().releaseMutex(mutex_);
  platform().closeHandle(mutex_);
}

}  // namespace mtasetup
