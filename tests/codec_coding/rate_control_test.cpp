// Rate control of a coding slice: the plan of a frame, the overflow rules and the answers to an
// overflowing pass, and the booking of frames with the rotation of the pictures.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "codec/coding/rate/RateControl.h"
#include "codec/coding/rate/RateMeasures.h"
#include "codec/coding/slices/SliceContext.h"
#include "codec_coding/CaseNames.h"
#include "common/LogCapture.h"

namespace {

using namespace zeml5;

// A slice with the rate state of a new stream and no pictures: the rate code reads and writes
// only the rate fields and rotates the picture descriptors.
class RateControl : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRateState(&s_);
    s_.width = 1920;
    s_.height = 272;
    s_.bitDepth = 12;
    s_.fastMotionState = 0;
  }
  // A steady stream: 25 fps at 1000 kbit/s with a one-second buffer half full (X = 5120 bytes
  // per frame, B = 128000), a P frame after others.
  void SteadyStream() {
    s_.fps = 25.0;
    s_.bitrate = 1000;
    s_.latency = 1.0;
    s_.bufferLevel = 64000;
    s_.frameType = kFrameP;
    s_.prevFrameType = kFrameP;
    s_.frameNumber = 50;
    s_.quality = 30;
  }

  // Current, reference and second set to three descriptors told apart by their base.
  std::array<ZemlPictureSet, 3> DistinctPictures() {
    std::array<ZemlPictureSet, 3> sets{};
    for (size_t i = 0; i < sets.size(); ++i) sets[i].base16 = reinterpret_cast<uint16_t*>(0x100 * (i + 1));
    s_.current = sets[0];
    s_.reference = sets[1];
    s_.second = sets[2];
    return sets;
  }

  CSlice s_{};
};

TEST_F(RateControl, WithoutBitrateTheFramesTakeTheLastIndexOfTheirTypeAnd8192Bits) {
  s_.bitrate = 0;
  s_.frameType = kFrameP;
  s_.lastPQuality = 44;
  EXPECT_EQ(s_.PlanRate(), 44);
  EXPECT_EQ(s_.planBits, 8192);
  s_.frameType = kFrameI;
  s_.lastIQuality = -1;
  s_.quality = 60;
  EXPECT_EQ(s_.PlanRate(), 15) << "an unset I index takes a quarter of the quality";
  EXPECT_EQ(s_.lastPQuality, 60);
}

TEST_F(RateControl, TheFirstIFrameIsEstimatedFromSizeAndDepthCappedAndHeldToTheAverages) {
  s_.frameType = kFrameI;
  s_.bitrate = 2000;
  InitBufferLevel(&s_);
  EXPECT_EQ(s_.bufferLevel, 640000);
  // The estimate is 200.6, capped at 40, then held at the mean of the last indices (70 + 3) / 2.
  EXPECT_EQ(s_.PlanRate(), 36);
  EXPECT_EQ(s_.planBits, 8 * 4 * (640000 / 121)) << "four shares of the credit over the buffer's frames";

  // At ten times the rate the estimate, 20.06, is below both bounds.
  ResetRateState(&s_);
  s_.frameType = kFrameI;
  s_.bitrate = 20000;
  InitBufferLevel(&s_);
  EXPECT_EQ(s_.PlanRate(), 20);
}

TEST_F(RateControl, SFramesKeepThePlanAndNegativeIndicesBecomeZero) {
  SteadyStream();
  s_.frameType = kFrameS;
  s_.quality = 123;
  s_.planBits = 77;
  EXPECT_EQ(s_.PlanRate(), 123);
  EXPECT_EQ(s_.planBits, 77);

  SteadyStream();
  s_.quality = 0;
  s_.lastPQuality = 0;
  s_.lastPSize = 100;
  s_.avgQuality = 0;
  EXPECT_EQ(s_.PlanRate(), 0) << "a frame far below its budget may not plan a negative index";
  EXPECT_GE(s_.quality, 0);
}

TEST_F(RateControl, AFrameOverItsBudgetPlansACoarserIndexAndOneUnderItAFinerOne) {
  auto plan = [&](int32_t lastSize) {
    SteadyStream();
    s_.qualitySum = 30 * 10;
    s_.qualityCount = 10;
    s_.lastPQuality = 30;
    s_.lastPSize = lastSize;
    for (int32_t& size : s_.recentSizes) size = lastSize;
    s_.bitsSum = int64_t(lastSize) * 8 * s_.frameNumber;
    return s_.PlanRate();
  };
  EXPECT_GT(plan(9000), 30);
  EXPECT_LT(plan(2000), 30);
  EXPECT_EQ(s_.planBits, 8 * (64000 / 26)) << "the credit shared over the frames of the buffer";
}

