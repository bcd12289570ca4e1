/*
 * Starts real framework threads and has them report their CPU affinity, first with an unknown
 * topology and then with a fast cluster of one CPU, to see that the installed pinning reaches new
 * threads.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <vector>

#include "appliance/CpuTopology.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"

namespace {

DWORD ReportAffinity(LPVOID parameter) {
  auto* cpus = static_cast<std::vector<int>*>(parameter);
  cpu_set_t set;
  CPU_ZERO(&set);
  pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus->push_back(cpu);
  }
  return 0;
}

std::vector<int> AffinityOfANewThread() {
  std::vector<int> cpus;
  HANDLE thread = CreateThreadD(nullptr, 0, ReportAffinity, &cpus, 0, nullptr, "Affinity");
  // The thread fills a vector on this stack, so it must have ended before the vector is returned.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return cpus;
}

TEST(CpuTopologyThreads, FrameworkThreadsStartPinnedToTheFastCluster) {
  CpuTopologyInstallPinning();
  const std::vector<int> unpinned = AffinityOfANewThread();  // topology unknown: runs anywhere
  ASSERT_FALSE(unpinned.empty());

  // A CPU the first thread was allowed to use, so pinning to it can succeed.
  const int fast[] = {unpinned.back()};
  CpuTopologySet(fast, 1, nullptr, 0);
  EXPECT_EQ(AffinityOfANewThread(), std::vector<int>{unpinned.back()});
  CpuTopologyClear();
  SystemSetThreadPinning(nullptr);
}

}  // namespace
