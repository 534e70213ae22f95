// Mutex contract of the seam: names, ownership by thread, and another process that holds
// a mutex and dies with it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "contract/contract_fixture.h"

namespace mtasetup {
namespace contract {
namespace {

// Checks mutexes by waiting on them from the test's thread, from a second thread and against a
// child process. A mutex belongs to a thread and its owner can always wait again, so
// waitOnAnotherThread is what shows whether the test's thread holds it. startHolder returns true
// once the child's marker file exists; the test must then call endHolder, which waits for the
// child to end and closes its handles. Waits with a time of 0 only probe the state and do not
// block.
class MutexContract : public ScratchContract {
 protected:
  // What a wait of another thread of this process gives.
  uint32_t waitOnAnotherThread(Handle mutex, uint32_t milliseconds) {
    uint32_t result = kWaitFailed;
    std::thread([&] {
      result = platform().waitForSingleObject(mutex, milliseconds);
      // Gives back what the wait obtained: a thread that ended as owner would leave the mutex
      // abandoned and change what later waits return.
      if (result == kWaitObject0 || result == kWaitAbandoned) platform().releaseMutex(mutex);
    }).join();
    // join has returned by now, so the thread is done writing to result.
    return result;
  }

  // Starts the holder of name and waits until it holds the mutex.
  bool startHolder(const Text& name, int seconds, ProcessInfo* info) {
    // The scratch folder starts empty, so the marker can only come from this test's holder. A
    // second holder in the same test would be taken as ready at once, as the name is fixed.
    const Text marker = at(u"held");
    if (!platform().createProcess(machine.mutexHolderCommand(name, marker, seconds), false,
                                  kDetachedProcess, info)) {
      ADD_FAILURE() << "the holder did not start: " << platform().getLastError();
      return false;
    }
    // Polls up to 3000 times with 10 ms between, so a holder that never gets the mutex fails the
    // test after about 30 seconds instead of hanging here.
    for (int i = 0; i < 3000 && platform().getFileAttributes(marker) == kInvalidFileAttributes; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (platform().getFileAttributes(marker) != kInvalidFileAttributes) return true;
    ADD_FAILURE() << "the holder never held the mutex";
    // Waits for the child and closes its handles here, so a caller that gets false has nothing to
    // clean up.
    endHolder(*info);
    return false;
  }
  void endHolder(const ProcessInfo& info) {
    EXPECT_EQ(platform().waitForSingleObject(info.process, kInfinite), kWaitObject0);
    // Starts at 1 so that a call that fails to fill it in cannot pass for an exit code of 0.
    uint32_t code = 1;
    EXPECT_TRUE(platform().getExitCodeProcess(info.process, &code));
    EXPECT_EQ(code, 0u);
    platform().closeHandle(info.thread);
    platform().closeHandle(info.process);
  }
};

TEST_F(MutexContract, NamesGiveOneMutexOrTheirError) {
  struct Bad {
    const char16_t* name;
    uint32_t error;
  };
  for (const Bad& bad :
       {Bad{u"Global\\", kErrorInvalidName}, Bad{u"Global\\a\\b", kErrorPathNotFound},
        Bad{u"global\\a", kErrorPathNotFound}}) {
    platform().setLastError(0);
    // A failed createMutex gives 0, not kInvalidHandle as createFile does.
    EXPECT_EQ(platform().createMutex(bad.name), 0);
    EXPECT_EQ(platform().getLastError(), bad.error);
  }
  // Set to an error first, to show that making a new mutex clears it.
  platform().setLastError(kErrorAccessDenied);
  const Handle first = platform().createMutex(u"Global\\contract.names");
  ASSERT_NE(first, 0);
  EXPECT_EQ(platform().getLastError(), kErrorSuccess);
  const Handle second = platform().createMutex(u"Global\\contract.names");
  ASSERT_NE(second, 0);
  // Opening an existing mutex also gives a valid handle; only the last error tells it from a new
  // one.
  EXPECT_EQ(platform().getLastError(), kErrorAlreadyExists);
  // One mutex behind both handles: owned through one, it is owned through the other.
  EXPECT_EQ(platform().waitForSingleObject(first, 0), kWaitObject0);
  EXPECT_EQ(waitOnAnotherThread(second, 0), kWaitTimeout);
  // Taken through first and released through second: the thread owns the mutex, not the handle it
  // waited on.
  EXPECT_TRUE(platform().releaseMutex(second));
  EXPECT_EQ(waitOnAnotherThread(second, 0), kWaitObject0);
  const Handle unnamed = platform().createMutex(u"");
  ASSERT_NE(unnamed, 0);
  EXPECT_EQ(platform().getLastError(), kErrorSuccess);
  for (Handle h : {first, second, unnamed}) EXPECT_TRUE(platform().closeHandle(h));
}

TEST_F(MutexContract, TheOwningThreadWaitsAgainAndReleasesOncePerWait) {
  const Handle mutex = platform().createMutex(u"Global\\contract.owner");
  ASSERT_NE(mutex, 0);
  platform().setLastError(0);
  // A new mutex has no owner, so even the thread that made it cannot release it yet.
  EXPECT_FALSE(platform().releaseMutex(mutex));
  EXPECT_EQ(platform().getLastError(), kErrorNotOwner);
  EXPECT_EQ(platform().waitForSingleObject(mutex, 0), kWaitObject0);
  // The owner's second wait returns at once, even with no time limit, and raises the count to 2.
  // The first release brings it to 1, so another thread still times out; the second frees it and a
  // third is refused.
  EXPECT_EQ(platform().waitForSingleObject(mutex, kInfinite), kWaitObject0);
  EXPECT_EQ(waitOnAnotherThread(mutex, 20), kWaitTimeout);
  EXPECT_TRUE(platform().releaseMutex(mutex));
  EXPECT_EQ(waitOnAnotherThread(mutex, 0), kWaitTimeout);
  EXPECT_TRUE(platform().releaseMutex(mutex));
  EXPECT_FALSE(platform().releaseMutex(mutex));
  EXPECT_EQ(platform().getLastError(), kErrorNotOwner);
  EXPECT_EQ(waitOnAnotherThread(mutex, 0), kWaitObject0);
  // Only a mutex can be released.
  Handle file =
      platform().createFile(at(u"f"), kGenericWrite, 0, kCreateAlways, kFileAttributeNormal);
  ASSERT_NE(file, kInvalidHandle);
  EXPECT_FALSE(platform().releaseMutex(file));
  EXPECT_EQ(platform().getLastError(), kErrorInvalidHandle);
  EXPECT_TRUE(platform().closeHandle(file));
  // Closed by its owner with no other handle open, the mutex is gone: the name makes a new one.
  EXPECT_EQ(platform().waitForSingleObject(mutex, 0), kWaitObject0);
  EXPECT_TRUE(platform().closeHandle(mutex));
  const Handle again = platform().createMutex(u"Global\\contract.owner");
  EXPECT_EQ(platform().getLastError(), kErrorSuccess);
  // The new mutex starts without an owner, though this thread never released the old one of that
  // name.
  EXPECT_EQ(waitOnAnotherThread(again, 0), kWaitObject0);
  EXPECT_TRUE(platform().closeHandle(again));
}

TEST_F(MutexContract, AnotherProcessHoldsItAndDiesWithIt) {
  const Text name = u"Global\\contract.process";
  // Opened before the holder starts, so the mutex outlives the child and can be found abandoned.
  const Handle mutex = platform().createMutex(name);
  ASSERT_NE(mutex, 0);
  ProcessInfo holder;
  // The holder runs for about one second; the two short waits below must fall within that time.
  ASSERT_TRUE(startHolder(name, 1, &holder));
  EXPECT_EQ(platform().waitForSingleObject(mutex, 0), kWaitTimeout);
  EXPECT_EQ(platform().waitForSingleObject(mutex, 50), kWaitTimeout);
  // The holder ends without releasing it: the waiter gets it, abandoned.
  EXPECT_EQ(platform().waitForSingleObject(mutex, kInfinite), kWaitAbandoned);
  endHolder(holder);
  // An abandoned wait still makes the caller the owner, so another thread times out until the
  // release.
  EXPECT_EQ(waitOnAnotherThread(mutex, 0), kWaitTimeout);
  EXPECT_TRUE(platform().releaseMutex(mutex));
  // Abandonment is reported once: after the release the next wait is an ordinary one.
  EXPECT_EQ(platform().waitForSingleObject(mutex, 0), kWaitObject0);
  EXPECT_TRUE(platform().releaseMutex(mutex));
  EXPECT_TRUE(platform().closeHandle(mutex));
}

TEST_F(MutexContract, AMutexADeadHolderLeftWithNoHandleOpenIsMadeAnew) {
  const Text name = u"Global\\contract.dead";
  ProcessInfo holder;
  ASSERT_TRUE(startHolder(name, 0, &holder));
  // The child must have ended and its handles be closed before createMutex, or the old mutex could
  // still exist.
  endHolder(holder);
  platform().setLastError(kErrorAccessDenied);
  const Handle mutex = platform().createMutex(name);
  ASSERT_NE(mutex, 0);
  EXPECT_EQ(platform().getLastError(), kErrorSuccess);
  EXPECT_EQ(platform().waitForSingleObject(mutex, 0), kWaitObject0);
  EXPECT_TRUE(platform().releaseMutex(mutex));
  EXPECT_TRUE(platform().closeHandle(mutex));
}

}  // namespace
}  // namespace contract
}  // namespace mtasetup
