// The motion search on the program's task pool: its bands read their neighbours as the pass
// found them, so the same pictures at the same worker count give the same records run after
// run, and every frame still decodes to the encoder's picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec_coding/SliceCodecPair.h"
#include "codec_coding/TaskPoolTest.h"
#include "common/QuietOutput.h"

namespace {

using namespace zeml5;

class MotionSearchOnThePool : public TaskPoolTest {
 protected:
  static std::vector<std::vector<uint8_t>> CodePanningStream(int32_t sampling, int workers, int mode, bool forceBand32 = false,
                                                             bool forceCoarse = false) {
    constexpr int kWidth = 96;
    constexpr int kHeight = 64;
    SliceCodecPair pair(kWidth, kHeight, sampling);
    pair.SetRate(4000, 25.0, 1.0);
    CSlice& e = pair.Encoder();
    e.parallel = 1;
    e.workers = workers;
    e.searchComplexity = mode;
    e.forceBand32 = forceBand32;
    e.forceCoarse = forceCoarse;
    pair.Decoder().SetOption(1, workers);
    SourcePicture picture(kWidth, kHeight, sampling);
    std::vector<std::vector<uint8_t>> records;
    for (int frame = 0; frame < 6; ++frame) {
      FillShiftedTexture(picture, 60, TextureShift{1.5 * frame, -1.0 * frame, -0.5 * frame, -1.0 * frame});
      const FrameResult r = pair.Code(picture);
      EXPECT_EQ(r.decoded, r.bytes) << frame;
      records.push_back(pair.Record());
    }
    return records;
  }
};

TEST_F(MotionSearchOnThePool, FourWorkersGiveTheSameRecordsRunAfterRun) {
  QuietOutput quiet;
  for (int32_t sampling : {kSampling420, kSampling444}) {
    SCOPED_TRACE(testing::Message() << "sampling " << sampling);
    const auto first = CodePanningStream(sampling, 4, 8);
    EXPECT_EQ(CodePanningStream(sampling, 4, 8), first);
    const auto twoWorkers = CodePanningStream(sampling, 2, 7);
    EXPECT_EQ(CodePanningStream(sampling, 2, 7), twoWorkers);
    // The 32-row band search in bands of its own, merging every group.
    const auto band32 = CodePanningStream(sampling, 4, 8, true);
    EXPECT_EQ(CodePanningStream(sampling, 4, 8, true), band32);
    if (sampling != kSampling420) continue;
    // The thorough path with the coarse pass in bands of its own, in both references.
    const auto coarse = CodePanningStream(sampling, 4, 12, false, true);
    EXPECT_EQ(CodePanningStream(sampling, 4, 12, false, true), coarse);
  }
}

}  // namespace
