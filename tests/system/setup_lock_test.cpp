#include "system/setup_lock.h"

#include <thread>
#include <vector>

#include "system_fixture.h"

namespace mtasetup {
namespace {

// The machine's setup lock against scripted waits: what another holder, a holder that
// died and a broken mutex give, and that only a lock taken is released.
class SetupLockTest : public SystemTest {};

struct LockCase {
  const char* what;
  int createFault;                 // createMutex fails with this error (0: it does not)
  std::vector<uint32_t> results;   // what the waits give, in turn
  std::vector<uint32_t> timeouts;  // the waits asked for
  bool held;
  std::vector<Text> lines;
};

TEST_F(SetupLockTest, TakesTheLockAndReportsWhatItMet) {
  const Text waiting = u"Waiting for another setup action on this machine to finish";
  const LockCase cases[] = {
      {"free", 0, {kWaitObject0}, {0}, true, {}},
      {"held by another action", 0, {kWaitTimeout, kWaitObject0}, {0, kInfinite}, true, {waiting}},
      {"its holder died",
       0,
       {kWaitAbandoned},
       {0},
       true,
       {u"Another setup action on this machine ended without finishing"}},
      {"died while waited for",
       0,
       {kWaitTimeout, kWaitAbandoned},
       {0, kInfinite},
       true,
       {waiting, u"Another setup action on this machine ended without finishing"}},
      {"no mutex",
       static_cast<int>(kErrorAccessDenied),
       {},
       {},
       false,
       {u"Unable to take the setup lock - 5"}},
      {"a wait that fails", 0, {kWaitFailed}, {0}, false, {u"Unable to take the setup lock - 6"}},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.what);
    fake.clearFaults();
    fake.resetCalls();
    log.clear();
    if (c.createFault != 0) fake.failAt(Operation::createMutex, 1, c.createFault);
    std::vector<uint32_t> asked;
    fake.on.waitForSingleObject = [&](Handle h, uint32_t ms) {
      asked.push_back(ms);
      const uint32_t result = c.results.at(asked.size() - 1);
      // The lock is really taken whenever the script says so, and released by the lock.
      if (result == kWaitObject0 || result == kWaitAbandoned)
        fake.target().waitForSingleObject(h, 0);
      if (result == kWaitFailed) fake.target().setLastError(kErrorInvalidHandle);
      return result;
    };
    {
      SetupLock lock;
      EXPECT_EQ(lock.held(), c.held);
    }
    EXPECT_EQ(asked, c.timeouts);
    EXPECT_EQ(log.texts(kLevelDetail), c.lines);
    EXPECT_EQ(fake.calls(Operation::releaseMutex), c.held ? 1 : 0);
    EXPECT_EQ(fake.calls(Operation::closeHandle), c.createFault != 0 ? 0 : 1);
  }
  // Every lock taken was given back: another thread finds the name free.
  uint32_t other = kWaitFailed;
  std::thread([&] {
    Platform& p = machine.platform();
    Handle mutex = p.createMutex(kSetupLockName);
    other = p.waitForSingleObject(mutex, 0);
    p.releaseMutex(mutex);
    p.closeHandle(mutex);
  }).join();
  EXPECT_EQ(other, kWaitObject0);
}

}  // namespace
}  // namespace mtasetup
