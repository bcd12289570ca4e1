// ReconstructPlane across threads: a stop request from another thread ends the loop after the
// block being rebuilt, and the three planes rebuild at once as they do one after another.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "codec/coding/slices/Slice.h"
#include "codec/kernels/BlockReconstruction.h"
#include "codec/kernels/ZemlKernelTable.h"
#include "codec_coding/SyntheticSlice.h"
#include "common/KernelHarness.h"

namespace {

using zeml5::kPlaneY;

// What the hooked DC kernel sees.
std::atomic<int> dcCalls{0};
std::atomic<bool> blockStarted{false};
zeml5::CSlice* hookedSlice = nullptr;
int stopAtCall = 0;

// Rebuilds the block, and at the chosen call waits until another thread has asked the slice to
// stop, the way a skip request arrives while a block is being rebuilt.
void DcPutWaitingForStop(int16_t dc, uint16_t* destination, int stride) {
  portable::InverseDcPut8x8(dc, destination, stride);
  if (dcCalls.fetch_add(1) + 1 != stopAtCall) return;
  blockStarted = true;
  while (hookedSlice->overflowFlag.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
}

TEST(ReconstructPlaneThreads, AStopFromAnotherThreadEndsTheLoopAfterTheCurrentBlock) {
  kernel_harness::ScopedKernelPointers<InverseDcPut8x8> restore;
  InverseDcPut8x8 = DcPutWaitingForStop;
  // An I frame of DC-only blocks: every block goes through the hooked kernel.
  SyntheticSlice s(64, 32, zeml5::kSampling420, zeml5::kFrameI);
  SyntheticPicture picture(s.Slice(), 3000);
  hookedSlice = &s.Slice();
  dcCalls = 0;
  blockStarted = false;
  stopAtCall = 5;
  std::thread requester([&s] {
    while (!blockStarted) std::this_thread::yield();
    s.Slice().overflowFlag.store(1, std::memory_order_relaxed);
  });
  EXPECT_EQ(s.Slice().ReconstructPlane(kPlaneY, picture.Plane(kPlaneY), 0, 2), 0);
  requester.join();
  EXPECT_EQ(dcCalls.load(), 5);
  // Blocks 1-5 of the walk are the columns 0-1 and the upper block of column 2; the lower block
  // of column 2 and all after it keep their samples (field-coded records: lines 1, 3, ...).
  EXPECT_EQ(picture.Line(kPlaneY, 0)[16], 0) << "the fifth block was rebuilt";
  EXPECT_EQ(picture.Line(kPlaneY, 1)[16], 3000) << "the sixth was not";
  EXPECT_EQ(picture.Line(kPlaneY, 0)[24], 3000);
  EXPECT_EQ(picture.Line(kPlaneY, 16)[0], 3000) << "nor the second macroblock row";
}

TEST(ReconstructPlaneThreads, ThreePlanesAtOnceAsOneAfterAnother) {
  std::mt19937 random(11);
  for (int32_t frameType : {zeml5::kFrameI, zeml5::kFrameP}) {
    SyntheticSlice s(128, 64, zeml5::kSampling422, frameType);
    s.FillRandom(random);
    const std::vector<BlockRecord> records[] = {s.Records(0), s.Records(1), s.Records(2)};
    SyntheticPicture together(s.Slice(), 0);
    together.FillRandom(random);
    SyntheticPicture apart(together);

    for (int plane = 0; plane < zeml5::kPlanes; ++plane) s.Slice().ReconstructPlane(plane, apart.Plane(plane), 0, 4);
    const std::vector<BlockRecord> rebuiltRecords[] = {s.Records(0), s.Records(1), s.Records(2)};
    for (int plane = 0; plane < zeml5::kPlanes; ++plane) {
      std::copy(records[plane].begin(), records[plane].end(), s.Records(plane).begin());
    }

    std::vector<std::thread> jobs;
    for (int plane = 0; plane < zeml5::kPlanes; ++plane) {
      jobs.emplace_back([&s, &together, plane] { s.Slice().ReconstructPlane(plane, together.Plane(plane), 0, 4); });
    }
    for (std::thread& job : jobs) job.join();
    for (int plane = 0; plane < zeml5::kPlanes; ++plane) {
      EXPECT_TRUE(together.Storage(plane) == apart.Storage(plane)) << "frame type " << frameType << ", plane " << plane;
      EXPECT_EQ(
          memcmp(s.Records(plane).data(), rebuiltRecords[plane].data(), records[plane].size() * sizeof(BlockRecord)),
          0);
    }
  }
}

}  // namespace