TEST_F(RateControl, BufferLevelStartsAtHalfTheBufferAndNeverExceedsIt) {
  s_.bitrate = 1000;
  s_.latency = 2.0;
  InitBufferLevel(&s_);
  EXPECT_EQ(s_.bufferLevel, 128000);
  s_.bufferLevel = 300000;
  InitBufferLevel(&s_);
  EXPECT_EQ(s_.bufferLevel, 256000);
  s_.latency = 0;
  s_.bufferLevel = 300000;
  InitBufferLevel(&s_);
  EXPECT_EQ(s_.bufferLevel, 300000) << "without a buffer the credit is not bounded";
}

// ---- Overflow rules.

struct RuleCase {
  const char* name;
  int32_t frameType;
  double latency;
  int32_t bufferLevel;
  int64_t size;
  int expected;
};

// Steady stream: X = 5120, B = 128000. With the buffer, M = min(B, credit, 4X) = 20480 and
// K = 7M/2 = 71680 (P) or 6M = 122880 (I). Without the buffer (latency 0) L is the credit.
const RuleCase kRuleCases[] = {
    {"small P frame", kFrameP, 1.0, 64000, 5000, 0},
    {"below the checked size", kFrameP, 1.0, 64000, 15, 0},
    {"credit", kFrameP, 1.0, 40000, 40000, 3},
    {"two thirds of the buffer, P", kFrameP, 1.0, 64000, 42666, 4},
    {"three quarters of the buffer, I", kFrameI, 1.0, 64000, 48000, 4},
    {"below three quarters, I", kFrameI, 1.0, 64000, 47999, 0},
    {"frame cap, P", kFrameP, 1.0, 200000, 71681, 5},
    {"at the frame cap, P", kFrameP, 1.0, 200000, 71680, 0},
    {"low latency, a frame of the credit", kFrameP, 0.0, 64000, 5000, 0},
    {"low latency, P over three shares", kFrameP, 0.0, 200000, 61441, 8},
    {"low latency, I over four shares", kFrameI, 0.0, 200000, 81921, 10},
};

class OverflowRule : public RateControl, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(OverflowRule, FiresTheFirstBrokenRule) {
  const RuleCase& c = GetParam();
  SteadyStream();
  s_.frameType = c.frameType;
  s_.latency = c.latency;
  s_.bufferLevel = c.bufferLevel;
  EXPECT_EQ(FiringOverflowRule(s_, c.size), c.expected);
  EXPECT_EQ(ResidualWouldOverflow(&s_, int(c.size), false), c.expected != 0);
}

INSTANTIATE_TEST_SUITE_P(Table, OverflowRule, ::testing::ValuesIn(kRuleCases), CaseName<RuleCase>);

TEST_F(RateControl, ThePacketCountRuleFiresAt255PacketsOfThePayload) {
  s_.fps = 25.0;
  s_.bitrate = 204800;  // 200 Mbit/s with five seconds of buffer: products beyond 32 bits
  s_.latency = 5.0;
  s_.bufferLevel = kBufferLevelUnset;
  InitBufferLevel(&s_);
  s_.frameType = kFrameP;
  s_.rateControl = 0;
  s_.packetSize = 1400;
  EXPECT_EQ(FiringOverflowRule(s_, 348840), 1);
  EXPECT_EQ(FiringOverflowRule(s_, 348839), 0);
  EXPECT_EQ(FiringOverflowRule(s_, 459000), 1);
  s_.packetSize = 0;
  EXPECT_EQ(FiringOverflowRule(s_, 459000), 2);
}

TEST_F(RateControl, TheVerboseRulesLogTheRuleThatFires) {
  SteadyStream();
  s_.sliceIndex = 2;
  LogCapture log;
  EXPECT_TRUE(ResidualWouldOverflow(&s_, 64000, true));
  EXPECT_TRUE(log.Contains("Sl#2 Residual potential BUFFER Overflow (64000 > 64000)"));
  EXPECT_FALSE(ResidualWouldOverflow(&s_, 100, true));
  EXPECT_TRUE(ResidualWouldOverflow(&s_, 42666, false));
  EXPECT_EQ(log.Lines().size(), 1u);
}

