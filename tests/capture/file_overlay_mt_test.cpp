/*
 * Runs the file overlay module with its worker while other threads use its frames. One test blends
 * from eight threads as the target format and the file keep changing; the other stops and restarts
 * the module right after a file is set. Both judge by progress, not by comparing samples: blends
 * go on, and a frame can be locked in the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "OverlayPictures.h"
#include "capture/video/FileOverlay.h"
#include "common/Eventually.h"
#include "common/MemoryProfile.h"
#include "common/TempDir.h"
#include "frames/OverlayBlend.h"
#include "framework/Modules.h"

namespace {

class FileOverlayMtTest : public testing::Test {
 protected:
  void SetUp() override {
    profile_.SetString("KV_HD_ENCODER", "OverlayAutoRemove", "1");
    ASSERT_EQ(overlay_.ModuleCreate(&section_, nullptr), 0);
    ASSERT_EQ(overlay_.ModuleStart(), 0);
  }
  // Stopping is requested and waited for before the module is closed and destroyed, the reverse of
  // SetUp.
  void TearDown() override {
    overlay_.ModuleStopEvent();
    overlay_.ModuleStopWait();
    overlay_.ModuleClose();
    overlay_.ModuleDestroy();
  }

  // The order of members matters: section_ points to profile_ and overlay_ to registry_, so each
  // is destroyed before what it points to.
  MemoryProfile profile_;
  CProfSect section_{&profile_};
  TempDir dir_;
  Modules::ModuleRegistry registry_;
  CFileOverlay overlay_{&registry_};
};

TEST_F(FileOverlayMtTest, EightSlicesBlendWhileTargetAndFileChange) {
  const std::string files[2] = {dir_.File("a.png"), dir_.File("b.png")};
  ASSERT_TRUE(SaveBandedOverlayPng(files[0], 96, 48, {{255, 0, 0, 255}, {0, 255, 0, 128}}));
  ASSERT_TRUE(SaveBandedOverlayPng(files[1], 40, 20, {{0, 0, 255, 64}}));
  const VideoFrameFormat targets[2] = {OverlayTargetFormat(64, 32, 0), OverlayTargetFormat(48, 16, 1)};
  overlay_.Configure(targets[0]);
  overlay_.SetFile(files[0].c_str(), 1);

  constexpr int kSlices = 8;
  std::atomic<bool> stop{false};
  std::atomic<int> blends{0};
  std::vector<std::thread> slices;
  for (int slice = 0; slice < kSlices; ++slice) {
    // The slice number is captured by value because the loop variable moves on while the thread
    // runs.
    slices.emplace_back([&, slice] {
      // Each slice blends into its own picture, large enough for either target.
      std::vector<uint16_t> y(64 * 32), u(64 * 32), v(64 * 32);
      // One blend per frame, as the coding slices do.
      for (; !stop.load(); std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
        const CVideoFrame* frame = overlay_.LockFrame();
        if (!frame) continue;
        // Sizes come from the locked frame, since the target may differ from one lock to the next.
        // A height of 32 gives bands of 4 rows, 16 gives 2.
        const int band = int(frame->format.height) / kSlices;
        BlendOverlayRows(y.data(), u.data(), v.data(), int(frame->format.width), band, band * slice, 12, frame);
        overlay_.UnlockFrame();
        blends.fetch_add(1);
      }
    });
  }
  for (int change = 0; change < 60; ++change) {
    overlay_.Configure(targets[change % 2]);
    if (change % 3 == 0) overlay_.SetFile(files[(change / 3) % 2].c_str(), 1);
    // This runs after the switch above, so at change 0 or 21 the file just set is cleared at once.
    if (change % 7 == 0) overlay_.SetFile(nullptr, 0);
    if (change % 7 == 1) overlay_.SetFile(files[0].c_str(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  overlay_.SetFile(files[1].c_str(), 1);
  // An EXPECT, not an ASSERT: returning here would destroy joinable threads and end the program.
  EXPECT_TRUE(Eventually([&] { return blends.load() > 200; }));
  stop.store(true);
  for (std::thread& slice : slices) slice.join();
}

TEST_F(FileOverlayMtTest, StopsWhileTheWorkerLoadsAndStartsAgain) {
  const std::string file = dir_.File("big.png");
  ASSERT_TRUE(SaveBandedOverlayPng(file, 640, 360, {{10, 20, 30, 40}}));
  overlay_.Configure(OverlayTargetFormat(320, 180, 0));
  for (int round = 0; round < 3; ++round) {
    overlay_.SetFile(file.c_str(), 1);
    overlay_.ModuleStopEvent();
    overlay_.ModuleStopWait();
    EXPECT_FALSE(overlay_.TskIsCreated());
    // Leaves the module running, for the next round and for TearDown.
    ASSERT_EQ(overlay_.ModuleStart(), 0);
  }
  // The file set before the last start is still loaded.
  EXPECT_TRUE(Eventually([&] {
    const CVideoFrame* frame = overlay_.LockFrame();
    if (frame) overlay_.UnlockFrame();
    return frame != nullptr;
  }));
}

}  // namespace
