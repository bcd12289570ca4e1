// The slice decoder with the motion part on the task pool. With parallel set, a P or R frame's
// motion part and reference borders are decoded by two pool tasks while the quantiser matrix, the
// side sections and the AC sections are read on the calling thread; the per-plane entry with two
// workers or more runs the same two tasks and waits for them at once. Every frame then gives the
// very picture and block map that decoding all in turn gives, and a motion part that the pool's
// decoding refuses ends the frame at the join, with its own message.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/coding/decoding/SliceDecoding.h"
#include "codec_coding/SectionBytes.h"
#include "codec_coding/SliceCodecPair.h"
#include "codec_coding/TaskPoolTest.h"
#include "codec_coding/TestDecoder.h"
#include "common/LogCapture.h"
#include "common/QuietOutput.h"

namespace {

using namespace zeml5;

// How a decoder of the test runs: DecodeFrame or the per-plane entry, with the options given.
struct PooledDecoderMode {
  const char* name;
  bool perPlane;
  uint32_t parallel;
  int workers;
};

constexpr PooledDecoderMode kInTurn{"in turn", false, 0, 1};
constexpr PooledDecoderMode kPosted{"parallel", false, 1, 2};
constexpr PooledDecoderMode kPerPlaneTogether{"per plane, two workers", true, 0, 2};

// A decoder of a stream's records, set up as the codec pair sets up its own.
class PooledTestDecoder {
 public:
  PooledTestDecoder(const PooledDecoderMode& mode, int width, int height, int32_t sampling) : mode_(mode) {
    EXPECT_EQ(decoder_->InitFromFrame(FrameRecord(kFrameS, width, height).data(), sampling, 0, 0), 0);
    decoder_->SetOption(mode.parallel, mode.workers);
  }
  // Decodes exactly the record's bytes.
  int Decode(const std::vector<uint8_t>& record) {
    exact_.reset(new uint8_t[record.size()]);
    std::memcpy(exact_.get(), record.data(), record.size());
    return mode_.perPlane ? DecodeSliceFramePerPlane(&Slice(), exact_.get()) : decoder_->DecodeFrame(exact_.get());
  }
  void Swap() { decoder_->SwapPictures(); }
  CSlice& Slice() { return decoder_.Slice(); }
  const char* Name() const { return mode_.name; }

 private:
  PooledDecoderMode mode_;
  TestDecoder decoder_;
  std::unique_ptr<uint8_t[]> exact_;
};

// Vectors, dual, ref, refresh and level of every position (the cost carries nothing decoded).
::testing::AssertionResult SameBlockMaps(CSlice& a, CSlice& b) {
  const int positions = (a.width / kBlockSide) * (a.height / kBlockSide);
  for (int i = 0; i < positions; ++i) {
    if (std::memcmp(&a.blockMap[i], &b.blockMap[i], 12) != 0) {
      return ::testing::AssertionFailure() << "block map position " << i << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}

class SliceDecodingOnThePool : public TaskPoolTest {};

TEST_F(SliceDecodingOnThePool, PooledMotionPartsGiveThePicturesAndMapsOfDecodingInTurn) {
  QuietOutput quiet;
  struct StreamCase {
    int32_t sampling;
    int width, height;
    bool refresh;
  };
  const StreamCase cases[] = {{kSampling420, 64, 48, false}, {kSampling422, 96, 32, true}, {kSampling444, 48, 32, false}};
  std::mt19937 random(95);
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " sampling " << c.sampling
                                    << (c.refresh ? " refresh" : ""));
    SliceCodecPair pair(c.width, c.height, c.sampling);
    pair.SetRate(6000, 25.0, 1.0);
    pair.Encoder().refreshMode = c.refresh ? 1 : 0;
    PooledTestDecoder inTurn(kInTurn, c.width, c.height, c.sampling);
    PooledTestDecoder posted(kPosted, c.width, c.height, c.sampling);
    PooledTestDecoder together(kPerPlaneTogether, c.width, c.height, c.sampling);
    SourcePicture picture(c.width, c.height, c.sampling);
    int predicted = 0;
    for (int frame = 0; frame < 12; ++frame) {
      FillPicture(picture, frame == 7 ? Content::kNoise : Content::kMovingTexture, frame, random);
      // The pair checks its own decoder, in turn, against the encoder's picture.
      const FrameResult r = pair.Code(picture, frame == 9, frame == 0);
      ASSERT_GT(r.bytes, 0);
      predicted += r.type == kFrameP || r.type == kFrameR;
      const std::vector<uint8_t> record = pair.Record();
      SCOPED_TRACE("frame " + std::to_string(frame) + " type " + std::to_string(r.type));
      ASSERT_EQ(inTurn.Decode(record), r.bytes);
      for (PooledTestDecoder* d : {&posted, &together}) {
        ASSERT_EQ(d->Decode(record), r.bytes) << d->Name();
        EXPECT_TRUE(SamePictures(inTurn.Slice(), inTurn.Slice().current, d->Slice(), d->Slice().current))
            << d->Name();
        EXPECT_TRUE(SameBlockMaps(inTurn.Slice(), d->Slice())) << d->Name();
        d->Swap();
      }
      inTurn.Swap();
      if (HasFailure()) return;
    }
    EXPECT_GE(predicted, 7);
  }
}

TEST_F(SliceDecodingOnThePool, AMotionPartThePoolRefusesEndsTheFrameAtTheJoin) {
  // MVSIGN byte-coded (its length word lacks bit 23): the part measures 31 bytes, but the motion
  // decoder takes only bin sections. The quantiser matrix after it says N = 0.
  const Bytes part = Join({{0x00, 0x00, 0x00}, BinSection({}), BinSection({}), BinSection({}), BinSection({})});
  ASSERT_EQ(part.size(), 31u);
  const Bytes record = FrameRecord(kFrameP, 32, 16, {part, StoredSection({0})});
  const struct {
    PooledDecoderMode mode;
    const char* line;
  } cases[] = {
      {kPosted, "5 ZEML: MV part: used MVsz 31 != 0 real"},
      {kInTurn, "5 ZEML: Bad MV part"},
      {kPerPlaneTogether, "5 ZEML: Bad MV part"},
  };
  for (const auto& c : cases) {
    PooledTestDecoder decoder(c.mode, 32, 16, kSampling420);
    LogCapture log;
    EXPECT_EQ(decoder.Decode(record), 0) << c.mode.name;
    EXPECT_EQ(log.Count(c.line), 1) << c.mode.name << ": " << testing::PrintToString(log.Lines());
    EXPECT_EQ(log.Lines().size(), 1u) << c.mode.name << ": " << testing::PrintToString(log.Lines());
  }
}

}  // namespace
