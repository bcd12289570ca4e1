// The decoder as the oracle of the slice frame driver: after every coded frame the decoder's
// picture equals the encoder's reconstruction sample for sample, and the checksum sums it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>
#include <cstdint>
#include <random>
#include <string>

#include "codec/coding/driver/SliceFrame.h"
#include "codec_coding/SliceCodecPair.h"
#include "common/QuietOutput.h"

namespace {

using namespace zeml5;

struct OracleCase {
  int32_t sampling;
  int width;
  int height;
  int quality;     // a fixed quality index (single pass), or -1 for rate control
  int bitrate;     // kbit/s with rate control
  bool parallel;
  int workers;
};

std::string Name(const OracleCase& c) {
  const std::string rate = c.quality >= 0 ? 'q' + std::to_string(c.quality) : std::to_string(c.bitrate) + " kbit/s";
  return std::to_string(c.width) + "x" + std::to_string(c.height) + " sampling " + std::to_string(c.sampling) + ' ' +
         rate + (c.parallel ? " parallel" : "") + " workers " + std::to_string(c.workers);
}

// Both sides' task options and the rate of the case.
void ConfigurePair(SliceCodecPair& pair, const OracleCase& c) {
  CSlice& e = pair.Encoder();
  e.parallel = c.parallel;
  e.workers = c.workers;
  pair.Decoder().SetOption(c.parallel, c.workers);
  if (c.quality >= 0) {
    // A bitrate that no frame of these sizes exceeds: the buffer rules keep every frame.
    pair.SetRate(200000, 25.0, 1.0);
    e.singlePass = 1;
    e.quality = c.quality;
  } else {
    pair.SetRate(c.bitrate, 25.0, 1.0);
  }
}

constexpr Content kContents[] = {Content::kFlat, Content::kRamp, Content::kNoise, Content::kStripes,
                                 Content::kMovingTexture};

TEST(SliceFrameOracle, EveryFrameDecodesToTheEncodersPicture) {
  QuietOutput quiet;
  const OracleCase cases[] = {
      {kSampling420, 64, 32, 0, 0, false, 1},       {kSampling420, 128, 48, 20, 0, true, 2},
      {kSampling422, 96, 32, 60, 0, false, 1},      {kSampling422, 64, 64, -1, 2000, true, 4},
      {kSampling444, 64, 32, 150, 0, true, 2},      {kSampling444, 80, 48, -1, 800, false, 1},
      {kSampling420, 160, 64, -1, 20000, true, 4},  {kSampling422, 48, 16, 5, 0, false, 1},
  };
  std::mt19937 random(27);
  int frames = 0;
  int predicted = 0;
  for (const OracleCase& c : cases) {
    SCOPED_TRACE(Name(c));
    SliceCodecPair pair(c.width, c.height, c.sampling);
    ConfigurePair(pair, c);
    SourcePicture picture(c.width, c.height, c.sampling);
    for (int frame = 0; frame < 40; ++frame, ++frames) {
      const Content content = kContents[(frame / 4) % 5];
      FillPicture(picture, content, frame, random);
      const bool skip = random() % 10 == 0;
      const bool forceI = random() % 3 == 0;
      const FrameResult r = pair.Code(picture, skip, forceI);
      SCOPED_TRACE("frame " + std::to_string(frame) + " " + ContentName(content));
      ASSERT_GT(r.bytes, 0);
      EXPECT_EQ(r.decoded, r.bytes);
      if (skip) {
        EXPECT_EQ(r.type, kFrameS);
      }
      if (!skip && forceI) {
        EXPECT_EQ(r.type, kFrameI);
      }
      if (r.type == kFrameP) ++predicted;
      if (HasFailure()) return;
    }
  }
  EXPECT_GE(frames, 300);
  EXPECT_GE(predicted, 60) << "P frames between the forced I frames and scene changes";
}

// Refresh mode: R frames, whose RECYCLE section and refresh band the decoder follows, beside
// forced I frames and skips, in every sampling, in turn and on the pool.
TEST(SliceFrameOracle, RefreshFramesDecodeToTheEncodersPicture) {
  QuietOutput quiet;
  const OracleCase cases[] = {
      {kSampling420, 128, 32, 30, 0, false, 1}, {kSampling422, 96, 48, -1, 3000, true, 2},
      {kSampling444, 64, 32, -1, 600, true, 4},
  };
  std::mt19937 random(46);
  for (const OracleCase& c : cases) {
    SCOPED_TRACE(Name(c));
    SliceCodecPair pair(c.width, c.height, c.sampling);
    ConfigurePair(pair, c);
    pair.Encoder().refreshMode = 1;
    SourcePicture picture(c.width, c.height, c.sampling);
    int refreshed = 0;
    for (int frame = 0; frame < 40; ++frame) {
      const Content content = kContents[(frame / 5) % 5];
      FillPicture(picture, content, frame, random);
      const bool skip = random() % 12 == 0;
      const FrameResult r = pair.Code(picture, skip, frame == 25);
      SCOPED_TRACE("frame " + std::to_string(frame) + " " + ContentName(content));
      ASSERT_GT(r.bytes, 0);
      EXPECT_EQ(r.decoded, r.bytes);
      if (r.type == kFrameR) ++refreshed;
      if (HasFailure()) return;
    }
    EXPECT_GE(refreshed, 10);
  }
}

// The slices of one picture linked above and below on both sides, as the front end and the
// receiver link them: every slice's frames decode to its encoder's picture.
TEST(SliceFrameOracle, LinkedSlicesOfOnePictureDecodeToTheEncodersPictures) {
  QuietOutput quiet;
  std::mt19937 random(47);
  for (const int slices : {1, 2, 4}) {
    const OracleCase c{kSampling420, 64, 32, -1, 4000, slices > 1, slices};
    SCOPED_TRACE(std::to_string(slices) + " slices, " + Name(c));
    std::vector<std::unique_ptr<SliceCodecPair>> pairs;
    for (int i = 0; i < slices; ++i) {
      pairs.push_back(std::make_unique<SliceCodecPair>(c.width, c.height, c.sampling));
      ConfigurePair(*pairs.back(), c);
    }
    for (int i = 0; i < slices; ++i) {
      pairs[i]->Encoder().sliceIndex = i;
      pairs[i]->Encoder().prevSlice = i > 0 ? &pairs[i - 1]->Encoder() : nullptr;
      pairs[i]->Encoder().nextSlice = i + 1 < slices ? &pairs[i + 1]->Encoder() : nullptr;
      pairs[i]->Decoder().SetSliceLinks(i, i * c.height, i > 0 ? &pairs[i - 1]->Decoder() : nullptr,
                                        i + 1 < slices ? &pairs[i + 1]->Decoder() : nullptr);
    }
    SourcePicture picture(c.width, c.height, c.sampling);
    int predicted = 0;
    for (int frame = 0; frame < 30; ++frame) {
      for (int i = 0; i < slices; ++i) {
        FillPicture(picture, frame % 10 < 5 ? Content::kMovingTexture : Content::kRamp, frame + 3 * i, random);
        const FrameResult r = pairs[i]->Code(picture, false, frame == 20);
        ASSERT_GT(r.bytes, 0);
        EXPECT_EQ(r.decoded, r.bytes) << "slice " << i << " frame " << frame;
        if (r.type == kFrameP) ++predicted;
      }
      if (HasFailure()) return;
    }
    EXPECT_GE(predicted, 10 * slices);
  }
}

}  // namespace
