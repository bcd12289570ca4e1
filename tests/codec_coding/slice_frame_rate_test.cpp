// The slice frame driver under rate stress: passes that overflow the record, drops and re-codes
// with their log lines, while the decoder's picture keeps equal to the encoder's.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/coding/driver/SliceFrame.h"
#include "codec/coding/packets/FrameHeader.h"
#include "codec_coding/SliceCodecPair.h"
#include "common/LogCapture.h"
#include "common/QuietOutput.h"

namespace {

using namespace zeml5;

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The widest slice of noise at the finest quality: its luma AC section alone exceeds what a
// section may hold at every pass.
struct OverflowCase {
  SliceCodecPair pair{4096, 272, kSampling420};
  SourcePicture picture{4096, 272, kSampling420};

  explicit OverflowCase(bool dropping) {
    std::mt19937 random(7);
    FillPicture(picture, Content::kNoise, 0, random);
    pair.SetRate(400000, 25.0, 1.0);
    pair.Encoder().dropEnabled = dropping;
    pair.Encoder().quality = 0;
    pair.Encoder().minQualityI = pair.Encoder().minQualityP = 0;
  }
};

TEST(SliceFrameRate, AFrameThatOverflowsEveryPassBecomesAnSFrame) {
  QuietOutput quiet;
  OverflowCase c(true);
  LogCapture log;
  const FrameResult r = c.pair.Code(c.picture);
  EXPECT_EQ(r.bytes, 7);
  EXPECT_EQ(r.type, kFrameS);
  EXPECT_EQ(r.decoded, 7);
  const std::vector<std::string> lines = log.Starting("3 ZEML: DROP: Sl#0 FR#0 Overflow I-Frame 3 of 3");
  ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(log.Lines());
  EXPECT_EQ(Count(lines[0], " Q:"), 3) << lines[0];
  EXPECT_NE(lines[0].find("/OVERFLOW ->"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" Plan:"), std::string::npos) << lines[0];
}

TEST(SliceFrameRate, WithDroppingOffAFrameThatOverflowsEveryPassGivesNothing) {
  QuietOutput quiet;
  OverflowCase c(false);
  const FrameResult r = c.pair.Encode(c.picture);
  EXPECT_EQ(r.bytes, 0);
  EXPECT_EQ(c.pair.Encoder().totalBytes, 0);
  EXPECT_EQ(GetFrameRecordLength(c.pair.Encoder().frameBuffer), 0u) << "the length word stays 0";
}

TEST(SliceFrameRate, StressBringsDropsAndRecodesAndTheOracleHolds) {
  QuietOutput quiet;
  // With a single pass a drop decided after the pass finds no pass left: the frame is still
  // coded as an S frame, so that its header and its booking agree (SliceCodecPair checks).
  for (bool singlePass : {false, true}) {
    SCOPED_TRACE(singlePass ? "single pass" : "passes");
    SliceCodecPair pair(128, 64, kSampling422);
    pair.SetRate(300, 25.0, 0.0);
    pair.Encoder().singlePass = singlePass;
    pair.Encoder().quality = 5;  // kept by a single pass: too fine for the bitrate
    SourcePicture picture(128, 64, kSampling422);
    std::mt19937 random(8);
    LogCapture log;
    int dropped = 0;
    for (int frame = 0; frame < 30; ++frame) {
      FillPicture(picture, frame % 2 ? Content::kNoise : Content::kMovingTexture, frame, random);
      const FrameResult r = pair.Code(picture);
      ASSERT_GT(r.bytes, 0) << frame;
      if (r.type == kFrameS) ++dropped;
      if (HasFailure()) return;
    }
    EXPECT_GT(dropped, 0);
    EXPECT_FALSE(log.Starting("3 ZEML: DROP: Sl#0 Reason LN").empty()) << testing::PrintToString(log.Lines());
    if (!singlePass) {
      EXPECT_FALSE(log.Starting("3 ZEML: Sl#0 Force Full Re-Code").empty()) << testing::PrintToString(log.Lines());
    }
  }
}

}  // namespace
