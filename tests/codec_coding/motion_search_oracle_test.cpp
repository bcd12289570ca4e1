// The decoder as the oracle of the motion search: pictures panning at changing speeds (whole
// and half samples, far enough to reach the reference borders), cut by scene changes, coded at
// search complexities 0 to 12 in every sampling, over linked slices, in bands of 1, 2 and 4
// workers, with overlapped prediction, with the coarse 8x8 pass and the 32-row band search forced
// or (band search) under buffer pressure, in slices with half groups, in R frames and across a
// set-up that keeps state: every frame decodes to the encoder's picture.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/coding/rate/RateMeasures.h"
#include "codec/coding/slices/SliceContext.h"
#include "framework/CpuId.h"
#include "tools/zemlcode/KernelLevel.h"
#include "codec_coding/SectionBytes.h"
#include "codec_coding/SliceCodecPair.h"
#include "common/QuietOutput.h"

namespace {

using namespace zeml5;

struct SearchOracleCase {
  const char* name;
  int32_t sampling;
  int width;
  int height;  // of each slice
  int slices;
  int workers;
  bool parallel;
  bool overlap;
  bool refresh;
  int bitrate;  // kbit/s per slice; 0: a fixed quality index
  int frames;
  int switchAt;  // the frame before which every encoder is set up again keeping state; -1 never
  bool forceBand32 = false;  // the 32-row band search in every P and R frame
  bool pressure = false;     // the buffer holds one frame's budget before every frame
  bool forceCoarse = false;  // the coarse 8x8 pass in every frame of the thorough path
};

// Half samples per frame, changing every few frames: still, slow, half-sample, fast, and a
// vertical run that reaches the border rows.
constexpr int kPans[][2] = {{0, 0}, {2, 0}, {-3, 1}, {1, -1}, {-8, 5}, {24, 0}, {0, -24}, {-13, 22}, {6, 2}};

class SearchOracleRig {
 public:
  explicit SearchOracleRig(const SearchOracleCase& c) : c_(c) {
    for (int i = 0; i < c.slices; ++i) {
      pairs_.push_back(std::make_unique<SliceCodecPair>(c.width, c.height, c.sampling));
      SliceCodecPair& p = *pairs_.back();
      CSlice& e = p.Encoder();
      e.parallel = c.parallel;
      e.workers = c.workers;
      e.overlapPrediction = c.overlap;
      e.refreshMode = c.refresh;
      e.forceBand32 = c.forceBand32;
      e.forceCoarse = c.forceCoarse;
      p.Decoder().SetOption(c.parallel, c.workers);
      if (c.bitrate > 0) {
        p.SetRate(c.bitrate, 25.0, 1.0);
      } else {
        p.SetRate(200000, 25.0, 1.0);
        e.singlePass = 1;
        e.quality = 12;
      }
    }
    for (int i = 0; i < c.slices; ++i) {
      CSlice& e = pairs_[i]->Encoder();
      e.sliceIndex = i;
      e.prevSlice = i > 0 ? &pairs_[i - 1]->Encoder() : nullptr;
      e.nextSlice = i + 1 < c.slices ? &pairs_[i + 1]->Encoder() : nullptr;
      pairs_[i]->Decoder().SetSliceLinks(i, i * c.height, i > 0 ? &pairs_[i - 1]->Decoder() : nullptr,
                                         i + 1 < c.slices ? &pairs_[i + 1]->Decoder() : nullptr);
    }
  }

  // Every encoder set up again keeping its state, every decoder built afresh (grey).
  void SwitchKeepingState() {
    for (auto& p : pairs_) {
      CSlice& e = p->Encoder();
      ASSERT_EQ(InitEncoderSlice(&e, c_.width, c_.height, c_.sampling, 0, 12, 1, nullptr), 0);
      ASSERT_EQ(p->Decoder().InitFromFrame(FrameRecord(kFrameS, c_.width, c_.height).data(), c_.sampling, 0, 0), 0);
    }
  }

  // Codes every frame; returns the P and R frames coded.
  int Run() {
    SourcePicture picture(c_.width, c_.height, c_.sampling);
    std::mt19937 random(51);
    double panX = 0, panY = 0;
    int predicted = 0;
    for (int frame = 0; frame < c_.frames; ++frame) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      if (frame == c_.switchAt) SwitchKeepingState();
      const int* pan = kPans[(frame / 4) % std::size(kPans)];
      panX += 0.5 * pan[0];
      panY += 0.5 * pan[1];
      const bool cut = frame % 23 == 22;
      const int mode = (frame / 3) % 13;
      for (int i = 0; i < c_.slices; ++i) {
        SliceCodecPair& p = *pairs_[i];
        p.Encoder().searchComplexity = mode;
        if (c_.refresh) AdvanceRefreshBand(p.Encoder(), 1.5);
        if (c_.pressure) p.Encoder().bufferLevel = int32_t(BytesPerFrame(p.Encoder()));
        if (cut) {
          FillPicture(picture, Content::kNoise, frame, random);
        } else {
          FillShiftedTexture(picture, 52, TextureShift{panX, panY - i * c_.height, panX, panY - i * c_.height});
        }
        const FrameResult r = p.Code(picture, false, frame == c_.switchAt);
        if (r.bytes <= 0) ADD_FAILURE() << "slice " << i << " coded nothing";
        EXPECT_EQ(r.decoded, r.bytes) << "slice " << i << " mode " << mode;
        predicted += r.type == kFrameP || r.type == kFrameR;
      }
      if (::testing::Test::HasFailure()) break;
    }
    return predicted;
  }

