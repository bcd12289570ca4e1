#include <gtest/gtest.h>

#include "transport/InterleaveBlock.h"

namespace {

struct BlockCase {
  const char* name;
  int depth, groupSize, wirePacket, targetKbps;
  double bufferSeconds;
  int groups;
  uint32_t fillLimitMs, blockMs, groupMs;
};

// 3000 kbps carry 384 bytes a millisecond; three quarters of a 0.8 s buffer are 600 ms, 230400
// bytes: 165 packets of 1392 bytes.
constexpr BlockCase kCases[] = {
    {"DepthThatFitsIsKept", 3, 10, 1392, 3000, 0.8, 3, 600, 108, 36},
    {"DepthAboveTheBufferIsCutToTheGroupsThatFit", 20, 74, 1392, 3000, 0.8, 2, 600, 536, 268},
    {"OneGroupAboveTheBufferIsSentInQueueOrder", 4, 192, 1392, 3000, 0.8, 1, 600, 696, 696},
    // 1000 kbps carry 128 bytes a millisecond: one group takes more than three times the buffer.
    {"GroupLongerThanTheWholeBufferIsSentInQueueOrder", 20, 256, 1392, 1000, 0.8, 1, 600, 2784, 2784},
    {"DepthOneIsQueueOrder", 1, 10, 1392, 3000, 0.8, 1, 0, 0, 36},
    {"NoErrorCorrectionIsQueueOrder", 5, 0, 1392, 3000, 0.8, 0, 0, 0, 0},
    {"NoBufferTimeBoundsNoBlock", 5, 10, 1392, 3000, 0.0, 1, 0, 0, 36},
    {"NoRateBoundsNoBlock", 5, 10, 1392, 0, 0.8, 1, 0, 0, 0},
};

class InterleaveBlockPlan : public ::testing::TestWithParam<BlockCase> {};

TEST_P(InterleaveBlockPlan, GroupsFitThreeQuartersOfTheBuffer) {
  const BlockCase& c = GetParam();
  const InterleaveBlock block =
      PlanInterleaveBlock(c.depth, c.groupSize, c.wirePacket, c.targetKbps, c.bufferSeconds, 32767);
  EXPECT_EQ(block.groups, c.groups);
  EXPECT_EQ(block.Interleaved(), c.groups > 1);
  EXPECT_EQ(block.Shortened(), c.depth > 1 && c.groups < c.depth);
  EXPECT_EQ(block.fillLimitMs, c.fillLimitMs);
  EXPECT_EQ(block.blockMs, c.blockMs);
  EXPECT_EQ(block.groupMs, c.groupMs);
}

INSTANTIATE_TEST_SUITE_P(Cases, InterleaveBlockPlan, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BlockCase>& info) { return info.param.name; });

// The send table bounds a block too: a block never holds more packets than the queue takes.
TEST(InterleaveBlockPlanLimit, BlockStaysWithinTheQueueLimit) {
  const InterleaveBlock block = PlanInterleaveBlock(200, 256, 100, 1000000, 60.0, 32767);
  EXPECT_EQ(block.groups, 32767 / 256);
  EXPECT_LE(block.Packets(), 32767);
}

}  // namespace
