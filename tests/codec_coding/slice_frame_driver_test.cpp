// The slice frame driver's paths beyond the plain frame: skip requests, PSNR, the kernels the
// probe selects, the assembly check, rate stress with its log lines, and the overflowing frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "codec/coding/driver/SliceFrame.h"
#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/sections/AcCoding.h"
#include "codec/coding/sections/SectionList.h"
#include "codec/kernels/CodecCpuProbe.h"
#include "codec/kernels/Transform8x8.h"
#include "codec/kernels/ZemlKernelTable.h"
#include "codec_coding/ScopedCodecKernels.h"
#include "codec_coding/SliceCodecPair.h"
#include "common/KernelHarness.h"
#include "common/LogCapture.h"
#include "common/QuietOutput.h"

namespace {

using namespace zeml5;

// Set by the test just before it codes and cleared by the hook below; null means that no request
// is due.
CSlice* skipTarget = nullptr;

// The analysis transforms every block: the first one asks the slice to skip, as the front end
// does from its own thread while a slice codes.
void TransformThenRequestSkip(const int16_t* source, int stride, int16_t* out) {
  // The portable kernel still does the real work, so the request is the hook's only effect on the
  // coding.
  portable::ForwardTransform8x8(source, stride, out);
  if (skipTarget != nullptr) RequestSkipFrame(skipTarget);
  // Clearing the pointer limits the hook to one request per arming, and lets the test see that the
  // transform was reached at all.
  skipTarget = nullptr;
}

TEST(SliceFrameDriver, ASkipRequestWhileCodingYieldsASevenByteSFrame) {
  // Puts the kernel pointer back when the test ends; otherwise later tests would go on calling the
  // hook.
  kernel_harness::ScopedKernelPointers<ForwardTransform8x8> restore;
  SliceCodecPair pair(64, 32, kSampling420);
  pair.SetRate(200000, 25.0, 1.0);
  SourcePicture picture(64, 32, kSampling420);
  std::mt19937 random(1);
  FillPicture(picture, Content::kNoise, 0, random);
  ASSERT_GT(pair.Code(picture).bytes, 7) << "a first frame that codes";

  FillPicture(picture, Content::kRamp, 1, random);
  // The hook goes in only after the first frame has coded normally. The request has to come from
  // inside the coding, since planning a frame resets skipRequest, as
  // PlanningSetsTheBufferAndTheFrameType checks.
  ForwardTransform8x8 = TransformThenRequestSkip;
  skipTarget = &pair.Encoder();
  const FrameResult r = pair.Code(picture);
  EXPECT_EQ(skipTarget, nullptr) << "the analysis ran";
  // An S frame is a header alone: a length word of 4 bytes and 3 bytes after it. The length word
  // doesn't count itself, so the record length read below is 7 - 4 = 3.
  EXPECT_EQ(r.bytes, 7);
  EXPECT_EQ(r.type, kFrameS);
  EXPECT_EQ(r.decoded, 7);
  EXPECT_EQ(GetRecordFrameType(pair.Encoder().frameBuffer), kFrameS);
  EXPECT_EQ(GetFrameRecordLength(pair.Encoder().frameBuffer), 3u);
}

TEST(SliceFrameDriver, PlannedSkipsAndForcedIFrames) {
  SliceCodecPair pair(64, 32, kSampling422);
  pair.SetRate(200000, 25.0, 1.0);
  SourcePicture picture(64, 32, kSampling422);
  std::mt19937 random(2);
  FillPicture(picture, Content::kMovingTexture, 0, random);
  EXPECT_EQ(pair.Code(picture, true).bytes, 7) << "even the first frame skips when asked";
  const FrameResult first = pair.Code(picture);
  EXPECT_EQ(first.type, kFrameI);
  EXPECT_EQ(first.decoded, first.bytes);
  FillPicture(picture, Content::kMovingTexture, 1, random);
  const FrameResult next = pair.Code(picture, false, true);
  EXPECT_EQ(next.type, kFrameI);
  EXPECT_EQ(GetRecordFrameType(pair.Encoder().frameBuffer), kFrameI);
}

TEST(SliceFrameDriver, PlanningSetsTheBufferAndTheFrameType) {
  SliceCodecPair pair(64, 32, kSampling420);
  CSlice& e = pair.Encoder();
  e.bitrate = 1000;
  e.latency = 2.0;
  e.iFrameInterval = 30;
  // These three start out nonzero so that the checks below prove that planning resets what an
  // earlier frame left behind.
  e.overflowFlag = 1;
  e.skipRequest = 1;
  e.packetCount = 9;
  ASSERT_EQ(PlanSliceFrame(&e, 0, 0), 0);
  EXPECT_EQ(e.bufferLevel, 128000) << "half of 1000 x 128 x 2";
  EXPECT_EQ(e.framesSinceI, 31);
  EXPECT_EQ(e.frameType, kFrameI);
  EXPECT_EQ(e.plannedQuality, e.quality);
  EXPECT_EQ(e.overflowFlag.load(), 0);
  EXPECT_EQ(e.skipRequest.load(), 0);
  EXPECT_EQ(e.packetCount, 0);

  e.frameNumber = 5;
  // Well above the whole buffer of 1000 x 128 x 2 = 256000, so planning has to cut it.
  e.bufferLevel = 900000;
  e.quality = 33;
  // Differs from quality on purpose: had the skip planned a rate, this 1 would have been
  // overwritten.
  e.plannedQuality = 1;
  ASSERT_EQ(PlanSliceFrame(&e, 1, 0), 0);
  EXPECT_EQ(e.frameType, kFrameS);
  EXPECT_EQ(e.bufferLevel, 256000) << "cut to the whole buffer";
  EXPECT_EQ(e.plannedQuality, 1) << "a skip plans no rate";

  // After the first frame: P frames, R frames in refresh mode, I when forced or due.
  e.framesSinceI = 1;
  ASSERT_EQ(PlanSliceFrame(&e, 0, 0), 0);
  EXPECT_EQ(e.frameType, kFrameP);
  ASSERT_EQ(PlanSliceFrame(&e, 0, 1), 0);
  EXPECT_EQ(e.frameType, kFrameI);
  e.refreshMode = 1;
  ASSERT_EQ(PlanSliceFrame(&e, 0, 0), 0);
  EXPECT_EQ(e.frameType, kFrameR);
  e.refreshMode = 0;
  e.framesSinceI = 30;
  ASSERT_EQ(PlanSliceFrame(&e, 0, 0), 0);
  EXPECT_EQ(e.frameType, kFrameI) << "the I-frame interval reached";
  e.framesSinceI = 29;
  e.forceIFrames = 1;
  ASSERT_EQ(PlanSliceFrame(&e, 0, 0), 0);
  EXPECT_EQ(e.frameType, kFrameI);
  e.forceIFrames = 0;
  e.testMode = 1;
  // Each flag starts at the opposite of what test mode should give it, so the checks on them can't
  // pass on leftover values.
  e.forceCoarse = e.forceBand32 = e.fieldMotion = e.allowThorough = 0;
  e.overlapPrediction = 1;
  ASSERT_EQ(PlanSliceFrame(&e, 0, 0), 0);
  EXPECT_EQ(e.searchComplexity, 12);
  EXPECT_EQ(e.quality, 10);
  // Every pass of the motion search runs.
  EXPECT_EQ(e.forceCoarse, 1);
  EXPECT_EQ(e.forceBand32, 1);
  EXPECT_EQ(e.overlapPrediction, 0);
  e.lastWasI = 0;
  e.SetSearchMode(e.searchComplexity);
  EXPECT_EQ(e.searchFlags, 0x3FFu);
}

TEST(SliceFrameDriver, WithoutASourcePictureNothingIsCoded) {
  SliceCodecPair pair(64, 32, kSampling420);
  CSlice& e = pair.Encoder();
  ASSERT_EQ(PlanSliceFrame(&e, 0, 0), 0);
  // One absent plane is enough to refuse the frame. It is taken away after planning, so the
  // refusal comes from EncodeSliceFrame itself.
  e.source[kPlaneV] = nullptr;
  LogCapture log;
  EXPECT_EQ(EncodeSliceFrame(&e), 0);
  EXPECT_EQ(log.Count("5 ZEML: Sl#0 no source picture"), 1);
}

TEST(SliceFrameDriver, PsnrRisesAsTheQualityIndexFalls) {
  SourcePicture picture(96, 48, kSampling420);
  std::mt19937 random(3);
  FillPicture(picture, Content::kMovingTexture, 3, random);
  double previous = -1;
  for (int quality : {200, 120, 60, 20, 0}) {
    // A fresh pair for every index keeps rate and reference state of one run out of the next, so
    // only the quality index differs between the PSNR values compared.
    SliceCodecPair pair(96, 48, kSampling420);
    pair.SetRate(200000, 25.0, 1.0);
    CSlice& e = pair.Encoder();
    e.singlePass = 1;
    e.psnrOn = 1;
    e.quality = quality;
    e.frameNumber = 1;  // no first-frame rescale of the index
    const FrameResult r = pair.Code(picture);
    ASSERT_GT(r.bytes, 7);
    EXPECT_GT(e.residualPsnr, previous) << "quality index " << quality;
    EXPECT_EQ(e.residualPsnr, e.ComputePsnr(e.reference)) << "the picture just coded, rotated into reference";
    previous = e.residualPsnr;
  }
  // No frame is coded here: source and the compared set point at the same planes, so the squared
  // error is zero and the PSNR infinite.
  SliceCodecPair pair(96, 48, kSampling420);
  CSlice& e = pair.Encoder();
  for (int plane = 0; plane < kPlanes; ++plane) e.source[plane] = picture.Plane(plane);
  ZemlPictureSet same{};
  for (int plane = 0; plane < kPlanes; ++plane) same.planes[plane] = picture.Plane(plane);
  EXPECT_EQ(e.ComputePsnr(same), std::numeric_limits<double>::infinity());
}

// The records of a short stream of varied pictures.
std::vector<std::vector<uint8_t>> CodeStream(int32_t sampling) {
  QuietOutput quiet;
  SliceCodecPair pair(64, 32, sampling);
  pair.SetRate(3000, 25.0, 1.0);
  SourcePicture picture(64, 32, sampling);
  std::mt19937 random(4);
  std::vector<std::vector<uint8_t>> records;
  for (int frame = 0; frame < 10; ++frame) {
    FillPicture(picture, Content(frame % 5), frame, random);
    pair.Code(picture, false, frame % 3 == 0);
    records.push_back(pair.Record());
  }
  return records;
}

TEST(SliceFrameDriver, PortableKernelsAndTheProbesGiveTheSameRecords) {
  // The test programs code with the portable kernels; inside the scope the probe installs the
  // processor's best for every row of the table, and the scope's end puts the portable ones back.
  ASSERT_EQ(ForwardTransform8x8, portable::ForwardTransform8x8);
  for (int32_t sampling : {kSampling420, kSampling444}) {
    std::vector<std::vector<uint8_t>> probed;
    {
      // The inner scope must close before the second CodeStream call; if it stayed open, both
      // streams would use the probed kernels and the comparison would show nothing.
      ScopedCodecKernels restore;
      DetectCpuAndSelectCodecKernels();
      probed = CodeStream(sampling);
    }
    EXPECT_EQ(CodeStream(sampling), probed) << "sampling " << sampling;
  }
}

TEST(SliceFrameDriver, TheAssemblyCheckReportsAndRefuses) {
  SliceCodecPair pair(64, 32, kSampling420);
  CSlice& e = pair.Encoder();
  // The sizes add up to 7 + 0 + 0 + 10 = 17, the offset into frameBuffer at which the sections are
  // appended below. The check compares this sum with the position it is given.
  e.headerBytes = 7;
  e.refreshBytes = 0;
  e.mvBytes = 0;
  e.residualBytes = 10;
  e.sectionBytes = 4;
  memset(e.sectionBuffer, 0x11, 4);
  // Each plane gets its own size and fill byte (Y 5 of 0x20, U 6 of 0x21, V 7 of 0x22), so a wrong
  // order or a wrong length shows up in the bytes.
  for (int c = 0; c < kPlanes; ++c) {
    e.acBytes[c] = 5 + c;
    memset(e.acBuffers[c], 0x20 + c, size_t(e.acBytes[c]));
  }
  LogCapture log;
  uint8_t* position = e.frameBuffer + 17;
  // A marker just past the 4 + 7 + 6 + 5 = 22 bytes to be copied; it must survive as the last
  // expected byte, which shows that the copy stops in time.
  position[4 + 7 + 6 + 5] = 0xEE;
  EXPECT_EQ(e.CheckFrameAssembly(position, 0), 4 + 7 + 6 + 5);
  EXPECT_TRUE(log.Lines().empty()) << "the sizes agree";
  const std::vector<uint8_t> expected = {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,
                                         0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x20, 0x20, 0x20, 0x20, 0x20, 0xEE};
  EXPECT_EQ(std::vector<uint8_t>(position, position + expected.size()), expected) << "V, U, then Y";
  // The sizes kept here are three bytes less than the sections: 5 - 3 = 2 for Y and 7 - 3 = 4 for
  // V.
  EXPECT_EQ(e.sectionSizes[kSectionAcY], 2);
  EXPECT_EQ(e.sectionSizes[kSectionAcV], 4);

  // Cleared so that any copy made by the refused call would be visible. Refusals return
  // kMaxFrameBytes instead of a byte count.
  memset(position, 0, 32);
  EXPECT_EQ(e.CheckFrameAssembly(position, 1), kMaxFrameBytes);
  EXPECT_EQ(position[0], 0) << "nothing copied";
  e.acBytes[kPlaneU] = kSectionSlotBytes + 1;
  EXPECT_EQ(e.CheckFrameAssembly(position, 0), kMaxFrameBytes);
  // The valid size returns, so that the position alone causes the next refusal: 20 bytes remain
  // before the end and 22 are needed.
  e.acBytes[kPlaneU] = 6;
  EXPECT_EQ(e.CheckFrameAssembly(e.frameBuffer + kMaxFrameBytes - 20, 0), kMaxFrameBytes) << "beyond the record";
  // RL is the position passed in, kMaxFrameBytes - 20, while SUM is still the 17 bytes that the
  // section sizes give.
  EXPECT_EQ(log.Count("5 ZEML: !ACHTUNG! : data size RL 509980 SUM 17 HD 7 MV 0 QM 10"), 1);
}

}  // namespace