 private:
  SearchOracleCase c_;
  std::vector<std::unique_ptr<SliceCodecPair>> pairs_;
};

TEST(MotionSearchOracle, EveryFrameDecodesToTheEncodersPicture) {
  QuietOutput quiet;
  const SearchOracleCase cases[] = {
      {"4:2:0 one slice in turn, switched", kSampling420, 64, 48, 1, 1, false, false, false, 0, 54, 27},
      {"4:2:2 two slices, two workers", kSampling422, 80, 32, 2, 2, true, false, false, 3000, 45, -1},
      {"4:4:4 four slices, four workers, switched", kSampling444, 64, 32, 4, 4, true, false, false, 0, 36, 20},
      {"4:4:4 overlapped", kSampling444, 64, 48, 1, 1, false, true, false, 0, 45, -1},
      {"4:2:0 overlapped, two slices", kSampling420, 96, 32, 2, 1, false, true, false, 2000, 36, -1},
      {"4:2:2 overlapped R frames", kSampling422, 64, 32, 1, 1, true, true, true, 0, 30, -1},
      {"4:2:2 R frames, four workers", kSampling422, 64, 48, 1, 4, true, false, true, 2500, 36, -1},
      {"4:2:0 16-row slices, four workers", kSampling420, 64, 16, 4, 4, true, false, false, 0, 24, -1},
      {"4:2:2 band-32 forced, 48 rows, two workers", kSampling422, 96, 48, 1, 2, true, false, false, 3000, 39, -1, true},
      {"4:2:0 band-32 forced, half groups, four workers", kSampling420, 80, 32, 2, 4, true, false, false, 0, 26, -1, true},
      {"4:4:4 band-32 forced, overlapped R frames", kSampling444, 80, 48, 1, 1, false, true, true, 0, 26, -1, true},
      {"4:2:0 band-32 under buffer pressure", kSampling420, 128, 64, 2, 4, true, false, false, 150, 39, -1, false, true},
      {"4:2:2 clustering at a low rate, two workers", kSampling422, 128, 64, 1, 2, true, false, false, 25, 39, -1},
      {"4:2:0 coarse forced, two slices, four workers", kSampling420, 96, 64, 2, 4, true, false, false, 0, 39, -1,
       false, false, true},
      {"4:4:4 coarse and band-32 forced, 16-row slices, two workers", kSampling444, 64, 16, 3, 2, true, false, false,
       4000, 39, -1, true, false, true},
      {"4:2:2 coarse forced, 48 rows, at a rate", kSampling422, 80, 48, 1, 1, false, false, false, 2500, 39, -1, false,
       false, true},
  };
  int frames = 0;
  for (const SearchOracleCase& c : cases) {
    SCOPED_TRACE(c.name);
    SearchOracleRig rig(c);
    const int predicted = rig.Run();
    frames += c.frames;
    EXPECT_GE(2 * predicted, c.frames * c.slices) << "P or R frames among " << c.frames * c.slices;
    if (HasFailure()) return;
  }
  EXPECT_GE(frames, 300);
}

// The records of a panning stream, P frames or (refresh) R frames, coded at search complexity
// 7 with the codec kernels up to one instruction-set level.
std::vector<std::vector<uint8_t>> CodeAtKernelLevel(SimdLevel level, bool refresh) {
  SliceCodecPair pair(96, 48, kSampling422);
  if (!zemlcode::InitCodecUpToLevel(level)) return {};
  pair.SetRate(3000, 25.0, 1.0);
  pair.Encoder().refreshMode = refresh;
  pair.Encoder().searchComplexity = 7;
  SourcePicture picture(96, 48, kSampling422);
  std::vector<std::vector<uint8_t>> records;
  int predicted = 0;
  for (int frame = 0; frame < 8; ++frame) {
    if (refresh) AdvanceRefreshBand(pair.Encoder(), 1.5);
    FillShiftedTexture(picture, 53, WholeShift(1.5 * frame, 0.5 * frame));
    const FrameResult r = pair.Code(picture);
    EXPECT_EQ(r.decoded, r.bytes);
    predicted += r.type == (refresh ? kFrameR : kFrameP);
    records.push_back(pair.Record());
  }
  EXPECT_GE(predicted, 4);
  return records;
}

TEST(MotionSearchOracle, PortableKernelsCodeTheSameRecordsAsTheProcessorsBest) {
  QuietOutput quiet;
  SimdLevel best = SimdLevel::None;
  const CpuFeatures features = ReadCpuFeatures(HardwareCpuIdSource());
  for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Ssse3, SimdLevel::Sse41, SimdLevel::Avx2}) {
    if (features.Supports(level)) best = level;
  }
  for (const bool refresh : {false, true}) {
    SCOPED_TRACE(refresh ? "R frames" : "P frames");
    const auto portable = CodeAtKernelLevel(SimdLevel::None, refresh);
    ASSERT_EQ(portable.size(), 8u);
    EXPECT_TRUE(CodeAtKernelLevel(best, refresh) == portable);
  }
}

}  // namespace
