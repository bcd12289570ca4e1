#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/system/SystemSync.h"
#include "sync_test_support.h"

namespace {

// Threads that each wait once on a handle and count how they came back.
class Waiters {
 public:
  Waiters(HANDLE handle, int count, DWORD ms) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, handle, ms] {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ids_.push_back(CurrentKernelThreadId());
        }
        const DWORD result = WaitForSingleObject(handle, ms);
        (result == WAIT_OBJECT_0 ? released_ : timedOut_).fetch_add(1);
      });
    }
  }
  ~Waiters() { Join(); }

  // True once every waiter has entered its wait and sleeps there.
  bool AllWaiting() {
    const size_t expected = threads_.size();
    if (!Eventually([&] {
          std::lock_guard<std::mutex> lock(mutex_);
          return ids_.size() == expected;
        })) {
      return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return WaitUntilAsleep(ids_);
  }

  void Join() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  int Released() const { return released_.load(); }
  int TimedOut() const { return timedOut_.load(); }

 private:
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::vector<pid_t> ids_;
  std::atomic<int> released_{0};
  std::atomic<int> timedOut_{0};
};

constexpr int kWaiters = 4;

// A call that must release every thread waiting on the event at that moment.
struct ReleaseAllCase {
  const char* name;
  int manualReset;
  bool timerEvent;      // registered as the system timer event
  BOOL (*call)(HANDLE);
  DWORD pollAfter;      // what a poll answers afterwards: whether the call stored a state
};

void PrintTo(const ReleaseAllCase& c, std::ostream* out) { *out << c.name; }

class ReleaseAll : public testing::TestWithParam<ReleaseAllCase> {};

TEST_P(ReleaseAll, EveryWaiterAndNoLaterOne) {
  const ReleaseAllCase& c = GetParam();
  HANDLE event = CreateEvent(nullptr, c.manualReset, 0, nullptr);
  if (c.timerEvent) SystemSetTimerEvent(event);
  {
    Waiters waiting(event, kWaiters, INFINITE);
    ASSERT_TRUE(waiting.AllWaiting());
    EXPECT_EQ(c.call(event), 1);
    waiting.Join();
    EXPECT_EQ(waiting.Released(), kWaiters);
  }
  if (c.pollAfter == WAIT_TIMEOUT) {
    // Nothing was stored: a wait that starts afterwards is not released.
    Waiters late(event, 1, 200);
    late.Join();
    EXPECT_EQ(late.TimedOut(), 1);
  }
  EXPECT_EQ(WaitForSingleObject(event, 0), c.pollAfter);
  CloseHandle(event);
  EXPECT_EQ(SystemGetTimerEvent(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(SyncThreads, ReleaseAll,
                         testing::Values(ReleaseAllCase{"PulseOfAutoResetEvent", 0, false, PulseEvent, WAIT_TIMEOUT},
                                         ReleaseAllCase{"PulseOfManualResetEvent", 1, false, PulseEvent, WAIT_TIMEOUT},
                                         ReleaseAllCase{"SetOfManualResetEvent", 1, false, SetEvent, WAIT_OBJECT_0},
                                         ReleaseAllCase{"SetOfTheTimerEvent", 0, true, SetEvent, WAIT_TIMEOUT}),
                         CaseName());

TEST(SyncThreads, AutoResetSetReleasesOneWaiterPerSet) {
  HANDLE event = CreateEvent(nullptr, 0, 0, nullptr);
  Waiters waiting(event, kWaiters, INFINITE);
  ASSERT_TRUE(waiting.AllWaiting());
  SetEvent(event);
  ASSERT_TRUE(Eventually([&] { return waiting.Released() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(waiting.Released(), 1);
  for (int i = 1; i < kWaiters; ++i) {
    SetEvent(event);
    ASSERT_TRUE(Eventually([&] { return waiting.Released() == i + 1; }));
  }
  waiting.Join();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(SyncThreads, SemaphoreUnitsGoToOneWaiterEach) {
  HANDLE semaphore = CreateSemaphore(nullptr, 0, kWaiters, nullptr);
  Waiters waiting(semaphore, kWaiters, INFINITE);
  ASSERT_TRUE(waiting.AllWaiting());
  LONG previous = -1;
  EXPECT_EQ(ReleaseSemaphore(semaphore, kWaiters - 1, &previous), 1);
  EXPECT_EQ(previous, 0);
  ASSERT_TRUE(Eventually([&] { return waiting.Released() == kWaiters - 1; }));
  EXPECT_EQ(ReleaseSemaphore(semaphore, 1, nullptr), 1);
  waiting.Join();
  EXPECT_EQ(waiting.Released(), kWaiters);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  CloseHandle(semaphore);
}

TEST(SyncThreads, ManyProducersAndConsumersLoseNoUnit) {
  constexpr int kUnits = 2000;
  HANDLE semaphore = CreateSemaphore(nullptr, 0, kUnits, nullptr);
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < kUnits / 4; ++n) ReleaseSemaphore(semaphore, 1, nullptr);
    });
    threads.emplace_back([&] {
      for (int n = 0; n < kUnits / 4; ++n) {
        if (WaitForSingleObject(semaphore, 30000) == WAIT_OBJECT_0) taken.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(taken.load(), kUnits);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  CloseHandle(semaphore);
}

}  // namespace
