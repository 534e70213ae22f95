// One setup action at a time on a machine. Two actions that overlap lose archive-log
// lines, and a removal would delete what a concurrent install placed; so every action
// holds a mutex of the machine-wide namespace for its whole run, as the system's own
// installer holds its execute mutex.
#pragma once

#include "platform/platform.h"

namespace mtasetup {

// The mutex's name: one for all sessions of the machine.
constexpr const char16_t* kSetupLockName = u"Global\\VORNEX.MTA.Setup";

class SetupLock {
 public:
  // Takes the lock, waiting as long as another action holds it; reports the wait. A lock
  // that cannot be had at all is reported and the action runs without it, as it would
  // have before there was one.
  SetupLock();
  // Releases the lock.
  ~SetupLock();
  SetupLock(const SetupLock&) = delete;
  SetupLock& operator=(const SetupLock&) = delete;

  bool held() const { return held_; }

 private:
  Handle mutex_ = 0;
  bool held_ = false;
};

}  // namespace mtasetup
