// Mutex contract of the seam: names, ownership by thread, and another process that holds
// a mutex and dies with it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "contract/contract_fixture.h"

namespace mtasetup {
namespace contract {
namespace {

class MutexContract : public ScratchContract {
 protected:
  // What a wait of another thread of this process gives.
  uint32_t waitOnAnotherThread(Handle mutex, uint32_t milliseconds) {
    uint32_t result = kWaitFailed;
    std::thread([&] {
      result = p().waitForSingleObject(mutex, milliseconds);
      if (result == kWaitObject0 || result == kWaitAbandoned) p().releaseMutex(mutex);
    }).join();
    return result;
  }

  // Starts the holder of name and waits until it holds the mutex.
  bool startHolder(const Text& name, int seconds, ProcessInfo* info) {
    const Text marker = at(u"held");
    if (!p().createProcess(machine_->mutexHolderCommand(name, marker, seconds), false,
                           kDetachedProcess, info)) {
      ADD_FAILURE() << "the holder did not start: " << p().getLastError();
      return false;
    }
    for (int i = 0; i < 3000 && p().getFileAttributes(marker) == kInvalidFileAttributes; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (p().getFileAttributes(marker) != kInvalidFileAttributes) return true;
    ADD_FAILURE() << "the holder never held the mutex";
    endHolder(*info);
    return false;
  }
  void endHolder(const ProcessInfo& info) {
    EXPECT_EQ(p().waitForSingleObject(info.process, kInfinite), kWaitObject0);
    uint32_t code = 1;
    EXPECT_TRUE(p().getExitCodeProcess(info.process, &code));
    EXPECT_EQ(code, 0u);
    p().closeHandle(info.thread);
    p().closeHandle(info.process);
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
    p().setLastError(0);
    EXPECT_EQ(p().createMutex(bad.name), 0);
    EXPECT_EQ(p().getLastError(), bad.error);
  }
  p().setLastError(kErrorAccessDenied);
  const Handle first = p().createMutex(u"Global\\contract.names");
  ASSERT_NE(first, 0);
  EXPECT_EQ(p().getLastError(), kErrorSuccess);
  const Handle second = p().createMutex(u"Global\\contract.names");
  ASSERT_NE(second, 0);
  EXPECT_EQ(p().getLastError(), kErrorAlreadyExists);
  // One mutex behind both handles: owned through one, it is owned through the other.
  EXPECT_EQ(p().waitForSingleObject(first, 0), kWaitObject0);
  EXPECT_EQ(waitOnAnotherThread(second, 0), kWaitTimeout);
  EXPECT_TRUE(p().releaseMutex(second));
  EXPECT_EQ(waitOnAnotherThread(second, 0), kWaitObject0);
  const Handle unnamed = p().createMutex(u"");
  ASSERT_NE(unnamed, 0);
  EXPECT_EQ(p().getLastError(), kErrorSuccess);
  for (Handle h : {first, second, unnamed}) EXPECT_TRUE(p().closeHandle(h));
}

TEST_F(MutexContract, TheOwningThreadWaitsAgainAndReleasesOncePerWait) {
  const Handle mutex = p().createMutex(u"Global\\contract.owner");
  ASSERT_NE(mutex, 0);
  p().setLastError(0);
  EXPECT_FALSE(p().releaseMutex(mutex));
  EXPECT_EQ(p().getLastError(), kErrorNotOwner);
  EXPECT_EQ(p().waitForSingleObject(mutex, 0), kWaitObject0);
  EXPECT_EQ(p().waitForSingleObject(mutex, kInfinite), kWaitObject0);
  EXPECT_EQ(waitOnAnotherThread(mutex, 20), kWaitTimeout);
  EXPECT_TRUE(p().releaseMutex(mutex));
  EXPECT_EQ(waitOnAnotherThread(mutex, 0), kWaitTimeout);
  EXPECT_TRUE(p().releaseMutex(mutex));
  EXPECT_FALSE(p().releaseMutex(mutex));
  EXPECT_EQ(p().getLastError(), kErrorNotOwner);
  EXPECT_EQ(waitOnAnotherThread(mutex, 0), kWaitObject0);
  // Only a mutex can be released.
  Handle file = p().createFile(at(u"f"), kGenericWrite, 0, kCreateAlways, kFileAttributeNormal);
  ASSERT_NE(file, kInvalidHandle);
  EXPECT_FALSE(p().releaseMutex(file));
  EXPECT_EQ(p().getLastError(), kErrorInvalidHandle);
  EXPECT_TRUE(p().closeHandle(file));
  // Closed by its owner with no other handle open, the mutex is gone: the name makes a new one.
  EXPECT_EQ(p().waitForSingleObject(mutex, 0), kWaitObject0);
  EXPECT_TRUE(p().closeHandle(mutex));
  const Handle again = p().createMutex(u"Global\\contract.owner");
  EXPECT_EQ(p().getLastError(), kErrorSuccess);
  EXPECT_EQ(waitOnAnotherThread(again, 0), kWaitObject0);
  EXPECT_TRUE(p().closeHandle(again));
}

TEST_F(MutexContract, AnotherProcessHoldsItAndDiesWithIt) {
  const Text name = u"Global\\contract.process";
  const Handle mutex = p().createMutex(name);
  ASSERT_NE(mutex, 0);
  ProcessInfo holder;
  ASSERT_TRUE(startHolder(name, 1, &holder));
  EXPECT_EQ(p().waitForSingleObject(mutex, 0), kWaitTimeout);
  EXPECT_EQ(p().waitForSingleObject(mutex, 50), kWaitTimeout);
  // The holder ends without releasing it: the waiter gets it, abandoned.
  EXPECT_EQ(p().waitForSingleObject(mutex, kInfinite), kWaitAbandoned);
  endHolder(holder);
  EXPECT_EQ(waitOnAnotherThread(mutex, 0), kWaitTimeout);
  EXPECT_TRUE(p().releaseMutex(mutex));
  EXPECT_EQ(p().waitForSingleObject(mutex, 0), kWaitObject0);
  EXPECT_TRUE(p().releaseMutex(mutex));
  EXPECT_TRUE(p().closeHandle(mutex));
}

TEST_F(MutexContract, AMutexADeadHolderLeftWithNoHandleOpenIsMadeAnew) {
  const Text name = u"Global\\contract.dead";
  ProcessInfo holder;
  ASSERT_TRUE(startHolder(name, 0, &holder));
  endHolder(holder);
  p().setLastError(kErrorAccessDenied);
  const Handle mutex = p().createMutex(name);
  ASSERT_NE(mutex, 0);
  EXPECT_EQ(p().getLastError(), kErrorSuccess);
  EXPECT_EQ(p().waitForSingleObject(mutex, 0), kWaitObject0);
  EXPECT_TRUE(p().releaseMutex(mutex));
  EXPECT_TRUE(p().closeHandle(mutex));
}

}  // namespace
}  // namespace contract
}  // namespace mtasetup
