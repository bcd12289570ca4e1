// The receiver's decoder with a picture's slices decoded side by side on its task pool against
// the same decoder with the pool off (every slice in turn on the calling thread): a 1080p 4:2:2
// stream of an I picture and P pictures, whole and with lost packets, must give the same pictures
// (the same frame types, results and PSNR sums, to the last bit).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DecodePool.h"
#include "ReceiverDecoder.h"
#include "codec/coding/ZemlInit.h"
#include "framework/SmpTaskPool.h"
#include "tools/zemlcode/IntraSequence.h"
#include "tools/zemlcode/SliceStream.h"

namespace {

constexpr uint8_t kPoolTestFirstSliceType = 68;  // four slices of 4:2:2
constexpr int kPoolTestPictures = 2;

// The stream's pictures as the receiver groups them; in the damaged copy of a picture every
// slice misses the packet in its middle.
const std::vector<ReceivedFrame>& PoolTestStream() {
  static const std::vector<ReceivedFrame> stream = [] {
    ZemlInit();
    zemlcode::SliceEncoders encoders(zemlcode::StreamOptions{});
    zemlcode::SequencePicture picture;
    std::vector<ReceivedFrame> frames;
    const int bitrate = 200 * 1024;  // kbit/s
    for (int n = 0; n < kPoolTestPictures; ++n) {
      zemlcode::FillSyntheticPicture(picture, n);
      encoders.SetSliceRates(bitrate, int64_t(bitrate) * 128 / 2, 50, 1.0);
      encoders.Code(picture, n * zemlcode::kSlices);
      ReceivedFrame frame;
      frame.stamp = uint32_t(n);
      for (int s = 0; s < zemlcode::kSlices; ++s) {
        const zeml5::CSlice& slice = encoders.Slice(s);
        auto& packets = frame.slices[uint8_t(kPoolTestFirstSliceType + s)];
        for (int i = 0; i < slice.packetCount; ++i) {
          packets.emplace_back(slice.packets[i], slice.packets[i] + slice.packetLengths[i]);
        }
      }
      encoders.Book();
      frames.push_back(frame);
      if (n == 1) {
        for (auto& slice : frame.slices) slice.second.erase(slice.second.begin() + long(slice.second.size() / 2));
        frames.push_back(frame);
      }
    }
    return frames;
  }();
  return stream;
}

struct PoolTestRun {
  std::vector<DecodeResult> results;
  std::vector<uint32_t> clipFrames;
  DecodeFigures whole;
  DecodeFigures damaged;
};

PoolTestRun DecodePoolTestStream() {
  ReceiverDecoder decoder;
  ClipShape clip;
  clip.width = uint32_t(zemlcode::kWidth);
  clip.height = uint32_t(zemlcode::kVisibleRows);
  clip.sampling = 1;
  decoder.SetClip(clip);
  PoolTestRun run;
  for (const ReceivedFrame& frame : PoolTestStream()) {
    run.results.push_back(decoder.Decode(frame));
    run.clipFrames.push_back(decoder.LastClipFrame());
  }
  run.whole = decoder.Figures();
  run.damaged = decoder.DamagedFigures();
  return run;
}

void ExpectSameFigures(const DecodeFigures& a, const DecodeFigures& b) {
  EXPECT_EQ(a.decoded, b.decoded);
  for (int type = 0; type < 4; ++type) EXPECT_EQ(a.sliceFrames[type], b.sliceFrames[type]) << type;
  EXPECT_EQ(a.psnrSum, b.psnrSum);
  EXPECT_EQ(a.psnrMin, b.psnrMin);
}

TEST(ReceiverDecoderPool, SlicesDecodedSideBySideGiveThePicturesOfOneThread) {
  ASSERT_EQ(SmpWorkerCount(), 0u);
  const PoolTestRun alone = DecodePoolTestStream();
  // The stream is worth comparing: P pictures decoded, whole and around lost packets.
  EXPECT_GE(alone.whole.sliceFrames[1], uint32_t(zemlcode::kSlices));
  EXPECT_EQ(alone.damaged.decoded, 1u);
  EXPECT_EQ(alone.whole.decoded, uint32_t(kPoolTestPictures));

  ASSERT_TRUE(StartDecodePool());
  ASSERT_GT(SmpWorkerCount(), 0u);
  const PoolTestRun pooled = DecodePoolTestStream();
  StopDecodePool();
  EXPECT_EQ(SmpWorkerCount(), 0u);

  EXPECT_EQ(pooled.results, alone.results);
  EXPECT_EQ(pooled.clipFrames, alone.clipFrames);
  ExpectSameFigures(pooled.whole, alone.whole);
  ExpectSameFigures(pooled.damaged, alone.damaged);
}

}  // namespace