// ---- Answers to an overflowing pass.

TEST_F(RateControl, AnOverflowRaisesTheIndexByAQuarterAndTheOverflowCount) {
  SteadyStream();
  s_.quality = 40;
  s_.totalBytes = 64000;
  EXPECT_EQ(s_.HandleOverflow(), 3);
  EXPECT_EQ(s_.quality, 40 + 10 + 2);
  EXPECT_EQ(s_.overflowLevel, 1);
  EXPECT_EQ(s_.pOverflowQuality, 40);
  EXPECT_EQ(s_.overflowHold, 12);

  // A frame that did not fit at all: a larger step, and the P average at least 30.
  SteadyStream();
  ClearOverflowLevel(&s_);
  s_.quality = 40;
  s_.lastPQuality = 20;
  s_.totalBytes = kMaxFrameBytes;
  EXPECT_EQ(s_.HandleOverflow(), 3);
  EXPECT_EQ(s_.quality, 49 + 12 + 2);
  EXPECT_EQ(s_.lastPQuality, 30);

  SteadyStream();
  ClearOverflowLevel(&s_);
  s_.totalBytes = 5000;
  EXPECT_EQ(s_.HandleOverflow(), 0);
  EXPECT_EQ(s_.quality, 30);
}

TEST_F(RateControl, InRefreshModeSettledPassesAreAcceptedWithinNineBytes) {
  for (int32_t difference : {9, -9, 10}) {
    SteadyStream();
    ClearOverflowLevel(&s_);
    s_.refreshMode = 1;
    s_.totalBytes = 64000;  // over the credit
    s_.assembledBytes = 50000;
    EXPECT_EQ(s_.HandleOverflow(), 3) << "the first pass has nothing to compare with";
    s_.assembledBytes = 50000 + difference;
    EXPECT_EQ(s_.HandleOverflow(), difference == 10 ? 3 : 0) << difference;
  }
}

TEST_F(RateControl, ThirdOverflowAtTheCapSwitchesToIDropsOrAcceptsByTheRules) {
  auto third = [&](int32_t frameType, int32_t skipRun, int32_t dropEnabled, int32_t size) {
    SteadyStream();
    s_.frameType = frameType;
    s_.minQualityP = 40;
    s_.quality = 40;
    s_.overflowLevel = 2;
    s_.skipRun = skipRun;
    s_.dropEnabled = dropEnabled;
    s_.totalBytes = size;
    return s_.HandleOverflow();
  };
  // Half a second at 25 fps: trunc(12.5) + 1 = 13 dropped frames.
  EXPECT_EQ(third(kFrameP, 14, 1, 64000), 1);
  EXPECT_EQ(third(kFrameP, 13, 1, 64000), 4);
  EXPECT_EQ(third(kFrameR, 14, 1, 64000), 4) << "R frames do not switch";
  EXPECT_EQ(third(kFrameP, 0, 0, 64000), 0);
  EXPECT_EQ(third(kFrameP, 0, 0, kMaxFrameBytes), 4) << "a frame that does not fit is dropped anyway";

  // Below the cap the frame is coded again.
  SteadyStream();
  s_.minQualityP = 300;
  s_.overflowLevel = 2;
  s_.totalBytes = 64000;
  EXPECT_EQ(s_.HandleOverflow(), 3);
}

// ---- Booking and rotation.

TEST_F(RateControl, BookingKeepsRunningAveragesTheBufferAndTheWindow) {
  SteadyStream();  // W = min(lround(25 - 1.5), 5) = 5
  s_.frameType = kFrameP;
  s_.quality = 40;
  s_.totalBytes = 6000;
  UpdateRateAfterFrame(&s_);
  EXPECT_EQ(s_.lastPQuality, 40) << "the first P frame sets the averages";
  EXPECT_EQ(s_.lastPSize, 6000);
  s_.quality = 20;
  s_.totalBytes = 1000;
  UpdateRateAfterFrame(&s_);
  EXPECT_EQ(s_.lastPQuality, (20 + 40 * 4) / 5);
  EXPECT_EQ(s_.lastPSize, (1000 + 6000 * 4) / 5);
  EXPECT_EQ(s_.interCount, 2);
  EXPECT_EQ(s_.bufferLevel, 64000 - 7000);
  EXPECT_EQ(s_.bitsSum, 8 * 7000 + 32);
  EXPECT_EQ(s_.qualitySum, 7 + 60);
  EXPECT_EQ(s_.qualityCount, 3);
  EXPECT_EQ(s_.frameNumber, 52);

  // The window of an I frame every ten frames shrinks to five frames with its mean.
  s_.iFrameInterval = 10;
  s_.qualityCount = 249;
  s_.qualitySum = 249 * 10;
  UpdateRateAfterFrame(&s_);
  EXPECT_EQ(s_.qualityCount, 5);
  EXPECT_EQ(s_.qualitySum, RoundRate(5 * (2490.0 + 20) / 250));
}

