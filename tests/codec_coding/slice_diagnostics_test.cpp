// The two diagnostics of slice decoding hold the encoder's sections against its own records and
// levels: nothing differs after a coded frame, and one changed value is found and reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/coding/decoding/SliceDecoding.h"
#include "codec_coding/EncoderContext.h"
#include "codec_coding/SliceCodecPair.h"
#include "common/LogCapture.h"
#include "common/QuietOutput.h"

namespace {

using namespace zeml5;

TEST(SliceDiagnostics, TheSectionsOfACodedFrameMatchTheirRecordsAndLevels) {
  SliceCodecPair pair(64, 32, kSampling422);
  pair.SetRate(200000, 25.0, 1.0);
  pair.Encoder().singlePass = 1;
  pair.Encoder().quality = 10;
  SourcePicture picture(64, 32, kSampling422);
  std::mt19937 random(13);
  FillPicture(picture, Content::kMovingTexture, 0, random);
  ASSERT_GT(pair.Encode(picture).bytes, 7);
  CSlice& e = pair.Encoder();
  // Two or more coded positions are required because a frame with none ends after its quantiser
  // matrix, which would leave the AC check below without levels to compare.
  ASSERT_GE(e.qmCount, 2);
  std::vector<BlockRecord> decoded(size_t(RecordCount(e)));

  LogCapture log;
  EXPECT_EQ(e.VerifyDecodedBlocks(e.sectionBuffer, e.sectionBytes, decoded.data(), e.savedBlockInfo), 0);
  for (int c = 0; c < kPlanes; ++c) {
    EXPECT_EQ(VerifyAcSection(&e, c, e.blockInfo[c], e.coefPlanes[c], e.UsageMap(), e.qmCount, false), 0) << c;
  }
  EXPECT_TRUE(log.Lines().empty());

  // Records lie plane after plane, so the index first steps over luma: 64x32 has 8 x 4 = 32
  // blocks, and 32 + 3 = 35 is U block 3. In 4:2:2 the U plane is 32x32, or 4 x 4 blocks, which
  // gives the position [3:0] of [4:4] in the log. Only the saved record changes; the section still
  // decodes to the old value.
  const int changed = e.BlockCount(kPlaneY) + 3;  // a U block
  e.savedBlockInfo[changed].stored_dc = int16_t(e.savedBlockInfo[changed].stored_dc + 5);
  EXPECT_EQ(e.VerifyDecodedBlocks(e.sectionBuffer, e.sectionBytes, decoded.data(), e.savedBlockInfo), 1);
  EXPECT_EQ(log.Count("5 ZEML: Comp#1 err, bn#3"), 1) << testing::PrintToString(log.Lines());
  EXPECT_EQ(log.Starting("5 ZEML: field stored_dc  dec ").size(), 1u);
  EXPECT_EQ(log.Starting("5 ZEML: Position xy = [3:0] of [4:4]").size(), 1u);
  EXPECT_EQ(log.Count("5 ZEML: Total err 1 FrameType = I"), 1);

  // The level changes in memory after its section was written, so the two now disagree in exactly
  // one value, just past the first kBlockValues levels of luma.
  e.coefPlanes[kPlaneY][kBlockValues + 9] = int16_t(e.coefPlanes[kPlaneY][kBlockValues + 9] + 1);
  QuietOutput quiet;
  EXPECT_EQ(VerifyAcSection(&e, kPlaneY, e.blockInfo[kPlaneY], e.coefPlanes[kPlaneY], e.UsageMap(), e.qmCount, true),
            1);
}

}  // namespace
