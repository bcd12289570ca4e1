// Random motion at the reach of the reference borders: the motion part the encoder writes
// decodes to a block map with which the decoder predicts, from the same references, the very
// picture the encoder predicts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/motion/MotionPart.h"
#include "codec_coding/SliceCodecPair.h"
#include "common/QuietOutput.h"

namespace {

using namespace zeml5;

// One motion per 16x16 block, every mode, vectors up to the reach of the slice's border rows:
// 16 samples across, 29 lines up and down.
void FillReachingMotion(CSlice& slice, std::mt19937& random) {
  std::uniform_int_distribution<int> across(-32, 32);
  std::uniform_int_distribution<int> upDown(-58, 58);
  const int columns = slice.width / kBlockSide;
  for (int row = 0; row < slice.MacroblockRows(); ++row) {
    for (int col = 0; col < slice.MacroblockColumns(); ++col) {
      MvRecord r{};
      r.dual = uint8_t(random() % 2);
      r.ref = uint8_t(random() % 2);
      r.x1 = uint16_t(kMvZero + across(random));
      r.y1 = uint16_t(kMvZero + upDown(random));
      r.x2 = r.dual ? uint16_t(kMvZero + across(random)) : r.x1;
      r.y2 = r.dual ? uint16_t(kMvZero + upDown(random)) : r.y1;
      r.refresh = slice.recycleMap[col * slice.MacroblockRows() + row];
      const bool split = random() % 3 == 0;
      for (int i = 0; i < 4; ++i) {
        MvRecord& target = slice.blockMap[(2 * row + i / 2) * columns + 2 * col + i % 2];
        target = r;
        if (split && i > 0) target.x1 = target.x2 = uint16_t(kMvZero + across(random));
      }
    }
  }
}

struct PredictionCase {
  int32_t sampling;
  int width, height;
};

TEST(MotionPredictionOracle, DecodedMotionPredictsTheEncodersPicture) {
  QuietOutput quiet;
  const PredictionCase cases[] = {{kSampling420, 64, 32}, {kSampling422, 96, 48}, {kSampling444, 48, 64},
                                  {kSampling420, 720, 16}};
  std::mt19937 random(45);
  for (const PredictionCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " sampling " + std::to_string(c.sampling));
    SliceCodecPair pair(c.width, c.height, c.sampling);
    pair.SetRate(50000, 25.0, 1.0);
    SourcePicture picture(c.width, c.height, c.sampling);
    // Two pictures of noise, I frames both, for two references that the sides share.
    for (int frame = 0; frame < 2; ++frame) {
      FillPicture(picture, Content::kNoise, frame, random);
      ASSERT_GT(pair.Code(picture, false, true).bytes, 0);
    }
    CSlice& e = pair.Encoder();
    CSlice& d = pair.DecoderSlice();
    std::vector<uint8_t> part(kMvPartDidNotFit);
    for (int round = 0; round < 8; ++round) {
      for (int i = 0; i < e.MacroblockColumns() * e.MacroblockRows(); ++i) {
        e.recycleMap[i] = d.recycleMap[i] = uint8_t(random() % 4);
      }
      FillReachingMotion(e, random);
      const int32_t bytes = EncodeMvPart(&e, part.data(), e.blockMap);
      ASSERT_EQ(DecodeMvPart(part.data(), bytes, d.recycleMap, d.blockMap, d.width, d.height), bytes);
      for (CSlice* side : {&e, &d}) {
        side->PrepareSearchPlanes();
        side->ExtendReferenceBorders(side->reference.planes[kPlaneU], side->reference.planes[kPlaneV]);
        side->frameType = kFrameP;
        side->PredictAllBlocks();
      }
      ASSERT_TRUE(SamePictures(e, e.current, d, d.current)) << "round " << round;
    }
  }
}

}  // namespace
