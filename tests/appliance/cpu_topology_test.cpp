/*
 * Checks the table of fast and slow CPU clusters and the calls that bind the calling thread to
 * them. The binding tests inject a topology, bind, and read the affinity back from the system
 * instead of relying on the return value alone. Because topology and affinity outlive a test, the
 * fixture saves the affinity first and restores both at the end. Where a binding has to succeed,
 * the cluster is built from CPUs the thread may use, so the tests do not depend on a certain
 * machine size.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <vector>

#include "appliance/CpuTopology.h"

namespace {

// The CPUs this process may run on, in ascending order.
std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Process id 0 means the calling thread on Linux, so this is the mask that thread has at this
  // moment.
  sched_getaffinity(0, sizeof(set), &set);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

std::vector<int> CurrentAffinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// Restores the calling thread's affinity and the unknown topology after each test.
class CpuTopology : public testing::Test {
 protected:
  void SetUp() override {
    CPU_ZERO(&saved_);
    pthread_getaffinity_np(pthread_self(), sizeof(saved_), &saved_);
    allowed_ = AllowedCpus();
  }
  void TearDown() override {
    // Tests leave the thread pinned. Without this step the next SetUp would take the narrowed mask
    // for the allowed set.
    pthread_setaffinity_np(pthread_self(), sizeof(saved_), &saved_);
    CpuTopologyClear();
  }

  cpu_set_t saved_;
  std::vector<int> allowed_;
};

TEST_F(CpuTopology, UnknownTopologyNamesNothingAndRefusesBinding) {
  EXPECT_EQ(CpuGetFastCount(), 0);
  EXPECT_EQ(CpuGetSlowCount(), 0);
  EXPECT_EQ(CpuGetFastCpu(0), -1);
  EXPECT_EQ(CpuGetSlowCpu(0), -1);
  EXPECT_EQ(CpuIsAllowed(0), 0);
  const std::vector<int> before = CurrentAffinity();
  EXPECT_EQ(ThreadBindToFastCpu(-1), -1);
  EXPECT_EQ(ThreadBindToFastCpu(0), -1);
  EXPECT_EQ(ThreadBindToSlowCpu(-1), -1);
  EXPECT_EQ(ThreadBindToFastCpus(~0ull), -1);
  EXPECT_EQ(CurrentAffinity(), before);
  EXPECT_GE(CpuCurrent(), 0);
}

TEST_F(CpuTopology, InjectedTopologyAnswersByIndex) {
  const int fast[] = {2, 3, 33, 5};
  const int slow[] = {4, 6};
  CpuTopologySet(fast, 4, slow, 2);
  // CPU 33 is beyond the 32-bit masks: it is left out instead of wrapping onto CPU 1.
  EXPECT_EQ(CpuGetFastCount(), 3);
  EXPECT_EQ(CpuGetSlowCount(), 2);
  EXPECT_EQ(CpuGetCount(), 5);
  struct Lookup {
    int (*call)(int);
    int index;
    int expected;
  };
  // Indexes count the CPUs that were kept: with 33 left out the fast list is 2, 3, 5, so index 2
  // gives CPU 5 and index 3 gives -1. The find calls go the other way, from CPU number to index.
  for (const Lookup& l : {Lookup{CpuGetFastCpu, 0, 2}, Lookup{CpuGetFastCpu, 2, 5}, Lookup{CpuGetFastCpu, 3, -1},
                          Lookup{CpuGetFastCpu, -1, -1}, Lookup{CpuGetSlowCpu, 1, 6}, Lookup{CpuGetSlowCpu, 2, -1},
                          Lookup{CpuFindFastIndex, 5, 2}, Lookup{CpuFindFastIndex, 4, -1},
                          Lookup{CpuFindSlowIndex, 4, 0}, Lookup{CpuFindFastIndex, 33, -1}}) {
    EXPECT_EQ(l.call(l.index), l.expected) << l.index;
  }
  EXPECT_NE(CpuIsAllowed(2), 0);
  EXPECT_EQ(CpuIsAllowed(1), 0);
  EXPECT_EQ(CpuIsAllowed(33), 0);
  // CPU 4 is in the slow cluster, which does not make it an allowed one.
  EXPECT_EQ(CpuIsAllowed(4), 0);
}

TEST_F(CpuTopology, BindsToTheClusterOrOneOfItsCpus) {
  ASSERT_FALSE(allowed_.empty());
  const int first = allowed_.front();
  const int last = allowed_.back();
  // With one allowed CPU both entries are the same and the mask holds a single CPU; the
  // expectations below cover that.
  const int fast[] = {first, last};
  CpuTopologySet(fast, 2, nullptr, 0);

  EXPECT_EQ(ThreadBindToFastCpu(-1), 0);
  EXPECT_EQ(CurrentAffinity(), first == last ? std::vector<int>{first} : (std::vector<int>{first, last}));
  EXPECT_EQ(ThreadBindToFastCpu(1), 0);
  EXPECT_EQ(CurrentAffinity(), std::vector<int>{last});
  EXPECT_EQ(ThreadBindToFastCpu(7), 0);  // an invalid index means the whole cluster
  EXPECT_EQ(CurrentAffinity().size(), first == last ? 1u : 2u);
  // Without a slow cluster the slow binding falls back to the fast one.
  EXPECT_EQ(ThreadBindToSlowCpu(0), 0);
  EXPECT_EQ(CurrentAffinity(), std::vector<int>{first});
}

TEST_F(CpuTopology, BindsToTheFastCpusOfAnIndexMask) {
  ASSERT_FALSE(allowed_.empty());
  const int fast[] = {allowed_.front(), allowed_.back()};
  CpuTopologySet(fast, 2, nullptr, 0);
  // Bit n stands for index n in the fast cluster, not for CPU n: 0x2 picks fast[1].
  EXPECT_EQ(ThreadBindToFastCpus(0x2), 0);
  EXPECT_EQ(CurrentAffinity(), std::vector<int>{allowed_.back()});
  EXPECT_EQ(ThreadBindToFastCpus(0x4), -1);  // index 2 is beyond the cluster
  EXPECT_EQ(ThreadBindToFastCpus(0), -1);
  // The two refused masks leave the binding made with 0x2 in place.
  EXPECT_EQ(CurrentAffinity(), std::vector<int>{allowed_.back()});
}

TEST_F(CpuTopology, BindsToTheSlowClusterWhenThereIsOne) {
  ASSERT_FALSE(allowed_.empty());
  const int fast[] = {allowed_.front()};
  const int slow[] = {allowed_.back()};
  CpuTopologySet(fast, 1, slow, 1);
  EXPECT_EQ(ThreadBindToSlowCpu(-1), 0);
  EXPECT_EQ(CurrentAffinity(), std::vector<int>{allowed_.back()});
  EXPECT_EQ(ThreadBindToSlowCpu(0), 0);
  EXPECT_EQ(CurrentAffinity(), std::vector<int>{allowed_.back()});
}

TEST_F(CpuTopology, AffinityErrorsAreReturned) {
  const int missing[] = {31};  // a CPU this machine does not have
  if (31 <= allowed_.back()) GTEST_SKIP() << "CPU 31 exists here";
  CpuTopologySet(missing, 1, nullptr, 0);
  // The kernel finds no usable CPU in the mask, and its positive error code is passed on, unlike
  // the -1 of a choice refused beforehand.
  EXPECT_EQ(ThreadBindToFastCpu(-1), EINVAL);
}

TEST_F(CpuTopology, BindingCallsRefuseEmptyChoices) {
  ASSERT_FALSE(allowed_.empty());
  const int fast[] = {allowed_.front()};
  CpuTopologySet(fast, 1, nullptr, 0);
  const std::vector<int> before = CurrentAffinity();
  EXPECT_EQ(ThreadSetAffinity(0), -1);
  // The count is 1 here, so this asks for CPU number 1, the first one out of range.
  EXPECT_EQ(ThreadBindToCpu(CpuGetCount()), -1);
  EXPECT_EQ(ThreadBindToCpu(-1), -1);
  EXPECT_EQ(ThreadBindToFastCpus(0), -1);
  EXPECT_EQ(ThreadBindToSlowCpus(0), -1);
  EXPECT_EQ(CurrentAffinity(), before);
  // Without a slow cluster the slow index mask picks fast cores.
  EXPECT_EQ(ThreadBindToSlowCpus(1), 0);
  EXPECT_EQ(CurrentAffinity(), std::vector<int>{allowed_.front()});
  // ThreadSetAffinity takes CPU numbers as bits of a 64-bit mask, and a shift by 64 or more is
  // undefined.
  if (allowed_.front() < 64) {
    EXPECT_EQ(ThreadSetAffinity(uint64_t(1) << allowed_.front()), 0);
    EXPECT_EQ(CurrentAffinity(), std::vector<int>{allowed_.front()});
  }
  // With a count of 1, CPU number 0 is the only one in range.
  if (allowed_.front() == 0) {
    EXPECT_EQ(ThreadBindToCpu(0), 0);
    EXPECT_EQ(CurrentAffinity(), std::vector<int>{0});
  }
}

TEST_F(CpuTopology, AllowedCpusFollowTheCallersAffinity) {
  ASSERT_FALSE(allowed_.empty());
  if (allowed_.back() >= 32) GTEST_SKIP() << "CPUs beyond the masks";
  // Gives the call below a slow cluster to empty; starting without one would prove nothing.
  const int slow[] = {allowed_.front()};
  CpuTopologySet(nullptr, 0, slow, 1);
  // Narrowed to its last CPU, as under taskset: that CPU alone becomes the cluster, and the
  // slow cluster is emptied.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(size_t(allowed_.back()), &one);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(one), &one), 0);
  EXPECT_EQ(CpuTopologyUseAllowedCpus(), 1);
  EXPECT_EQ(CpuGetFastCpu(0), allowed_.back());
  EXPECT_EQ(CpuGetSlowCount(), 0);
  // The whole mask again: every allowed CPU that fits the masks, in order.
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(saved_), &saved_), 0);
  std::vector<int> expected;
  for (int cpu : allowed_) {
    if (cpu < 32) expected.push_back(cpu);
  }
  EXPECT_EQ(CpuTopologyUseAllowedCpus(), int(expected.size()));
  std::vector<int> fast;
  for (int i = 0; i < CpuGetFastCount(); ++i) fast.push_back(CpuGetFastCpu(i));
  EXPECT_EQ(fast, expected);
}

}  // namespace
