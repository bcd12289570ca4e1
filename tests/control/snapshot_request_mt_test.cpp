// The snapshot request: served when another thread clears the flag, "not served" at the limit.
#include <gtest/gtest.h>

#include <thread>

#include "common/Eventually.h"
#include "control/SnapshotRequest.h"

namespace {

TEST(SnapshotRequest, ServedWhenAnotherThreadClearsTheFlag) {
  std::thread taker([] {
    Eventually([] { return g_SnapshotRequest.load() == 1; });
    g_SnapshotRequest = 2;  // anything but the raised value: taken
  });
  EXPECT_TRUE(WaitForSnapshot(30000));
  taker.join();
  EXPECT_EQ(g_SnapshotRequest.load(), 0);
}

TEST(SnapshotRequest, UnservedAtTheLimitAndLowered) {
  EXPECT_FALSE(WaitForSnapshot(30));
  EXPECT_EQ(g_SnapshotRequest.load(), 0);
}

}  // namespace
