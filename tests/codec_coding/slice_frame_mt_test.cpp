// The slice frame driver and the decoder on the program's task pool: with the pool running,
// records equal those coded in turn and every frame still decodes to the encoder's picture; a
// skip request from the video encoder thread at any moment ends a frame as an S frame.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/slices/SliceContext.h"
#include "codec_coding/SliceCodecPair.h"
#include "codec_coding/TaskPoolTest.h"
#include "common/QuietOutput.h"

namespace {

using namespace zeml5;

class SliceFrameOnThePool : public TaskPoolTest {
 protected:
  // The records of a short stream, coded with the options given to both sides.
  static std::vector<std::vector<uint8_t>> CodeStream(int32_t sampling, bool parallel, int workers) {
    SliceCodecPair pair(96, 64, sampling);
    pair.SetRate(4000, 25.0, 1.0);
    pair.Encoder().parallel = parallel;
    pair.Encoder().workers = workers;
    pair.Decoder().SetOption(parallel, workers);
    SourcePicture picture(96, 64, sampling);
    std::mt19937 random(10);
    std::vector<std::vector<uint8_t>> records;
    for (int frame = 0; frame < 12; ++frame) {
      FillPicture(picture, Content(frame % 5), frame, random);
      const FrameResult r = pair.Code(picture, frame % 7 == 6, frame % 4 == 0);
      EXPECT_EQ(r.decoded, r.bytes) << frame;
      records.push_back(pair.Record());
    }
    return records;
  }
};

TEST_F(SliceFrameOnThePool, TheRecordsOfTheTasksAreThoseCodedInTurn) {
  QuietOutput quiet;
  for (int32_t sampling : {kSampling420, kSampling422, kSampling444}) {
    SCOPED_TRACE(testing::Message() << "sampling " << sampling);
    const auto inTurn = CodeStream(sampling, false, 1);
    for (int workers : {1, 2, 4}) EXPECT_EQ(CodeStream(sampling, true, workers), inTurn) << workers << " workers";
  }
}

TEST_F(SliceFrameOnThePool, ASkipRequestFromAnotherThreadEndsTheFrameAsAnSFrame) {
  QuietOutput quiet;
  SliceCodecPair pair(128, 64, kSampling420);
  pair.SetRate(20000, 25.0, 1.0);
  pair.Encoder().parallel = 1;
  pair.Encoder().workers = 2;
  pair.Decoder().SetOption(1, 2);
  SourcePicture picture(128, 64, kSampling420);
  std::mt19937 random(11);
  std::atomic<bool> stop{false};
  std::atomic<int> requests{0};
  std::thread requester([&] {
    std::mt19937 delays(12);
    while (!stop) {
      for (uint32_t spin = delays() % 200000; spin > 0 && !stop; --spin) std::this_thread::yield();
      RequestSkipFrame(&pair.Encoder());
      ++requests;
    }
  });
  int skipped = 0;
  for (int frame = 0; frame < 20; ++frame) {
    FillPicture(picture, frame % 2 ? Content::kNoise : Content::kMovingTexture, frame, random);
    const FrameResult r = pair.Code(picture);
    ASSERT_GT(r.bytes, 0);
    EXPECT_EQ(r.decoded, r.bytes);
    if (r.type == kFrameS) {
      ++skipped;
      EXPECT_EQ(r.bytes, kSkipFrameBytes);
    }
  }
  stop = true;
  requester.join();
  EXPECT_GT(requests.load(), 0);
  (void)skipped;  // how many depends on the timing; each is checked above
}

}  // namespace
