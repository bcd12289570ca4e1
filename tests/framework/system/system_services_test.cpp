/*
 * Checks clocks, memory blocks, network lookups and the version text through their results and
 * output arguments. Clock readings are compared with tolerances or lower bounds, since time passes
 * between two calls and a sleep may last longer than asked. Calls on wrong memory handles must end
 * the program and therefore run in a child process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/ChildProcess.h"
#include "framework/system/SystemApi.h"

namespace {

TEST(Clocks, MonotonicAndWallClocksAgree) {
  const DWORD before = timeGetTime();
  Sleep(20);
  // Unsigned 32-bit subtraction gives the right distance even if the counter wraps between the two
  // readings.
  const DWORD elapsed = timeGetTime() - before;
  EXPECT_GE(elapsed, 20u);

  uint64_t frequency = 0;
  EXPECT_EQ(QueryPerformanceFrequency(&frequency), 0);
  EXPECT_EQ(frequency, 1000000u);
  EXPECT_EQ(QueryPerformanceFrequency(nullptr), 0);
  uint64_t counter = 0;
  EXPECT_EQ(QueryPerformanceCounter(&counter), 1);
  EXPECT_GT(counter, 0u);
  EXPECT_EQ(QueryPerformanceCounter(nullptr), 0);

  const double now = GetExactTimeSeconds();
  // The wall clock in milliseconds is reduced modulo 2^32, so getTime64 is held to the low 32 bits
  // of that count, give or take two seconds.
  EXPECT_NEAR(double(getTime64()), std::fmod(now * 1000.0, 4294967296.0), 2000.0);
}

TEST(Clocks, ClockToEpochOfAnEarlierTickLiesInThePast) {
  // The difference is taken in 32 bits, so a tick from before a wrap of the counter still
  // lies 10 ms in the past.
  const int32_t tick = int32_t(timeGetTime() - 10u);
  const double then = clockToEpoch(tick);
  const double now = GetExactTimeSeconds();
  EXPECT_LT(then, now);
  // The tolerance of half a second allows for a slow machine and would accept a tick in the future
  // as well. The comparison above is what fixes the direction.
  EXPECT_NEAR(now - then, 0.010, 0.5);
}

TEST(Clocks, MicrosecondTicksStartAtZero) {
  const uint64_t first = GetUTicks64();
  Sleep(2);
  const uint64_t later = GetUTicks64();
  EXPECT_GE(later, first + 2000);
}

TEST(Memory, AlignedBlocks) {
  for (size_t alignment : {size_t(0), size_t(16), size_t(64), size_t(4096)}) {
    void* block = AlignedAlloc(100, alignment);
    ASSERT_NE(block, nullptr);
    // An alignment of 0 asks for the default, expected to be at least 32. The choice also keeps
    // the remainder from dividing by zero.
    EXPECT_EQ(uintptr_t(block) % (alignment ? alignment : 32), 0u);
    memset(block, 1, 100);
    AlignedFree(block);
  }
  void* block = _aligned_malloc(10, 32);
  EXPECT_EQ(uintptr_t(block) % 32, 0u);
  _aligned_free(block);
}

TEST(Memory, VirtualAllocIsZeroedAndPageRounded) {
  auto* block = static_cast<unsigned char*>(VirtualAlloc(nullptr, 1, MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0);  // the whole page is there
  EXPECT_EQ(VirtualFree(block, 0, MEM_RELEASE), 1);
  EXPECT_EQ(VirtualFree(nullptr, 0, MEM_RELEASE), 0);
}

TEST(Memory, GlobalBlocks) {
  HANDLE handle = GlobalAlloc(0, 13);
  auto* data = static_cast<unsigned char*>(GlobalLock(handle));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(uintptr_t(data) % 8, 0u);
  // Zeroed content is expected although the flags are 0, where Win32 promises it only with
  // GMEM_ZEROINIT.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(data[i], 0);
  GlobalUnlock(handle);
  GlobalFree(handle);
  // The handle -1 is tolerated: locking it gives null and freeing it returns. Null and foreign
  // handles are fatal, as the next test shows.
  const HANDLE invalid = reinterpret_cast<HANDLE>(intptr_t(-1));
  EXPECT_EQ(GlobalLock(invalid), nullptr);
  GlobalFree(invalid);
}

TEST(Memory, GlobalBlockCallsOnWrongHandlesAreFatal) {
  static uint32_t notABlock[4] = {0x453475ffu};
  // The unary plus turns each lambda into a function pointer. The list needs elements of one type,
  // and two lambdas never share one. Capturing nothing, they can reach notABlock only because it
  // is static.
  for (auto call : {+[] { GlobalLock(notABlock); }, +[] { GlobalFree(nullptr); }}) {
    const ChildResult result = RunInChild(call);
    EXPECT_EQ(result.status, 128);
    EXPECT_NE(result.output.find(": error#1"), std::string::npos) << result.output;
  }
}

TEST(NetworkLookups, LoopbackIsListedAndMissingEntriesShowNotAvailable) {
  char text[16];
  char name[64];
  bool sawLoopback = false;
  // The lookup returns 0 past the last entry, which ends the loop. Loopback counts as seen only if
  // its address comes with the name "lo".
  for (int index = 0; GetIpAddressByIndex(index, text, name); ++index) {
    if (strcmp(text, "127.0.0.1") == 0) sawLoopback = strcmp(name, "lo") == 0;
  }
  EXPECT_TRUE(sawLoopback);
  EXPECT_EQ(GetIpAddressByIndex(10000, text, name), 0);
  EXPECT_STREQ(text, "N/A");
  EXPECT_STREQ(name, "");
  EXPECT_EQ(GetIpAddressByName("lo", text, nullptr), 0);  // loopback's only address is excluded
  EXPECT_STREQ(text, "N/A");
  EXPECT_EQ(GetPhysIpAddressByIndex(10000, text, name), 0);
  EXPECT_EQ(GetMacAddressByIndex(10000, text, name), 0);
  // A missing hardware address leaves an empty text, unlike the IP lookups with their "N/A".
  EXPECT_STREQ(text, "");
}

TEST(Version, TextFromTheCodecLibraryVersion) {
  // The number splits at the thousands and keeps three digits after the point: 5012 gives 5 and
  // 012. The getters answer for the latest build call, so 5.102 below belongs to 5102.
  BuildVersionString(5012);
  EXPECT_STREQ(GetVersionString(), "5.012.51.D07");
  BuildVersionString(5102);
  EXPECT_STREQ(GetVersionString(), "5.102.51.D07");
  EXPECT_FLOAT_EQ(GetVersionNumber(), 5.102f);
  EXPECT_EQ(GetBuildNumber(), 51u);
  EXPECT_STREQ(GetBuildTag(), "D07");
}

}  // namespace