TEST_F(RateControl, IFramesSetTheirIndexAndCountLongIntervals) {
  SteadyStream();
  s_.frameType = kFrameI;
  s_.quality = 25;
  s_.totalBytes = 20000;
  s_.framesSinceI = 26;
  s_.refreshState[1] = 0;
  UpdateRateAfterFrame(&s_);
  EXPECT_EQ(s_.lastIQuality, 25);
  EXPECT_EQ(s_.lastISize, 20000);
  EXPECT_EQ(s_.longIFrames, 1);
  EXPECT_EQ(s_.framesSinceI, 1);
  EXPECT_EQ(s_.refreshState[1], 2);
  EXPECT_EQ(s_.iCount, 1);
  EXPECT_EQ(s_.recentSizes[3], 20000);
}

TEST_F(RateControl, SFramesCountTheRunWithoutRecentSizesOrRotation) {
  SteadyStream();
  const auto [a, b, c] = DistinctPictures();
  s_.frameType = kFrameS;
  s_.totalBytes = 7;
  s_.recentSizes[3] = 999;
  EXPECT_EQ(UpdateRateStats(&s_), 1);
  UpdateRateAfterFrame(&s_);
  EXPECT_EQ(s_.skipRun, 2);
  EXPECT_EQ(s_.recentSizes[3], 999);
  EXPECT_EQ(s_.prevFrameType, kFrameS);
  EXPECT_EQ(s_.qualityCount, 1) << "S frames stay out of the quality average";
  EXPECT_EQ(s_.current.base16, a.base16);
  EXPECT_EQ(s_.bufferLevel, 64000 - 14);
}

TEST_F(RateControl, PicturesRotateThroughThreeSetsAndTheSecondReferenceFollowsTheFrameType) {
  const auto [a, b, c] = DistinctPictures();
  s_.frameType = kFrameP;
  s_.lastWasI = 1;
  UpdateRateAfterFrame(&s_);
  EXPECT_EQ(s_.current.base16, c.base16);
  EXPECT_EQ(s_.reference.base16, a.base16);
  EXPECT_EQ(s_.second.base16, b.base16);
  EXPECT_EQ(s_.secondRef.base16, b.base16);
  EXPECT_EQ(s_.target.base16, c.base16);
  EXPECT_EQ(s_.prevLastWasI, 1);
  EXPECT_EQ(s_.lastWasI, 0);

  s_.frameType = kFrameI;
  UpdateRateAfterFrame(&s_);
  EXPECT_EQ(s_.current.base16, b.base16);
  EXPECT_EQ(s_.reference.base16, c.base16);
  EXPECT_EQ(s_.second.base16, a.base16);
  EXPECT_EQ(s_.secondRef.base16, c.base16) << "after an I frame both references are the I frame";
  EXPECT_EQ(s_.lastWasI, 1);
}

TEST_F(RateControl, AFrameWhosePassesRanOutIsBookedTwice) {
  SteadyStream();
  s_.frameType = kFrameP;
  s_.totalBytes = 70000;
  s_.interCount = 3;
  s_.UpdateFrameStats();
  UpdateRateAfterFrame(&s_);
  EXPECT_EQ(s_.recentSizes[2], 70000);
  EXPECT_EQ(s_.recentSizes[3], 70000);
  EXPECT_EQ(s_.recentSizes[1], 0);
  EXPECT_EQ(s_.interCount, 5);
  EXPECT_EQ(s_.sizeSumP, 140000);

  // An I frame takes the P averages from the P sums.
  s_.frameType = kFrameI;
  s_.qualitySumP = 3 * 41 + 1;
  s_.totalBytes = 9000;
  s_.UpdateFrameStats();
  EXPECT_EQ(s_.lastPQuality, 25) << "lround(124 / 5)";
  EXPECT_EQ(s_.lastPSize, 28000);
  EXPECT_EQ(s_.lastISize, 9000);
  EXPECT_EQ(s_.iCount, 1);
}

}  // namespace
